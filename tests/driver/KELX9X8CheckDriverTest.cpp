// The check driver: the order of a run, one run per rule, rule failures, deep chains, the
// findings it hands back, deletion, and what checker infos answer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "KELError.h"
#include "KELIX9X8CheckerContext.h"
#include "KELIX9X8CheckerInfosAdapter.h"
#include "KELModel.h"
#include "KELX9X8CheckDriver.h"
#include "KELX9X8CheckerDriverAccess.h"
#include "KELX9X8DefaultCheckerInfos.h"

namespace {

// ---- model building ---------------------------------------------------------------------------

struct E {
  // The trailing defaults let a test spell out just what matters, so {"a"} is an invisible root
  // element with no links. The big findings test also calls this constructor through emplace_back.
  E(std::string id_, std::string parent_ = {}, std::vector<std::string> pointsAt_ = {},
    bool visible_ = false, std::string name_ = {})
      : id(std::move(id_)), parent(std::move(parent_)), pointsAt(std::move(pointsAt_)),
        visible(visible_), name(std::move(name_)) {}
  std::string id;
  // Holds the id of the parent, and an empty string makes the element a root.
  std::string parent;
  // Ids may name elements that come later in the list. In the cycle test A points at B before B
  // has been described, so links have to be resolved over the whole list.
  std::vector<std::string> pointsAt;
  bool visible;
  std::string name;  // feature name ("" gives the id)
};

// Descriptions keep the order of `elements`, and the tests rely on that order as the element
// index: the first E is index 0, the second is index 1. The tweak runs once per description after
// the fields of E were copied, so it can override them. It is the way to set what E has no field
// for, such as a class name or a fault.
std::unique_ptr<KELModel> MakeModel(const std::vector<E>& elements,
                                    std::function<void(KELModelElementDesc&)> tweak = {}) {
  std::vector<KELModelElementDesc> descs;
  for (const E& e : elements) {
    KELModelElementDesc desc;
    desc.id = e.id;
    // An empty name falls back to the id, which means E alone cannot describe an element without a
    // name. The test that needs one clears featureName in its tweak.
    desc.featureName = e.name.empty() ? e.id : e.name;
    desc.parent = e.parent;
    desc.pointsAt = e.pointsAt;
    desc.visible = e.visible;
    // The tweak is optional, and calling an empty std::function would throw
    // std::bad_function_call. It has to come before the move below, which empties desc.
    if (tweak) tweak(desc);
    descs.push_back(std::move(desc));
  }
  return KELModel::Create("M", std::move(descs));
}

std::vector<std::string> Ids(const KELModel& model, const KELListValKELBaseUnknown_var& list) {
  std::vector<std::string> ids;
  // These lists count from 1, so the loop runs from 1 up to and including Size(). An empty list
  // gives an empty vector.
  for (int i = 1; i <= list.Size(); ++i) ids.push_back(model.IdOf(list[i]));
  return ids;
}

// ---- rules for the tests -----------------------------------------------------------------------

class SimpleEntry : public KELX9X8RuleEntry {
 public:
  // Overrides nothing, so the texts, main path and deletability seen in a finding made from it are
  // those of KELX9X8RuleEntry.
  explicit SimpleEntry(const KELListValKELBaseUnknown_var& data) { SetListOfAssociatedData(data); }
};

// Checker infos that answer only with the visible elements pointing at the element.
class PointingsInfos : public KELIX9X8CheckerInfosAdapter {
 public:
  // Takes the element directly, so a test can ask about an element without attaching anything to
  // the model.
  explicit PointingsInfos(const KELBaseUnknown_var& element) : element_(element) {}

 protected:
  KELBaseUnknown_var GetElement() override { return element_; }
  // Skips the search among ancestors. For an element E below a visible T and pointed at by a
  // visible V, this answers V where the default search answers T, and the tests on separate
  // registries depend on that difference.
  HRESULT InternalGetX9X8CheckerEntries(KELListValKELBaseUnknown_var& entries) override {
    return DelegateToPointings(GetElement(), entries);
  }

 private:
  KELBaseUnknown_var element_;
};

// A rule made of functions, to keep each test's rule next to the test.
class FunctionRule : public KELX9X8Rule {
 public:
  using InfosFor = std::function<KELIX9X8CheckerInfos_var(KELX9X8RuleRun&, int)>;
  using ExamineFn = std::function<void(KELX9X8RuleRun&, int, const KELX9X8InfosAnswer&)>;
  // Any of the three functions may be left empty, since each hook tests its function before
  // calling it. Passing {} for the infos is the usual way to write a rule that looks at elements
  // without asking for checker infos.
  FunctionRule(std::string id, KELX9X8Severity severity, InfosFor infos, ExamineFn examine,
               std::function<void(KELX9X8RuleRun&)> finish = {})
      : info_{std::move(id), severity, "summary", "help"},
        infos_(std::move(infos)),
        examine_(std::move(examine)),
        finish_(std::move(finish)) {}
  const KELX9X8RuleInfo& Info() const override { return info_; }
  KELIX9X8CheckerInfos_var CheckerInfosFor(KELX9X8RuleRun& run, int index) override {
    // A null handle means there is nobody to ask about this element. Examine is still called for
    // it, which is how the rules built on ReportIds work without infos.
    return infos_ ? infos_(run, index) : KELIX9X8CheckerInfos_var();
  }
  void Examine(KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer& answer) override {
    if (examine_) examine_(run, index, answer);
  }
  void Finish(KELX9X8RuleRun& run) override {
    if (finish_) finish_(run);
  }

 private:
  KELX9X8RuleInfo info_;
  InfosFor infos_;
  ExamineFn examine_;
  std::function<void(KELX9X8RuleRun&)> finish_;
};

// Reports each element whose id is listed, alone.
FunctionRule::ExamineFn ReportIds(std::vector<std::string> ids) {
  // The ids are captured by value because the returned function outlives the parameter. The answer
  // is ignored, so other rules can call the result with {} in its place. Findings follow the order
  // in which elements are examined, not the order of ids: {"c", "a"} reports a first when a comes
  // first in the model.
  return [ids](KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer&) {
    for (const std::string& id : ids) {
      if (run.Model().Desc(index).id == id) {
        KELListValKELBaseUnknown_var data;
        data.Append(run.Element(index));
        run.Report<SimpleEntry>(data);
      }
    }
  };
}

bool ContextIsReset() {
  // After a reset the path is null, which differs from the state at load, where the path exists
  // and is empty. Both the path and the list have to be looked at, since either could be left over
  // alone.
  KELPathElement* path = KELIX9X8CheckerContext::GetContextPathElement();
  const bool noPath = path == nullptr;
  // The getter hands out a reference that the caller must give back, so a path that is still there
  // is released before the answer is returned.
  if (path != nullptr) path->Release();
  return noPath && KELIX9X8CheckerContext::GetListOfVisibleElements().Size() == 0;
}

// ---- the order of a run -----------------------------------------------------------------------

class RecordingSteps : public KELX9X8RunSteps {
 public:
  // The log is held by reference and shared with the rules and entries of the same test. One
  // vector therefore shows how driver steps and rule calls interleave, and it has to outlive them.
  explicit RecordingSteps(std::vector<std::string>& log) : log_(log) {}
  void SetContext(const KELListValKELBaseUnknown_var& visible, const KELPathElement& path) override {
    // Each override writes its line first and then calls the base step, so the log shows the order
    // in which steps begin while the run still does its real work. Without the base call the
    // context would stay empty and the rules would log 0 visible elements.
    log_.push_back("set context " + std::to_string(visible.Size()) + " visible, path of " +
                   std::to_string(path.GetSize()));
    KELX9X8RunSteps::SetContext(visible, path);
  }
  void PrepareRegistry(int count) override {
    log_.push_back("prepare registry " + std::to_string(count));
    KELX9X8RunSteps::PrepareRegistry(count);
  }
  void ClearRegistry() override {
    log_.push_back("clear registry");
    KELX9X8RunSteps::ClearRegistry();
  }
  void ResetContext() override {
    log_.push_back("reset context");
    KELX9X8RunSteps::ResetContext();
  }

 private:
  std::vector<std::string>& log_;
};

// Logs the title, long description and main path questions. The questions about elements and
// deletability are not overridden, so they leave no line in the expected log.
class RecordingEntry : public KELX9X8RuleEntry {
 public:
  RecordingEntry(const KELListValKELBaseUnknown_var& data, std::vector<std::string>& log) : log_(log) {
    SetListOfAssociatedData(data);
  }
  HRESULT GetTitle(KELUnicodeString& title) override {
    // The size of the context is logged to show that the context is still set while a finding is
    // being described, and not just while the rule examines elements.
    log_.push_back("title (context has " +
                   std::to_string(KELIX9X8CheckerContext::GetListOfVisibleElements().Size()) + " visible)");
    return KELX9X8RuleEntry::GetTitle(title);
  }
  HRESULT GetLongDescription(KELUnicodeString& description) override {
    log_.push_back("description");
    return KELX9X8RuleEntry::GetLongDescription(description);
  }
  HRESULT GetMainPathElement(KELPathElement& path) override {
    log_.push_back("main path");
    return KELX9X8RuleEntry::GetMainPathElement(path);
  }

 private:
  std::vector<std::string>& log_;
};

// Of the three elements, top is visible and answers, a finds its visible ancestor top, and b has
// neither a visible ancestor nor an element pointing at it, so it gets nothing. Rules report b
// alone, which gives one finding per rule and one block of entry questions in each run.
TEST(KELX9X8CheckDriver, RunsEachRuleInTheOrderOfACheckRun) {
  auto model = MakeModel({{"top", "", {}, true}, {"a", "top", {}, false}, {"b", "", {}, false}});
  std::vector<std::string> log;
  RecordingSteps steps(log);
  const auto rule = [&](const std::string& id) {
    // The id is copied into each lambda because the parameter of `rule` is gone by the time the
    // driver calls them. The log is taken by reference so that they all write to the same one.
    return std::make_unique<FunctionRule>(
        id, KELX9X8Severity::Warning,
        [&, id](KELX9X8RuleRun& run, int index) {
          log.push_back(id + " asks " + run.Model().Desc(index).id + " (context has " +
                        std::to_string(KELIX9X8CheckerContext::GetListOfVisibleElements().Size()) +
                        " visible)");
          return run.CheckerInfosOf(index);
        },
        [&, id](KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer& answer) {
          log.push_back(id + " examines " + run.Model().Desc(index).id + ": " +
                        (SUCCEEDED(answer.code) ? "found" : "nothing"));
          if (run.Model().Desc(index).id == "b") {
            KELListValKELBaseUnknown_var data;
            data.Append(run.Element(index));
            // Uses the form of Report that takes an entry built by the rule itself, where the
            // other tests name an entry type and let Report build it.
            run.Report(KELIX9X8CheckerEntry_var(KELAdoptRef, new RecordingEntry(data, log)));
          }
        },
        [&, id](KELX9X8RuleRun&) { log.push_back(id + " finishes"); });
  };
  auto first = rule("r1");
  auto second = rule("r2");
  KELX9X8CheckDriver driver(steps);
  // The driver gets plain pointers, so `first` and `second` must keep the rules alive during the
  // call. The findings hold entries that refer to `log`, which is declared earlier and so is
  // destroyed after `result`.
  const KELX9X8CheckResult result = driver.Check(*model, {first.get(), second.get()});

  // One run as a template, with @ standing for the rule id. It fixes that entries are asked for
  // their texts after the rule's Finish, while registry and context still exist, and that the
  // registry is cleared before the context is reset.
  const std::vector<std::string> run = {
      "set context 1 visible, path of 1", "prepare registry 3",
      "@ asks top (context has 1 visible)", "@ examines top: found",
      "@ asks a (context has 1 visible)", "@ examines a: found",
      "@ asks b (context has 1 visible)", "@ examines b: nothing",
      "@ finishes", "title (context has 1 visible)", "description", "main path",
      "clear registry", "reset context"};
  // The template is written out once per rule, which shows that nothing is carried over between
  // runs: the second rule gets its own context and registry. For r1, "@ asks top..." becomes "r1
  // asks top...", as substr(1) drops the @ and keeps the space.
  std::vector<std::string> expected;
  for (const char* id : {"r1", "r2"}) {
    for (std::string line : run) {
      if (line[0] == '@') line = id + line.substr(1);
      expected.push_back(line);
    }
  }
  EXPECT_EQ(log, expected);
  EXPECT_TRUE(ContextIsReset());
  ASSERT_EQ(result.findings.size(), 2u);
  // Counts the elements of the model once, however many rules were run over them.
  EXPECT_EQ(result.elementCount, 3);
}

// ---- one run per rule ---------------------------------------------------------------------------

// E is internal, below the visible top element T, and the visible element V points at it. The
// default search answers T (the visible ancestor); the pointing search answers V. The registry
// keeps one answer per element, whoever asked.
struct TwoAnswers {
  std::unique_ptr<KELModel> model = MakeModel(
      {{"T", "", {}, true}, {"E", "T", {}, false}, {"V", "", {"E"}, true}});
  // Must stay below `model`: members are initialised in the order they are declared, and this one
  // reads the model.
  int e = model->IndexOf("E");
};

TEST(KELX9X8CheckDriver, OneRulesAnswerNeverStandsInForAnothers) {
  TwoAnswers fixture;
  std::vector<std::string> answers;
  const auto record = [&](KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer& answer) {
    if (index == fixture.e) {
      // Using at(0) makes an empty answer throw. The driver then turns that into a rule failure
      // and the line is missing from `answers`, so the comparison fails instead of reading past
      // the end of the list.
      answers.push_back(run.Model().Desc(index).id + ":" + Ids(run.Model(), answer.entries).at(0));
    }
  };
  FunctionRule byDefault("default", KELX9X8Severity::Note,
                         [](KELX9X8RuleRun& run, int index) { return run.CheckerInfosOf(index); }, record);
  FunctionRule byPointings(
      "pointings", KELX9X8Severity::Note,
      [](KELX9X8RuleRun& run, int index) {
        return KELIX9X8CheckerInfos_var(KELAdoptRef, new PointingsInfos(run.Element(index)));
      },
      record);
  KELX9X8CheckDriver driver;
  driver.Check(*fixture.model, {&byDefault, &byPointings});
  // Both orders of the rules are tried, because a shared answer would show as the first asker's
  // result appearing twice: T, T in this order and V, V in the other.
  EXPECT_EQ(answers, (std::vector<std::string>{"E:T", "E:V"}));
  answers.clear();
  driver.Check(*fixture.model, {&byPointings, &byDefault});
  EXPECT_EQ(answers, (std::vector<std::string>{"E:V", "E:T"}));
}

// What the separate runs prevent: in one registry, the second asker gets the first one's answer.
TEST(KELX9X8CheckDriver, OneSharedRegistryWouldMixTheAnswers) {
  TwoAnswers fixture;
  const KELBaseUnknown_var e = fixture.model->Element(fixture.e);
  // From here on the test does by hand what the driver does in a run: set the context, size the
  // registry, ask, reset the registry, reset the context. Doing it by hand is what allows two
  // askers to use one registry.
  KELPathElement* path = fixture.model->NewContextPath();
  KELX9X8CheckerDriverAccess::SetContextData(fixture.model->VisibleElements(), *path);
  // NewContextPath gives this test a reference of its own, which it drops once the context has
  // been given the path.
  path->Release();
  KELX9X8CheckerDriverAccess::InitSearchedElements(fixture.model->Size());
  KELListValKELBaseUnknown_var first;
  KELListValKELBaseUnknown_var second;
  {
    KELIX9X8CheckerInfos_var byDefault(KELAdoptRef, new KELX9X8ElementCheckerInfos(e));
    KELIX9X8CheckerInfos_var byPointings(KELAdoptRef, new PointingsInfos(e));
    // This first question stores T as the answer for E. The second one finds that stored answer,
    // so the search of PointingsInfos, which would have given V, is not what decides the result.
    byDefault->GetX9X8CheckerEntries(first);
    byPointings->GetX9X8CheckerEntries(second);
  }
  KELX9X8CheckerDriverAccess::ResetSearchedElements();
  KELX9X8CheckerDriverAccess::ResetContextData();
  EXPECT_EQ(Ids(*fixture.model, first), std::vector<std::string>{"T"});
  EXPECT_EQ(Ids(*fixture.model, second), std::vector<std::string>{"T"});  // not V
}

// ---- rule failures -------------------------------------------------------------------------------

TEST(KELX9X8CheckDriver, ARuleThatRaisesBecomesAFindingAndTheOthersGoOn) {
  // Four rules are run over three elements: one reports normally, one raises while examining b,
  // one throws from Finish, and the last reports c. The expected result is one finding from each,
  // in rule order, with the two failures in the places of the rules that failed.
  auto model = MakeModel({{"a", "", {}, true}, {"b", "", {}, true}, {"c", "", {}, true}});
  FunctionRule before("before", KELX9X8Severity::Warning, {}, ReportIds({"a"}));
  FunctionRule raising("raising", KELX9X8Severity::Note, {},
                       [](KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer&) {
                         // On a this reports a finding, and on b it reports nothing and the next
                         // line raises. The rule therefore has one finding pending when it fails,
                         // which is what makes the later count of 1 meaningful.
                         ReportIds({"a"})(run, index, {});
                         if (run.Model().Desc(index).id == "b") KELError::Raise("TestFault", "boom");
                       });
  FunctionRule throwing("throwing", KELX9X8Severity::Note, {}, {},
                        [](KELX9X8RuleRun&) { throw std::runtime_error("plain"); });
  FunctionRule after("after", KELX9X8Severity::Error, {}, ReportIds({"c"}));
  KELX9X8CheckDriver driver;
  const KELX9X8CheckResult result = driver.Check(*model, {&before, &raising, &throwing, &after});

  ASSERT_EQ(result.findings.size(), 4u);
  EXPECT_EQ(result.findings[0].ruleId, "before");
  const KELX9X8Finding& failed = result.findings[1];
  EXPECT_EQ(failed.ruleId, "raising");
  EXPECT_TRUE(failed.ruleFailed);
  // The rule was declared with severity Note, but the finding about its failure is an Error
  // whatever severity the rule has.
  EXPECT_EQ(failed.severity, KELX9X8Severity::Error);
  EXPECT_EQ(failed.title, "rule failed");
  // The description joins the error id and message with ": " and adds the element being examined.
  // The id and message are also kept apart in errorId and errorMessage, which are checked next.
  EXPECT_EQ(failed.description, "TestFault: boom (while examining element b)");
  EXPECT_EQ(failed.errorId, "TestFault");
  EXPECT_EQ(failed.errorMessage, "boom");
  ASSERT_EQ(failed.elements.size(), 1u);
  EXPECT_EQ(failed.elements[0].id, "b");
  EXPECT_FALSE(failed.canBeDeleted);
  EXPECT_TRUE(!failed.entry);
  EXPECT_EQ(result.findings[2].description, "exception: plain");
  // The exception came from Finish, when no element was being examined. The finding therefore
  // names no element and its description has no "while examining" part.
  EXPECT_TRUE(result.findings[2].elements.empty());
  EXPECT_EQ(result.findings[3].ruleId, "after");
  ASSERT_EQ(result.rules.size(), 4u);
  EXPECT_FALSE(result.rules[0].failed);
  EXPECT_TRUE(result.rules[1].failed);
  EXPECT_EQ(result.rules[1].findings, 1);  // the finding reported before the error is dropped
  EXPECT_TRUE(result.rules[2].failed);
  EXPECT_TRUE(ContextIsReset());
}

// A rule that fails in any of its hooks, by a platform error, a standard exception or anything
// else thrown, each time.
class FailingRule : public KELX9X8Rule {
 public:
  enum class Hook { Filter, Start, CheckerInfosFor, Examine, Finish };
  enum class Kind { PlatformError, StdException, Other };
  FailingRule(Hook hook, Kind kind) : hook_(hook), kind_(kind) {}
  // Fails as `kind` says.
  static void FailAs(Kind kind) {
    switch (kind) {
      case Kind::PlatformError: KELError::Raise("TestFault", "boom");
      case Kind::StdException: throw std::runtime_error("plain");
      case Kind::Other: throw 42;
    }
  }
  // Each kind of failure and the description it gives.
  static constexpr std::pair<Kind, const char*> kKinds[] = {
      {Kind::PlatformError, "TestFault: boom"},
      {Kind::StdException, "exception: plain"},
      {Kind::Other, "exception: an exception of a type not derived from std::exception"}};
  const KELX9X8RuleInfo& Info() const override { return info_; }
  KELX9X8ElementFilter Filter() const override {
    // The filter is asked for before any element is handed over, so a failure here has no element
    // to name.
    if (hook_ == Hook::Filter) Fail();
    return KELX9X8ElementFilter::All();
  }
  void Start(KELX9X8RuleRun&) override {
    if (hook_ == Hook::Start) Fail();
  }
  KELIX9X8CheckerInfos_var CheckerInfosFor(KELX9X8RuleRun& run, int index) override {
    // Failing on b and not on a means the rule has already been handed one element, and reported
    // it, when the error occurs.
    if (hook_ == Hook::CheckerInfosFor && run.Id(index) == "b") Fail();
    return KELIX9X8CheckerInfos_var();
  }
  void Examine(KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer&) override {
    // Reports before failing, so that findings are pending whenever the failure comes in
    // CheckerInfosFor, Examine or Finish. With the Finish hook all three elements have been
    // reported, and the check still has to give a single finding for this rule.
    run.ReportElements(index);
    if (hook_ == Hook::Examine && run.Id(index) == "b") Fail();
  }
  void Finish(KELX9X8RuleRun&) override {
    if (hook_ == Hook::Finish) Fail();
  }

 private:
  // Const because Filter, itself a const hook, calls it as well.
  void Fail() const { FailAs(kind_); }
  const KELX9X8RuleInfo info_{"failing", KELX9X8Severity::Note, "summary", "help"};
  Hook hook_;
  Kind kind_;
};

// Checks `failing` (id "failing") then a rule that reports c: `failing` gives one rule-failed
// finding with this description and this many elements, and the other rule runs as ever.
void ExpectFailsAlone(const KELModel& model, KELX9X8Rule& failing, const std::string& description,
                      std::size_t elements) {
  // The second rule shows that the failure stayed within its own run. ASSERT macros leave just
  // this helper when they fail, so a caller's loop goes on with its next row.
  FunctionRule after("after", KELX9X8Severity::Error, {}, ReportIds({"c"}));
  KELX9X8CheckDriver driver;
  KELX9X8CheckResult result;
  // No exception may leave Check, whatever type the hook throws. The result is declared beforehand
  // because the assignment happens inside the macro's own block.
  ASSERT_NO_THROW(result = driver.Check(model, {&failing, &after}));
  ASSERT_EQ(result.findings.size(), 2u);
  const KELX9X8Finding& failed = result.findings[0];
  EXPECT_EQ(failed.ruleId, "failing");
  EXPECT_TRUE(failed.ruleFailed);
  EXPECT_EQ(failed.title, "rule failed");
  EXPECT_EQ(failed.description, description);
  EXPECT_EQ(failed.elements.size(), elements);
  EXPECT_EQ(result.findings[1].ruleId, "after");
  ASSERT_EQ(result.rules.size(), 2u);
  EXPECT_TRUE(result.rules[0].failed);
  EXPECT_FALSE(result.rules[1].failed);
  EXPECT_TRUE(ContextIsReset());
}

TEST(KELX9X8CheckDriver, EachHookOfARuleFailsItsRunAloneWhateverItThrows) {
  auto model = MakeModel({{"a", "", {}, true}, {"b", "", {}, true}, {"c", "", {}, true}});
  using Hook = FailingRule::Hook;
  const std::pair<Hook, const char*> hooks[] = {{Hook::Filter, "Filter"},
                                                {Hook::Start, "Start"},
                                                {Hook::CheckerInfosFor, "CheckerInfosFor"},
                                                {Hook::Examine, "Examine"},
                                                {Hook::Finish, "Finish"}};
  // Five hooks times three kinds of failure make fifteen checks, each with a new rule and all on
  // the same model, which a check leaves as it was.
  for (const auto& [hook, hookName] : hooks) {
    for (const auto& [kind, description] : FailingRule::kKinds) {
      SCOPED_TRACE(std::string(hookName) + ", " + description);
      FailingRule failing(hook, kind);
      // CheckerInfosFor and Examine are called for a given element, so their failures name b and
      // list it as the one element. Filter, Start and Finish belong to the whole run and give no
      // element.
      const bool onAnElement = hook == Hook::CheckerInfosFor || hook == Hook::Examine;
      ExpectFailsAlone(*model, failing,
                       std::string(description) + (onAnElement ? " (while examining element b)" : ""),
                       onAnElement ? 1u : 0u);
    }
  }
}

// An entry one of whose operations fails, as FailingRule's hooks do.
class FailingEntry : public KELX9X8RuleEntry {
 public:
  enum class Operation { Title, LongDescription, MainPath, Elements, CanBeDeleted };
  // Hands the data to the base constructor, and keeps which operation is to fail and in what way.
  // The other operations behave as in the base class.
  FailingEntry(const KELListValKELBaseUnknown_var& data, Operation operation, FailingRule::Kind kind)
      : KELX9X8RuleEntry(data), operation_(operation), kind_(kind) {}
  HRESULT GetTitle(KELUnicodeString& title) override {
    FailOn(Operation::Title);
    return KELX9X8RuleEntry::GetTitle(title);
  }
  HRESULT GetLongDescription(KELUnicodeString& description) override {
    FailOn(Operation::LongDescription);
    return KELX9X8RuleEntry::GetLongDescription(description);
  }
  HRESULT GetMainPathElement(KELPathElement& path) override {
    FailOn(Operation::MainPath);
    return KELX9X8RuleEntry::GetMainPathElement(path);
  }
  KELBoolean CanBeDeleted() override {
    FailOn(Operation::CanBeDeleted);
    return KELX9X8RuleEntry::CanBeDeleted();
  }

 protected:
  HRESULT GetListOfAssociatedData(KELListValKELBaseUnknown_var& data) override {
    // The sort of every other operation asks for the data too: only the driver's own question
    // about the elements fails.
    if (operation_ == Operation::Elements && asked_++ == kAskedBeforeTheElements) FailOn(operation_);
    return KELX9X8RuleEntry::GetListOfAssociatedData(data);
  }

 private:
  // Title, long description and main path sort the data once each before the driver asks for it.
  static constexpr int kAskedBeforeTheElements = 3;
  // Does nothing unless the operation is the chosen one, so each override can call it first and
  // then go on to the base class. It shares FailAs with the rule hooks, which lets both tests use
  // the same table of descriptions.
  void FailOn(Operation operation) const {
    if (operation == operation_) FailingRule::FailAs(kind_);
  }
  Operation operation_;
  FailingRule::Kind kind_;
  int asked_ = 0;
};

// A finding whose entry fails when the driver asks it for its texts, path, elements or deletability
// fails its rule alone, and the failure names the finding and what it was asked, so that its
// author can tell which entry hook broke.
TEST(KELX9X8CheckDriver, AnEntryThatFailsWhenAskedNamesTheFindingAndTheQuestion) {
  auto model = MakeModel({{"a", "", {}, true}, {"b", "", {}, true}, {"c", "", {}, true}});
  using Operation = FailingEntry::Operation;
  const std::pair<Operation, const char*> operations[] = {
      {Operation::Title, "its title"},
      {Operation::LongDescription, "its long description"},
      {Operation::MainPath, "its main path"},
      {Operation::Elements, "its elements"},
      {Operation::CanBeDeleted, "whether it can be deleted"}};
  for (const auto& [operation, question] : operations) {
    for (const auto& [kind, error] : FailingRule::kKinds) {
      SCOPED_TRACE(std::string(question) + ", " + error);
      // Finding 1 on a, finding 2 (the failing one) on b.
      FunctionRule failing("failing", KELX9X8Severity::Note, {},
                           [operation = operation, kind = kind](KELX9X8RuleRun& run, int index,
                                                                const KELX9X8InfosAnswer&) {
                             KELListValKELBaseUnknown_var data;
                             data.Append(run.Element(index));
                             // Element a gives an ordinary finding first, so the entry that fails
                             // is the second one reported. The failure message counts from 1 and
                             // so says "finding 2". Arguments after the data are passed on to the
                             // entry's constructor.
                             if (run.Id(index) == "a") run.Report<SimpleEntry>(data);
                             if (run.Id(index) == "b") run.Report<FailingEntry>(data, operation, kind);
                           });
      // No element is expected in the failure. The entry is questioned after the elements have
      // been examined, so the message points to the finding by number instead of to an element.
      ExpectFailsAlone(*model, failing,
                       std::string(error) + " (while asking reported finding 2 for " + question + ")", 0u);
    }
  }
}

// A platform error in the middle of a search leaves records running; the next rule's run starts
// with a fresh registry and is not refused.
TEST(KELX9X8CheckDriver, APlatformErrorInsideASearchDoesNotReachTheNextRule) {
  // x is internal and v, which is visible, points at it. Answering for x therefore needs the
  // search for pointing elements, and the fault makes exactly that step raise, after the search
  // for x has begun.
  auto model = MakeModel({{"v", "", {"x"}, true}, {"x", "", {}, false}}, [](KELModelElementDesc& d) {
    if (d.id == "x") d.faults.raiseOn = {KELModelOp::GetPointingElements};
  });
  int asked = 0;
  const auto asking = [&](KELX9X8RuleRun& run, int index) {
    // Counted before the question, so that a question that raises is counted too.
    ++asked;
    return run.CheckerInfosOf(index);
  };
  FunctionRule first("first", KELX9X8Severity::Error, asking, {});
  KELX9X8CheckDriver driver;
  // The same rule is run twice. If the first run's unfinished search for x were still on record,
  // the second run would not reach the model's fault again, and its finding would not carry
  // ModelFault.
  const KELX9X8CheckResult failing = driver.Check(*model, {&first, &first});
  ASSERT_EQ(failing.findings.size(), 2u);
  for (const KELX9X8Finding& finding : failing.findings) {
    EXPECT_TRUE(finding.ruleFailed);
    EXPECT_EQ(finding.errorId, "ModelFault");
    EXPECT_EQ(finding.elements.at(0).id, "x");
  }
  // Each of the two runs asks about v and then about x, where it stops: 2 times 2 is 4.
  EXPECT_EQ(asked, 4);
  // With the fault removed, the same driver and model must give the normal answer, v for x (index
  // 1). That shows neither of them was left in a bad state by the failed runs.
  model->Faults("x").raiseOn.clear();
  std::vector<std::string> answers;
  FunctionRule second("second", KELX9X8Severity::Error, asking,
                      [&](KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer& answer) {
                        if (index == 1) answers = Ids(run.Model(), answer.entries);
                      });
  EXPECT_TRUE(driver.Check(*model, {&second}).findings.empty());
  EXPECT_EQ(answers, std::vector<std::string>{"v"});
}

// ---- deep chains ---------------------------------------------------------------------------------

// e0 <- e1 <- ... <- eN (each points at the one before), only eN visible. Asking e0 nests one
// search per element of the chain.
TEST(KELX9X8CheckDriver, SearchesAChainOfAHundredThousandPointingElements) {
  // There are kChain + 1 elements, e0 to e100000. None has a parent, so the one way from e0 to the
  // visible end is through each pointing element in turn, which makes the search as deep as the
  // chain is long.
  constexpr int kChain = 100000;
  std::vector<E> chain;
  chain.reserve(kChain + 1);
  for (int i = 0; i <= kChain; ++i) {
    // Both branches spell out the vector type because the conditional operator needs a common
    // type, and a bare {} is not an expression. Element e0 points at nothing, and e5 points at e4.
    chain.push_back(E{"e" + std::to_string(i), "",
                      i == 0 ? std::vector<std::string>{} : std::vector<std::string>{"e" + std::to_string(i - 1)},
                      i == kChain, ""});
  }
  auto model = MakeModel(chain);
  std::vector<std::string> first;
  int found = 0;
  FunctionRule rule("chain", KELX9X8Severity::Note,
                    [](KELX9X8RuleRun& run, int index) {
                      // The visible end is not asked about, so its answer has `asked` false and is
                      // left out of the count below. That is why `found` is compared with kChain
                      // and not with kChain + 1.
                      return run.IsVisible(index) ? KELIX9X8CheckerInfos_var() : run.CheckerInfosOf(index);
                    },
                    [&](KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer& answer) {
                      if (index == 0) first = Ids(run.Model(), answer.entries);
                      if (answer.asked && SUCCEEDED(answer.code)) ++found;
                    });
  KELX9X8CheckDriver driver;
  const KELX9X8CheckResult result = driver.Check(*model, {&rule});
  EXPECT_FALSE(result.rules.at(0).failed);
  EXPECT_EQ(first, std::vector<std::string>{"e100000"});
  EXPECT_EQ(found, kChain);
}

TEST(KELX9X8CheckDriver, WorkerStackGrowsWithTheModel) {
  // Searches nest one level per element in the worst case, so the stack has to grow with the
  // element count. Even an empty model gets at least 8 MiB (8 << 20 = 8388608 bytes).
  EXPECT_GT(KELX9X8CheckDriver::StackBytesFor(1000000), KELX9X8CheckDriver::StackBytesFor(1000));
  EXPECT_GE(KELX9X8CheckDriver::StackBytesFor(0), std::size_t{8} << 20);
}

TEST(KELX9X8CheckDriver, AnErrorOnTheWorkerIsRaisedOnTheCaller) {
  // The function runs on another stack than the caller's, so its exception has to be carried back
  // and raised again with its type kept. Check counts on this to turn errors into findings.
  EXPECT_THROW(KELX9X8RunWithStack(1 << 20, [] { throw std::logic_error("x"); }), std::logic_error);
}

// ---- what a finding holds -----------------------------------------------------------------------

TEST(KELX9X8CheckDriver, HandsBackTitleDescriptionPathElementsAndDeletability) {
  auto model = MakeModel({{"top", "", {}, true, "Top"},
                          {"body", "top", {}, true, "Body"},
                          {"hidden", "body", {}, false, "Hidden"},
                          {"noname", "top", {}, true, ""}},
                         [](KELModelElementDesc& d) {
                           if (d.id == "noname") d.featureName = "";
                         });
  // Gives an examine function that reports all the named elements together in one finding. The ids
  // are copied into it because it is used after this call has returned.
  const auto report = [&](std::vector<std::string> ids) {
    return [ids](KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer&) {
      // Examine is called once for each of the four elements. Acting on the first alone keeps it
      // to one finding per rule.
      if (index != 0) return;
      KELListValKELBaseUnknown_var data;
      for (const std::string& id : ids) data.Append(run.Model().Element(id));
      data.Append(KELBaseUnknown_var());  // null handles are left out
      run.Report<SimpleEntry>(data);
    };
  };
  FunctionRule visibleOnly("visible", KELX9X8Severity::Warning, {}, report({"body", "top"}));
  // The list names body twice and includes an internal element, so this one finding covers both
  // the removal of repeats and the refusal to delete.
  FunctionRule mixed("mixed", KELX9X8Severity::Note, {}, report({"body", "hidden", "body"}));
  FunctionRule unnamed("unnamed", KELX9X8Severity::Error, {}, report({"noname"}));
  KELX9X8CheckDriver driver;
  const KELX9X8CheckResult result = driver.Check(*model, {&visibleOnly, &mixed, &unnamed});
  ASSERT_EQ(result.findings.size(), 3u);

  const KELX9X8Finding& v = result.findings[0];
  EXPECT_EQ(v.severity, KELX9X8Severity::Warning);
  EXPECT_EQ(v.title, "Body _+ other(s)");  // no catalog in this test: the default texts
  // One line per element, with names and not ids, and without the model's name. The main path
  // checked below does start with the model's name, M.
  EXPECT_EQ(v.description, "/Top/Body\n/Top");
  EXPECT_TRUE(v.hasMainPath);
  EXPECT_EQ(v.mainPath, "/M/Top/Body");
  ASSERT_EQ(v.elements.size(), 2u);
  EXPECT_EQ(v.elements[0].id, "body");
  EXPECT_TRUE(v.elements[0].visible);
  // Both elements are visible, so the finding can be deleted. In the next finding a single
  // internal element among the data is enough to make this false.
  EXPECT_TRUE(v.canBeDeleted);

  const KELX9X8Finding& m = result.findings[1];
  EXPECT_EQ(m.title, "Body _+ internal element(s)");
  ASSERT_EQ(m.elements.size(), 2u);  // the repeat counts once
  EXPECT_EQ(m.elements[1].id, "hidden");
  EXPECT_FALSE(m.elements[1].visible);
  EXPECT_FALSE(m.canBeDeleted);

  const KELX9X8Finding& u = result.findings[2];
  EXPECT_EQ(u.title, "");
  // An element without a name shows as "?" in paths, so its place under Top can still be seen,
  // whereas the title is simply empty.
  EXPECT_EQ(u.mainPath, "/M/Top/?");
  EXPECT_EQ(u.description, "/Top/?");
}

TEST(KELX9X8CheckDriver, AFindingWithoutVisibleElementHasNoMainPath) {
  auto model = MakeModel({{"a", "", {}, false}});
  FunctionRule rule("r", KELX9X8Severity::Error, {}, ReportIds({"a"}));
  KELX9X8CheckDriver driver;
  const KELX9X8CheckResult result = driver.Check(*model, {&rule});
  ASSERT_EQ(result.findings.size(), 1u);
  // The flag and the empty string are both checked, so a caller can tell from the flag that there
  // is no path. The title has no element name in front either, because there is no visible element
  // to take it from.
  EXPECT_FALSE(result.findings[0].hasMainPath);
  EXPECT_EQ(result.findings[0].mainPath, "");
  EXPECT_EQ(result.findings[0].title, "_+ Internal element(s)");
}

// ---- deletion ----------------------------------------------------------------------------------

TEST(KELX9X8CheckDriver, DeletesWhatCanBeDeletedAndTellsEachOutcome) {
  // keep: visible, reported with an internal element (refused). gone: visible, removes `along`
  // with it. twice: reported by two findings of one rule; the second finds it gone.
  auto model = MakeModel({{"top", "", {}, true},
                          {"keep", "top", {}, true},
                          {"inner", "top", {}, false},
                          {"gone", "top", {}, true},
                          {"child", "gone", {}, false},
                          {"along", "top", {}, false},
                          {"twice", "top", {}, true}},
                         [](KELModelElementDesc& d) {
                           // Deleting gone takes away two more elements for different reasons:
                           // child because it sits below gone, and along because of this setting,
                           // though it is a child of top.
                           if (d.id == "gone") d.removesWith = {"along"};
                         });
  // Reports the elements of `ids` still in the model, when there are any.
  const auto entryOf = [](std::vector<std::string> ids) {
    return [ids](KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer&) {
      if (index != 0) return;
      KELListValKELBaseUnknown_var data;
      for (const std::string& id : ids) {
        // The same rules run again after the deletion, when gone and twice are no longer in the
        // model. Without this test they would ask for ids that do not exist.
        if (run.Model().Contains(id)) data.Append(run.Model().Element(id));
      }
      // Once all the named elements are gone there is nothing to report. This keeps the second
      // check free of findings without data.
      if (data.Size() > 0) run.Report<SimpleEntry>(data);
    };
  };
  FunctionRule refused("refused", KELX9X8Severity::Error, {}, entryOf({"keep", "inner"}));
  // Gives three findings in this order: gone, twice, twice. With the one from `refused` in front,
  // they are findings 0 to 3 of the check.
  FunctionRule deleting("deleting", KELX9X8Severity::Error, {},
                        [&](KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer& answer) {
                          entryOf({"gone"})(run, index, answer);
                          entryOf({"twice"})(run, index, answer);
                          entryOf({"twice"})(run, index, answer);
                        });
  KELX9X8CheckDriver driver;
  std::vector<KELX9X8Rule*> rules{&refused, &deleting};
  const KELX9X8CheckResult check = driver.Check(*model, rules);
  ASSERT_EQ(check.findings.size(), 4u);
  // Delete works through the entries that the findings hold, so it needs a result whose findings
  // were kept. Findings handed to a sink have already let go of their entries.
  const KELX9X8DeletionResult deletion = driver.Delete(*model, check);

  ASSERT_EQ(deletion.findings.size(), 4u);
  // In the order of the findings: keep with inner is refused because inner is internal, gone is
  // deleted, twice is deleted, and the second finding on twice has nothing left to delete, which
  // is told apart from a failure.
  const KELX9X8FindingDeletion expected[] = {
      KELX9X8FindingDeletion::Refused, KELX9X8FindingDeletion::Deleted,
      KELX9X8FindingDeletion::Deleted, KELX9X8FindingDeletion::AlreadyGone};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // Each outcome carries the position of its finding in check.findings, so a caller can match
    // the two.
    EXPECT_EQ(deletion.findings[i].finding, i);
    EXPECT_EQ(deletion.findings[i].outcome, expected[i]);
  }
  std::vector<std::string> elements;
  for (const auto& element : deletion.elements) {
    elements.push_back(element.id + " " + KELX9X8ElementDeletionName(element.outcome));
  }
  // Elements named by findings come first, in finding order, and twice is listed once although two
  // findings name it. The elements that disappeared with another one follow at the end.
  EXPECT_EQ(elements, (std::vector<std::string>{
                          "keep refused by CanBeDeleted", "inner refused by CanBeDeleted",
                          "gone deleted", "twice deleted", "child removed along",
                          "along removed along"}));
  EXPECT_TRUE(model->Contains("keep"));
  EXPECT_FALSE(model->Contains("child"));
  EXPECT_TRUE(ContextIsReset());
  // What remains: the refused finding only.
  const KELX9X8CheckResult after = driver.Check(*model, rules);
  ASSERT_EQ(after.findings.size(), 1u);
  EXPECT_EQ(after.findings[0].ruleId, "refused");
}

TEST(KELX9X8CheckDriver, ADeletionThatFailsIsToldAndTheOthersGoOn) {
  auto model = MakeModel({{"a", "", {}, true}, {"b", "", {}, true}}, [](KELModelElementDesc& d) {
    // Makes the removal of a fail, while b has no fault. As a comes first, the test shows that a
    // failed deletion does not stop the ones after it.
    if (d.id == "a") d.faults.removal = KELRemovalMode::AnswerZero;
  });
  FunctionRule rule("r", KELX9X8Severity::Error, {}, ReportIds({"a", "b"}));
  KELX9X8CheckDriver driver;
  const KELX9X8CheckResult check = driver.Check(*model, {&rule});
  const KELX9X8DeletionResult deletion = driver.Delete(*model, check);
  ASSERT_EQ(deletion.findings.size(), 2u);
  EXPECT_EQ(deletion.findings[0].outcome, KELX9X8FindingDeletion::Failed);
  EXPECT_EQ(deletion.findings[0].result, E_FAIL);
  EXPECT_EQ(deletion.findings[1].outcome, KELX9X8FindingDeletion::Deleted);
  ASSERT_EQ(deletion.elements.size(), 2u);
  // Left means that the element was to be deleted and is still in the model, in contrast to one
  // that was refused before any attempt.
  EXPECT_EQ(deletion.elements[0].outcome, KELX9X8ElementDeletion::Left);
  EXPECT_EQ(deletion.elements[1].outcome, KELX9X8ElementDeletion::Deleted);
}

// An entry whose deletion raises, a platform error or any other exception.
class RaisingDeleteEntry : public KELX9X8RuleEntry {
 public:
  enum class Kind { PlatformError, StdException, Other };
  // DeleteData is the one operation overridden. The check itself therefore succeeds, the finding
  // counts as deletable, and the exception comes up during Delete.
  RaisingDeleteEntry(const KELListValKELBaseUnknown_var& data, Kind kind) : kind_(kind) {
    SetListOfAssociatedData(data);
  }
  HRESULT DeleteData() override {
    switch (kind_) {
      case Kind::PlatformError: KELError::Raise("TestFault", "boom");
      case Kind::StdException: throw std::runtime_error("disk full");
      case Kind::Other: throw 42;
    }
    return E_FAIL;
  }

 private:
  Kind kind_;
};

TEST(KELX9X8CheckDriver, ADeletionThatRaisesFailsThatFindingAloneWhateverItThrows) {
  using Kind = RaisingDeleteEntry::Kind;
  const std::pair<Kind, const char*> rows[] = {
      {Kind::PlatformError, "TestFault: boom"},
      {Kind::StdException, "exception: disk full"},
      {Kind::Other, "exception: an exception of a type not derived from std::exception"}};
  for (const auto& [kind, error] : rows) {
    SCOPED_TRACE(error);
    // Built again for each row, because every pass deletes b.
    auto model = MakeModel({{"a", "", {}, true}, {"b", "", {}, true}});
    // The loop variable `kind` is a structured binding, which C++17 does not let a lambda capture
    // by name. The capture `kind = kind` makes a copy under the same name.
    FunctionRule rule("r", KELX9X8Severity::Error, {},
                      [kind = kind](KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer&) {
                        KELListValKELBaseUnknown_var data;
                        data.Append(run.Element(index));
                        if (run.Id(index) == "a") {
                          run.Report<RaisingDeleteEntry>(data, kind);
                        } else {
                          run.Report<SimpleEntry>(data);
                        }
                      });
    KELX9X8CheckDriver driver;
    const KELX9X8CheckResult check = driver.Check(*model, {&rule});
    KELX9X8DeletionResult deletion;
    ASSERT_NO_THROW(deletion = driver.Delete(*model, check));
    ASSERT_EQ(deletion.findings.size(), 2u);
    EXPECT_EQ(deletion.findings[0].outcome, KELX9X8FindingDeletion::Failed);
    EXPECT_EQ(deletion.findings[0].result, E_FAIL);
    // The text has the same form as the description of a failed rule. A finding that was deleted
    // has an empty error, as checked for b below.
    EXPECT_EQ(deletion.findings[0].error, error);
    EXPECT_EQ(deletion.findings[1].outcome, KELX9X8FindingDeletion::Deleted);
    EXPECT_EQ(deletion.findings[1].error, "");
    ASSERT_EQ(deletion.elements.size(), 2u);
    EXPECT_EQ(deletion.elements[0].outcome, KELX9X8ElementDeletion::Left);
    EXPECT_EQ(deletion.elements[1].outcome, KELX9X8ElementDeletion::Deleted);
    EXPECT_TRUE(model->Contains("a"));
    EXPECT_TRUE(ContextIsReset());
  }
}

// ---- what checker infos answer ------------------------------------------------------------------

// A and B point at each other, neither visible nor below a visible element; C, visible, points
// at A.
TEST(KELX9X8CheckDriver, AskInfosGivesTheAnswersOfACycleInTheOrderAsked) {
  auto model = MakeModel({{"A", "", {"B"}, false}, {"B", "", {"A"}, false}, {"C", "", {"A"}, true}});
  struct Case {
    const char* name;
    std::vector<std::string> order;
    std::vector<std::string> answers;
  };
  // A first: the search for A reaches B, whose one pointing element A is already being searched,
  // so B is recorded with no answer, and A still finds C. Asking B afterwards gives that record,
  // E_FAIL. B first: the search goes from B to A, and A finds C, so both are recorded with C. Each
  // row is one AskInfos call with its own registry.
  const Case cases[] = {
      {"A first", {"A", "B", "C"}, {"A S_OK C", "B E_FAIL", "C S_OK C"}},
      {"B first", {"B", "A"}, {"B S_OK C", "A S_OK C"}},
  };
  KELX9X8CheckDriver driver;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> indices;
    for (const std::string& id : c.order) indices.push_back(model->IndexOf(id));
    std::vector<std::string> answers;
    for (const KELX9X8InfosReport& report : driver.AskInfos(*model, indices)) {
      // Any success code is written as S_OK and any failure as E_FAIL, so the rows compare whether
      // an answer was found and not the exact code.
      std::string line = report.id + (SUCCEEDED(report.code) ? " S_OK" : " E_FAIL");
      for (const std::string& id : report.ids) line += " " + id;
      EXPECT_FALSE(report.ownInfos);
      answers.push_back(line);
    }
    EXPECT_EQ(answers, c.answers);
  }
  EXPECT_TRUE(ContextIsReset());
}

TEST(KELX9X8CheckDriver, AskInfosUsesAnElementsOwnInfos) {
  auto model = MakeModel({{"T", "", {}, true}, {"x", "T", {}, false}});
  // Attaches infos to x alone, which leaves T as the element without its own infos to compare
  // with.
  ASSERT_EQ(model->AttachCheckerInfos("x", new KELX9X8DefaultCheckerInfos()), S_OK);
  KELX9X8CheckDriver driver;
  // Index 1 is x and index 0 is T. Reports come back in the order asked, so reports[0] is about x
  // although T comes first in the model.
  const auto reports = driver.AskInfos(*model, {1, 0});
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[0].ownInfos);
  EXPECT_EQ(reports[0].ids, std::vector<std::string>{"T"});
  EXPECT_FALSE(reports[1].ownInfos);
}

// ---- what a rule is handed, and what the run answers ---------------------------------------------

TEST(KELX9X8CheckDriver, HandsARuleOnlyTheElementsItsFilterLetsThrough) {
  auto model = MakeModel({{"top", "", {}, true}, {"a", "top", {}, false}, {"b", "", {}, true},
                          {"c", "b", {}, false}},
                         [](KELModelElementDesc& d) {
                           // Gives top the class Part, a the class Sketch, and both b and c the
                           // class Pad. With b visible and c internal, the Pad rows show that
                           // class and visibility are applied together.
                           d.className = d.id == "top" ? "Part" : (d.id == "a" ? "Sketch" : "Pad");
                         });
  struct Row {
    const char* what;
    KELX9X8ElementFilter filter;
    std::vector<std::string> handed;
  };
  // Several OfClass calls widen the choice: Pad then Part lets through elements of either class.
  // Visibility narrows it, so Internal with Pad leaves c and drops the visible b. Elements are
  // handed over in model order, which is why top comes before b although Pad was named first.
  const std::vector<Row> rows = {
      {"all", KELX9X8ElementFilter::All(), {"top", "a", "b", "c"}},
      {"visible", KELX9X8ElementFilter::Visible(), {"top", "b"}},
      {"internal", KELX9X8ElementFilter::Internal(), {"a", "c"}},
      {"internal pads", KELX9X8ElementFilter::Internal().OfClass("Pad"), {"c"}},
      {"pads or parts", KELX9X8ElementFilter::All().OfClass("Pad").OfClass("Part"), {"top", "b", "c"}},
      {"no such class", KELX9X8ElementFilter::Visible().OfClass("Hole"), {}},
  };
  class FilteredRule : public KELX9X8Rule {
   public:
    FilteredRule(KELX9X8ElementFilter filter, std::vector<std::string>& log)
        : filter_(std::move(filter)), log_(log) {}
    const KELX9X8RuleInfo& Info() const override { return info_; }
    KELX9X8ElementFilter Filter() const override { return filter_; }
    KELIX9X8CheckerInfos_var CheckerInfosFor(KELX9X8RuleRun& run, int index) override {
      // Both hooks write to the log, so that an element held back by the filter must be missing
      // from both. The null infos returned here do not keep Examine from being called.
      log_.push_back("asks " + run.Id(index));
      return KELIX9X8CheckerInfos_var();
    }
    void Examine(KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer&) override {
      log_.push_back("examines " + run.Id(index));
    }

   private:
    const KELX9X8RuleInfo info_{"filtered", KELX9X8Severity::Note, "s", "h"};
    KELX9X8ElementFilter filter_;
    std::vector<std::string>& log_;
  };
  KELX9X8CheckDriver driver;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> log;
    FilteredRule rule(row.filter, log);
    driver.Check(*model, {&rule});
    // The two lines for an element stand next to each other: the driver asks and examines one
    // element before it goes on to the next, and does not ask about all of them first. The row
    // whose class does not exist expects an empty log.
    std::vector<std::string> expected;
    for (const std::string& id : row.handed) {
      expected.push_back("asks " + id);
      expected.push_back("examines " + id);
    }
    EXPECT_EQ(log, expected);
  }
}

// top (visible) > body > sketch, and a tree of its own: loose > inner. The sketch points at the
// inner element and at the top.
TEST(KELX9X8RuleRun, AnswersChildrenLinksClassAndVisibleAncestry) {
  // Listed in an order that is not the order of the trees, so index and tree position differ:
  // sketch is index 3, and the inner element it points at is index 4, below loose at index 2.
  auto model = MakeModel({{"top", "", {}, true},
                          {"body", "top", {}, false},
                          {"loose", "", {}, false},
                          {"sketch", "body", {"inner", "top"}, false},
                          {"inner", "loose", {}, false},
                          {"pad", "top", {}, false}},
                         [](KELModelElementDesc& d) {
                           if (d.id == "sketch") d.className = "Sketch";
                         });
  std::vector<std::string> answers;
  FunctionRule rule("questions", KELX9X8Severity::Note, {},
                    [&](KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer&) {
                      // A negative parent index means that the element is a root, and it must be
                      // tested before being passed to Id.
                      std::string line = run.Id(index) + " " + run.ClassOf(index) + " parent " +
                                         (run.Parent(index) < 0 ? "-" : run.Id(run.Parent(index))) +
                                         " children";
                      for (int child : run.Children(index)) line += " " + run.Id(child);
                      line += " points at";
                      for (int target : run.PointsAt(index)) line += " " + run.Id(target);
                      // The first question counts the element itself and the second looks at its
                      // ancestors alone. Top is therefore "shown" without "under-visible", while
                      // sketch is both, through body up to top.
                      line += run.IsVisibleOrUnderVisible(index) ? " shown" : " hidden";
                      line += run.HasVisibleAncestor(index) ? " under-visible" : "";
                      // Goes from index to element and back. A mismatch adds "index?" to the line,
                      // which makes the comparison below fail and shows for which element.
                      line += run.IndexOf(run.Element(index)) == index ? "" : " index?";
                      answers.push_back(line);
                    });
  KELX9X8CheckDriver driver;
  driver.Check(*model, {&rule});
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "top Element parent - children body pad points at shown",
                         "body Element parent top children sketch points at shown under-visible",
                         "loose Element parent - children inner points at hidden",
                         "sketch Sketch parent body children points at inner top shown under-visible",
                         "inner Element parent loose children points at hidden",
                         "pad Element parent top children points at shown under-visible"}));
}

// ---- findings handed over as they come -----------------------------------------------------------

// What a report shows of a finding, compared field by field (the entry aside).
void ExpectSameFinding(const KELX9X8Finding& got, const KELX9X8Finding& want) {
  EXPECT_EQ(got.ruleId, want.ruleId);
  EXPECT_EQ(got.severity, want.severity);
  EXPECT_EQ(got.title, want.title);
  EXPECT_EQ(got.description, want.description);
  EXPECT_EQ(got.hasMainPath, want.hasMainPath);
  EXPECT_EQ(got.mainPath, want.mainPath);
  // The sizes have to agree before the loop, since it indexes both lists with the same counter.
  ASSERT_EQ(got.elements.size(), want.elements.size());
  for (std::size_t e = 0; e < got.elements.size(); ++e) {
    EXPECT_EQ(got.elements[e].id, want.elements[e].id);
    EXPECT_EQ(got.elements[e].visible, want.elements[e].visible);
  }
  EXPECT_EQ(got.canBeDeleted, want.canBeDeleted);
  EXPECT_EQ(got.ruleFailed, want.ruleFailed);
  EXPECT_EQ(got.errorId, want.errorId);
  EXPECT_EQ(got.errorMessage, want.errorMessage);
}

// A check with a sink still has to give the number of findings and the failed flag for each rule,
// although its own list of findings stays empty.
void ExpectSameRuleOutcomes(const KELX9X8CheckResult& got, const KELX9X8CheckResult& want) {
  ASSERT_EQ(got.rules.size(), want.rules.size());
  for (std::size_t r = 0; r < want.rules.size(); ++r) {
    EXPECT_EQ(got.rules[r].ruleId, want.rules[r].ruleId);
    EXPECT_EQ(got.rules[r].findings, want.rules[r].findings);
    EXPECT_EQ(got.rules[r].failed, want.rules[r].failed);
  }
}

TEST(KELX9X8CheckDriver, HandsEachFindingToTheSinkInReportOrderBeforeTheNextRule) {
  auto model = MakeModel({{"a", "", {}, true}, {"b", "", {}, true}, {"c", "", {}, false}});
  std::vector<std::string> log;
  const auto logged = [&](const std::string& id, FunctionRule::ExamineFn examine) {
    // `examine` and `id` are copied into the rule, which lives longer than this call. The line
    // written at index 0 marks where a rule's run begins in the shared log.
    return std::make_unique<FunctionRule>(
        id, KELX9X8Severity::Warning, nullptr,
        [&log, id, examine](KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer& answer) {
          if (index == 0) log.push_back(id + " starts");
          examine(run, index, answer);
        });
  };
  auto first = logged("first", ReportIds({"c", "a"}));
  // Reports a and then raises on b. The finding on a must not reach the sink, which is why
  // findings cannot be handed out while the rule is still running.
  auto failing = logged("failing", [](KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer&) {
    ReportIds({"a"})(run, index, {});
    if (run.Id(index) == "b") KELError::Raise("TestFault", "boom");
  });
  auto last = logged("last", ReportIds({"b"}));
  const std::vector<KELX9X8Rule*> rules = {first.get(), failing.get(), last.get()};
  KELX9X8CheckDriver driver;
  // This first check without a sink gives the findings to compare with. Its rules write to the log
  // too, so the log is cleared before the second check.
  const KELX9X8CheckResult kept = driver.Check(*model, rules);

  std::vector<KELX9X8Finding> streamed;
  log.clear();
  const KELX9X8CheckResult result = driver.Check(*model, rules, [&](KELX9X8Finding&& finding) {
    // The finding has to be read before it is moved into `streamed` on the next line. Using at(0)
    // is fine for these findings, since each has one element, the failure included.
    log.push_back("finding of " + finding.ruleId + " on " + finding.elements.at(0).id);
    streamed.push_back(std::move(finding));
  });
  // Both findings of a rule come after it has started and before the next one starts. They are in
  // model order, a before c, although the rule lists c first.
  EXPECT_EQ(log, (std::vector<std::string>{"first starts", "finding of first on a",
                                           "finding of first on c", "failing starts",
                                           "finding of failing on b", "last starts",
                                           "finding of last on b"}));
  EXPECT_TRUE(result.findings.empty());
  EXPECT_EQ(result.elementCount, kept.elementCount);
  ExpectSameRuleOutcomes(result, kept);
  ASSERT_EQ(streamed.size(), kept.findings.size());
  for (std::size_t f = 0; f < streamed.size(); ++f) {
    ExpectSameFinding(streamed[f], kept.findings[f]);
    // Kept whole, a finding holds its entry (for Delete); handed to a sink, the entry was
    // released as soon as it was described.
    EXPECT_EQ(!!kept.findings[f].entry, !kept.findings[f].ruleFailed);
    EXPECT_TRUE(!streamed[f].entry);
  }
}

// ---- findings held until a rule's run is over ---------------------------------------------------

// The open files of this process whose target begins with `prefix` (a deleted file shows as
// "<path> (deleted)").
int OpenFilesUnder(const std::string& prefix) {
  int count = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink does not end the text with a zero byte, so the string below is built from the
    // returned length. A descriptor that is not open gives -1 and is skipped.
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    // rfind with position 0 can match at the very start only, so this is a test for the prefix.
    // The " (deleted)" at the end of a target does not disturb it.
    if (std::string(target, static_cast<std::size_t>(length)).rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

// TMPDIR set for the length of a scope.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& folder) {
    const char* old = std::getenv("TMPDIR");
    // Remembers whether the variable was defined at all, since being defined as empty and being
    // undefined must be restored differently.
    had_ = old != nullptr;
    // The old value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid once the variable has been changed.
    if (had_) old_ = old;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryFolder() {
    if (had_) {
      ::setenv("TMPDIR", old_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

// A rule's findings are held until its run is over: in memory up to a bound, the rest in a
// temporary file, or in memory when no file can be made. However they were held, the sink gets
// the findings a check without a sink keeps, field by field, in order, and a rule that fails
// drops them. The texts here (long names, a line break, UTF-8) make a few MiB of findings.
TEST(KELX9X8CheckDriver, FindingsHeldInMemoryOrInATemporaryFileComeBackAsDescribed) {
  constexpr int kElements = 3000;
  std::vector<E> elements;
  for (int i = 0; i < kElements; ++i) {
    const std::string id = "e" + std::to_string(i);
    // Groups of ten: e0, e10, e20 and so on are roots, and the nine that follow are children. For
    // i = 17, i % 10 is 7, so the parent is e10.
    const std::string parent = i % 10 == 0 ? std::string() : "e" + std::to_string(i - i % 10);
    // Elements with i % 3 equal to 2 are internal, so findings of both sorts occur. The line break
    // and the bytes above 127 in the name check that texts come back from the file unchanged, and
    // the 300 letters make the findings large enough to pass the 1 MiB bound.
    elements.emplace_back(id, parent, std::vector<std::string>{}, i % 3 != 2,
                          id + " caf\xC3\xA9\nline " + std::string(300, 'x'));
  }
  auto model = MakeModel(elements);
  // Each element with its parent; every third without a visible element (no main path).
  FunctionRule pairs("pairs", KELX9X8Severity::Note, {},
                     [](KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer&) {
                       const int parent = run.Parent(index);
                       if (parent >= 0) {
                         run.ReportElements(index, parent);
                       } else {
                         run.ReportElements(index);
                       }
                     });
  FunctionRule failing("failing", KELX9X8Severity::Error, {}, ReportIds({"e1", "e2"}),
                       [](KELX9X8RuleRun& run) {
                         // Adds one finding per element to the two from Examine and then raises,
                         // so that 3002 findings have to be dropped, some of them possibly already
                         // written to the file.
                         for (int i = 0; i < run.Model().Size(); ++i) run.ReportElements(i);
                         KELError::Raise("TestFault", "late");
                       });
  FunctionRule none("none", KELX9X8Severity::Warning, {}, {});
  const std::vector<KELX9X8Rule*> rules = {&pairs, &failing, &none};
  KELX9X8CheckDriver driver;
  const KELX9X8CheckResult kept = driver.Check(*model, rules);
  // 3000 findings from `pairs`, one for the failure of `failing`, and nothing from `none`: 3001 in
  // all.
  ASSERT_EQ(kept.findings.size(), static_cast<std::size_t>(kElements) + 1);

  // An array and not a string constant, because mkdtemp replaces the X characters in place with
  // the name it chose.
  char made[] = "/tmp/x9x8-held-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const std::string folder = made;
  struct Case {
    const char* name;
    std::size_t inMemory;
    std::string tmpdir;
    bool inFile;  // some findings were held in the temporary file
  };
  // The bound is in bytes: 64 << 20 is 64 MiB, more than these findings need, and 0 leaves no room
  // in memory at all. The last row points TMPDIR at a folder that does not exist, so making the
  // file fails and the findings must still arrive.
  const Case cases[] = {
      {"in memory", std::size_t{64} << 20, folder, false},
      {"all in the file", 0, folder, true},
      {"the first MiB in memory, the rest in the file", std::size_t{1} << 20, folder, true},
      {"no file can be made: in memory", 0, folder + "/missing", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the check, as the temporary file is made during it, and put back at the end of
    // each pass.
    TemporaryFolder tmpdir(c.tmpdir);
    driver.SetHeldInMemory(c.inMemory);
    std::vector<KELX9X8Finding> streamed;
    int filesSeen = 0;
    const KELX9X8CheckResult result = driver.Check(*model, rules, [&](KELX9X8Finding&& finding) {
      // Looks once, when the first finding arrives. At that moment the findings of `pairs` are
      // being handed out, so the file they are read from has to be open still.
      if (streamed.empty()) filesSeen = OpenFilesUnder(folder + "/x9x8check-findings-");
      streamed.push_back(std::move(finding));
    });
    EXPECT_EQ(filesSeen, c.inFile ? 1 : 0);
    EXPECT_EQ(OpenFilesUnder(folder + "/"), 0);  // closed once the rule's findings are handed out
    ExpectSameRuleOutcomes(result, kept);
    ASSERT_EQ(streamed.size(), kept.findings.size());
    for (std::size_t f = 0; f < streamed.size(); ++f) {
      SCOPED_TRACE(f);
      ExpectSameFinding(streamed[f], kept.findings[f]);
      // Stops at the first finding that differs, which avoids thousands of messages with the same
      // cause. HasFailure covers the whole test so far, so after a failure later passes stop at
      // their first finding as well.
      if (HasFailure()) break;
    }
  }
  // rmdir succeeds on an empty folder alone, so this also proves that no temporary file was left
  // behind by name.
  EXPECT_EQ(::rmdir(folder.c_str()), 0);  // nothing left in it
  driver.SetHeldInMemory(std::size_t{8} << 20);
}

}  // namespace
