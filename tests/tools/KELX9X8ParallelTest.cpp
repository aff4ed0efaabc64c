// Splitting the models of a -j run between processes: runs of neighbouring models, in order,
// balanced by size; and what the processes of -j are given, and how a run of them fails or stops.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KELX9X8Parallel.h"
#include "KELX9X8ToolTestSupport.h"

namespace {

using kel_tool_test::RunResult;
using kel_tool_test::RunShell;
using kel_tool_test::ScratchDir;

std::string Quote(const std::string& text) { return "'" + text + "'"; }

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

// A configuration that can be read once only (a pipe) is what every process of -j runs by: the
// same report as without -j, one rule, not the default four.
TEST(ParallelRun, ChildrenRunByTheConfigurationTheParentRead) {
  ScratchDir dir;
  const std::string model = Quote(X9X8_EXAMPLE_MODEL);
  kel_tool_test::WriteFile(dir.Path("one.toml"), "rules = [\"used-internal\"]\n");
  const std::string file = Quote(dir.Path("one.toml"));
  const std::string oneRule = "3 findings: 0 errors, 0 warnings, 3 notes (1 rule, 15 elements)\n";
  const char* ways[] = {"--config <(cat FILE)", "--config /dev/stdin < FILE", "--config FILE"};
  for (const char* way : ways) {
    std::string config = way;
    config.replace(config.find("FILE"), 4, file);
    for (const char* jobs : {"1", "2", "3"}) {
      SCOPED_TRACE(config + " -j " + jobs);
      const RunResult result = RunShell("\"$X9X8CHECK\" -q -j " + std::string(jobs) + " " + model + " " + model +
                                        " " + model + " " + config);
      EXPECT_EQ(result.code, 1) << result.err;
      EXPECT_EQ(result.err, "");
      std::string counts;
      for (std::size_t at = result.out.find(" findings: "); at != std::string::npos;
           at = result.out.find(" findings: ", at + 1)) {
        counts += result.out.substr(result.out.rfind('\n', at) + 1, result.out.find('\n', at) - result.out.rfind('\n', at));
      }
      EXPECT_EQ(counts, oneRule + oneRule + oneRule) << result.out;
    }
  }
  // A fault of the configuration is told once, by the parent, before any process starts.
  const RunResult bad = RunShell("\"$X9X8CHECK\" -q -j 2 " + model + " " + model +
                                 " --config <(printf 'rules = [\"nope\"]\\n')");
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("no rule \"nope\""), std::string::npos) << bad.err;
  EXPECT_EQ(bad.err.find("no rule"), bad.err.rfind("no rule")) << bad.err;
}

}  // namespace
