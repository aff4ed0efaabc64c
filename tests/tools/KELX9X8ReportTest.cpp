// x9x8check's reports: each format written by its streaming writer, compared with the expected
// reports in tests/tools/reports/ (the example model and a generated one; "@MODEL@" stands for
// the model file's path).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "KELX9X8CheckDriver.h"
#include "KELX9X8ExampleRules.h"
#include "KELX9X8ModelFile.h"
#include "KELX9X8ModelGenerator.h"
#include "KELX9X8Report.h"
#include "KELX9X8ToolTestSupport.h"
#include "KELX9X8Version.h"

namespace {

using kel_tool_test::kExampleRules;

using kel_tool_test::ReadFile;
using kel_tool_test::RunInProcess;
using kel_tool_test::RunResult;
using kel_tool_test::ScratchDir;
using kel_tool_test::SarifSchema;
using kel_tool_test::SchemaFaults;
using kel_tool_test::ValidJson;
using kel_tool_test::ValidJsonLines;
using kel_tool_test::WriteFile;
using Json = nlohmann::json;

// Works on its own copy of the text and returns it. The search goes on after the inserted text, so
// a replacement that itself holds the pattern is not replaced again. The pattern must not be
// empty: an empty one is found at every position and the loop would not end.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Arguments shared by the tests that write a generated model; each appends "-o" and its own path.
// The seed and sizes are fixed because the generated.* expected reports are compared byte for
// byte, so a change to any value here calls for new expected files.
const std::vector<std::string> kGenerate{"generate", "--elements", "400", "--depth", "5",
                                         "--visible-share", "0.3", "--links", "1", "--seed", "7"};

// Runs the tool once per case on a fresh model in its own scratch folder, then compares the exit
// code, the error output and the whole standard output. JSON formats are also parsed, so an
// expected file that is itself malformed cannot pass.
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
      {"part.jsonl", false, {"--format", "jsonl"}},
      {"part-dry-run.jsonl", false, {"--dry-run", "--format", "jsonl"}},
      {"part-delete.jsonl", false, {"--delete", "--format", "jsonl"}},
      {"generated.jsonl", true, {"--format", "jsonl"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScratchDir dir;
    const std::string model = dir.Path("MODEL.json");
    if (c.generated) {
      // The shared list is constant and the output path differs per case, hence the copy.
      std::vector<std::string> generate = kGenerate;
      generate.insert(generate.end(), {"-o", model});
      // Without the model file the rest of the case would only report follow-on failures, so the
      // test stops here.
      ASSERT_EQ(RunInProcess(generate).code, 0);
    } else {
      // The example is copied because the --delete cases replace the file they check, and other
      // tests read the same example.
      WriteFile(model, ReadFile(X9X8_EXAMPLE_MODEL));
    }
    // The rule set is named explicitly, so the expected reports cover just these rules. The case's
    // own options follow and the model path comes last.
    std::vector<std::string> args = {"--rules", kExampleRules};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(model);
    const RunResult result = RunInProcess(args);
    // The dry-run and delete cases end with 1 too, like a plain check with findings.
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "");
    // The scratch path differs from run to run, so the expected file holds a placeholder. The path
    // goes in as plain text whatever the format, which fits only while it reads the same in text,
    // in a JSON string and in a URI.
    const std::string expected =
        Replaced(ReadFile(std::string(X9X8_REPORT_EXPECTED_DIR) + "/" + c.expected), "@MODEL@", model);
    // An empty expected file would otherwise agree with an empty report.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(result.out, expected);
    const std::string name = c.expected;
    // ".jsonl" has to be tested first: it contains ".json", so "part.jsonl" would otherwise be
    // parsed as a single document and fail at its second line.
    if (name.find(".jsonl") != std::string::npos) {
      ValidJsonLines(result.out);
    } else if (name.find(".json") != std::string::npos || name.find(".sarif") != std::string::npos) {
      ValidJson(result.out);
    }
  }
}

// The report a check writes as its findings come (each rule's findings held in a temporary file
// until its run is over, then handed to the writer one at a time) is, byte for byte, the report
// the same writer makes from a check that kept every finding whole: on the example model and a
// generated one, in every format.
TEST(KELX9X8Reports, AStreamedReportIsTheReportOfTheWholeCheck) {
  // Larger than the model from kGenerate, so that the generated case gives the more than 1000
  // findings asserted below.
  KELX9X8GeneratorSettings settings;
  settings.elements = 3000;
  settings.depth = 6;
  settings.visibleShare = 0.3;
  settings.links = 1.5;
  settings.seed = 11;
  // Keeps the loaded model and its element positions alive for the whole loop; the report input
  // and the position lookup refer to them by pointer and reference.
  struct Model {
    const char* name;
    KELX9X8LoadedModel loaded;
  };
  Model models[] = {{"example", KELX9X8LoadModelFile(X9X8_EXAMPLE_MODEL)},
                    {"generated", KELX9X8BuildModel(KELX9X8GenerateModel(settings), "gen.json")}};
  // Owns the rules. The two vectors below hold bare pointers taken from it, so it has to outlive
  // every check and every writer in this test.
  const std::vector<std::unique_ptr<KELX9X8Rule>> owned = KELX9X8ExampleRules();
  std::vector<KELX9X8Rule*> rules;
  std::vector<const KELX9X8RuleInfo*> infos;
  for (const auto& rule : owned) {
    rules.push_back(rule.get());
    infos.push_back(&rule->Info());
  }
  ScratchDir tmp;
  const char* oldTmp = std::getenv("TMPDIR");
  // The value is copied before TMPDIR is set, because the pointer from getenv may no longer hold
  // the old text afterwards. From then on oldTmp is only compared with null.
  const std::string restore = oldTmp != nullptr ? oldTmp : "";
  ::setenv("TMPDIR", tmp.Root().c_str(), 1);
  for (Model& model : models) {
    const KELModel& checked = *model.loaded.model;
    KELX9X8ReportInput input;
    // Only a label for the report; the same string goes into the streaming header below, otherwise
    // the two reports would differ in their first lines.
    input.file = std::string(model.name) + ".json";
    input.modelName = checked.Name();
    input.rules = infos;
    input.workingFolder = "/work";
    input.model = &checked;
    const std::vector<KELX9X8SourcePosition>& positions = model.loaded.positions;
    input.positionOf = [&](const std::string& id, int& line, int& column) {
      const int index = checked.IndexOf(id);
      if (index < 0 || static_cast<std::size_t>(index) >= positions.size()) return false;
      line = static_cast<int>(positions[static_cast<std::size_t>(index)].line);
      column = static_cast<int>(positions[static_cast<std::size_t>(index)].column);
      return line > 0;
    };
    KELX9X8CheckDriver driver;
    // The reference result: without a callback the driver keeps every finding in the result it
    // returns. It is made before the memory limit below is changed.
    const KELX9X8CheckResult whole = driver.Check(checked, rules);
    // Makes sure there is something to compare: more than 1000 findings for "generated", told by
    // its first letter, and more than 5 for "example".
    ASSERT_GT(whole.findings.size(), model.name[0] == 'g' ? 1000u : 5u);
    input.check = &whole;
    // With nothing held in memory, the streaming checks below have to take their findings through
    // the temporary files, even for the small example model.
    driver.SetHeldInMemory(0);
    // "html" is in this list although the expected reports above do not cover it, so here its
    // streamed form is compared with its whole form only.
    for (const char* format : {"text", "json", "jsonl", "sarif", "html"}) {
      SCOPED_TRACE(std::string(model.name) + " " + format);
      std::ostringstream expected;
      // Makes the expected text with the same kind of writer, fed from the kept findings, so a
      // difference can come only from the way the findings arrive.
      KELX9X8WriteReport(*KELX9X8MakeReportWriter(format, expected), input);

      std::ostringstream streamed;
      const std::unique_ptr<KELX9X8ReportWriter> writer = KELX9X8MakeReportWriter(format, streamed);
      // Has to repeat the values of the input field by field, as any difference would show in the
      // bytes. The element count comes from the earlier whole check because Begin runs before the
      // streaming check has a result of its own.
      KELX9X8ReportHeader header;
      header.file = input.file;
      header.modelName = input.modelName;
      header.elementCount = whole.elementCount;
      header.rules = infos;
      header.workingFolder = input.workingFolder;
      header.positionOf = input.positionOf;
      header.model = &checked;
      // The writer needs this order: Begin with the header, Add for each finding while the check
      // runs, End once the check has returned.
      writer->Begin(header);
      std::size_t handed = 0;
      // Each finding is handed over as an rvalue and passed to the writer at once; the test keeps
      // only the count.
      const KELX9X8CheckResult check = driver.Check(checked, rules, [&](KELX9X8Finding&& finding) {
        ++handed;
        writer->Add(finding);
      });
      // Points at the local result, which therefore has to live until End has returned. The result
      // exists only after the last finding, which is why it is in the footer and not in the
      // header.
      KELX9X8ReportFooter footer;
      footer.check = &check;
      writer->End(footer);
      // The callback got every finding exactly as often as the whole check kept one, and the
      // result itself stays empty: findings go to the callback or to the result, not to both.
      EXPECT_EQ(handed, whole.findings.size());
      EXPECT_TRUE(check.findings.empty());
      // Compared as a bool, so a failure prints this short message and not two reports of many
      // findings.
      EXPECT_TRUE(streamed.str() == expected.str()) << "the streamed report differs";
    }
  }
  ::setenv("TMPDIR", restore.c_str(), 1);
  // The line above has set the variable to an empty string when there was none before. An unset
  // variable is not the same as an empty one, so it is removed again.
  if (oldTmp == nullptr) ::unsetenv("TMPDIR");
}

// JSON Lines: every line one object; the header first, a line per finding, the summary.
TEST(KELX9X8Reports, JsonLinesGiveOneObjectPerLine) {
  ScratchDir dir;
  const std::string model = dir.Path("gen.json");
  std::vector<std::string> generate = kGenerate;
  generate.insert(generate.end(), {"-o", model});
  ASSERT_EQ(RunInProcess(generate).code, 0);
  // Both runs use the same model and the same default rules, so the lines can be compared part by
  // part with the single JSON document.
  const RunResult lines = RunInProcess({"--format", "jsonl", model});
  const Json document = ValidJson(RunInProcess({"--format", "json", model}).out);
  const std::vector<Json> records = ValidJsonLines(lines.out);
  // Two records more than findings, for the header and the summary: 150 findings would give 152
  // lines. This is fatal because the loop below indexes records by the number of findings.
  ASSERT_EQ(records.size(), document["findings"].size() + 2);
  EXPECT_EQ(records.front()["record"], "header");
  EXPECT_EQ(records.front()["formatVersion"], document["formatVersion"]);
  EXPECT_EQ(records.front()["model"], document["model"]);
  // Finding i stands at record i + 1, after the header. The order of the findings has to agree as
  // well.
  for (std::size_t i = 0; i < document["findings"].size(); ++i) {
    EXPECT_EQ(records[i + 1], (Json{{"record", "finding"}, {"finding", document["findings"][i]}}));
  }
  // The entries per rule stand with the summary in the closing line, not in the header.
  EXPECT_EQ(records.back(), (Json{{"record", "summary"}, {"rules", document["rules"]},
                                  {"summary", document["summary"]}}));
}

// Each JSON output begins with the same envelope.
TEST(KELX9X8Reports, EveryJsonOutputSharesTheEnvelope) {
  // Paired by index with kinds below: the call at position i must report kinds[i], so both lists
  // have to be extended together.
  const std::vector<std::vector<std::string>> calls = {
      {"--format", "json", X9X8_EXAMPLE_MODEL},
      {"--format", "json", "--dry-run", X9X8_EXAMPLE_MODEL},
      {"infos", "--format", "json", X9X8_EXAMPLE_MODEL},
      {"--list-rules", "--format", "json"},
  };
  const char* kinds[] = {"check", "deletion", "infos", "rules"};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(kinds[i]);
    const std::string out = RunInProcess(calls[i]).out;
    ValidJson(out);
    // Plain Json sorts its keys, which would hide the order under test.
    const nlohmann::ordered_json json = nlohmann::ordered_json::parse(out);  // in written order
    auto item = json.begin();
    // Fatal, since the steps below move the iterator on from this first key.
    ASSERT_EQ(item.key(), "formatVersion");
    EXPECT_EQ(*item, 1);
    EXPECT_EQ((++item).key(), "kind");
    EXPECT_EQ(*item, kinds[i]);
    EXPECT_EQ((++item).key(), "tool");
    // The tool object is parsed again as plain Json to compare it with a Json value, so the order
    // of the keys within it does not matter here.
    EXPECT_EQ(Json::parse(item->dump()), (Json{{"name", "x9x8check"}, {"version", KELX9X8_VERSION},
                                               {"informationUri", KELX9X8_INFORMATION_URI}}));
  }
}

// Names from the model reach the terminal escaped: no control character, escape sequence or
// reordering character of the model is written as it is.
TEST(KELX9X8Reports, TextShowsControlCharactersOfTheModelEscaped) {
  ScratchDir dir;
  const std::string model = dir.Path("evil.json");
  WriteFile(model, R"({"name": "M\u001b[2J", "elements": [
    {"id": "top", "alias": "Top\u001b]0;title\u0007", "visible": true},
    {"id": "a\u001b[31m", "featureName": "Twin\u001b[2J", "parent": "top", "visible": true},
    {"id": "b\u202e", "featureName": "Twin\u001b[2J", "parent": "top", "visible": true},
    {"id": "c\u009b", "featureName": "", "parent": "top", "visible": true}]})");
  for (const char* mode : {"--format=text", "--dry-run"}) {
    SCOPED_TRACE(mode);
    const RunResult result = RunInProcess({mode, model});
    EXPECT_EQ(result.code, 1) << result.err;
    // The byte must be unsigned: as a signed char, the bytes of ordinary UTF-8 text would be
    // negative and fail the comparison with 0x20. Newline is the only control character let
    // through; even a tab would fail.
    for (unsigned char c : result.out) {
      EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << "byte " << static_cast<int>(c);
    }
    // The loop above cannot catch these two, because every byte of their UTF-8 form is 0x80 or
    // higher, so the whole sequences are searched for.
    EXPECT_EQ(result.out.find("\xE2\x80\xAE"), std::string::npos);  // U+202E
    EXPECT_EQ(result.out.find("\xC2\x9B"), std::string::npos);      // U+009B, the one-byte CSI
    EXPECT_NE(result.out.find(": model M\\x1b[2J\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("title:       Twin\\x1b[2J + other(s)\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("elements:    a\\x1b[31m (visible), b\\u202e (visible)\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("main path:   /M\\x1b[2J/Top\\x1b]0;title\\x07/Twin\\x1b[2J\n"),
              std::string::npos) << result.out;
  }
  // The infos command prints element ids by another path than the report, so it is checked on its
  // own.
  const RunResult infos = RunInProcess({"infos", model});
  EXPECT_EQ(infos.code, 0) << infos.err;
  EXPECT_EQ(infos.out.find('\x1b'), std::string::npos) << infos.out;
  EXPECT_NE(infos.out.find("a\\x1b[31m (default search)"), std::string::npos) << infos.out;
}

// ---- SARIF --------------------------------------------------------------------------------------

// The working folder changed for a scope (the tests of this binary run on one thread).
class WorkingFolder {
 public:
  // Remembers the current folder before leaving it. The checks are EXPECT because a fatal
  // assertion returns from its function with a value, which constructors and destructors do not
  // allow.
  explicit WorkingFolder(const std::string& folder) {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) != nullptr) old_ = buffer;
    EXPECT_EQ(::chdir(folder.c_str()), 0) << folder;
  }
  // Goes back to the old folder. An object declared after a ScratchDir is destroyed before it, so
  // the process has left the scratch folder by the time that object goes.
  ~WorkingFolder() { EXPECT_EQ(::chdir(old_.c_str()), 0); }
  // A copy would change the folder a second time when it is destroyed.
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::string old_;
};

// The SARIF log of a check run in-process, validated against the SARIF 2.1.0 schema.
Json CheckedSarif(std::vector<std::string> args) {
  // The common options go in front, so the model path that the caller gives stays last.
  args.insert(args.begin(), {"--rules", kExampleRules, "--format", "sarif"});
  const RunResult result = RunInProcess(args);
  // Both 0 and 1 come with a report; 2 is the code of a run that failed, as for a model file that
  // does not exist.
  EXPECT_NE(result.code, 2) << result.err;
  EXPECT_EQ(SchemaFaults(SarifSchema(), result.out), "");
  return Json::parse(result.out);
}

// File names are bytes: one that is not well-formed UTF-8 reaches every JSON output with each
// ill-formed byte written as U+FFFD (valid JSON, valid against its schema), never a crash; SARIF's
// URIs percent-encode the raw bytes; the HTML page holds U+FFFD too; the text report and the
// messages show the byte escaped.
TEST(KELX9X8Reports, FileNamesThatAreNotUtf8AreWrittenWithReplacementCharacters) {
  ScratchDir dir;
  const std::string bad = "bad\xff" "name.json";
  const std::string shown = "bad\xef\xbf\xbd" "name.json";
  const std::string baseline = "bl\xff.json";
  WriteFile(dir.Path(bad), ReadFile(X9X8_EXAMPLE_MODEL));
  WriteFile(dir.Path("pl\xff.so"), ReadFile(X9X8_TEST_PLUGIN));
  // From here on relative names are resolved in the scratch folder, so the reports show the odd
  // names just as typed, without the scratch path.
  WorkingFolder folder(dir.Root());
  // Records all findings of the model as known. The --baseline cases below therefore expect exit
  // code 0, where the same check without it gives 1.
  ASSERT_EQ(RunInProcess({"-q", "--write-baseline", baseline, bad}).code, 1);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* pointer;   // in the (first) JSON document of the output
    std::string expected;  // there
    bool lines = false;    // JSON Lines
    std::string file = "";  // the file the output goes to, when not standard output
  };
  // The SARIF case expects %FF, the raw byte, where the other formats expect U+FFFD. The
  // --list-rules case expects a plugin rule at index 4, so a rule listed ahead of it would shift
  // the pointer.
  const Case cases[] = {
      {"json", {"--format", "json", bad}, 1, "/model/file", shown},
      {"jsonl", {"--format", "jsonl", bad}, 1, "/model/file", shown, true},
      {"sarif", {"--format", "sarif", bad}, 1, "/runs/0/artifacts/0/location/uri", "bad%FFname.json"},
      {"--write-baseline", {"--write-baseline", "again.json", "-q", bad}, 1, "/model/file", shown, false, "again.json"},
      {"--baseline, json", {"--baseline", baseline, "--format", "json", bad}, 0, "/summary/baseline/file",
       "bl\xef\xbf\xbd.json"},
      {"--baseline, jsonl", {"--baseline", baseline, "--format", "jsonl", bad}, 0, "/model/file", shown, true},
      {"--baseline, sarif", {"--baseline", baseline, "--format", "sarif", bad}, 0,
       "/runs/0/properties/baseline/file", "bl\xef\xbf\xbd.json"},
      {"--list-rules", {"--list-rules", "--format", "json", "--plugin", "./pl\xff.so"}, 0, "/rules/4/plugin/path",
       "./pl\xef\xbf\xbd.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = RunInProcess(c.args);
    EXPECT_EQ(result.code, c.code) << result.err;
    const std::string out = c.file.empty() ? result.out : ReadFile(dir.Path(c.file));
    // The function gives well-formed text back unchanged, so equality shows that no ill-formed
    // byte is left in the output.
    EXPECT_EQ(KELX9X8WellFormedUtf8(out), out);
    // For JSON Lines the first record is the header, which holds the model's file name at the same
    // pointer as the single document.
    const Json document = c.lines ? ValidJsonLines(out).at(0) : ValidJson(out);
    // A missing member yields null, which fails the comparison with the output shown, where a
    // direct lookup would throw.
    EXPECT_EQ(document.value(Json::json_pointer(c.pointer), Json()), c.expected) << out;
  }

  const RunResult html = RunInProcess({"--format", "html", bad});
  EXPECT_EQ(html.code, 1);
  EXPECT_EQ(KELX9X8WellFormedUtf8(html.out), html.out);
  EXPECT_NE(html.out.find("<p id=\"file\">" + shown + "</p>"), std::string::npos);
  const RunResult text = RunInProcess({bad});
  EXPECT_EQ(text.code, 1);
  // rfind with position 0 can match only at the very start, so this is a test for a prefix. The
  // text report spells the byte as \xff.
  EXPECT_EQ(text.out.rfind("bad\\xffname.json: model Bracket\n", 0), 0u) << text.out;
  // A file that cannot be opened gives no report at all: standard output stays empty and the
  // message, with the byte escaped, goes to the error output.
  const RunResult missing = RunInProcess({"--format", "json", "no\xff.json"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err.rfind("x9x8check: no\\xff.json: ", 0), 0u) << missing.err;
}

// Shows that an empty list of faults means something. The log is valid to begin with, and each
// case changes one place in it, so the fault reported must come from that change.
TEST(KELX9X8SarifSchema, TheValidatorRefusesWhatTheSchemaForbids) {
  ScratchDir dir;
  const std::string model = dir.Path("part.json");
  WriteFile(model, ReadFile(X9X8_EXAMPLE_MODEL));
  const std::string log = RunInProcess({"--format", "sarif", model}).out;
  ASSERT_EQ(SchemaFaults(SarifSchema(), log), "");
  struct Case {
    const char* name;
    const char* pointer;
    Json value;
    const char* fault;  // a part of the validator's words
  };
  const Case cases[] = {
      {"level not in the enumeration", "/runs/0/results/0/level", "bogus", "bogus"},
      {"URI with a space and a #", "/runs/0/artifacts/0/location/uri", "dir with space/a #1.json",
       "uri"},
      {"unknown property", "/runs/0/results/0/colour", "red", "colour"},
      {"invocation without executionSuccessful", "/runs/0/invocations/0", Json::object(),
       "executionSuccessful"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsed anew for each case, so the changes do not add up.
    Json broken = Json::parse(log);
    // Assignment through the pointer also adds a member that is not there, which is how the
    // unknown property "colour" gets in.
    broken[Json::json_pointer(c.pointer)] = c.value;
    const std::string faults = SchemaFaults(SarifSchema(), broken.dump());
    EXPECT_NE(faults.find(c.fault), std::string::npos) << faults;
  }
}

// Model files in odd places: relative to the working folder, with spaces, "#" and non-ASCII
// letters, and outside the working folder.
TEST(KELX9X8Sarif, ArtifactUrisAreValidForAnyFileName) {
  ScratchDir dir;
  const std::string sub = dir.Path("dir with space");
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  // The literal is split after \xB6 because a hex escape takes all hex digits that follow, and the
  // "de" of "del" would be read as part of it.
  const std::string odd = sub + "/m\xC3\xB6" "del #1.json";
  WriteFile(odd, ReadFile(X9X8_EXAMPLE_MODEL));
  // The space becomes %20, "#" becomes %23, and the two UTF-8 bytes of the letter become %C3%B6;
  // the slash stays.
  const std::string encoded = "dir%20with%20space/m%C3%B6del%20%231.json";
  struct Case {
    const char* name;
    std::string folder;  // working folder
    std::string model;   // as typed
    Json location;       // expected artifact location
    std::string base;    // the working folder's URI in originalUriBaseIds ("": none)
  };
  const std::string other = dir.Path("other");
  ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
  const std::string root = "file://" + KELX9X8PercentEncoded(dir.Root()) + "/";
  const Json underRoot{{"uri", encoded}, {"uriBaseId", "SRCROOT"}};
  const Json underSub{{"uri", "m%C3%B6" "del%20%231.json"}, {"uriBaseId", "SRCROOT"}};
  const Json absolute{{"uri", root + encoded}};
  // What counts is the file's place relative to the working folder, not how it was typed. Inside
  // it, relative and absolute names give the same URI under SRCROOT, with "." and ".." resolved;
  // outside it, both give an absolute URI without a base.
  const Case cases[] = {
      {"relative, under the working folder", dir.Root(), "dir with space/m\xC3\xB6" "del #1.json", underRoot, root},
      {"relative with ./ and ..", dir.Root(), "./other/../dir with space/./m\xC3\xB6" "del #1.json", underRoot, root},
      {"absolute, under the working folder", dir.Root(), odd, underRoot, root},
      {"in the working folder itself", sub, "m\xC3\xB6" "del #1.json", underSub, root + "dir%20with%20space/"},
      {"absolute, elsewhere", other, odd, absolute, ""},
      {"relative, out of the working folder", other, "../dir with space/m\xC3\xB6" "del #1.json", absolute, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the block below, so the log survives it and the working folder is already
    // restored when the comparisons run.
    Json sarif;
    {
      WorkingFolder folder(c.folder);
      sarif = CheckedSarif({c.model});
    }
    const Json& run = sarif["runs"][0];
    EXPECT_EQ(run["artifacts"][0]["location"], c.location);
    // A result names the artifact by the same location plus its index in the run's artifacts
    // array, here 0 for the only model file.
    Json result = c.location;
    result["index"] = 0;
    EXPECT_EQ(run["results"][0]["locations"][0]["physicalLocation"]["artifactLocation"], result);
    // The base is declared only when a location uses it; with absolute locations the whole member
    // is absent.
    if (!c.base.empty()) {
      EXPECT_EQ(run["originalUriBaseIds"], (Json{{"SRCROOT", Json{{"uri", c.base}}}}));
    } else {
      EXPECT_FALSE(run.contains("originalUriBaseIds"));
    }
  }
  ::unlink(odd.c_str());
  ::rmdir(sub.c_str());
  ::rmdir(other.c_str());
}

TEST(KELX9X8Sarif, RulesAndToolCarryNamesHelpAndTheProjectVersion) {
  const Json sarif = CheckedSarif({X9X8_EXAMPLE_MODEL});
  const Json& driver = sarif["runs"][0]["tool"]["driver"];
  EXPECT_EQ(driver["version"], KELX9X8_VERSION);
  EXPECT_EQ(driver["semanticVersion"], KELX9X8_VERSION);
  EXPECT_EQ(driver["informationUri"], KELX9X8_INFORMATION_URI);
  // The rules stand in the order of the run's rule list, and this index has to follow if that
  // order changes.
  const Json& rule = driver["rules"][2];
  EXPECT_EQ(rule["id"], "orphan-internal");
  EXPECT_EQ(rule["name"], "OrphanInternal");
  EXPECT_EQ(rule["helpUri"], std::string(KELX9X8_INFORMATION_URI) + "#rule-orphan-internal");
  // The link has to stand in parentheses, the form of a link target in Markdown.
  EXPECT_NE(rule["help"]["markdown"].get<std::string>().find("(" + rule["helpUri"].get<std::string>() + ")"),
            std::string::npos);
  EXPECT_EQ(rule["fullDescription"]["text"].get<std::string>().rfind("No visible element leads", 0), 0u);
  EXPECT_FALSE(rule["help"]["text"].get<std::string>().empty());
  EXPECT_EQ(sarif["runs"][0]["invocations"], Json::parse(R"([{"executionSuccessful": true}])"));
}

// A plugin's rule has no section in the README: no help link in the SARIF log (and no "See" in its
// help), a null one in --list-rules, while the tool's own rules keep theirs.
TEST(KELX9X8Sarif, APluginRuleGetsNoHelpLink) {
  const std::string pluginRule = "test-plugin-visible-pad-of-the-model";
  // Selects one of the tool's own rules and one from the plugin, so both kinds of entry occur in
  // the same log.
  const RunResult result = RunInProcess({"--plugin", X9X8_TEST_PLUGIN, "--rules",
                                         "orphan-internal," + pluginRule, "--format", "sarif",
                                         X9X8_EXAMPLE_MODEL});
  ASSERT_NE(result.code, 2) << result.err;
  EXPECT_EQ(SchemaFaults(SarifSchema(), result.out), "");
  const Json rules = Json::parse(result.out)["runs"][0]["tool"]["driver"]["rules"];
  ASSERT_EQ(rules.size(), 2u);
  for (const Json& rule : rules) {
    SCOPED_TRACE(rule["id"].get<std::string>());
    const std::string help = rule["fullDescription"]["text"];
    const std::string markdown = rule["help"]["markdown"];
    if (rule["id"] == pluginRule) {
      EXPECT_FALSE(rule.contains("helpUri"));
      EXPECT_EQ(rule["help"]["text"], help);
      EXPECT_EQ(markdown.find("See"), std::string::npos);
    } else {
      const std::string link = std::string(KELX9X8_INFORMATION_URI) + "#rule-orphan-internal";
      EXPECT_EQ(rule["helpUri"], link);
      // The help text of the tool's own rule is its full description followed by " See " and the
      // link; a plugin rule's help, above, is the description alone.
      EXPECT_EQ(rule["help"]["text"], help + " See " + link);
      EXPECT_NE(markdown.find("(" + link + ")"), std::string::npos);
    }
  }

  const Json list =
      ValidJson(RunInProcess({"--list-rules", "--format", "json", "--plugin", X9X8_TEST_PLUGIN}).out)["rules"];
  // Counts the plugin's rules, so the loop below cannot pass merely because none of them is
  // listed.
  int fromPlugin = 0;
  for (const Json& rule : list) {
    const std::string id = rule["id"];
    SCOPED_TRACE(id);
    // A null plugin member marks the tool's own rules.
    if (rule["plugin"].is_null()) {
      EXPECT_EQ(rule["helpUri"], std::string(KELX9X8_INFORMATION_URI) + "#rule-" + id);
    } else {
      ++fromPlugin;
      EXPECT_TRUE(rule["helpUri"].is_null());
    }
  }
  EXPECT_GT(fromPlugin, 0);
}

// A rule that fails is no result but a notification of the run, which did not succeed.
TEST(KELX9X8Sarif, AFailedRuleIsAToolExecutionNotification) {
  ScratchDir dir;
  const std::string path = dir.Path("fault.json");
  // Element x raises a fault when its pointing elements are asked for, which stops the rules that
  // ask. The unnamed visible element y still gives one finding, so the log has to hold a result
  // next to the failures.
  WriteFile(path, R"({"name": "F", "elements": [
    {"id": "top", "alias": "Top", "visible": true},
    {"id": "x", "featureName": "X", "faults": {"raiseOn": ["GetPointingElements"]}},
    {"id": "y", "featureName": "", "parent": "top", "visible": true}]})");
  const Json sarif = CheckedSarif({path});
  const Json& run = sarif["runs"][0];
  ASSERT_EQ(run["results"].size(), 1u);
  EXPECT_EQ(run["results"][0]["ruleId"], "unnamed-feature");
  const Json& invocation = run["invocations"][0];
  EXPECT_EQ(invocation["executionSuccessful"], false);
  ASSERT_EQ(invocation["toolExecutionNotifications"].size(), 2u);
  // Each failed rule with its index in the driver's rules array, in the order in which the
  // notifications are expected.
  const std::pair<const char*, int> failed[] = {{"orphan-internal", 2}, {"used-internal", 3}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(failed[i].first);
    const Json& notification = invocation["toolExecutionNotifications"][i];
    EXPECT_EQ(notification["level"], "error");
    EXPECT_EQ(notification["associatedRule"], (Json{{"id", failed[i].first}, {"index", failed[i].second}}));
    EXPECT_EQ(notification["exception"]["kind"], "ModelFault");
    // The notification names the element on which the rule failed.
    EXPECT_EQ(notification["locations"][0]["logicalLocations"][0]["name"], "x");
  }
}

// Fingerprints: one per result, all different (on the example model five results share rule,
// message and location with another), and the same after edits elsewhere in the model.
TEST(KELX9X8Sarif, FingerprintsAreDistinctAndStableUnderUnrelatedEdits) {
  // Gives the fingerprints in the order of the results, so that comparing two of these lists also
  // compares the order.
  const auto fingerprints = [](const Json& sarif) {
    std::vector<std::string> all;
    for (const Json& result : sarif["runs"][0]["results"]) {
      all.push_back(result["partialFingerprints"]["x9x8check/elements/v1"].get<std::string>());
    }
    return all;
  };
  ScratchDir dir;
  const std::string model = dir.Path("part.json");
  WriteFile(model, ReadFile(X9X8_EXAMPLE_MODEL));
  const std::vector<std::string> before = fingerprints(CheckedSarif({model}));
  // Eight results, all with different fingerprints: a set drops duplicates, so equal sizes mean
  // that none occurs twice.
  ASSERT_EQ(before.size(), 8u);
  EXPECT_EQ(std::set<std::string>(before.begin(), before.end()).size(), before.size());

  // Unrelated edits: a new named feature before all others, one more pointing link from a
  // visible element to an element no finding names, another model name.
  Json edited = Json::parse(ReadFile(X9X8_EXAMPLE_MODEL));
  edited["name"] = "Bracket (revised)";
  // Inserted at the front, it moves every other element's index up by one. The file is also
  // written in another layout, so a fingerprint built from index, line or column would change.
  edited["elements"].insert(edited["elements"].begin(),
                            Json{{"id", "newTop"}, {"alias", "Spare"}, {"visible", true}});
  WriteFile(model, edited.dump(1));
  const std::vector<std::string> after = fingerprints(CheckedSarif({model}));
  EXPECT_EQ(after, before);

  // A generated model: every result its own fingerprint.
  const std::string generated = dir.Path("gen.json");
  std::vector<std::string> generate = kGenerate;
  generate.insert(generate.end(), {"-o", generated});
  ASSERT_EQ(RunInProcess(generate).code, 0);
  const std::vector<std::string> many = fingerprints(CheckedSarif({generated}));
  ASSERT_GT(many.size(), 100u);
  EXPECT_EQ(std::set<std::string>(many.begin(), many.end()).size(), many.size());
}

// Each result's region is where the object of its first element begins in the model file.
TEST(KELX9X8Sarif, RegionsPointAtTheFirstElementOfEachResult) {
  ScratchDir dir;
  const std::string model = dir.Path("part.json");
  // The example model laid out anew: two elements on one line, one object over several lines.
  Json example = Json::parse(ReadFile(X9X8_EXAMPLE_MODEL));
  std::string text = "{\"name\": \"Bracket\",\n \"elements\": [\n";
  for (std::size_t i = 0; i < example["elements"].size(); ++i) {
    const std::string object = example["elements"][i].dump();
    // Elements 1, 4 and 7 and so on follow their predecessor on the same line; the others start a
    // new line, indented by five spaces.
    text += i == 0 ? "  " : (i % 3 == 1 ? ", " : ",\n     ");
    // Element 4 gets a line break right after its opening brace; substr(1) leaves out the brace
    // that the dumped object already has.
    text += i == 4 ? "{\n      " + object.substr(1) : object;
  }
  text += "]}\n";
  WriteFile(model, text);
  // Where "{"id":"X"" begins, 1-based.
  const auto placeOf = [&text](const std::string& id) {
    // dump() writes keys in sorted order, so "id" need not come first. The search finds the id and
    // goes back to the nearest brace, which is the object's own as long as no nested object stands
    // before its id.
    const std::size_t at = text.rfind('{', text.find("\"id\":\"" + id + "\""));
    const std::size_t lineStart = text.rfind('\n', at);
    const int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
    return Json{{"startLine", line}, {"startColumn", static_cast<int>(at - lineStart)}};
  };
  const Json sarif = CheckedSarif({model});
  EXPECT_EQ(sarif["runs"][0]["columnKind"], "unicodeCodePoints");
  const Json& results = sarif["runs"][0]["results"];
  ASSERT_EQ(results.size(), 8u);
  std::set<int> lines;
  for (const Json& result : results) {
    const std::string first = result["properties"]["elements"][0]["id"];
    SCOPED_TRACE(first);
    const Json& region = result["locations"][0]["physicalLocation"]["region"];
    EXPECT_EQ(region, placeOf(first));
    lines.insert(region["startLine"].get<int>());
  }
  // The results have to lie on more than three different lines, or a constant line number could go
  // unnoticed.
  EXPECT_GT(lines.size(), 3u);
  // After --delete has replaced the file, the old places are no places: no regions.
  const Json deleted = CheckedSarif({"--delete", model});
  for (const Json& result : deleted["runs"][0]["results"]) {
    EXPECT_FALSE(result["locations"][0]["physicalLocation"].contains("region"));
  }
}

// A byte order mark is no column of the first line: a model on one line gives the same regions
// with one as without.
TEST(KELX9X8Sarif, RegionsOnTheFirstLineDoNotCountAByteOrderMark) {
  ScratchDir dir;
  const std::string oneLine = Json::parse(ReadFile(X9X8_EXAMPLE_MODEL)).dump();
  const std::string plain = dir.Path("plain.json");
  const std::string marked = dir.Path("marked.json");
  WriteFile(plain, oneLine);
  WriteFile(marked, "\xEF\xBB\xBF" + oneLine);
  const auto regions = [](const Json& sarif) {
    std::vector<Json> all;
    for (const Json& result : sarif["runs"][0]["results"]) {
      all.push_back(result["locations"][0]["physicalLocation"]["region"]);
    }
    return all;
  };
  const std::vector<Json> expected = regions(CheckedSarif({plain}));
  ASSERT_FALSE(expected.empty());
  // Confirms that the regions compared really lie on the first line.
  EXPECT_EQ(expected.front()["startLine"], 1);
  EXPECT_EQ(regions(CheckedSarif({marked})), expected);
}

TEST(KELX9X8Sarif, PercentEncodingKeepsOnlyUnreservedLettersAndSlashes) {
  EXPECT_EQ(KELX9X8PercentEncoded("a-b_c.d~e/F9"), "a-b_c.d~e/F9");
  EXPECT_EQ(KELX9X8PercentEncoded("a b#c?d%e:f@g[h]\xC3\xB6"), "a%20b%23c%3Fd%25e%3Af%40g%5Bh%5D%C3%B6");
  EXPECT_EQ(KELX9X8FileUri("/x y/z"), "file:///x%20y/z");
}

}  // namespace
