// x9x8check.toml: found beside the model or in a folder above it, or named with --config; its
// plugins, rules, excluded rules and severities; each fault of the file an error naming file,
// line and key with exit 2 and nothing run; flags winning over the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "KELX9X8ToolTestSupport.h"

namespace {

using kel_tool_test::ReadFile;
using kel_tool_test::RunInProcess;
using kel_tool_test::RunResult;
using kel_tool_test::ScratchDir;
using kel_tool_test::ValidJson;
using kel_tool_test::WriteFile;
using Json = nlohmann::json;

// A project folder: the example model two folders down, a configuration file where asked.
class KELX9X8Config : public testing::Test {
 protected:
  KELX9X8Config() : model_(dir_.Path("parts/bracket/part.json")) {
    std::filesystem::create_directories(dir_.Path("parts/bracket"));
    WriteFile(model_, ReadFile(X9X8_EXAMPLE_MODEL));
  }
  // "rule severity" of each rule that ran, then "rule: ids" of each finding.
  static std::vector<std::string> Ran(const RunResult& result) {
    std::vector<std::string> lines;
    const Json report = ValidJson(result.out);
    for (const Json& rule : report["rules"]) {
      lines.push_back(rule["id"].get<std::string>() + " " + rule["severity"].get<std::string>());
    }
    for (const Json& finding : report["findings"]) {
      std::string line = finding["rule"].get<std::string>() + ":";
      for (const Json& element : finding["elements"]) line += " " + element["id"].get<std::string>();
      lines.push_back(line + " (" + finding["severity"].get<std::string>() + ")");
    }
    return lines;
  }
  RunResult Check(std::vector<std::string> args) {
    args.insert(args.end(), {"--format", "json", model_});
    return RunInProcess(args);
  }
  ScratchDir dir_;
  std::string model_;
};

TEST_F(KELX9X8Config, IsFoundInTheNearestFolderAboveTheModel) {
  WriteFile(dir_.Path("x9x8check.toml"), "rules = [\"duplicate-name\"]\n");
  EXPECT_EQ(Ran(Check({})), (std::vector<std::string>{"duplicate-name warning",
                                                      "duplicate-name: padSketch pocketSketch (warning)"}));
  // A nearer file stands in for the one above.
  WriteFile(dir_.Path("parts/x9x8check.toml"),
            "rules = [\"unnamed-feature\", \"duplicate-name\"]\n"
            "exclude = [\"duplicate-name\"]\n"
            "\n[severity]\nunnamed-feature = \"error\"\n");
  EXPECT_EQ(Ran(Check({})), (std::vector<std::string>{"unnamed-feature error", "unnamed-feature: pocket (error)"}));
  // --no-config: every rule, with its own severity.
  const std::vector<std::string> all = Ran(Check({"--no-config"}));
  EXPECT_NE(std::find(all.begin(), all.end(), "unnamed-feature warning"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "used-internal note"), all.end());
}

// The file's plugins, relative to the file's folder; a plugin named by the file and by --plugin
// is loaded once.
TEST_F(KELX9X8Config, LoadsItsPluginsFromItsOwnFolder) {
  std::filesystem::create_directories(dir_.Path("plugins"));
  std::filesystem::copy_file(X9X8_TEST_PLUGIN, dir_.Path("plugins/rules.so"));
  WriteFile(dir_.Path("x9x8check.toml"),
            "plugins = [\"plugins/rules.so\"]\nexclude = [\"test-plugin-raises\"]\n"
            "[severity]\ntest-plugin-visible-pad-of-the-model = \"warning\"\n");
  for (const bool flagToo : {false, true}) {
    SCOPED_TRACE(flagToo ? "and --plugin" : "the file alone");
    std::vector<std::string> args;
    if (flagToo) args = {"--plugin", dir_.Path("plugins/rules.so")};
    const RunResult result = Check(args);
    EXPECT_EQ(result.code, 1) << result.err;
    const std::vector<std::string> ran = Ran(result);
    EXPECT_NE(std::find(ran.begin(), ran.end(), "test-plugin-visible-pad-of-the-model warning"), ran.end());
    EXPECT_NE(std::find(ran.begin(), ran.end(), "test-plugin-visible-pad-of-the-model: pad (warning)"), ran.end());
    EXPECT_EQ(std::find(ran.begin(), ran.end(), "test-plugin-raises warning"), ran.end());
  }
}

TEST_F(KELX9X8Config, FlagsWinOverTheFile) {
  WriteFile(dir_.Path("x9x8check.toml"),
            "rules = [\"duplicate-name\"]\nexclude = [\"unnamed-feature\"]\n");
  // --rules replaces the file's rules and exclude.
  EXPECT_EQ(Ran(Check({"--rules", "unnamed-feature"})),
            (std::vector<std::string>{"unnamed-feature warning", "unnamed-feature: pocket (warning)"}));
  // --config names another file than the one that would be found.
  WriteFile(dir_.Path("other.toml"), "rules = [\"orphan-internal\"]\n[severity]\norphan-internal = \"note\"\n");
  const std::vector<std::string> ran = Ran(Check({"--config", dir_.Path("other.toml")}));
  ASSERT_FALSE(ran.empty());
  EXPECT_EQ(ran[0], "orphan-internal note");
  // --list-rules reads the file found from the current folder: here none, so each rule as it is.
  const RunResult list = RunInProcess({"--list-rules", "--config", dir_.Path("other.toml")});
  EXPECT_TRUE(std::regex_search(list.out, std::regex("\norphan-internal +note +built-in "))) << list.out;
}

// Each fault: the message naming file, line, column and key; exit 2; no report written.
TEST_F(KELX9X8Config, EachFaultIsAnErrorAndNothingRuns) {
  const std::string file = dir_.Path("parts/x9x8check.toml");
  struct Row {
    const char* what;
    std::string content;
    std::string message;  // after "x9x8check: FILE"
  };
  const std::vector<Row> rows = {
      {"not TOML", "rules = [\"a\"\n", ":1:14: not valid TOML: "},
      {"an unknown key", "\n\nrulez = []\n", ":3:1: key \"rulez\": unknown key; the keys are plugins, rules, exclude and [severity]"},
      {"rules not an array", "rules = \"unnamed-feature\"\n", ":1:9: key \"rules\": must be an array of strings"},
      {"an id not a string", "exclude = [\"unnamed-feature\", 3]\n", ":1:31: key \"exclude[1]\": must be a string"},
      {"an empty plugin path", "plugins = [\"\"]\n", ":1:12: key \"plugins[0]\": must not be empty"},
      {"severity not a table", "severity = \"error\"\n", ":1:12: key \"severity\": must be a table of rule ids and severities ([severity])"},
      {"a severity that is none", "[severity]\nunnamed-feature = \"fatal\"\n",
       ":2:19: key \"severity.unnamed-feature\": must be \"error\", \"warning\" or \"note\""},
      {"an unknown rule to run", "rules = [\"unnamed-feature\", \"no-such-rule\"]\n",
       ":1:29: key \"rules[1]\": no rule \"no-such-rule\""},
      {"an unknown rule to leave out", "exclude = [\"no-such-rule\"]\n", ":1:12: key \"exclude[0]\": no rule \"no-such-rule\""},
      {"a severity of an unknown rule", "[severity]\nno-such-rule = \"note\"\n",
       ":2:16: key \"severity.no-such-rule\": no rule \"no-such-rule\""},
      {"a plugin that is missing", "plugins = [\"missing.so\"]\n",
       ":1:12: key \"plugins[0]\": " + dir_.Path("parts/missing.so") + ": cannot load the plugin: No such file or directory"},
      {"no rule left", "rules = [\"unnamed-feature\"]\nexclude = [\"unnamed-feature\"]\n",
       ": the configuration leaves no rule to run"},
  };
  const std::string report = dir_.Path("report.json");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteFile(file, row.content);
    const RunResult result = RunInProcess({"-o", report, model_});
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("x9x8check: " + file + row.message, 0), 0u) << result.err;
    struct stat status;
    EXPECT_NE(::stat(report.c_str(), &status), 0);
  }
  const RunResult missing = RunInProcess({"--config", dir_.Path("none.toml"), model_});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err, "x9x8check: " + dir_.Path("none.toml") +
                             ": cannot read the configuration file: No such file or directory\n");
}

// Keys and values nested deeper than any configuration needs (a dotted key of 100,000 parts is
// 200 kB of text, well within the size limit) are refused with the place, exit 2, not parsed
// into a tree whose recursive walk would overflow the stack; a sane depth is still read. Run as
// the binary, so that a crash is a failure of its own case.
TEST_F(KELX9X8Config, KeysAndValuesNestedTooDeepAreRefusedWithThePlace) {
  const auto repeat = [](const std::string& part, int times, const std::string& between) {
    std::string text;
    for (int i = 0; i < times; ++i) text += (i == 0 ? "" : between) + part;
    return text;
  };
  const std::string keys = "keys nested deeper than 32 levels (dotted keys and tables)";
  const std::string values = "values nested deeper than 32 levels (arrays and inline tables)";
  struct Row {
    const char* what;
    std::string content;
    std::string message;  // after "x9x8check: FILE"
  };
  const std::vector<Row> rows = {
      {"a dotted key of 100,000 parts", repeat("a", 100000, ".") + " = 1\n", ":1:1: " + keys},
      {"a table header of 50,000 parts", "\n[" + repeat("severity", 50000, ".") + "]\n", ":2:2: " + keys},
      {"quoted parts with spaces", "rules = []\n" + repeat("\"a.b\"", 40, " . ") + " = 1\n", ":2:1: " + keys},
      {"a deep key inside an inline table", "x = {" + repeat("b", 50000, ".") + " = 1}\n", ":1:6: " + keys},
      {"an array of tables 20,000 deep", "[[" + repeat("a", 20000, ".") + "]]\n", ":1:3: " + keys},
      {"inline tables 33 deep", "x = " + repeat("{a = ", 33, "") + "1" + std::string(33, '}') + "\n",
       ":1:165: " + values},
      {"arrays 40 deep", "rules = " + std::string(40, '[') + std::string(40, ']') + "\n", ":1:41: " + values},
      // At the limit, the file is read as TOML and its fault is the usual one.
      {"32 parts", repeat("a", 32, ".") + " = 1\n",
       ":1:1: key \"a\": unknown key; the keys are plugins, rules, exclude and [severity]"},
      {"dots in strings and comments count for nothing",
       "rules = [\"" + repeat("x", 100, ".") + "\"] # " + repeat("y", 100, ".") + "\n",
       ":1:10: key \"rules[0]\": no rule \"" + repeat("x", 100, ".") + "\""},
  };
  const std::string file = dir_.Path("parts/x9x8check.toml");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteFile(file, row.content);
    const RunResult result = kel_tool_test::RunBinary({"--format", "json", model_});
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "x9x8check: " + file + row.message + "\n");
  }
}

// What --config names must be a regular file or a pipe of at most a mebibyte: a folder, a device
// and a larger file are errors with the system's reason or the limit (exit 2, nothing run), and
// a pipe such as <(...) is read as a file is.
TEST_F(KELX9X8Config, TheFileGivenIsARegularFileOrAPipeOfBoundedSize) {
  std::filesystem::create_directories(dir_.Path("folder"));
  WriteFile(dir_.Path("large.toml"), "# " + std::string(1 << 20, 'x') + "\n");
  const std::string limit = "larger than the limit of 1048576 bytes";
  struct Row {
    const char* what;
    std::string path;
    std::string message;  // after "x9x8check: PATH: cannot read the configuration file: "
  };
  const std::vector<Row> rows = {
      {"no file", dir_.Path("none.toml"), "No such file or directory"},
      {"a folder", dir_.Path("folder"), "Is a directory"},
      {"a device", "/dev/zero", "a device, not a file"},
      {"a file beyond the limit", dir_.Path("large.toml"), "1048579 bytes, " + limit},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const RunResult result = RunInProcess({"--config", row.path, "--format", "json", model_});
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "x9x8check: " + row.path + ": cannot read the configuration file: " + row.message + "\n");
  }

  // Through a pipe, as <(...) gives one: a configuration that fits is read whole; an endless one
  // stops at the limit.
  const auto through = [&](const std::string& text, bool endless) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    std::thread writer([&] {
      const std::string chunk = endless ? "#" + std::string(8190, 'y') + "\n" : text;
      do {
        std::size_t sent = 0;
        while (sent < chunk.size()) {
          const ssize_t put = ::write(ends[1], chunk.data() + sent, chunk.size() - sent);
          if (put <= 0) break;
          sent += static_cast<std::size_t>(put);
        }
        if (sent < chunk.size()) break;  // the reading end was closed (EPIPE, SIGPIPE ignored)
      } while (endless);
      ::close(ends[1]);
    });
    const std::string path = "/dev/fd/" + std::to_string(ends[0]);
    RunResult result = RunInProcess({"--config", path, "--format", "json", model_});
    ::close(ends[0]);
    writer.join();
    if (result.err.rfind("x9x8check: " + path + ": ", 0) == 0) {
      result.err.replace(0, std::string("x9x8check: " + path + ": ").size(), "x9x8check: PIPE: ");
    }
    return result;
  };
  const auto previous = ::signal(SIGPIPE, SIG_IGN);
  const RunResult fits = through("rules = [\"unnamed-feature\"]\n", false);
  EXPECT_EQ(fits.err, "");
  EXPECT_EQ(Ran(fits), (std::vector<std::string>{"unnamed-feature warning", "unnamed-feature: pocket (warning)"}));
  const RunResult endless = through("", true);
  ::signal(SIGPIPE, previous);
  EXPECT_EQ(endless.code, 2);
  EXPECT_EQ(endless.err, "x9x8check: PIPE: cannot read the configuration file: " + limit + "\n");
}

}  // namespace
