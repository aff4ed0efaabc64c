#ifndef KELX9X8RuleTesterGTest_H
#define KELX9X8RuleTesterGTest_H

#include <gtest/gtest.h>

#include <vector>

#include "KELX9X8RuleTester.h"

// The rule tester in GoogleTest: each case that fails adds a non-fatal failure at the line of
// the macro, with the tester's message (the findings got, ready to paste into the case).
//
//   TEST(UnnamedPocket, Cases) {
//     MyRule rule;
//     X9X8_EXPECT_RULE_CASES(rule, kCases);   // a std::vector<KELX9X8RuleCase>
//   }
//
// Needs no test main of its own: gtest_main serves. The tester checks itself that each case
// leaves no component alive.
#define X9X8_EXPECT_RULE_CASES(rule, cases) \
  ::kel_x9x8_rule_tester::ExpectCases((rule), (cases), __FILE__, __LINE__)

namespace kel_x9x8_rule_tester {

inline void ExpectCases(KELX9X8Rule& rule, const std::vector<KELX9X8RuleCase>& cases,
                        const char* file, int line) {
  const KELX9X8RuleTester tester(rule);
  for (const KELX9X8RuleCase& testCase : cases) {
    const KELX9X8RuleCaseResult result = tester.Run(testCase);
    if (!result.passed) {
      GTEST_MESSAGE_AT_(file, line, result.message.c_str(), ::testing::TestPartResult::kNonFatalFailure);
    }
  }
}

// A rule made in place (X9X8_EXPECT_RULE_CASES(MyRule(), cases)).
inline void ExpectCases(KELX9X8Rule&& rule, const std::vector<KELX9X8RuleCase>& cases,
                        const char* file, int line) {
  ExpectCases(rule, cases, file, line);
}

}  // namespace kel_x9x8_rule_tester

#endif
