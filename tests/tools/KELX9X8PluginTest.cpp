// x9x8check --plugin: a plugin's rules run beside the built-in ones and are listed with their
// plugin; each fault of a plugin is an error with exit 2 and nothing run; a plugin's rule that
// raises is a rule failure, and an entry whose deletion throws a failed deletion; loading,
// running and unloading leave no component alive.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "KELComponentAccounting.h"
#include "KELX9X8CheckDriver.h"
#include "KELX9X8ModelFile.h"
#include "KELX9X8Plugins.h"
#include "KELX9X8ToolTestSupport.h"

namespace {

using kel_tool_test::ReadFile;
using kel_tool_test::RunBinary;
using kel_tool_test::RunInProcess;
using kel_tool_test::RunResult;
using kel_tool_test::ScratchDir;
using kel_tool_test::ValidJson;
using kel_tool_test::WriteFile;
using Json = nlohmann::json;

// The longest id among the rules listed, at 36 characters; the column widths expected in
// ListRulesShowsWhereEachRuleComesFrom are worked out from it.
constexpr const char kPadRule[] = "test-plugin-visible-pad-of-the-model";
// The end of the message for a refused rule id. Several rows of the fault table share it, so the
// wording is kept once and has to match what the tool prints.
constexpr const char kIdForm[] = "lower-case letters and digits in words joined by dashes, such as pocket-depth";

// rule id and element ids of each finding of a JSON report.
std::vector<std::string> Findings(const std::string& report) {
  std::vector<std::string> lines;
  const Json parsed = ValidJson(report);
  for (const Json& finding : parsed["findings"]) {
    // A finding on one element becomes "unnamed-feature: pocket"; further elements follow on the
    // same line, separated by spaces, in the order of the report.
    std::string line = finding["rule"].get<std::string>() + ":";
    for (const Json& element : finding["elements"]) line += " " + element["id"].get<std::string>();
    // The error is read only for a failed rule, so an ordinary finding need not carry one. A
    // failure reads "test-plugin-raises: refA (failed: TestPluginFault)".
    if (finding["ruleFailed"].get<bool>()) line += " (failed: " + finding["error"]["id"].get<std::string>() + ")";
    lines.push_back(line);
  }
  return lines;
}

// Tells whether the library is in this process right now. RTLD_NOLOAD makes dlopen answer without
// loading anything, but a hit still adds a reference. It has to be given back with dlclose, or the
// question itself would keep the library loaded and the later checks for unloading would fail.
bool Loaded(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

TEST(KELX9X8Plugin, ItsRulesRunBesideTheBuiltInOnesOnTheExampleModel) {
  // Run both ways because each shows something different: the binary proves the real program can
  // load the plugin, while only the run in this process can be looked at with Loaded afterwards.
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "the binary" : "in process");
    const std::vector<std::string> args = {"--plugin", X9X8_TEST_PLUGIN, "--rules",
                                           std::string("unnamed-feature,") + kPadRule, "--format",
                                           "json", X9X8_EXAMPLE_MODEL};
    const RunResult result = binary ? RunBinary(args) : RunInProcess(args);
    EXPECT_EQ(result.code, 1) << result.err;
    // The whole list is compared, so a third finding or another order fails as well as a missing
    // one.
    EXPECT_EQ(Findings(result.out),
              (std::vector<std::string>{"unnamed-feature: pocket", std::string(kPadRule) + ": pad"}));
  }
  EXPECT_FALSE(Loaded(X9X8_TEST_PLUGIN));
}

// Several models checked in parallel processes: each child loads the plugin too.
TEST(KELX9X8Plugin, ChildProcessesOfJobsLoadItToo) {
  ScratchDir dir;
  WriteFile(dir.Path("a.json"), ReadFile(X9X8_EXAMPLE_MODEL));
  WriteFile(dir.Path("b.json"), ReadFile(X9X8_EXAMPLE_MODEL));
  const RunResult result = RunBinary({"--plugin", X9X8_TEST_PLUGIN, "--rules", kPadRule, "-j", "2",
                                      dir.Path("a.json"), dir.Path("b.json")});
  // Exit 1 means that the check ran and found something; a plugin that a child could not load
  // would be an error, not a finding.
  EXPECT_EQ(result.code, 1) << result.err;
  std::size_t count = 0;
  // Counts the places where the rule id stands in the combined output. The search restarts one
  // character further on, so that the same place is not found again.
  for (std::size_t at = result.out.find(kPadRule); at != std::string::npos;
       at = result.out.find(kPadRule, at + 1)) {
    ++count;
  }
  // Two is the least that one finding per model gives; the id may also be printed more than once
  // for a model, so the count is not fixed.
  EXPECT_GE(count, 2u) << result.out;
}

TEST(KELX9X8Plugin, ARuleThatRaisesIsARuleFailure) {
  const RunResult result = RunInProcess({"--plugin", X9X8_TEST_PLUGIN, "--rules",
                                         "test-plugin-raises,unnamed-feature", "--format", "json",
                                         X9X8_EXAMPLE_MODEL});
  // A rule failure counts like a finding, with exit 1 rather than the 2 of a tool error, and the
  // rule named beside it still gets its run.
  EXPECT_EQ(result.code, 1) << result.err;
  EXPECT_EQ(Findings(result.out), (std::vector<std::string>{"test-plugin-raises: refA (failed: TestPluginFault)",
                                                            "unnamed-feature: pocket"}));
}

// Columns as wide as their longest entry; the plugin named beside each of its rules.
TEST(KELX9X8Plugin, ListRulesShowsWhereEachRuleComesFrom) {
  const RunResult result = RunInProcess({"--list-rules", "--plugin", X9X8_TEST_PLUGIN});
  ASSERT_EQ(result.code, 0) << result.err;
  std::istringstream lines(result.out);
  std::vector<std::string> text;
  // getline drops the newline that ends the last line, so no empty entry follows it and the number
  // of lines equals the number of rules.
  for (std::string line; std::getline(lines, line);) text.push_back(line);
  // A second set, loaded here, supplies the expected ids, severities and summaries. It stays alive
  // to the end of the test because the rule objects read below belong to it.
  KELX9X8RuleSet set;
  set.LoadPlugin(X9X8_TEST_PLUGIN);
  // Stops the test on a mismatch, since the loop uses one index for both lists and relies on the
  // lines standing in the order of the set.
  ASSERT_EQ(text.size(), set.Rules().size());
  const std::string longest = kPadRule;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const KELX9X8RuleInfo& info = set.Rules()[i].rule->Info();
    SCOPED_TRACE(text[i]);
    const std::string from = set.Rules()[i].pluginPath.empty() ? "built-in" : "test-plugin";
    // The id column is 36 + 2 = 38 wide, so "unnamed-feature" with its 15 characters gets 23
    // spaces. The subtraction is unsigned: a rule id longer than 38 characters would wrap it
    // round, so a new longest id has to be reflected in kPadRule's role here.
    std::string expected = info.id + std::string(longest.size() + 2 - info.id.size(), ' ');
    const std::string severity = KELX9X8SeverityName(info.severity);
    // Nine columns hold a name of seven letters and two spaces; "note" is followed by five.
    expected += severity + std::string(9 - severity.size(), ' ');
    // Thirteen is "test-plugin" with its 11 characters and two spaces; "built-in" is followed by
    // five. The summary comes last and is not padded.
    expected += from + std::string(13 - from.size(), ' ') + info.summary;
    EXPECT_EQ(text[i], expected);
  }
  // One line written out in full, so that the widths computed above are also held against a fixed
  // text.
  EXPECT_NE(result.out.find(std::string(kPadRule) + "  note     test-plugin  Visible pad\n"), std::string::npos);
  // One file named twice is loaded once.
  EXPECT_EQ(RunInProcess({"--list-rules", "--plugin", X9X8_TEST_PLUGIN, "--plugin", X9X8_TEST_PLUGIN}).out,
            result.out);

  const Json json =
      ValidJson(RunInProcess({"--list-rules", "--format", "json", "--plugin", X9X8_TEST_PLUGIN}).out)["rules"];
  ASSERT_EQ(json.size(), set.Rules().size());
  // Built-in rules stand first in the list and those of the plugin last, so the first and the last
  // entry show both forms: null, and an object with name and path.
  EXPECT_TRUE(json[0]["plugin"].is_null());
  EXPECT_EQ(json.back()["plugin"]["name"], "test-plugin");
  EXPECT_EQ(json.back()["plugin"]["path"], X9X8_TEST_PLUGIN);
}

// Each fault: the message, exit 2, nothing run (no report, no output file).
TEST(KELX9X8Plugin, EachFaultIsAnErrorAndNothingRuns) {
  ScratchDir dir;
  const std::string text = dir.Path("notes.so");
  WriteFile(text, "not a library\n");
  const std::string copy = dir.Path("copy.so");
  // The same bytes under another path. Unlike one file named twice, this is a second plugin, so it
  // gets as far as the clash of its rule ids.
  WriteFile(copy, ReadFile(X9X8_TEST_PLUGIN));
  // The message is what follows "x9x8check: " and is compared only as the beginning of the error
  // output. A row may therefore stop early, as the one for a file that is no library does after
  // its last colon.
  struct Row {
    const char* what;
    std::vector<std::string> plugins;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"a missing file", {dir.Path("missing.so")}, dir.Path("missing.so") + ": cannot load the plugin: No such file or directory"},
      {"a folder", {dir.Root()}, dir.Root() + ": cannot load the plugin: not a regular file"},
      {"a file that is no library", {text}, text + ": not a plugin of rules: "},
      {"a library without the entry point", {X9X8_TEST_PLUGIN_NO_ENTRY_POINT},
       std::string(X9X8_TEST_PLUGIN_NO_ENTRY_POINT) + ": not a plugin of rules: it has no entry point X9X8RulePlugin"},
      {"another interface version", {X9X8_TEST_PLUGIN_OTHER_VERSION},
       std::string(X9X8_TEST_PLUGIN_OTHER_VERSION) + ": built for rule SDK interface version 2; this x9x8check has version 1"},
      {"a library of another major version of the SDK", {X9X8_TEST_PLUGIN_OTHER_SDK},
       std::string(X9X8_TEST_PLUGIN_OTHER_SDK) +
           ": built against another major version of the rule SDK: it needs libKELPlatform.so.99, and "
           "this x9x8check uses libKELPlatform.so.1; rebuild the plugin against this SDK"},
      {"a rule id of a built-in rule", {X9X8_TEST_PLUGIN_DUPLICATE_ID},
       std::string(X9X8_TEST_PLUGIN_DUPLICATE_ID) + ": rule id \"unnamed-feature\" is already taken by a built-in rule"},
      {"a copy of a plugin beside it", {X9X8_TEST_PLUGIN, copy},
       copy + ": rule id \"" + kPadRule + "\" is already taken by plugin " + X9X8_TEST_PLUGIN},
      {"a rule whose Info() throws", {X9X8_TEST_PLUGIN_INFO_THROWS},
       std::string(X9X8_TEST_PLUGIN_INFO_THROWS) +
           ": a rule of the plugin failed to give its information (Info): no information today"},
      {"a rule constructor that raises a platform error", {X9X8_TEST_PLUGIN_CONSTRUCTOR_RAISES},
       std::string(X9X8_TEST_PLUGIN_CONSTRUCTOR_RAISES) +
           ": the plugin failed to make its rules: TestPluginFault: the rule cannot be made"},
      {"a rule constructor that throws what is no std::exception", {X9X8_TEST_PLUGIN_CONSTRUCTOR_THROWS_OTHER},
       std::string(X9X8_TEST_PLUGIN_CONSTRUCTOR_THROWS_OTHER) +
           ": the plugin failed to make its rules: an exception of a type not derived from std::exception"},
      {"an entry point that raises a platform error", {X9X8_TEST_PLUGIN_ENTRY_POINT_RAISES},
       std::string(X9X8_TEST_PLUGIN_ENTRY_POINT_RAISES) +
           ": the plugin's entry point X9X8RulePlugin failed: TestPluginFault: the entry point gave up"},
      {"an empty rule id", {X9X8_TEST_PLUGIN_ID_EMPTY},
       std::string(X9X8_TEST_PLUGIN_ID_EMPTY) + ": a rule of the plugin has the id \"\", which is no rule id: " +
           kIdForm},
      {"a rule id with a comma", {X9X8_TEST_PLUGIN_ID_COMMA},
       std::string(X9X8_TEST_PLUGIN_ID_COMMA) +
           ": a rule of the plugin has the id \"pad,pocket\", which is no rule id: " + kIdForm},
      {"a rule id with an escape, shown escaped", {X9X8_TEST_PLUGIN_ID_ESCAPE},
       std::string(X9X8_TEST_PLUGIN_ID_ESCAPE) +
           ": a rule of the plugin has the id \"red\\x1b[31m\", which is no rule id: " + kIdForm},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each fault is tried with a check and with --list-rules, since both load the plugins and must
    // refuse in the same way.
    for (const bool list : {false, true}) {
      std::vector<std::string> args;
      for (const std::string& plugin : row.plugins) {
        args.push_back("--plugin");
        args.push_back(plugin);
      }
      // One path serves every row and is never cleared, so a report written by any of them would
      // also fail the rows after it.
      const std::string output = dir.Path("report.txt");
      if (list) {
        args.push_back("--list-rules");
      } else {
        args.insert(args.end(), {"-o", output, X9X8_EXAMPLE_MODEL});
      }
      const RunResult result = RunInProcess(args);
      EXPECT_EQ(result.code, 2);
      EXPECT_EQ(result.out, "");
      // rfind with position 0 can match only at the very start, which makes this a test for a
      // prefix.
      EXPECT_EQ(result.err.rfind("x9x8check: " + row.message, 0), 0u) << result.err;
      // The id in the last row holds a real escape byte. The message has to show it as the four
      // characters \x1b, so that a plugin's text cannot drive the terminal.
      EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
      struct stat status;
      // stat succeeds only if the path exists, so a result other than 0 means that no report was
      // created.
      EXPECT_NE(::stat(output.c_str(), &status), 0);
    }
    // A refused library has to be let go again. In the row with two plugins this includes the
    // first, which had loaded without a fault before the second was refused.
    for (const std::string& plugin : row.plugins) EXPECT_FALSE(Loaded(plugin.c_str())) << plugin;
  }
  EXPECT_FALSE(Loaded(X9X8_TEST_PLUGIN));
}

// The rule ids x9x8check has of its own are rule ids as a plugin's must be.
// A rule that crashes the process (a Release too many, a wild pointer) ends it as such a fault
// does, but first says which rule of which plugin was running, on one line.
TEST(KELX9X8Plugin, ARuleThatCrashesTheProcessIsNamed) {
  // Only the binary will do here: run in process, the crash would end the test program itself.
  const RunResult result = RunBinary({"--plugin", X9X8_TEST_PLUGIN_CRASHES, "-q", X9X8_EXAMPLE_MODEL});
  // 0, 1 and 2 are the codes of runs that end by themselves, so none of them may hide a crash from
  // a calling script.
  EXPECT_NE(result.code, 0);
  EXPECT_NE(result.code, 1);
  EXPECT_NE(result.code, 2);
  EXPECT_EQ(result.err.rfind("x9x8check: Segmentation fault during the run of rule \"test-plugin-crashes\" of "
                             "plugin " + std::string(X9X8_TEST_PLUGIN_CRASHES) +
                                 ": most likely a fault in a plugin rule's code (a Release too many, a "
                                 "pointer into freed memory); the rule tester's cases count such faults\n",
                             0),
            0u)
      << result.err;
}

TEST(KELX9X8Plugin, EveryBuiltInRuleIdIsARuleId) {
  const KELX9X8RuleSet set;
  // Without a rule in the set, the loop below would pass without having checked anything.
  ASSERT_FALSE(set.Rules().empty());
  for (const KELX9X8RuleSet::Entry& entry : set.Rules()) {
    EXPECT_TRUE(KELX9X8IsRuleId(entry.rule->Info().id)) << entry.rule->Info().id;
  }
  // Besides foreign characters and capitals, a dash at either end, two dashes together and a digit
  // at the very start are refused.
  for (const char* id : {"", "a,b", "red\x1b[31m", "Pad", "pad-", "-pad", "pad--depth", "9pad", "pad depth"}) {
    EXPECT_FALSE(KELX9X8IsRuleId(id)) << id;
  }
  // A digit may begin a later word, as in "a-1-b2", though not the id as a whole.
  for (const char* id : {"a", "pad9", "pocket-depth", "a-1-b2"}) EXPECT_TRUE(KELX9X8IsRuleId(id)) << id;
}

// An entry whose deletion throws a standard exception: that finding's deletion failed, the
// check goes on to its report, and the model file stays as it was, with --delete as with
// --dry-run.
TEST(KELX9X8Plugin, ADeletionThatThrowsFailsThatFindingAndLeavesTheModelFile) {
  ScratchDir dir;
  const std::string model = dir.Path("part.json");
  const std::string original = ReadFile(X9X8_EXAMPLE_MODEL);
  WriteFile(model, original);
  // Both runs use the same file, so the second starts from the original content only because the
  // first left it alone; the comparison inside the loop confirms that after each.
  for (const char* how : {"--delete", "--dry-run"}) {
    SCOPED_TRACE(how);
    const RunResult result = RunInProcess({"--plugin", X9X8_TEST_PLUGIN_DELETION_THROWS, "--rules",
                                           "test-plugin-deletion-throws", how, model});
    EXPECT_EQ(result.code, 1) << result.err;
    EXPECT_NE(result.out.find("  [1] test-plugin-deletion-throws: failed (E_FAIL) - exception: the disk is on fire\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("  pad: left in the model\n"), std::string::npos) << result.out;
    EXPECT_EQ(ReadFile(model), original);
  }
  EXPECT_FALSE(Loaded(X9X8_TEST_PLUGIN_DELETION_THROWS));
}

// Loading, checking and unloading: every component the plugin's rules made is gone, and the
// library with them.
TEST(KELX9X8Plugin, LoadRunAndUnloadLeaveNoComponentAlive) {
  // Taken as a baseline instead of expecting zero, so that components already alive in the test
  // process do not count against the plugin.
  const long before = KELComponentAccounting::Live();
  {
    // Without the built-in rules, whose finding on the pocket would otherwise add to the two
    // expected below. The set is declared first in the block and so destroyed last: model, driver
    // and result are gone before it lets go of the rules and their library.
    KELX9X8RuleSet set(false);
    set.LoadPlugin(X9X8_TEST_PLUGIN);
    // Shows that Loaded does answer true while the plugin is in use, which gives the check for
    // false at the end its meaning.
    EXPECT_TRUE(Loaded(X9X8_TEST_PLUGIN));
    KELX9X8LoadedModel loaded = KELX9X8BuildModel(KELX9X8ReadModelFile(X9X8_EXAMPLE_MODEL), "part.json");
    // Plain pointers borrowed from the set; they are valid only while it lives, and nothing is
    // released through them.
    std::vector<KELX9X8Rule*> rules;
    for (const auto& entry : set.Rules()) rules.push_back(entry.rule);
    KELX9X8CheckDriver driver;
    const KELX9X8CheckResult result = driver.Check(*loaded.model, rules);
    EXPECT_EQ(result.findings.size(), 2u);  // the pad; the rule failure
    // The count must rise while the set and the model live; otherwise its return to the baseline
    // would prove nothing.
    EXPECT_GT(KELComponentAccounting::Live(), before);
  }
  EXPECT_EQ(KELComponentAccounting::Live(), before);
  EXPECT_FALSE(Loaded(X9X8_TEST_PLUGIN));
}

// new-rule: what it writes (built and run against a moved install by install.rule_plugins), and
// what it refuses, writing nothing.
TEST(KELX9X8NewRule, WritesTheProjectAndRefusesABadOrTakenIdOrAFolderInUse) {
  ScratchDir dir;
  const RunResult written = RunInProcess({"new-rule", "pocket-depth", dir.Path("p")});
  ASSERT_EQ(written.code, 0) << written.err;
  // The class and file names come from the id: each word gets a capital and the dashes go, so
  // "pocket-depth" gives PocketDepth, followed by "Rule".
  for (const char* file : {"CMakeLists.txt", "README.md", "src/PocketDepthRule.h", "src/PocketDepthRule.cpp",
                           "src/Plugin.cpp", "tests/PocketDepthRuleTest.cpp"}) {
    EXPECT_NE(written.out.find("wrote " + dir.Path("p") + "/" + file + "\n"), std::string::npos) << file;
  }
  // The id is registered exactly as it was given, although the class beside it carries the
  // converted name.
  EXPECT_NE(ReadFile(dir.Path("p/src/Plugin.cpp")).find("X9X8_RULE_PLUGIN(\"pocket-depth\", PocketDepthRule)"),
            std::string::npos);
  // Not an installed x9x8check: the README says so and names a placeholder prefix.
  EXPECT_NE(ReadFile(dir.Path("p/README.md")).find("-DCMAKE_PREFIX_PATH=/opt/x9x8"), std::string::npos);

  // A folder with a file in it, used below both as a target folder and, through the file, as a
  // target that is no folder at all.
  std::filesystem::create_directories(dir.Path("used"));
  WriteFile(dir.Path("used/keep.txt"), "mine\n");
  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  // The rows with a bad or taken id aim at "q", which does not exist, so that the id is the only
  // reason for refusal; the last two have a good id and an occupied target.
  const std::vector<Row> rows = {
      {{"new-rule", "Pocket_Depth", dir.Path("q")}, "x9x8check: new-rule: \"Pocket_Depth\" is no rule id"},
      {{"new-rule", "pocket-", dir.Path("q")}, "x9x8check: new-rule: \"pocket-\" is no rule id"},
      // A project whose plugin x9x8check would refuse to load.
      {{"new-rule", "orphan-internal", dir.Path("q")},
       "x9x8check: new-rule: rule id \"orphan-internal\" is taken by a built-in rule; choose another; nothing "
       "written\n"},
      {{"new-rule", "pocket-depth", dir.Path("used")},
       "x9x8check: new-rule: " + dir.Path("used") + ": exists and is not an empty folder; nothing written"},
      {{"new-rule", "pocket-depth", dir.Path("used/keep.txt")},
       "x9x8check: new-rule: " + dir.Path("used/keep.txt") + ": exists and is not an empty folder"},
  };
  for (const Row& row : rows) {
    const RunResult result = RunInProcess(row.args);
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.err.rfind(row.message, 0), 0u) << result.err;
  }
  EXPECT_EQ(ReadFile(dir.Path("used/keep.txt")), "mine\n");
  // No "q" among the entries: a refused id does not even leave an empty folder behind.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"p", "used"}));
}

}  // namespace
