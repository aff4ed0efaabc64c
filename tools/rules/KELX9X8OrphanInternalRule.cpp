// orphan-internal: an internal element that no visible element stands for.
#include "KELX9X8ExampleRules.h"

namespace {

// The finding: the internal element alone. The entry announces it as an internal element (and
// names it when internal names are displayed); it has no main path, since nothing visible leads
// to it.
class OrphanInternalEntry : public KELX9X8RuleEntry {
 public:
  explicit OrphanInternalEntry(const KELBaseUnknown_var& orphan) {
    KELListValKELBaseUnknown_var data;
    data.Append(orphan);
    SetListOfAssociatedData(data);
  }
};

class OrphanInternalRule : public KELX9X8Rule {
 public:
  const KELX9X8RuleInfo& Info() const override { return info_; }

  // Asks every internal element which visible elements stand for it: its own checker infos, or
  // the default search of the infos adapter (itself, its nearest visible ancestor, else the
  // elements that point at it).
  KELIX9X8CheckerInfos_var CheckerInfosFor(KELX9X8RuleRun& run, int index) override {
    if (run.IsVisible(index)) return KELIX9X8CheckerInfos_var();
    return run.CheckerInfosOf(index);
  }

  void Examine(KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer& answer) override {
    if (answer.asked && (FAILED(answer.code) || answer.entries.Size() == 0)) {
      run.Report<OrphanInternalEntry>(run.Element(index));
    }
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
