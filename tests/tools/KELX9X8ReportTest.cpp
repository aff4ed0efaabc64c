// x9x8check's reports: each format written by its streaming writer, compared with the expected
// reports in tests/tools/reports/ (the example model and a generated one; "@MODEL@" stands for
// the model file's path).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KELMsgCatalog.h"
#include "KELX9X8CheckerDriverAccess.h"
#include "KELX9X8ToolTestSupport.h"

namespace {

using kel_tool_test::ReadFile;
using kel_tool_test::RunInProcess;
using kel_tool_test::RunResult;
using kel_tool_test::ScratchDir;
using kel_tool_test::WriteFile;

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

const std::vector<std::string> kGenerate{"generate", "--elements", "400", "--depth", "5",
                                         "--visible-share", "0.3", "--links", "1", "--seed", "7"};

TEST(KELX9X8Reports, EachFormatGivesTheExpectedReport) {
  struct Case {
    const char* expected;  // file in tests/tools/reports/
    bool generated;        // the generated model, else the example model
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"part.txt", false, {}},
      {"part.json", false, {"--format", "json"}},
      {"part.sarif", false, {"--format", "sarif"}},
      {"part-dry-run.txt", false, {"--dry-run"}},
      {"part-dry-run.json", false, {"--dry-run", "--format", "json"}},
      {"part-dry-run.sarif", false, {"--dry-run", "--format", "sarif"}},
      {"part-delete.txt", false, {"--delete"}},
      {"part-delete.json", false, {"--delete", "--format", "json"}},
      {"part-delete.sarif", false, {"--delete", "--format", "sarif"}},
      {"generated.txt", true, {}},
      {"generated.json", true, {"--format", "json"}},
      {"generated.sarif", true, {"--format", "sarif"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScratchDir dir;
    const std::string model = dir.Path("MODEL.json");
    if (c.generated) {
      std::vector<std::string> generate = kGenerate;
      generate.insert(generate.end(), {"-o", model});
      ASSERT_EQ(RunInProcess(generate).code, 0);
    } else {
      WriteFile(model, ReadFile(X9X8_EXAMPLE_MODEL));
    }
    std::vector<std::string> args = c.args;
    args.push_back(model);
    const RunResult result = RunInProcess(args);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "");
    const std::string expected =
        Replaced(ReadFile(std::string(X9X8_REPORT_EXPECTED_DIR) + "/" + c.expected), "@MODEL@", model);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(result.out, expected);
  }
}

}  // namespace
