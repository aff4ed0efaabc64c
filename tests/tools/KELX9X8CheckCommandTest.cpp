// x9x8check: the command on the example model, its three report formats, the infos subcommand,
// deletion, bad input, and the real binary's exit codes, switches and catalog.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <sstream>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "KELMsgCatalog.h"
#include "KELX9X8CheckDriver.h"
#include "KELX9X8CheckerDriverAccess.h"
#include "KELX9X8ExampleRules.h"
#include "KELX9X8ToolTestSupport.h"

namespace {

// The example rules, named: the tests pin what these find, whatever other rules x9x8check has.
using kel_tool_test::kExampleRules;

using kel_tool_test::ReadFile;
using kel_tool_test::RunBinary;
using kel_tool_test::RunInProcess;
using kel_tool_test::RunResult;
using kel_tool_test::ScratchDir;
using kel_tool_test::ValidJson;
using kel_tool_test::WriteFile;
using Json = nlohmann::json;

// In this process the catalogs are found in the build tree, as the binary finds them beside
// itself.
class ToolEnvironment : public testing::Environment {
 public:
  void SetUp() override { KELMsgCatalog::AddSearchDirectory(X9X8_BUILD_CATALOGDIR); }
};
// The initialiser runs before main, so the environment is registered by the time RUN_ALL_TESTS
// sets environments up. Googletest owns the object and deletes it; the pointer kept here must not
// be deleted.
testing::Environment* const kToolEnvironment = testing::AddGlobalTestEnvironment(new ToolEnvironment);

// A copy of the example model in a scratch folder.
class KELX9X8CheckExample : public testing::Test {
 protected:
  // Works on a copy, so that the tests which delete elements do not touch the shared example file.
  // The bytes written are kept in original_, which lets a test show that a run left the file as it
  // was.
  KELX9X8CheckExample() : path_(dir_.Path("part.json")), original_(ReadFile(X9X8_EXAMPLE_MODEL)) {
    WriteFile(path_, original_);
  }
  // Has to stay before path_: members are initialised in the order of declaration, and path_ is
  // made from dir_.
  ScratchDir dir_;
  std::string path_;
  std::string original_;
};

// The findings of the four rules on the bracket, as people read them ({file} is the model file).
constexpr const char kFindings[] = R"([1] warning unnamed-feature: Visible feature without a name
    title:       (none)
    main path:   /Bracket/Bracket.1/PartBody/?
    elements:    pocket (visible)
    deletable:   yes
    description: /Bracket.1/PartBody/?

[2] warning duplicate-name: Visible elements sharing one name
    title:       Sketch.1 + other(s)
    main path:   /Bracket/Bracket.1/PartBody/Sketch.1
    elements:    padSketch (visible), pocketSketch (visible)
    deletable:   yes
    description: /Bracket.1/PartBody/Sketch.1
                 /Bracket.1/PartBody/Sketch.1

[3] error orphan-internal: Internal element that nothing visible stands for
    title:       + Internal element(s)
    main path:   (none)
    elements:    refB (internal)
    deletable:   no
    description: Internal element(s) - Please run the Ostrafy batch

[4] error orphan-internal: Internal element that nothing visible stands for
    title:       + Internal element(s)
    main path:   (none)
    elements:    construction (internal)
    deletable:   no
    description: Internal element(s) - Please run the Ostrafy batch

[5] error orphan-internal: Internal element that nothing visible stands for
    title:       + Internal element(s)
    main path:   (none)
    elements:    point (internal)
    deletable:   no
    description: Internal element(s) - Please run the Ostrafy batch

[6] note used-internal: Internal element that visible elements point at
    title:       Pad.1 + internal element(s)
    main path:   /Bracket/Bracket.1/PartBody/Pad.1
    elements:    pad (visible), refA (internal)
    deletable:   no
    description: /Bracket.1/PartBody/Pad.1+ Internal element(s) - Please run the Ostrafy batch

[7] note used-internal: Internal element that visible elements point at
    title:       Sketch.1 + internal element(s)
    main path:   /Bracket/Bracket.1/PartBody/Sketch.1
    elements:    pocketSketch (visible), offsetPlane (internal)
    deletable:   no
    description: /Bracket.1/PartBody/Sketch.1+ Internal element(s) - Please run the Ostrafy batch

[8] note used-internal: Internal element that visible elements point at
    title:       Pad.1 + internal element(s)
    main path:   /Bracket/Bracket.1/PartBody/Pad.1
    elements:    pad (visible), guide (internal)
    deletable:   no
    description: /Bracket.1/PartBody/Pad.1+ Internal element(s) - Please run the Ostrafy batch
)";

TEST_F(KELX9X8CheckExample, TextReportGivesEveryFindingAndASummary) {
  const RunResult result = RunInProcess({"--rules", kExampleRules, path_});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.err, "");
  // The whole output is compared, so a changed blank, a changed order or an extra line fails. A
  // blank line stands before the eight blocks and another before the totals: 3 errors from
  // orphan-internal, 2 warnings from unnamed-feature and duplicate-name, 3 notes from
  // used-internal.
  EXPECT_EQ(result.out, path_ + ": model Bracket\n\n" + kFindings +
                            "\n8 findings: 3 errors, 2 warnings, 3 notes (4 rules, 15 elements)\n");
  EXPECT_EQ(ReadFile(path_), original_);
}

TEST_F(KELX9X8CheckExample, RulesCanBeChosen) {
  // The rules are named in the opposite order to the full report, where unnamed-feature comes
  // first. The numbers expected below follow this list, so the order on the command line decides
  // the order of the findings. The element total stays 15, since choosing rules does not narrow
  // the model.
  const RunResult result = RunInProcess({"--rules", "duplicate-name,unnamed-feature", path_});
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.out.find("[1] warning duplicate-name"), std::string::npos);
  EXPECT_NE(result.out.find("[2] warning unnamed-feature"), std::string::npos);
  EXPECT_EQ(result.out.find("orphan-internal"), std::string::npos);
  EXPECT_NE(result.out.find("2 findings: 0 errors, 2 warnings, 0 notes (2 rules, 15 elements)"),
            std::string::npos);
}

TEST_F(KELX9X8CheckExample, JsonReportReadsBack) {
  const RunResult result = RunInProcess({"--rules", kExampleRules, "--format", "json", path_});
  EXPECT_EQ(result.code, 1);
  const Json json = ValidJson(result.out);
  EXPECT_EQ(json["tool"]["name"], "x9x8check");
  EXPECT_EQ(json["model"], (Json{{"file", path_}, {"name", "Bracket"}, {"elements", 15}}));
  ASSERT_EQ(json["rules"].size(), 4u);
  // Pairs of rule id and finding count, in the order the report has to list them; 1 + 1 + 3 + 3
  // gives the 8 findings checked below.
  const std::pair<const char*, int> rules[] = {
      {"unnamed-feature", 1}, {"duplicate-name", 1}, {"orphan-internal", 3}, {"used-internal", 3}};
  for (std::size_t r = 0; r < 4; ++r) {
    SCOPED_TRACE(rules[r].first);
    EXPECT_EQ(json["rules"][r]["id"], rules[r].first);
    EXPECT_EQ(json["rules"][r]["findings"], rules[r].second);
    EXPECT_EQ(json["rules"][r]["failed"], false);
  }
  ASSERT_EQ(json["findings"].size(), 8u);
  // Index 1 is the finding shown as [2] in the text report, as the array counts from 0. The object
  // is compared as a whole, so a field added to a finding, or one such as baselineState turning up
  // without a baseline, fails here.
  EXPECT_EQ(json["findings"][1],
            (Json{{"rule", "duplicate-name"},
                  {"severity", "warning"},
                  {"title", "Sketch.1 + other(s)"},
                  {"description", "/Bracket.1/PartBody/Sketch.1\n/Bracket.1/PartBody/Sketch.1"},
                  {"mainPath", "/Bracket/Bracket.1/PartBody/Sketch.1"},
                  {"elements", Json::array({Json{{"id", "padSketch"}, {"visible", true}},
                                            Json{{"id", "pocketSketch"}, {"visible", true}}})},
                  {"canBeDeleted", true},
                  {"ruleFailed", false},
                  // Pinned: baselines written by earlier versions match by it.
                  {"fingerprint", "869f705257e5bf9d"}}));
  EXPECT_TRUE(json["findings"][2]["mainPath"].is_null());
  EXPECT_EQ(json["summary"], (Json{{"findings", 8}, {"errors", 3}, {"warnings", 2}, {"notes", 3},
                                   {"rulesFailed", 0}}));
  EXPECT_FALSE(json.contains("deletion"));
}

TEST_F(KELX9X8CheckExample, SarifLogNamesRulesResultsAndLogicalLocations) {
  const std::string log = dir_.Path("check.sarif");
  const RunResult result = RunInProcess({"--rules", kExampleRules, "--format", "sarif", "-o", log, path_});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.out, "");
  const Json sarif = ValidJson(ReadFile(log));
  EXPECT_EQ(sarif["version"], "2.1.0");
  ASSERT_EQ(sarif["runs"].size(), 1u);
  const Json& run = sarif["runs"][0];
  EXPECT_EQ(run["tool"]["driver"]["name"], "x9x8check");
  ASSERT_EQ(run["tool"]["driver"]["rules"].size(), 4u);
  EXPECT_EQ(run["tool"]["driver"]["rules"][2]["id"], "orphan-internal");
  EXPECT_EQ(run["tool"]["driver"]["rules"][2]["defaultConfiguration"]["level"], "error");
  EXPECT_EQ(run["tool"]["driver"]["rules"][2]["shortDescription"]["text"],
            "Internal element that nothing visible stands for");
  ASSERT_EQ(run["results"].size(), 8u);
  // Result 5 is finding [6] of the text report. Its ruleIndex 3 is the position of used-internal
  // in the driver's rules array, counted from 0, so reordering that array without the results
  // would point readers at the wrong rule.
  const Json& used = run["results"][5];
  EXPECT_EQ(used["ruleId"], "used-internal");
  EXPECT_EQ(used["ruleIndex"], 3);
  EXPECT_EQ(used["level"], "note");
  EXPECT_EQ(used["message"]["text"], "Pad.1 + internal element(s)");
  EXPECT_EQ(used["locations"][0]["physicalLocation"]["artifactLocation"]["uri"], "file://" + path_);
  // The main path comes first, then one entry for each element in the finding's order. For an
  // element the id serves as both name and qualified name; the main path entry has no name.
  EXPECT_EQ(used["locations"][0]["logicalLocations"],
            Json::array({Json{{"fullyQualifiedName", "/Bracket/Bracket.1/PartBody/Pad.1"}, {"kind", "element"}},
                         Json{{"name", "pad"}, {"fullyQualifiedName", "pad"}, {"kind", "element"}},
                         Json{{"name", "refA"}, {"fullyQualifiedName", "refA"}, {"kind", "element"}}}));
  // A finding without a title carries the rule's summary as its message.
  EXPECT_EQ(run["results"][0]["message"]["text"], "Visible feature without a name");
}

TEST_F(KELX9X8CheckExample, InfosShowWhatEachElementAnswersInTheOrderAsked) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    const char* lines;
  };
  // The first two cases ask for the same two elements in opposite order and expect different
  // answers for refB: E_FAIL after refA, but S_OK -> pad when it is asked first. An answer can
  // therefore depend on what was asked before it in the run, so the ids of a case must not be
  // sorted or split over several runs. The third case mixes an element with its own infos (body)
  // with default searches that end at body, end at part or find nothing.
  const Case cases[] = {
      {"A then B: B comes back to A while A's search runs",
       {"refA", "refB"},
       "refA (default search): S_OK -> pad\nrefB (default search): E_FAIL\n"},
      {"B then A: both reach the pad",
       {"refB", "refA"},
       "refB (default search): S_OK -> pad\nrefA (default search): S_OK -> pad\n"},
      {"own infos and visible ancestors",
       {"offsetPlane", "fillet", "body", "point"},
       "offsetPlane (default search): S_OK -> body\nfillet (default search): S_OK -> part\n"
       "body (own infos): S_OK -> body\npoint (default search): E_FAIL\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"infos", path_};
    args.insert(args.end(), c.ids.begin(), c.ids.end());
    const RunResult result = RunInProcess(args);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, path_ + ": checker infos of model Bracket\n" + c.lines);
  }
}

TEST_F(KELX9X8CheckExample, InfosAsJsonCoverEveryElementInFileOrder) {
  const RunResult result = RunInProcess({"infos", "--format", "json", path_});
  EXPECT_EQ(result.code, 0);
  const Json json = ValidJson(result.out);
  ASSERT_EQ(json["elements"].size(), 15u);
  EXPECT_EQ(json["elements"][0], (Json{{"id", "part"}, {"ownInfos", true}, {"code", "S_OK"},
                                       {"visibles", Json::array({"part"})}}));
  EXPECT_EQ(json["elements"][2], (Json{{"id", "refB"}, {"ownInfos", false}, {"code", "E_FAIL"},
                                       {"visibles", Json::array()}}));
  EXPECT_EQ(json["elements"][14]["id"], "guide");
}

TEST_F(KELX9X8CheckExample, InfosOfAnUnknownElementIsAnInputError) {
  const RunResult result = RunInProcess({"infos", path_, "nope"});
  EXPECT_EQ(result.code, 2);
  EXPECT_EQ(result.err, "x9x8check: " + path_ + ": no element \"nope\"\n");
}

// What the user typed reaches standard error escaped: each message one line starting with the
// tool's name, no escape sequence acting on the terminal.
TEST_F(KELX9X8CheckExample, TypedNamesInMessagesAreShownEscaped) {
  // The arguments hold a real newline and a real escape byte, while the expected texts hold a
  // backslash followed by n or x1b. In the literals \x1b ends before the bracket, because that is
  // no hexadecimal digit.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"unknown element", {"infos", path_, "a\nb\x1b[2J"}, ": no element \"a\\nb\\x1b[2J\""},
      {"unknown rule", {"--rules", "a\nb", path_}, "unknown rule \"a\\nb\"; the rules are:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = RunInProcess(c.args);
    EXPECT_EQ(result.code, 2);
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    // rfind with position 0 tests for a prefix. The next check relies on it: on empty output find
    // gives npos and size() - 1 wraps to the same value, so the newline check alone would pass.
    // When there is text, that check demands that the first newline is also the last character.
    EXPECT_EQ(result.err.rfind("x9x8check: ", 0), 0u) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
  }
}

// The outcomes of deleting the bracket's findings, first by finding, then by element. An element
// is listed once, where a finding first names it: pad belongs to [6] and [8] but has one line. The
// two lists are separate answers, as pocketSketch shows: it is deleted although [2] and [7], the
// findings that name it, are both refused.
constexpr const char kDeletion[] = R"(  [1] unnamed-feature: deleted
  [2] duplicate-name: refused by CanBeDeleted
  [3] orphan-internal: refused by CanBeDeleted
  [4] orphan-internal: refused by CanBeDeleted
  [5] orphan-internal: refused by CanBeDeleted
  [6] used-internal: refused by CanBeDeleted
  [7] used-internal: refused by CanBeDeleted
  [8] used-internal: refused by CanBeDeleted
elements:
  pocket: deleted
  padSketch: refused by CanBeDeleted
  pocketSketch: deleted
  refB: refused by CanBeDeleted
  construction: refused by CanBeDeleted
  point: refused by CanBeDeleted
  pad: refused by CanBeDeleted
  refA: refused by CanBeDeleted
  offsetPlane: refused by CanBeDeleted
  guide: refused by CanBeDeleted
)";

TEST_F(KELX9X8CheckExample, DryRunShowsWhatWouldGoAndWritesNothing) {
  const RunResult result = RunInProcess({"--rules", kExampleRules, "--dry-run", path_});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(ReadFile(path_), original_);
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"part.json"});
  const std::string expected = std::string("\ndeletion (dry run, nothing written):\n") + kDeletion +
                               "\nwhat would remain:\n";
  EXPECT_NE(result.out.find(expected), std::string::npos) << result.out;
  // How 8 findings become 5: [1] goes with the pocket, [2] goes because the one Sketch.1 left
  // shares its name with nothing, and [7] goes with pocketSketch. That leaves no warning, the 3
  // errors and 2 of the 3 notes. The elements drop from 15 to 13, less the pocket and its sketch.
  EXPECT_NE(result.out.find("5 findings: 3 errors, 0 warnings, 2 notes (4 rules, 13 elements)\n"),
            std::string::npos);
}

TEST_F(KELX9X8CheckExample, DeleteReplacesTheModelFileAndChecksAgain) {
  const RunResult result = RunInProcess({"--rules", kExampleRules, "--delete", "--format", "json", path_});
  EXPECT_EQ(result.code, 1);  // findings remain
  const Json json = ValidJson(result.out);
  EXPECT_EQ(json["deletion"]["dryRun"], false);
  EXPECT_EQ(json["deletion"]["written"], true);
  // The number in "finding" counts from 0, so 0 here is the finding that the text report lists as
  // [1].
  EXPECT_EQ(json["deletion"]["findings"][0],
            (Json{{"finding", 0}, {"rule", "unnamed-feature"}, {"outcome", "deleted"}, {"result", "S_OK"}}));
  EXPECT_EQ(json["deletion"]["findings"][1]["outcome"], "refused by CanBeDeleted");
  EXPECT_EQ(json["deletion"]["elements"][2], (Json{{"id", "pocketSketch"}, {"outcome", "deleted"}}));
  EXPECT_EQ(json["after"]["summary"]["findings"], 5);
  EXPECT_EQ(json["summary"]["findings"], 8);  // the check before the deletion

  // The file now holds the model without the pocket and its sketch, links to them dropped.
  const std::string written = ReadFile(path_);
  EXPECT_EQ(written.find("\"pocket\""), std::string::npos);
  EXPECT_EQ(written.find("pocketSketch"), std::string::npos);
  // The element is expected letter by letter, so the order and the spacing of the written fields
  // are pinned as well.
  EXPECT_NE(written.find("{\"id\": \"offsetPlane\", \"class\": \"Plane\", \"featureName\": \"Offset plane\", \"parent\": \"body\"}"),
            std::string::npos) << written;
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"part.json"});

  // Checking the written file gives what the re-check showed; a second --delete has nothing to
  // delete and leaves the file as it is.
  const RunResult again = RunInProcess({"--rules", kExampleRules, path_});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.out.find("5 findings: 3 errors, 0 warnings, 2 notes (4 rules, 13 elements)"),
            std::string::npos);
  const RunResult second = RunInProcess({"--rules", kExampleRules, "--delete", path_});
  EXPECT_NE(second.out.find("model file unchanged: " + path_), std::string::npos) << second.out;
  EXPECT_EQ(ReadFile(path_), written);
}

// ---- a clean model and bad input ----------------------------------------------------------------

constexpr const char kClean[] = R"({"name": "Clean", "elements": [
  {"id": "top", "alias": "Top", "visible": true},
  {"id": "a", "featureName": "A", "parent": "top", "visible": true}]})";

TEST(KELX9X8CheckCommand, CleanModelGivesNoFindingsAndExitZero) {
  ScratchDir dir;
  WriteFile(dir.Path("clean.json"), kClean);
  const RunResult result = RunInProcess({"--rules", kExampleRules, dir.Path("clean.json")});
  EXPECT_EQ(result.code, 0);
  // With nothing found the totals by severity are left out, and the exit code is 0, which a script
  // can tell from the 1 for findings.
  EXPECT_EQ(result.out, dir.Path("clean.json") + ": model Clean\n\nno findings (4 rules, 2 elements)\n");
}

TEST(KELX9X8CheckCommand, BadModelFilesAreInputErrorsAndNothingIsWritten) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;  // after "x9x8check: FILE"
  };
  // Malformed text is located by line and column, a wrong model by the path of the value in it. In
  // the first case the second line starts with a blank at column 1, its opening bracket is at
  // column 14 and the offending brace at 15, hence 2:15. Elements count from 0, so the second "a"
  // is /elements/1, and the message names the first one too.
  const Case cases[] = {
      {"malformed JSON", "{\"name\": \"P\",\n \"elements\": [}", ":2:15: malformed JSON: syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal"},
      {"missing id", R"({"name": "P", "elements": [{"class": "Pad"}]})", ": /elements/0: missing field \"id\""},
      {"duplicate id", R"({"name": "P", "elements": [{"id": "a"}, {"id": "a"}]})", ": /elements/1/id: duplicate id \"a\" (also /elements/0)"},
      {"link to an unknown element", R"({"name": "P", "elements": [{"id": "a", "pointsAt": ["b"]}]})", ": /elements/0/pointsAt/0: unknown element \"b\""},
      {"parent cycle", R"({"name": "P", "elements": [{"id": "a", "parent": "b"}, {"id": "b", "parent": "a"}]})", ": /elements/0/parent: parent cycle: a -> b -> a"},
      {"wrong type", R"({"name": "P", "elements": [{"id": "a", "checkerInfos": 1}]})", ": /elements/0/checkerInfos: expected a boolean, found a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.Path("bad.json");
    WriteFile(path, c.text);
    // The same error is expected from a plain report and from a deletion: a model that cannot be
    // read has to stop --delete before it writes, which the checks of the file's text and the
    // folder's entries confirm.
    for (const char* mode : {"--format=text", "--delete"}) {
      SCOPED_TRACE(mode);
      const RunResult result = RunInProcess({"--rules", kExampleRules, mode, path});
      EXPECT_EQ(result.code, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "x9x8check: " + path + c.error + "\n");
      EXPECT_EQ(ReadFile(path), c.text);
      EXPECT_EQ(dir.Entries(), std::vector<std::string>{"bad.json"});
    }
  }
}

TEST(KELX9X8CheckCommand, UsageErrorsExitTwo) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* error;  // a part of standard error
  };
  // This test creates no x.json. The messages expected for bad options are about the options
  // themselves, so these have to be judged before a model file is opened; the case with
  // /nonexistent/x.json covers a file that cannot be read.
  const Case cases[] = {
      {"no model", {}, "a model file is needed"},
      {"unknown option", {"--colour", "x.json"}, "--colour"},
      {"unknown format", {"--format", "xml", "x.json"}, "xml"},
      {"unknown rule", {"--rules", "nope", "x.json"}, "unknown rule \"nope\"; the rules are: unnamed-feature duplicate-name orphan-internal used-internal"},
      {"delete and dry run", {"--delete", "--dry-run", "x.json"}, "excludes"},
      {"missing file", {"/nonexistent/x.json"}, "x9x8check: /nonexistent/x.json: (file): cannot be read"},
      {"generate without a count", {"generate", "-o", "x.json"}, "--elements"},
      {"generate out of range", {"generate", "--elements", "0", "-o", "-"}, "--elements must be at least 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = RunInProcess(c.args);
    EXPECT_EQ(result.code, 2);
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
  }
}

// Folders that hold no model file are each named in the error, so that a CI job pointed at the
// wrong folder says which one.
TEST(KELX9X8CheckCommand, FoldersWithoutModelsAreNamed) {
  ScratchDir dir;
  const std::string one = dir.Path("empty");
  const std::string two = dir.Path("only-text");
  ASSERT_EQ(::mkdir(one.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(two.c_str(), 0755), 0);
  // A folder that has files, but none named *.json, has to be treated like an empty one.
  WriteFile(two + "/notes.txt", "not a model");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{one}, "no *.json model file found in the folder " + one},
      {{one, two}, "no *.json model file found in the folders " + one + ", " + two},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const RunResult result = RunInProcess(c.args);
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "x9x8check: " + c.error + "\n");
  }
}

// An option that names a file (or rules) given an empty value, as an unset shell variable gives
// one ("--baseline $BASELINE", "--output=$OUT"), is a usage error naming the option, not the
// option left out: that would write the report to standard output, write no baseline, or compare
// with none, and exit as if all were well.
TEST(KELX9X8CheckCommand, AnEmptyFileNameOrRuleListIsRefusedNotTakenForNone) {
  ScratchDir dir;
  const std::string model = dir.Path("part.json");
  WriteFile(model, ReadFile(X9X8_EXAMPLE_MODEL));
  const std::string file = "names no file; see --help";
  const std::string output = "names no file (- for standard output); see --help";
  struct Case {
    std::vector<std::string> args;
    std::string error;  // after "x9x8check: "
  };
  // An empty argument after -o and a bare "--output=" are two spellings of one mistake, both
  // reported under the long name. A list of commas alone holds no rule either. infos and generate
  // take -o as well and have to refuse it in the same words.
  const Case cases[] = {
      {{"-o", "", model}, "--output: " + output},
      // Not the next argument taken for the file: that would write the report over the model.
      {{"--output=", model, X9X8_EXAMPLE_MODEL}, "--output: " + output},
      {{"--write-baseline", "", model}, "--write-baseline: " + file},
      {{"--baseline", "", model}, "--baseline: " + file},
      {{"--config", "", model}, "--config: " + file},
      {{"--rules", "", model}, "--rules: names no rule; see --help"},
      {{"--rules", ",,", model}, "--rules: names no rule; see --help"},
      {{"infos", "-o", "", model}, "--output: " + output},
      {{"generate", "--elements", "3", "-o", ""}, "--output: " + output},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += " '" + arg + "'";
    SCOPED_TRACE(shown);
    const RunResult result = RunInProcess(c.args);
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "x9x8check: " + c.error + "\n");
    // No report, baseline or generated model may appear, and the model must keep its bytes: the
    // refusal has to come before the first write.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"part.json"});
    EXPECT_EQ(ReadFile(model), ReadFile(X9X8_EXAMPLE_MODEL));
  }
  // After --, "--output=" is the name of a model, in the processes of -j too.
  WriteFile(dir.Path("--output="), ReadFile(X9X8_EXAMPLE_MODEL));
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    // The command changes into the folder because with a path before it the name would no longer
    // start with dashes. The cd acts in the shell that is started, not in the test process. Exit
    // code 1 stands for findings, so the odd name was read as a model.
    const RunResult named = kel_tool_test::RunShell("cd '" + dir.Root() + "' && \"$X9X8CHECK\" --rules " +
                                                    kExampleRules + " -q -j " + jobs + " -- --output= part.json");
    EXPECT_EQ(named.code, 1);
    EXPECT_EQ(named.err, "");
    EXPECT_NE(named.out.find("--output=: model Bracket\n"), std::string::npos) << named.out;
    EXPECT_NE(named.out.find("part.json: model Bracket\n"), std::string::npos) << named.out;
  }
}

TEST(KELX9X8CheckCommand, HelpExitsZero) {
  const RunResult result = RunInProcess({"--help"});
  EXPECT_EQ(result.code, 0);
  EXPECT_NE(result.out.find("--dry-run"), std::string::npos);
}

// Each built-in rule, in order, by id, severity, origin and summary, the columns lined up.
TEST(KELX9X8CheckCommand, ListsTheRules) {
  const RunResult result = RunInProcess({"--list-rules"});
  EXPECT_EQ(result.code, 0);
  // The expected rows come from the rules themselves, so a rule added to KELX9X8ExampleRules needs
  // no change here as long as the listing shows it in the same order.
  const std::vector<std::unique_ptr<KELX9X8Rule>> rules = KELX9X8ExampleRules();
  std::istringstream lines(result.out);
  std::vector<std::string> text;
  for (std::string line; std::getline(lines, line);) text.push_back(line);
  ASSERT_EQ(text.size(), rules.size());
  std::size_t summaryColumn = std::string::npos;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const KELX9X8RuleInfo& info = rules[i]->Info();
    SCOPED_TRACE(text[i]);
    std::istringstream fields(text[i]);
    std::string id, severity, origin;
    fields >> id >> severity >> origin;
    EXPECT_EQ(id, info.id);
    EXPECT_EQ(severity, KELX9X8SeverityName(info.severity));
    EXPECT_EQ(origin, "built-in");
    // The summary is measured from the end of the line, since it may contain blanks itself: in a
    // line of 70 characters with a summary of 30 it starts at column 40. A blank after the summary
    // would shift that and fail the next check. The first row sets the column for the others.
    const std::size_t column = text[i].size() - info.summary.size();
    EXPECT_EQ(text[i].substr(column), info.summary);
    if (i == 0) summaryColumn = column;
    EXPECT_EQ(column, summaryColumn);
  }
  // Copies the rules array out of the parsed document, which is a temporary and gone at the end of
  // this statement.
  const Json json = ValidJson(RunInProcess({"--list-rules", "--format", "json"}).out)["rules"];
  ASSERT_EQ(json.size(), rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    EXPECT_EQ(json[i]["id"], rules[i]->Info().id);
    EXPECT_EQ(json[i]["severity"], KELX9X8SeverityName(rules[i]->Info().severity));
    EXPECT_FALSE(json[i]["help"].get<std::string>().empty());
    EXPECT_TRUE(json[i]["plugin"].is_null());
  }
}

TEST(KELX9X8CheckCommand, GeneratedModelsAreChecked) {
  ScratchDir dir;
  const std::string path = dir.Path("gen.json");
  const RunResult generated = RunInProcess({"generate", "--elements", "3000", "--depth", "6",
                                            "--visible-share", "0.3", "--links", "1", "--seed", "7",
                                            "-o", path});
  ASSERT_EQ(generated.code, 0) << generated.err;
  const RunResult checked = RunInProcess({"--rules", kExampleRules, "--format", "json", path});
  EXPECT_EQ(checked.code, 1);
  const Json json = ValidJson(checked.out);
  EXPECT_EQ(json["model"]["elements"], 3000);
  EXPECT_EQ(json["rules"].size(), 4u);
  for (const Json& rule : json["rules"]) {
    SCOPED_TRACE(rule["id"].get<std::string>());
    // Each rule has to find something, so a generator that stopped producing material for one of
    // them is noticed, not just one that writes a broken model.
    EXPECT_GT(rule["findings"].get<int>(), 0);
    EXPECT_FALSE(rule["failed"].get<bool>());
  }
  // The same options and seed have to give the same bytes, also when - sends the model to standard
  // output instead of a file.
  EXPECT_EQ(RunInProcess({"generate", "--elements", "3000", "--depth", "6", "--visible-share", "0.3",
                          "--links", "1", "--seed", "7", "-o", "-"}).out,
            ReadFile(path));
}

// The model name given to generate: any well-formed UTF-8 text, control characters, quotes and
// backslashes among it, is written as JSON that reads back as that name; text that is not
// well-formed UTF-8 is refused (exit 2, nothing written), not made into a file no reader takes.
TEST(KELX9X8CheckCommand, GenerateWritesAnyNameThatIsTextAndRefusesOneThatIsNot) {
  ScratchDir dir;
  std::string controls;
  // Starts at 1 because an argument is a C string, which a zero byte would end. The loop gives the
  // 31 characters from 0x01 to 0x1F; DEL, 0x7F, is added in the table below.
  for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
  const struct {
    const char* what;
    std::string name;
  } written[] = {
      {"escape sequences", "\x1b[2J\x1b]0;title\x07"},
      {"every control character, DEL", controls + "\x7f"},
      {"quotes and backslashes", "a \"b\" \\c\\"},
      {"UTF-8, line separators among it", "caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80"},
  };
  const std::string path = dir.Path("gen.json");
  for (const auto& c : written) {
    SCOPED_TRACE(c.what);
    const RunResult generated = RunInProcess({"generate", "--elements", "3", "--name", c.name, "-o", path});
    ASSERT_EQ(generated.code, 0) << generated.err;
    const std::string text = ReadFile(path);
    // Control characters must be written as escapes; newlines are let through because the file's
    // own layout may use them. The cast is needed where char is signed: the byte 0xC3 would
    // otherwise be -61, count as less than 0x20 and fail.
    for (char byte : text) EXPECT_FALSE(static_cast<unsigned char>(byte) < 0x20 && byte != '\n') << int(byte);
    // Catches what the byte check lets through: a raw newline inside a JSON string is malformed,
    // so parse would throw.
    EXPECT_EQ(Json::parse(text)["name"], c.name);
    const RunResult checked = RunInProcess({"--format", "json", path});
    // Either 0 or 1 will do, as the findings do not matter here; 2 would mean that the tool cannot
    // read the model it wrote.
    EXPECT_NE(checked.code, 2) << checked.err;
    EXPECT_EQ(ValidJson(checked.out)["model"]["name"], c.name);
  }
  // Three ways to miss UTF-8: 0xFF occurs in no sequence, 0xC3 opens a sequence of two bytes whose
  // second is missing, and ED A0 80 would be U+D800, a surrogate, which UTF-8 does not encode. The
  // last column is how the message has to spell the name, with those bytes escaped.
  const struct {
    const char* what;
    std::string name;
    const char* shown;
  } refused[] = {
      {"a byte that is no UTF-8", "\x1b[2J\xff", "\\x1b[2J\\xff"},
      {"a truncated sequence", "caf\xc3", "caf\\xc3"},
      {"an encoded surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    const std::string other = dir.Path("refused.json");
    const RunResult generated = RunInProcess({"generate", "--elements", "3", "--name", c.name, "-o", other});
    EXPECT_EQ(generated.code, 2);
    EXPECT_EQ(generated.err, std::string("x9x8check: generate: --name must be well-formed UTF-8, not \"") +
                                 c.shown + "\"\n");
    struct stat status;
    EXPECT_NE(::stat(other.c_str(), &status), 0);
  }
}

// A model whose element x raises a platform error when asked for the elements pointing at it:
// orphan-internal and used-internal fail on it, unnamed-feature reports y.
constexpr const char kFaultModel[] = R"({"name": "F", "elements": [
    {"id": "top", "alias": "Top", "visible": true},
    {"id": "x", "featureName": "X", "faults": {"raiseOn": ["GetPointingElements"]}},
    {"id": "y", "featureName": "", "parent": "top", "visible": true}]})";

// A fault of the model's services makes the rules that meet it fail; the others report.
TEST(KELX9X8CheckCommand, ARuleThatMeetsAPlatformErrorIsReportedAsFailed) {
  ScratchDir dir;
  const std::string path = dir.Path("fault.json");
  WriteFile(path, kFaultModel);
  const RunResult result = RunInProcess({"--rules", kExampleRules, "--format", "json", path});
  EXPECT_EQ(result.code, 1);
  const Json json = ValidJson(result.out);
  // One real finding, y without a name, and one entry for each of the two rules that failed. A
  // failed rule thus counts among the findings and leads to exit code 1, not to the 2 of input and
  // usage errors.
  ASSERT_EQ(json["findings"].size(), 3u);
  EXPECT_EQ(json["findings"][0]["rule"], "unnamed-feature");
  for (int i : {1, 2}) {
    const Json& failed = json["findings"][i];
    EXPECT_EQ(failed["title"], "rule failed");
    EXPECT_EQ(failed["ruleFailed"], true);
    EXPECT_EQ(failed["error"]["id"], "ModelFault");
    EXPECT_EQ(failed["elements"], Json::array({Json{{"id", "x"}, {"visible", false}}}));
  }
  EXPECT_EQ(json["findings"][1]["rule"], "orphan-internal");
  EXPECT_EQ(json["findings"][2]["rule"], "used-internal");
  EXPECT_EQ(json["summary"]["rulesFailed"], 2);
  EXPECT_EQ(json["rules"][2]["failed"], true);
}

// The deletion report names each outcome as the schema does: every name the driver can write is
// in the schema's list and no other, and a dry run with failed rules ("nothing to delete", an
// element "left in the model") validates in JSON and JSON Lines.
TEST(KELX9X8CheckCommand, TheDeletionReportOfFailedRulesFollowsItsSchema) {
  const Json common = Json::parse(ReadFile(std::string(X9X8_SCHEMA_DIR) + "/common.schema.json"));
  const Json& deletion = common["$defs"]["deletion"]["properties"];
  // The names come from the driver's own functions, but the values passed to them are listed by
  // hand: a new enumerator has to be added here as well as to the schema.
  const struct {
    const char* what;
    Json listed;
    std::vector<std::string> written;
  } lists[] = {
      {"per finding", deletion["findings"]["items"]["properties"]["outcome"]["enum"],
       {KELX9X8FindingDeletionName(KELX9X8FindingDeletion::Deleted),
        KELX9X8FindingDeletionName(KELX9X8FindingDeletion::Failed),
        KELX9X8FindingDeletionName(KELX9X8FindingDeletion::Refused),
        KELX9X8FindingDeletionName(KELX9X8FindingDeletion::AlreadyGone),
        KELX9X8FindingDeletionName(KELX9X8FindingDeletion::NotAnEntry)}},
      {"per element", deletion["elements"]["items"]["properties"]["outcome"]["enum"],
       {KELX9X8ElementDeletionName(KELX9X8ElementDeletion::Deleted),
        KELX9X8ElementDeletionName(KELX9X8ElementDeletion::RemovedAlong),
        KELX9X8ElementDeletionName(KELX9X8ElementDeletion::Refused),
        KELX9X8ElementDeletionName(KELX9X8ElementDeletion::Left)}},
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list.what);
    // JSON arrays are equal only when their order matches too, so the schema must list the
    // outcomes in the order used above.
    EXPECT_EQ(list.listed, Json(list.written));
  }

  ScratchDir dir;
  const std::string path = dir.Path("fault.json");
  WriteFile(path, kFaultModel);
  const RunResult json = RunInProcess({"--format", "json", "--dry-run", path});
  EXPECT_EQ(json.code, 1) << json.err;
  const Json report = ValidJson(json.out);
  // Entry 1 belongs to the failure of orphan-internal, after the finding on y at 0. A failure
  // offers nothing that could be deleted, and the element it names, x, stays in the model; both
  // outcomes are kept apart from "refused by CanBeDeleted".
  EXPECT_EQ(report["deletion"]["findings"][1]["outcome"], "nothing to delete");
  EXPECT_EQ(report["deletion"]["elements"][1], (Json{{"id", "x"}, {"outcome", "left in the model"}}));
  const RunResult lines = RunInProcess({"--format", "jsonl", "--dry-run", path});
  EXPECT_EQ(lines.code, 1) << lines.err;
  // Set when the record is met, since the loop would pass without comparing anything if the output
  // had no such line.
  bool deletionLine = false;
  for (const Json& line : kel_tool_test::ValidJsonLines(lines.out)) {
    if (line["record"] == "deletion") {
      deletionLine = true;
      EXPECT_EQ(line["deletion"], report["deletion"]);
    }
  }
  EXPECT_TRUE(deletionLine);
}

// ---- the real binary ----------------------------------------------------------------------------

TEST(KELX9X8CheckBinary, ExitCodesLikeALinter) {
  ScratchDir dir;
  WriteFile(dir.Path("clean.json"), kClean);
  WriteFile(dir.Path("bad.json"), "{");
  EXPECT_EQ(RunBinary({"--rules", kExampleRules, dir.Path("clean.json")}).code, 0);
  EXPECT_EQ(RunBinary({"--rules", kExampleRules, X9X8_EXAMPLE_MODEL}).code, 1);
  const RunResult bad = RunBinary({"--rules", kExampleRules, dir.Path("bad.json")});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("bad.json:1:2: malformed JSON"), std::string::npos) << bad.err;
  EXPECT_EQ(RunBinary({"--no-such-option"}).code, 2);
}

// No setting: the binary finds the catalog in the build tree beside itself.
// The tool opens no descriptor of its own that outlives its start: run with its standard input
// closed, "-" is a descriptor that cannot be read, also when it starts itself again for huge pages
// (the first file it opened would otherwise stand as descriptor 0), and the system setting it
// read for that is not left open in the run.
TEST(KELX9X8CheckBinary, AClosedStandardInputIsABadDescriptorAndNothingLeaksIntoTheRun) {
  std::string mode;
  // The kernel lists the choices on one line with the active one in brackets. If the file cannot
  // be opened, mode stays empty and restarts is false; the flag affects the failure message alone.
  std::getline(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"), mode);
  const bool restarts = mode.find("[madvise]") != std::string::npos;
  // The first round runs with both variables unset, the second with X9X8CHECK_HUGE_PAGES set to 0.
  // The second shell command polls for the value "asked" up to 40 times with 0.05 s between, which
  // is 2 s when it does not appear, and then sleeps another 0.3 s. The sleep 3 holds the tool's
  // standard input open, so it has to stay well above those 2.3 s, or the process could end before
  // its descriptors are listed.
  for (const char* env : {"-u X9X8CHECK_HUGE_PAGES -u GLIBC_TUNABLES", "X9X8CHECK_HUGE_PAGES=0"}) {
    SCOPED_TRACE(env);
    const kel_tool_test::RunResult closed =
        kel_tool_test::RunShell(std::string("env ") + env + " \"$X9X8CHECK\" - <&-");
    EXPECT_EQ(closed.code, 2);
    EXPECT_EQ(closed.out, "");
    EXPECT_EQ(closed.err, "x9x8check: -: (file): cannot be read: Bad file descriptor\n");
    // The descriptors of a run that waits on its standard input, once it has started again.
    const kel_tool_test::RunResult open = kel_tool_test::RunShell(
        std::string("(sleep 3) 2>/dev/null | env ") + env + " \"$X9X8CHECK\" - >/dev/null 2>&1 & pid=$!; "
        "for i in $(seq 100); do case $(readlink /proc/$pid/exe) in *x9x8check) break;; esac; sleep 0.05; done; "
        "for i in $(seq 40); do tr '\\0' '\\n' < /proc/$pid/environ | grep -q '^X9X8CHECK_HUGE_PAGES=asked' && break; sleep 0.05; done; "
        "sleep 0.3; ls -l /proc/$pid/fd | grep -c transparent_hugepage; kill $pid");
    // $! is the process id of the last command in the pipeline, env, which replaces itself with
    // the tool and keeps the id; hence the wait until /proc/$pid/exe names x9x8check. grep -c
    // prints the number of matching lines, so the text expected is a 0, not silence.
    EXPECT_EQ(open.out, "0\n") << (restarts ? "started again for huge pages" : "not started again");
  }
}

TEST(KELX9X8CheckBinary, FindsTheCatalogWithoutAnySetting) {
  // The binary runs as a process of its own, so the search directory that ToolEnvironment adds in
  // the test process does not help it.
  const RunResult result = RunBinary({"--rules", "duplicate-name", X9X8_EXAMPLE_MODEL},
                                     {"KEL_MSGCATALOG_PATH="});
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.out.find("title:       Sketch.1 + other(s)\n"), std::string::npos) << result.out;
}

TEST(KELX9X8CheckBinary, DisplayInternalNamesSwitchNamesInternalElements) {
  const RunResult result = RunBinary({"--rules", "orphan-internal", X9X8_EXAMPLE_MODEL},
                                     {"X9X8CHECKER_DBG_DISPLAY_INTERNAL_FEATURES_NAME=0"});
  EXPECT_EQ(result.code, 1);
  // The switch is given as 0 and the names are shown all the same, so setting it to 0 does not
  // turn it off. Compared with the report without the switch, the title gains the name Ref.B, and
  // a description gains a colon and a line with -Construction.
  EXPECT_NE(result.out.find("    title:       + Internal element(s) - Ref.B\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("    description: Internal element(s) - Please run the Ostrafy batch :\n"
                            "                 -Construction\n"),
            std::string::npos) << result.out;
}

TEST(KELX9X8CheckBinary, DeleteInternalsSwitchLetsInternalFindingsGo) {
  ScratchDir dir;
  const std::string path = dir.Path("part.json");
  WriteFile(path, ReadFile(X9X8_EXAMPLE_MODEL));
  const RunResult result = RunBinary({"--delete", "--rules", "orphan-internal", path},
                                     {"X9X8CHECKER_RUXDEBUG_ENABLE_DELETE_INTERNALS=1"});
  // The exit code follows the check made after the deletion: with the internal elements gone,
  // orphan-internal, the one rule chosen, finds nothing more.
  EXPECT_EQ(result.code, 0) << result.out << result.err;
  // The third finding, on point, has nothing left to delete, because the element went with one
  // deleted before it. guide is the reverse: no orphan-internal finding on this model names it,
  // yet it is removed along with another element.
  EXPECT_NE(result.out.find("  [1] orphan-internal: deleted\n"
                            "  [2] orphan-internal: deleted\n"
                            "  [3] orphan-internal: already gone\n"),
            std::string::npos) << result.out;
  EXPECT_NE(result.out.find("  guide: removed along\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("model file replaced: " + path), std::string::npos);
  const std::string written = ReadFile(path);
  for (const char* gone : {"\"refB\"", "\"construction\"", "\"point\"", "\"guide\""}) {
    EXPECT_EQ(written.find(gone), std::string::npos) << gone;
  }
}

// The process is killed half-way through writing the new model file (file size limit): the old
// file is whole, and nothing is left beside it (the new file had no name yet).
TEST(KELX9X8CheckBinary, KilledDuringTheWriteLeavesTheOldFileWhole) {
  ScratchDir dir;
  const std::string path = dir.Path("part.json");
  const std::string original = ReadFile(X9X8_EXAMPLE_MODEL);
  WriteFile(path, original);
  const RunResult result = RunBinary({"--rules", kExampleRules, "--delete", path}, {}, 512);
  // 128 plus the signal number is how a shell reports a process killed by that signal, so the tool
  // died during the write and had no chance to clean up. The in-process test of KELX9X8ReplaceFile
  // ignores SIGXFSZ instead, to get a write error that can be caught.
  EXPECT_EQ(result.code, 128 + SIGXFSZ);
  EXPECT_EQ(ReadFile(path), original);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"part.json"});
}

}  // namespace
