// The rule tester: cases that pass, the message of a case that fails (ready to paste), what it
// catches besides wrong findings (a leak, a rule that raises, a model it cannot read), and the
// two ways of reporting a finding without an entry class of its own.
//
// A binary of its own, so that its first test is the first thing the process runs on the
// module's context.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "KELComponentAccounting.h"
#include "KELError.h"
#include "KELIX9X8CheckerEntryAdapter.h"
#include "KELX9X8RuleTesterGTest.h"

namespace {

// A rule made of one examine function.
class TestRule : public KELX9X8Rule {
 public:
  using ExamineFn = std::function<void(KELX9X8RuleRun&, int)>;
  explicit TestRule(ExamineFn examine, std::function<void(KELX9X8RuleRun&)> finish = {},
                    std::function<void()> filter = {})
      : examine_(std::move(examine)), finish_(std::move(finish)), filter_(std::move(filter)) {}
  const KELX9X8RuleInfo& Info() const override { return info_; }
  KELX9X8ElementFilter Filter() const override {
    if (filter_) filter_();
    return KELX9X8ElementFilter::All();
  }
  void Examine(KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer&) override {
    if (examine_) examine_(run, index);
  }
  void Finish(KELX9X8RuleRun& run) override {
    if (finish_) finish_(run);
  }

 private:
  const KELX9X8RuleInfo info_{"test-rule", KELX9X8Severity::Warning, "summary", "help"};
  ExamineFn examine_;
  std::function<void(KELX9X8RuleRun&)> finish_;
  std::function<void()> filter_;
};

// An entry derived from the adapter itself, not from the SDK's rule entry.
class BareAdapterEntry : public KELIX9X8CheckerEntryAdapter {
 public:
  explicit BareAdapterEntry(const KELListValKELBaseUnknown_var& data) { SetListOfAssociatedData(data); }
};

// A visible pad pointing at an internal sketch, and a visible pocket without a name.
constexpr const char kPart[] = R"([
  {"id": "pad", "class": "Pad", "featureName": "Pad.1", "visible": true, "pointsAt": ["sketch"]},
  {"id": "sketch", "class": "Sketch", "featureName": "Sketch.1", "parent": "pad"},
  {"id": "pocket", "class": "Pocket", "featureName": "", "visible": true}
])";

// Reports, for each visible element that points at others, the element and what it points at.
TestRule::ExamineFn PointingExamine() {
  return [](KELX9X8RuleRun& run, int index) {
    if (!run.IsVisible(index) || run.PointsAt(index).empty()) return;
    KELListValKELBaseUnknown_var targets;
    for (int target : run.PointsAt(index)) targets.Append(run.Element(target));
    run.ReportElements(index, targets);
  };
}

TEST(KELX9X8RuleTester, CasesThatHoldPass) {
  TestRule rule(PointingExamine());
  const std::vector<KELX9X8RuleCase> cases = {
      {"a pad on its sketch", kPart, {{"pad", "sketch"}}},
      {"nothing points", R"([{"id": "a", "visible": true}, {"id": "b", "visible": true}])"},
      {"an object without a name", R"({"elements": [{"id": "a", "featureName": "A", "visible": true, "pointsAt": ["b"]},
                                                   {"id": "b"}]})",
       {KELX9X8Finds({"a", "b"}).Title("A + internal element(s)").Severity("warning")}},
      {"a whole model file", R"({"name": "M", "elements": [{"id": "a", "visible": true}]})"},
  };
  X9X8_EXPECT_RULE_CASES(rule, cases);
}

TEST(KELX9X8RuleTester, BareAdapterEntryAndReportElementsKeepTheirElements) {
  TestRule rule([](KELX9X8RuleRun& run, int index) {
    if (run.Id(index) == "pad") {
      KELListValKELBaseUnknown_var data;
      data.Append(run.Element(index));
      data.Append(run.Element(run.PointsAt(index).at(0)));
      run.Report(KELIX9X8CheckerEntry_var(KELAdoptRef, new BareAdapterEntry(data)));
    }
    if (run.Id(index) == "pocket") run.ReportElements(run.Element(index), index - 2);
  });
  X9X8_EXPECT_RULE_CASES(rule, (std::vector<KELX9X8RuleCase>{
                                   {"both", kPart, {{"pad", "sketch"}, {"pocket", "pad"}}}}));
}

// What a case that fails shows: where, which case, what was expected, what came, in the notation
// of the cases.
TEST(KELX9X8RuleTester, AWrongExpectationShowsTheFindingsGotReadyToPaste) {
  TestRule rule(PointingExamine());
  const std::vector<KELX9X8RuleCase> cases = {{"wrong", kPart, {{"pocket"}}},
                                              {"right", kPart, {{"pad", "sketch"}}},
                                              {"wrong title", kPart, {KELX9X8Finds({"pad", "sketch"}).Title("Sketch.1")}}};
  testing::TestPartResultArray failures;
  {
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    X9X8_EXPECT_RULE_CASES(rule, cases);
  }
  ASSERT_EQ(failures.size(), 2);
  EXPECT_TRUE(failures.GetTestPartResult(0).nonfatally_failed());
  EXPECT_STREQ(failures.GetTestPartResult(0).message(),
               "rule test-rule, case \"wrong\": the findings differ\n"
               "  expected: {{\"pocket\"}}\n"
               "  got:      {{\"pad\", \"sketch\"}}\n"
               "  found:\n"
               "    [1] warning {\"pad\", \"sketch\"} title \"Pad.1 + internal element(s)\"\n");
  EXPECT_STREQ(failures.GetTestPartResult(1).message(),
               "rule test-rule, case \"wrong title\": the findings differ\n"
               "  expected: {KELX9X8Finds({\"pad\", \"sketch\"}).Title(\"Sketch.1\")}\n"
               "  got:      {KELX9X8Finds({\"pad\", \"sketch\"}).Title(\"Pad.1 + internal element(s)\")}\n"
               "  found:\n"
               "    [1] warning {\"pad\", \"sketch\"} title \"Pad.1 + internal element(s)\"\n");
  EXPECT_STREQ(failures.GetTestPartResult(0).file_name(), __FILE__);
}

// The tester's own failures besides findings: each row a rule, a model and what the message
// must say.
TEST(KELX9X8RuleTester, ReportsWhatGoesWrongBesidesTheFindings) {
  KELBaseUnknown_var kept;
  struct Row {
    const char* what;
    TestRule::ExamineFn examine;
    std::string model;
    std::vector<std::string> messageHas;
    std::function<void()> filter = {};
  };
  std::vector<Row> rows;
  rows.push_back({"a rule that raises gives a rule failure, shown as one",
                  [](KELX9X8RuleRun& run, int index) {
                    if (run.Id(index) == "sketch") KELError::Raise("TestFault", "boom");
                  },
                  kPart,
                  {"got:      {KELX9X8Finds({\"sketch\"}).Title(\"rule failed\")}",
                   "TestFault: boom (while examining element sketch)"}});
  rows.push_back({"a rule that keeps an element after its run leaves it alive",
                  [&kept](KELX9X8RuleRun& run, int index) {
                    if (index == 0) kept = run.Element(index);
                  },
                  kPart,
                  {"components alive after the case: "}});
  rows.push_back({"a model that cannot be read is named with its fault",
                  [](KELX9X8RuleRun&, int) {},
                  R"([{"id": "a", "parent": "nowhere"}])",
                  {"case \"case\": the model cannot be read: case: ", "nowhere"}});
  rows.push_back({"a rule whose filter throws gives a rule failure",
                  {},
                  kPart,
                  {"got:      {KELX9X8Finds({}).Title(\"rule failed\")}", "exception: no filter today"},
                  [] { throw std::runtime_error("no filter today"); }});
  rows.push_back({"a rule that throws what is no std::exception gives a rule failure",
                  [](KELX9X8RuleRun& run, int index) {
                    if (run.Id(index) == "sketch") throw 42;
                  },
                  kPart,
                  {"got:      {KELX9X8Finds({\"sketch\"}).Title(\"rule failed\")}",
                   "exception: an exception of a type not derived from std::exception (while examining element sketch)"}});
  for (Row& row : rows) {
    SCOPED_TRACE(row.what);
    TestRule rule(row.examine, {}, row.filter);
    const KELX9X8RuleCaseResult result = KELX9X8RuleTester(rule).Run({"case", row.model, {}});
    kept = KELBaseUnknown_var();
    EXPECT_FALSE(result.passed);
    for (const std::string& part : row.messageHas) {
      EXPECT_NE(result.message.find(part), std::string::npos) << result.message;
    }
  }
}

// A rule whose id x9x8check --plugin refuses fails every case, however right its findings: its
// author learns it from the cases, not first from loading the plugin.
TEST(KELX9X8RuleTester, ARuleWhoseIdIsNoRuleIdFailsItsCases) {
  class IdRule : public KELX9X8Rule {
   public:
    explicit IdRule(std::string id) : info_{std::move(id), KELX9X8Severity::Note, "summary", "help"} {}
    const KELX9X8RuleInfo& Info() const override { return info_; }
    void Examine(KELX9X8RuleRun&, int, const KELX9X8InfosAnswer&) override {}

   private:
    const KELX9X8RuleInfo info_;
  };
  struct Row {
    std::string id;
    std::string shown;
  };
  for (const Row& row : std::vector<Row>{{"PocketDepth", "\"PocketDepth\""},
                                         {"pocket_depth", "\"pocket_depth\""},
                                         {"pocket-", "\"pocket-\""},
                                         {"", "\"\""},
                                         {"pocket\x1b[2J", "\"pocket\\x1b[2J\""}}) {
    SCOPED_TRACE(row.id);
    IdRule rule(row.id);
    const KELX9X8RuleCaseResult result = KELX9X8RuleTester(rule).Run({"nothing", kPart, {}});
    EXPECT_FALSE(result.passed);
    EXPECT_NE(result.message.find(", case \"nothing\": the rule's id " + row.shown +
                                  " is no rule id (lower-case letters and digits in words joined by "
                                  "dashes, such as pocket-depth): x9x8check refuses it\n"),
              std::string::npos)
        << result.message;
  }
}

// A rule that gives back a reference it never took, as a plugin's tests would run it: under a
// main that left the platform's quarantine off. The tester counts the reference error (instead
// of the run touching freed memory) and leaves the quarantine as it found it. In a child process,
// so that the error counted there is not this test's.
TEST(KELX9X8RuleTester, AReleaseTooManyFailsTheCaseWhenTheQuarantineWasOff) {
  EXPECT_EXIT(
      {
        KELComponentAccounting::SetQuarantine(false);
        TestRule rule([](KELX9X8RuleRun& run, int index) {
          if (index != 0) return;
          KELListValKELBaseUnknown_var data;
          data.Append(run.Element(index));
          const KELBaseUnknown_var entry(KELAdoptRef, new KELX9X8RuleEntry(data));
          const KELBaseUnknown_var copy(KELAdoptRef, entry.Get());  // no reference taken
        });
        const KELX9X8RuleCaseResult result = KELX9X8RuleTester(rule).Run({"case", kPart, {}});
        std::fputs(result.message.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(!result.passed && !KELComponentAccounting::Quarantine() ? 3 : 4);
      },
      testing::ExitedWithCode(3), "rule test-rule, case \"case\": [0-9]+ reference error\\(s\\); last: ");
}

}  // namespace
