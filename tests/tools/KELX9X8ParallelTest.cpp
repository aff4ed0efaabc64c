// Splitting the models of a -j run between processes: runs of neighbouring models, in order,
// balanced by size.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KELX9X8Parallel.h"

namespace {

// The runs as the sizes of the models in each, e.g. "1 1 | 2": easy to read in a failure.
std::string Shown(const std::vector<std::uint64_t>& sizes, const std::vector<KELX9X8ModelRun>& runs) {
  std::string text;
  std::size_t expected = 0;
  for (const KELX9X8ModelRun& run : runs) {
    if (!text.empty()) text += " | ";
    if (run.begin != expected || run.end <= run.begin) text += "(gap or empty run) ";
    for (std::size_t i = run.begin; i < run.end && i < sizes.size(); ++i) {
      text += (i > run.begin ? " " : "") + std::to_string(sizes[i]);
    }
    expected = run.end;
  }
  if (expected != sizes.size()) text += " (models left out)";
  return text;
}

TEST(SplitModels, RunsOfNeighboursBalancedBySize) {
  struct Case {
    std::vector<std::uint64_t> sizes;
    int jobs;
    const char* runs;
  };
  const Case cases[] = {
      {{}, 4, ""},
      {{5}, 4, "5"},
      {{5, 5, 5}, 1, "5 5 5"},
      {{5, 5, 5}, 8, "5 | 5 | 5"},                   // never more runs than models
      {{1, 1, 1, 1, 1, 1, 1, 1}, 2, "1 1 1 1 | 1 1 1 1"},
      {{1, 1, 1, 1, 1, 1, 1, 1}, 4, "1 1 | 1 1 | 1 1 | 1 1"},
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 4, "1 1 | 1 1 | 1 1 1 | 1 1 1"},
      {{100, 1, 1, 1, 1}, 2, "100 | 1 1 1 1"},       // a big model has a process of its own
      {{1, 1, 1, 1, 100}, 2, "1 1 1 1 | 100"},
      {{1, 1, 100, 1, 1}, 3, "1 1 | 100 | 1 1"},
      {{100, 100, 1}, 3, "100 | 100 | 1"},           // each run still to come keeps a model
      {{0, 0, 0, 0}, 2, "0 0 | 0 0"},                // sizes unknown (standard input, pipes)
      {{4, 0, 4, 4}, 2, "4 0 | 4 4"},                // an unknown size counts as an average one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("jobs " + std::to_string(c.jobs));
    EXPECT_EQ(Shown(c.sizes, KELX9X8SplitModels(c.sizes, c.jobs)), c.runs);
  }
}

}  // namespace
