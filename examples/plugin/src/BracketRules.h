#ifndef BracketRules_H
#define BracketRules_H

#include "KELX9X8Rule.h"

// hidden-body: a body that people cannot see while the part above it is visible; its features
// go over unseen. The finding: its nearest visible ancestor, the body, then its features.
class HiddenBodyRule : public KELX9X8Rule {
 public:
  const KELX9X8RuleInfo& Info() const override;
  KELX9X8ElementFilter Filter() const override;
  void Examine(KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer& answer) override;
};

// sketch-on-hidden-support: a visible sketch drawn on internal elements (a plane, a line): when
// the support changes, the sketch moves and nobody sees why. The finding: the sketch, then its
// internal supports.
class SketchOnHiddenSupportRule : public KELX9X8Rule {
 public:
  const KELX9X8RuleInfo& Info() const override;
  KELX9X8ElementFilter Filter() const override;
  void Examine(KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer& answer) override;
};

#endif
