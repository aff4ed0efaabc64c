// orphan-internal: an internal element that no visible element stands for.
#include "KELX9X8ExampleRules.h"

namespace {

class OrphanInternalRule : public KELX9X8Rule {
 public:
  const KELX9X8RuleInfo& Info() const override { return info_; }

  KELX9X8ElementFilter Filter() const override { return KELX9X8ElementFilter::Internal(); }

  // Asks every internal element which visible elements stand for it: its own checker infos, or
  // the default search of the infos adapter (itself, its nearest visible ancestor, else the
  // elements that point at it).
  KELIX9X8CheckerInfos_var CheckerInfosFor(KELX9X8RuleRun& run, int index) override {
    return run.CheckerInfosOf(index);
  }

  // The finding: the internal element alone. The entry announces it as an internal element (and
  // names it when internal names are displayed); it has no main path, since nothing visible
  // leads to it.
  void Examine(KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer& answer) override {
    if (FAILED(answer.code) || answer.entries.Size() == 0) run.ReportElements(index);
  }

 private:
  const KELX9X8RuleInfo info_{
      "orphan-internal", KELX9X8Severity::Error, "Internal element that nothing visible stands for",
      "No visible element leads to this element: not itself, no visible ancestor, no visible "
      "element pointing at it. Nobody can pick it, so its findings can be shown nowhere. Attach "
      "it under a visible feature or delete it."};
};

}  // namespace

std::unique_ptr<KELX9X8Rule> KELX9X8MakeOrphanInternalRule() {
  return std::make_unique<OrphanInternalRule>();
}
