#ifndef KELX9X8ModelGenerator_H
#define KELX9X8ModelGenerator_H

#include <cstdint>
#include <string>

#include "KELX9X8ModelFile.h"

// Generated models for benchmarks and soak runs. The same parameters always give the same model.
//
// Element 0 is the top element of the main tree, visible; every other element hangs under a
// random earlier element whose depth allows it, so no element lies deeper than depth - 1 (the
// tops are at 0), except that topShare of them start a tree of their own.
// Each element is visible with probability visibleShare (the top always), offers checker infos
// with probability infosShare, and points at `links` random other elements on average. Names
// are "<Class>.<n>"; unnamedShare of the features have an empty name and duplicateShare take the
// name of an earlier element, so that every example rule finds something on a large model.
struct KELX9X8GeneratorSettings {
  int elements = 1000;
  int depth = 8;
  double visibleShare = 0.3;
  double links = 1.0;
  std::uint64_t seed = 1;
  double infosShare = 0.1;
  double unnamedShare = 0.01;
  double duplicateShare = 0.01;
  double topShare = 0.002;
  std::string name = "Generated";
};

// Raises std::invalid_argument for settings out of range (elements < 1, depth < 1, shares
// outside 0..1, links < 0, or so many elements and links that the model file would be larger
// than the reader's limit, KELX9X8ModelFileLimits::maxFileBytes).
KELX9X8ModelFile KELX9X8GenerateModel(const KELX9X8GeneratorSettings& settings);

#endif
