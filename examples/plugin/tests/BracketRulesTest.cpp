// The two rules of the example plugin, each on small models through the rule tester.
#include <vector>

#include "BracketRules.h"
#include "KELX9X8RuleTesterGTest.h"

// A case holds a title, a model as JSON and the expected findings; one that stops after its model
// expects none. An element without "visible" counts as internal, and "parent" forms the tree the
// rule climbs.
TEST(HiddenBodyRule, Cases) {
  HiddenBodyRule rule;
  // In the second case the climb starts at mid, which is internal, and stops at set, so part is
  // not reported although it is visible too; the body has no children, which leaves set and body.
  // The last three cases stay silent for different reasons: the filter drops the visible body and
  // the element of another class, while the internal body of an internal part passes the filter
  // and is turned away by HasVisibleAncestor.
  X9X8_EXPECT_RULE_CASES(rule, (std::vector<KELX9X8RuleCase>{
      {"an internal body of a visible part, with its features",
       R"([{"id": "part", "class": "Part", "alias": "Part.1", "visible": true},
           {"id": "body", "class": "Body", "featureName": "Body.2", "parent": "part"},
           {"id": "fillet", "class": "Fillet", "featureName": "Fillet.1", "parent": "body"},
           {"id": "hole", "class": "Hole", "featureName": "Hole.1", "parent": "body"}])",
       {KELX9X8Finds({"part", "body", "fillet", "hole"}).Title("Part.1 + internal element(s)").Severity("warning")}},
      {"the nearest visible ancestor leads to it",
       R"([{"id": "part", "class": "Part", "alias": "Part.1", "visible": true},
           {"id": "set", "class": "GeometricalSet", "featureName": "Set.1", "parent": "part", "visible": true},
           {"id": "mid", "class": "GeometricalSet", "featureName": "Set.2", "parent": "set"},
           {"id": "body", "class": "Body", "featureName": "Body.2", "parent": "mid"}])",
       {{"set", "body"}}},
      {"a visible body",
       R"([{"id": "part", "class": "Part", "alias": "Part.1", "visible": true},
           {"id": "body", "class": "Body", "featureName": "PartBody", "parent": "part", "visible": true}])"},
      {"an internal body of an internal part",
       R"([{"id": "part", "class": "Part", "alias": "Part.1"},
           {"id": "body", "class": "Body", "featureName": "Body.2", "parent": "part"}])"},
      {"an internal element of another class",
       R"([{"id": "part", "class": "Part", "alias": "Part.1", "visible": true},
           {"id": "set", "class": "GeometricalSet", "featureName": "Set.1", "parent": "part"}])"},
  }));
}

TEST(SketchOnHiddenSupportRule, Cases) {
  SketchOnHiddenSupportRule rule;
  // In the first case both targets are followed, but axis is visible and drops out, leaving sketch
  // and plane. The second case passes the filter and ends with an empty support list. The last two
  // are stopped by the filter, one because the sketch is internal, the other because a Pad is not
  // of class Sketch.
  X9X8_EXPECT_RULE_CASES(rule, (std::vector<KELX9X8RuleCase>{
      {"a visible sketch on an internal plane",
       R"([{"id": "sketch", "class": "Sketch", "featureName": "Sketch.1", "visible": true,
            "pointsAt": ["plane", "axis"]},
           {"id": "plane", "class": "Plane", "featureName": "Plane.1"},
           {"id": "axis", "class": "Line", "featureName": "Axis", "visible": true}])",
       {KELX9X8Finds({"sketch", "plane"}).Severity("note")}},
      {"a visible sketch on visible supports",
       R"([{"id": "sketch", "class": "Sketch", "featureName": "Sketch.1", "visible": true, "pointsAt": ["plane"]},
           {"id": "plane", "class": "Plane", "featureName": "Plane.1", "visible": true}])"},
      {"an internal sketch is another rule's",
       R"([{"id": "sketch", "class": "Sketch", "featureName": "Sketch.1", "pointsAt": ["plane"]},
           {"id": "plane", "class": "Plane", "featureName": "Plane.1"}])"},
      {"a pad on an internal plane is no sketch",
       R"([{"id": "pad", "class": "Pad", "featureName": "Pad.1", "visible": true, "pointsAt": ["plane"]},
           {"id": "plane", "class": "Plane", "featureName": "Plane.1"}])"},
  }));
}
