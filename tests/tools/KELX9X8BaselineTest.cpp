// Baselines: a JSON report of an earlier run, written with --write-baseline; --baseline reports
// only the findings that are not in it, matched by fingerprint.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "KELX9X8ToolTestSupport.h"

namespace {

using kel_tool_test::kExampleRules;

using kel_tool_test::ReadFile;
using kel_tool_test::RunInProcess;
using kel_tool_test::RunResult;
using kel_tool_test::ScratchDir;
using kel_tool_test::ValidJson;
using kel_tool_test::WriteFile;
using Json = nlohmann::json;

class KELX9X8BaselineRun : public testing::Test {
 protected:
  KELX9X8BaselineRun() : model_(dir_.Path("part.json")), baseline_(dir_.Path("baseline.json")) {
    WriteFile(model_, ReadFile(X9X8_EXAMPLE_MODEL));
  }
  // The example model with one element's fields changed (or the element added when it is new).
  void Edit(const std::string& id, const Json& fields) {
    Json model = Json::parse(ReadFile(model_));
    for (Json& element : model["elements"]) {
      if (element["id"] == id) {
        element.update(fields);
        WriteFile(model_, model.dump(1));
        return;
      }
    }
    Json element = fields;
    element["id"] = id;
    model["elements"].push_back(element);
    WriteFile(model_, model.dump(1));
  }
  ScratchDir dir_;
  std::string model_;
  std::string baseline_;
};

TEST_F(KELX9X8BaselineRun, RoundTripTellsNewKnownAndGoneFindings) {
  // Written: the JSON report of every finding, beside the report asked for.
  const RunResult written = RunInProcess({"--rules", kExampleRules, "--write-baseline", baseline_, model_});
  EXPECT_EQ(written.code, 1) << written.err;
  EXPECT_NE(written.out.find("8 findings"), std::string::npos) << written.out;
  const Json base = ValidJson(ReadFile(baseline_));
  EXPECT_EQ(base["findings"].size(), 8u);

  // Nothing changed: nothing new, exit 0.
  const RunResult same = RunInProcess({"--rules", kExampleRules, "--baseline", baseline_, model_});
  EXPECT_EQ(same.code, 0) << same.err;
  EXPECT_NE(same.out.find("no findings (4 rules, 15 elements)\nbaseline " + baseline_ +
                          ": 8 known findings not shown, 0 gone\n"),
            std::string::npos) << same.out;

  // One finding added (a visible feature without a name): one new, the rest known.
  Edit("blank", Json{{"featureName", ""}, {"parent", "body"}, {"visible", true}});
  const RunResult added = RunInProcess({"--rules", kExampleRules, "--baseline", baseline_, "--format", "json", model_});
  EXPECT_EQ(added.code, 1);
  const Json json = ValidJson(added.out);
  ASSERT_EQ(json["findings"].size(), 1u);
  EXPECT_EQ(json["findings"][0]["rule"], "unnamed-feature");
  EXPECT_EQ(json["findings"][0]["elements"][0]["id"], "blank");
  EXPECT_EQ(json["findings"][0]["baselineState"], "new");
  EXPECT_EQ(json["summary"]["findings"], 1);
  EXPECT_EQ(json["summary"]["baseline"], (Json{{"file", baseline_}, {"known", 8}, {"gone", 0}}));
  EXPECT_EQ(json["rules"][0]["findings"], 1);
  EXPECT_EQ(json["rules"][2]["findings"], 0);
  const RunResult sarif = RunInProcess({"--rules", kExampleRules, "--baseline", baseline_, "--format", "sarif", model_});
  const Json log = ValidJson(sarif.out);
  ASSERT_EQ(log["runs"][0]["results"].size(), 1u);
  EXPECT_EQ(log["runs"][0]["results"][0]["baselineState"], "new");
  EXPECT_EQ(log["runs"][0]["properties"]["baseline"]["known"], 8);

  // One finding gone (the pocket has a name now) and the added one: one new, one gone.
  Edit("pocket", Json{{"featureName", "Pocket.1"}});
  const RunResult gone = RunInProcess({"--rules", kExampleRules, "--baseline", baseline_, "--format", "jsonl", model_});
  EXPECT_EQ(gone.code, 1);
  const std::vector<Json> lines = kel_tool_test::ValidJsonLines(gone.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1]["finding"]["elements"][0]["id"], "blank");
  EXPECT_EQ(lines[2]["summary"]["baseline"], (Json{{"file", baseline_}, {"known", 7}, {"gone", 1}}));

  // The exit code counts new findings only: with the blank one named too, 0.
  Edit("blank", Json{{"featureName", "Blank.1"}});
  const RunResult clean = RunInProcess({"--rules", kExampleRules, "--baseline", baseline_, model_});
  EXPECT_EQ(clean.code, 0);
  EXPECT_NE(clean.out.find(": 7 known findings not shown, 1 gone\n"), std::string::npos) << clean.out;

  // Written again with a baseline given, the new file holds every finding, not only the new.
  const std::string next = dir_.Path("next.json");
  EXPECT_EQ(RunInProcess({"--rules", kExampleRules, "--baseline", baseline_, "--write-baseline", next, model_}).code, 0);
  EXPECT_EQ(ValidJson(ReadFile(next))["findings"].size(), 7u);
}

TEST_F(KELX9X8BaselineRun, ABaselineThatDoesNotFitIsAnErrorAndNothingIsReported) {
  ASSERT_EQ(RunInProcess({"--format", "json", "-o", baseline_, model_}).code, 1);
  const Json good = Json::parse(ReadFile(baseline_));
  const auto with = [&good](const char* pointer, const Json& value) {
    Json changed = good;
    changed[Json::json_pointer(pointer)] = value;
    return changed.dump();
  };
  // The report with its format version written as `literal`, a number JSON values cannot hold.
  const auto versionAs = [&good](const std::string& literal) {
    Json changed = good;
    changed["formatVersion"] = 424242;
    std::string text = changed.dump();
    text.replace(text.find("424242"), 6, literal);
    return text;
  };
  Json noFingerprint = good;
  noFingerprint["findings"][3].erase("fingerprint");
  struct Case {
    const char* name;
    std::string text;  // of the baseline file ("" for none)
    std::vector<std::string> args;
    std::string error;  // a part of standard error
    std::string path = "";  // the baseline given, when it is not the file of `text`
  };
  const std::string folder = dir_.Path("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const Case cases[] = {
      {"another model", with("/model/name", "Other"), {}, "of another model (\"Other\", not \"Bracket\")"},
      {"an older format version", with("/formatVersion", 0), {}, "format version 0, this x9x8check reads 1"},
      // A version that is no small integer is told as the file writes it, not as none or another.
      {"a format version with a fraction", with("/formatVersion", 1.5), {}, "format version 1.5, this x9x8check reads 1"},
      {"the largest unsigned format version", versionAs("18446744073709551615"), {},
       "format version 18446744073709551615, this x9x8check reads 1"},
      {"a format version beyond every integer", versionAs("18446744073709551617"), {},
       "format version 18446744073709551617, this x9x8check reads 1"},
      {"no format version (the unversioned report of old)", [&] { Json old = good; old.erase("formatVersion"); return old.dump(); }(),
       {}, "no formatVersion"},
      {"not a check report", with("/kind", "infos"), {}, "not the JSON report of a check (kind \"infos\")"},
      {"a finding without fingerprint", noFingerprint.dump(), {}, "finding 3 has no valid fingerprint"},
      {"not JSON", "{\"formatVersion\": 1, ", {}, "not JSON"},
      // Refused at the first level too many, not held level by level (40 bytes each) to its end.
      {"arrays nested 20,000,000 deep", std::string(20000000, '['), {},
       "not a JSON report of x9x8check (nested deeper than 64 levels)"},
      {"objects nested deep in a finding", "{\"formatVersion\": 1, \"findings\": [" + [] {
         std::string deep;
         for (int i = 0; i < 100000; ++i) deep += "{\"a\": ";
         return deep;
       }(), {}, "not a JSON report of x9x8check (nested deeper than 64 levels)"},
      {"no file", "", {}, "baseline " + dir_.Path("case.json") + ": cannot be read: No such file or directory"},
      {"a folder", "", {}, "baseline " + folder + ": cannot be read: Is a directory", folder},
      {"a device", "", {}, "baseline /dev/zero: cannot be read: a device, not a JSON report", "/dev/zero"},
      {"with --delete", good.dump(), {"--delete"}, "--baseline and --write-baseline take one model"},
      {"with several models", good.dump(), {X9X8_EXAMPLE_MODEL}, "--baseline and --write-baseline take one model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.Path("case.json");
    if (!c.text.empty()) WriteFile(path, c.text);
    std::vector<std::string> args{"--baseline", c.path.empty() ? path : c.path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(model_);
    const RunResult result = RunInProcess(args);
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    EXPECT_EQ(ReadFile(model_), ReadFile(X9X8_EXAMPLE_MODEL));
    ::unlink(path.c_str());
  }
}

// A rule that failed stays failed against a baseline that holds its failure: the failure is no
// known finding (nor a gone one), each report tells it as it does without a baseline, and the
// exit code is that of a report with findings.
TEST_F(KELX9X8BaselineRun, ARuleThatFailedIsReportedAsFailedWhateverTheBaselineHolds) {
  WriteFile(model_, R"({"name": "F", "elements": [
    {"id": "top", "alias": "Top", "visible": true},
    {"id": "x", "featureName": "X", "faults": {"raiseOn": ["GetPointingElements"]}},
    {"id": "y", "featureName": "", "parent": "top", "visible": true}]})");
  ASSERT_EQ(RunInProcess({"-q", "--write-baseline", baseline_, model_}).code, 1);
  ASSERT_EQ(ValidJson(ReadFile(baseline_))["summary"]["rulesFailed"], 2);

  const RunResult text = RunInProcess({"--baseline", baseline_, model_});
  EXPECT_EQ(text.code, 1);
  EXPECT_NE(text.out.find("\n2 findings: 2 errors, 0 warnings, 0 notes; 2 rules failed (4 rules, 3 elements)\n"),
            std::string::npos) << text.out;
  EXPECT_NE(text.out.find("baseline " + baseline_ + ": 1 known finding not shown, 0 gone\n"), std::string::npos)
      << text.out;

  for (const char* format : {"json", "jsonl"}) {
    SCOPED_TRACE(format);
    const RunResult run = RunInProcess({"--baseline", baseline_, "--format", format, model_});
    EXPECT_EQ(run.code, 1);
    Json summary;
    std::vector<Json> rules;
    std::vector<std::string> findings;  // "rule failed?"
    const auto take = [&](const Json& finding) {
      findings.push_back(finding["rule"].get<std::string>() + (finding["ruleFailed"] == true ? " failed" : ""));
    };
    if (std::string(format) == "json") {
      const Json report = ValidJson(run.out);
      for (const Json& finding : report["findings"]) take(finding);
      summary = report["summary"];
      rules = report["rules"].get<std::vector<Json>>();
    } else {
      for (const Json& line : kel_tool_test::ValidJsonLines(run.out)) {
        if (line["record"] == "finding") take(line["finding"]);
        if (line["record"] == "summary") {
          summary = line["summary"];
          rules = line["rules"].get<std::vector<Json>>();
        }
      }
    }
    EXPECT_EQ(findings, (std::vector<std::string>{"orphan-internal failed", "used-internal failed"}));
    EXPECT_EQ(summary["rulesFailed"], 2);
    EXPECT_EQ(summary["findings"], 2);
    EXPECT_EQ(summary["baseline"]["known"], 1);
    EXPECT_EQ(summary["baseline"]["gone"], 0);
    int failedRules = 0;
    for (const Json& rule : rules) failedRules += rule["failed"] == true ? 1 : 0;
    EXPECT_EQ(failedRules, summary["rulesFailed"].get<int>());
  }

  const RunResult sarif = RunInProcess({"--baseline", baseline_, "--format", "sarif", model_});
  EXPECT_EQ(sarif.code, 1);
  const Json log = ValidJson(sarif.out);
  const Json& invocation = log["runs"][0]["invocations"][0];
  EXPECT_EQ(invocation["executionSuccessful"], false);
  EXPECT_EQ(invocation["toolExecutionNotifications"].size(), 2u);
  EXPECT_EQ(log["runs"][0]["properties"]["baseline"]["known"], 1);
}

}  // namespace
