#ifndef KELX9X8BenchModels_H
#define KELX9X8BenchModels_H

// The generated models the tool's benchmarks run on, shaped like a large model as people meet
// it: a feature tree 8 levels deep, 30% of the elements visible, one pointing link per element
// on average, always the same seed.
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "KELX9X8AtomicFile.h"
#include "KELX9X8ModelFile.h"
#include "KELX9X8ModelGenerator.h"

inline KELX9X8GeneratorSettings KELX9X8BenchModelSettings(int elements) {
  KELX9X8GeneratorSettings settings;
  settings.elements = elements;
  settings.depth = 8;
  settings.visibleShare = 0.3;
  settings.links = 1.0;
  settings.seed = 2024;
  return settings;
}

// The model file of that many elements, written into the temporary folder on first use and
// removed when the benchmark program ends. The reference stays valid until then.
inline const std::string& KELX9X8BenchModelFile(int elements) {
  static std::map<int, std::string> files;
  const auto found = files.find(elements);
  if (found != files.end()) return found->second;
  const char* tmp = std::getenv("TMPDIR");
  const std::string path = std::string(tmp != nullptr ? tmp : "/tmp") + "/x9x8check-bench-" +
                           std::to_string(elements) + "-" + std::to_string(::getpid()) + ".json";
  KELX9X8ReplaceFile(path, KELX9X8ModelFileText(KELX9X8GenerateModel(KELX9X8BenchModelSettings(elements))));
  static struct Cleanup {
    std::map<int, std::string>* files;
    ~Cleanup() {
      for (const auto& file : *files) ::unlink(file.second.c_str());
    }
  } cleanup{&files};
  return files.emplace(elements, path).first->second;
}

#endif
