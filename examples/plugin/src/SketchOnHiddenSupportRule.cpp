/*
 * The filter lets visible sketches through, and Examine follows what each one points at, keeping
 * the targets that are not visible.
 */
#include "BracketRules.h"

const KELX9X8RuleInfo& SketchOnHiddenSupportRule::Info() const {
  static const KELX9X8RuleInfo info{
      "sketch-on-hidden-support", KELX9X8Severity::Note, "Visible sketch on internal supports",
      "The sketch is drawn on elements nobody sees; when they change, the sketch moves. Make the "
      "support visible, or draw the sketch on a visible one."};
  return info;
}

// Visible sketches only.
KELX9X8ElementFilter SketchOnHiddenSupportRule::Filter() const {
  return KELX9X8ElementFilter::Visible().OfClass("Sketch");
}

void SketchOnHiddenSupportRule::Examine(KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer&) {
  KELListValKELBaseUnknown_var supports;
  for (int target : run.PointsAt(index)) {
    if (!run.IsVisible(target)) supports.Append(run.Element(target));
  }
  // An empty list means that the sketch points at visible elements alone or at nothing, and then
  // no finding is made.
  if (supports.Size() > 0) run.ReportElements(index, supports);
}
