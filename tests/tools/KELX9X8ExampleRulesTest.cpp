// The example rules, each on small models through the rule tester: what it finds and what it
// leaves alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KELX9X8ExampleRules.h"
#include "KELX9X8RuleTesterGTest.h"

namespace {

// A case holds its name, the model's elements, and the findings expected in order; a case that
// ends after the model expects none. An alias that is present takes the place of the feature name
// even when it is empty: "p" with alias "" and feature name "Pocket.1" is found, while "p" with
// alias "Pocket.1" and an empty feature name is not.
TEST(KELX9X8ExampleRules, UnnamedFeature) {
  // The parentheses around the vector keep it one macro argument: the preprocessor splits at
  // commas inside braces, but not inside parentheses.
  X9X8_EXPECT_RULE_CASES(*KELX9X8MakeUnnamedFeatureRule(), (std::vector<KELX9X8RuleCase>{
      {"a visible feature without a name",
       R"([{"id": "pocket", "class": "Pocket", "featureName": "", "visible": true}])",
       {KELX9X8Finds({"pocket"}).Title("").Severity("warning")}},
      {"an alias names it", R"([{"id": "p", "alias": "Pocket.1", "featureName": "", "visible": true}])"},
      {"an empty alias does not",
       R"([{"id": "p", "alias": "", "featureName": "Pocket.1", "visible": true}])", {{"p"}}},
      {"an internal feature without a name is no finding",
       R"([{"id": "top", "featureName": "Top", "visible": true},
           {"id": "p", "featureName": "", "parent": "top"}])"},
      {"one finding per feature, in model order",
       R"([{"id": "b", "featureName": "", "visible": true},
           {"id": "a", "featureName": "", "visible": true}])",
       {{"b"}, {"a"}}},
  }));
}

// Elements are grouped by alias where they have one, else by feature name, so "a" (alias "Pad.1",
// feature name "x") pairs with "b" (feature name "Pad.1"). Internal elements stay out of the group
// even when the name matches, as "hidden" does. In the last case A's pair is complete first, at
// "a2", yet B's finding comes first because "b1" opened that name before "a1" did.
TEST(KELX9X8ExampleRules, DuplicateName) {
  X9X8_EXPECT_RULE_CASES(*KELX9X8MakeDuplicateNameRule(), (std::vector<KELX9X8RuleCase>{
      {"two visible sketches of one name, and an internal one",
       R"([{"id": "s1", "featureName": "Sketch.1", "visible": true},
           {"id": "hidden", "featureName": "Sketch.1"},
           {"id": "s2", "featureName": "Sketch.1", "visible": true}])",
       {KELX9X8Finds({"s1", "s2"}).Title("Sketch.1 + other(s)").Severity("warning")}},
      {"an alias against a feature name",
       R"([{"id": "a", "alias": "Pad.1", "featureName": "x", "visible": true},
           {"id": "b", "featureName": "Pad.1", "visible": true}])",
       {{"a", "b"}}},
      {"names told apart",
       R"([{"id": "a", "featureName": "A", "visible": true}, {"id": "b", "featureName": "B", "visible": true}])"},
      {"empty names are another rule's",
       R"([{"id": "a", "featureName": "", "visible": true}, {"id": "b", "featureName": "", "visible": true}])"},
      {"one finding per name, in the order the names first appear",
       R"([{"id": "b1", "featureName": "B", "visible": true}, {"id": "a1", "featureName": "A", "visible": true},
           {"id": "a2", "featureName": "A", "visible": true}, {"id": "b2", "featureName": "B", "visible": true}])",
       {{"b1", "b2"}, {"a1", "a2"}}},
  }));
}

// Two things spare an internal element: a visible ancestor at any height ("sketch" through "body"
// to "top"), or a visible element that points at it. Being pointed at by another internal element
// is not enough, so in the chain from "a" to "b" both are reported, each in a finding of its own.
TEST(KELX9X8ExampleRules, OrphanInternal) {
  X9X8_EXPECT_RULE_CASES(*KELX9X8MakeOrphanInternalRule(), (std::vector<KELX9X8RuleCase>{
      {"an internal element of no visible tree, that nothing points at",
       R"([{"id": "top", "featureName": "Top", "visible": true}, {"id": "lost", "featureName": "Lost"}])",
       {KELX9X8Finds({"lost"}).Severity("error")}},
      {"under a visible ancestor",
       R"([{"id": "top", "featureName": "Top", "visible": true},
           {"id": "body", "featureName": "Body", "parent": "top"},
           {"id": "sketch", "featureName": "Sketch", "parent": "body"}])"},
      {"a visible element points at it",
       R"([{"id": "pad", "featureName": "Pad", "visible": true, "pointsAt": ["plane"]}, {"id": "plane"}])"},
      {"a pointing chain that leads nowhere visible",
       R"([{"id": "a", "pointsAt": ["b"]}, {"id": "b"}])", {{"a"}, {"b"}}},
  }));
}

// Only pointing counts as use; being a child of a visible element does not. The visible user comes
// first in a finding and the internal element second. A chain is followed through internal
// elements and gives one finding for each one reached: "pad" to "mid" to "end" yields {pad, mid}
// and {pad, end}, not one finding of three.
TEST(KELX9X8ExampleRules, UsedInternal) {
  X9X8_EXPECT_RULE_CASES(*KELX9X8MakeUsedInternalRule(), (std::vector<KELX9X8RuleCase>{
      {"a visible pad on an internal sketch",
       R"([{"id": "pad", "featureName": "Pad.1", "visible": true, "pointsAt": ["sketch"]},
           {"id": "sketch", "featureName": "Sketch.1"}])",
       {KELX9X8Finds({"pad", "sketch"}).Title("Pad.1 + internal element(s)").Severity("note")}},
      {"an internal element under a visible one, that nothing points at",
       R"([{"id": "top", "featureName": "Top", "visible": true},
           {"id": "body", "featureName": "Body", "parent": "top"}])"},
      {"used through an internal element that points at it",
       R"([{"id": "pad", "featureName": "Pad.1", "visible": true, "pointsAt": ["mid"]},
           {"id": "mid", "featureName": "Mid", "pointsAt": ["end"]}, {"id": "end", "featureName": "End"}])",
       {{"pad", "mid"}, {"pad", "end"}}},
      {"a visible element pointing at a visible one is no finding",
       R"([{"id": "a", "featureName": "A", "visible": true, "pointsAt": ["b"]},
           {"id": "b", "featureName": "B", "visible": true}])"},
  }));
}

}  // namespace
