// x9x8check: the command on the example model and on bad input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "KELMsgCatalog.h"
#include "KELX9X8ToolTestSupport.h"

namespace {

using kel_tool_test::ReadFile;
using kel_tool_test::RunBinary;
using kel_tool_test::RunInProcess;
using kel_tool_test::RunResult;
using kel_tool_test::ScratchDir;
using kel_tool_test::WriteFile;

TEST(KELX9X8CheckCommand, ListsTheRules) {
  const RunResult result = RunInProcess({"--list-rules"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out,
            "unnamed-feature  warning  Visible feature without a name\n"
            "duplicate-name   warning  Visible elements sharing one name\n"
            "orphan-internal  error    Internal element that nothing visible stands for\n"
            "used-internal    note     Internal element that visible elements point at\n");
}

}  // namespace
