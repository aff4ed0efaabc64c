/*
 * The filter narrows the run to internal bodies, and Examine climbs from each one to the visible
 * element under which a person can find it.
 */
#include "BracketRules.h"

const KELX9X8RuleInfo& HiddenBodyRule::Info() const {
  static const KELX9X8RuleInfo info{
      "hidden-body", KELX9X8Severity::Warning, "Internal body under a visible part",
      "A body nobody can see or pick, though its part is visible: its features go over with the "
      "part unseen. Show the body, or delete it."};
  return info;
}

// Internal bodies only.
KELX9X8ElementFilter HiddenBodyRule::Filter() const {
  return KELX9X8ElementFilter::Internal().OfClass("Body");
}

// The finding: the nearest visible ancestor (where people find it), the body, its features.
void HiddenBodyRule::Examine(KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer&) {
  // The climb below stops only at a visible element, so without this check it could run past the
  // root of the tree.
  if (!run.HasVisibleAncestor(index)) return;
  int ancestor = run.Parent(index);
  while (!run.IsVisible(ancestor)) ancestor = run.Parent(ancestor);
  KELListValKELBaseUnknown_var features;
  for (int child : run.Children(index)) features.Append(run.Element(child));
  run.ReportElements(ancestor, index, features);
}
