#ifndef KELX9X8RuleTester_H
#define KELX9X8RuleTester_H

#include <initializer_list>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "KELX9X8CheckDriver.h"
#include "KELX9X8Rule.h"
#include "X9X8RuleSDKExport.h"

// The rule tester: runs one rule on small models, as x9x8check runs it, and compares its findings
// with the ones a case expects.
//
// A case is a model in the JSON of the model file (the elements alone are enough: a bare array
// of elements, or an object whose "name" may be left out) and the findings expected, in report
// order, each written as the ids of its elements in order (optionally with its title and its
// severity). A case that must find nothing expects no finding.
//
//   const std::vector<KELX9X8RuleCase> cases = {
//       {"an unnamed pocket", R"([{"id": "pocket", "featureName": "", "visible": true}])",
//        {{"pocket"}}},
//       {"a named pocket", R"([{"id": "pocket", "featureName": "Pocket.1", "visible": true}])"},
//       {"two namesakes", kTwoPads, {KELX9X8Finds({"pad1", "pad2"}).Title("Pad.1 + other(s)")}},
//   };
//   TEST(MyRule, Cases) { X9X8_EXPECT_RULE_CASES(MyRule(), cases); }   // KELX9X8RuleTesterGTest.h
//
// Each case runs in a check run of its own through KELX9X8CheckDriver (context set, registry
// prepared, cleared, context reset), on a model built by the model-file reader with the checker
// infos of the file attached. The tester also checks that the case leaves no component alive
// and makes no reference error: it switches the platform's quarantine on for the case (and
// back off after, when it was off), so that a Release too many is counted instead of touching
// freed memory. A rule whose id is no rule id (KELX9X8IsRuleId), which x9x8check refuses,
// fails every case. A failing case's message shows the findings it got in the notation of the
// cases, ready to paste.

// One finding a case expects.
struct X9X8_SDK_API KELX9X8ExpectedFinding {
  // The ids of its elements, in the order of its associated data (each once).
  KELX9X8ExpectedFinding(std::initializer_list<std::string> ids) : elements(ids) {}
  explicit KELX9X8ExpectedFinding(std::vector<std::string> ids) : elements(std::move(ids)) {}
  // Also its title (as GetTitle gives it; "rule failed" for a rule that raised).
  KELX9X8ExpectedFinding Title(std::string text) const;
  // Also its severity: "error", "warning" or "note".
  KELX9X8ExpectedFinding Severity(std::string name) const;

  std::vector<std::string> elements;
  std::optional<std::string> title;
  std::optional<std::string> severity;
};

// A finding with these element ids; add .Title(...) or .Severity(...) to expect those too.
inline KELX9X8ExpectedFinding KELX9X8Finds(std::initializer_list<std::string> ids) {
  return KELX9X8ExpectedFinding(ids);
}

struct KELX9X8RuleCase {
  // A case that must find nothing.
  KELX9X8RuleCase(std::string caseName, std::string caseModel)
      : name(std::move(caseName)), model(std::move(caseModel)) {}
  KELX9X8RuleCase(std::string caseName, std::string caseModel,
                  std::vector<KELX9X8ExpectedFinding> expected)
      : name(std::move(caseName)), model(std::move(caseModel)), findings(std::move(expected)) {}

  std::string name;   // names the case in messages
  std::string model;  // model-file JSON: an array of elements, or an object ("name" optional)
  std::vector<KELX9X8ExpectedFinding> findings;  // in report order; empty: must find nothing
};

struct KELX9X8RuleCaseResult {
  bool passed = false;
  // Why it failed, with the findings got in the notation of the cases; "" when it passed.
  std::string message;
  // The findings got, in report order.
  std::vector<KELX9X8Finding> findings;
};

class X9X8_SDK_API KELX9X8RuleTester {
 public:
  // Borrows the rule; it must outlive the tester.
  // Borrows the rule; it must outlive the tester. Finds the catalogs beside the SDK
  // (KELX9X8AddSDKCatalogDirectories), as x9x8check finds them beside itself.
  explicit KELX9X8RuleTester(KELX9X8Rule& rule);

  // Runs one case. A model that cannot be read fails the case (the message names the fault), as
  // does anything the check raises; nothing thrown leaves Run.
  KELX9X8RuleCaseResult Run(const KELX9X8RuleCase& testCase) const;
  // The findings of the rule on a model given as a case would give it; raises
  // KELX9X8ModelFileError for a model that cannot be read.
  std::vector<KELX9X8Finding> Findings(const std::string& model, const std::string& name = "model") const;

 private:
  KELX9X8Rule& rule_;
};

// The findings in the notation of the cases: {{"a"}, {"b", "c"}}; with titles or severities
// (KELX9X8Finds(...).Title(...)) for those asked.
X9X8_SDK_API std::string KELX9X8FindingsNotation(const std::vector<KELX9X8Finding>& findings,
                                                 bool withTitles, bool withSeverities);

// A model-file text as a case may give it (an array of elements, or an object without "name")
// made whole; other text is handed back as it is.
X9X8_SDK_API std::string KELX9X8CompleteModelText(const std::string& text);

#endif
