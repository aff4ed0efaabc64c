// used-internal: an internal element that visible elements point at.
#include "KELIX9X8CheckerInfosAdapter.h"
#include "KELX9X8ExampleRules.h"

namespace {

// Checker infos of the rule: for one element, only the visible elements that point at it
// (directly, or through the elements that point at it), not its visible ancestor. Answers for
// the element it was made for (GetElement), so the registry keeps the answer under that element
// for the length of the rule's run.
class PointingVisiblesInfos : public KELIX9X8CheckerInfosAdapter {
 public:
  explicit PointingVisiblesInfos(const KELBaseUnknown_var& element) : element_(element) {}

 protected:
  KELBaseUnknown_var GetElement() override { return element_; }
  HRESULT InternalGetX9X8CheckerEntries(KELListValKELBaseUnknown_var& entries) override {
    return DelegateToPointings(GetElement(), entries);
  }

 private:
  KELBaseUnknown_var element_;
};

class UsedInternalRule : public KELX9X8Rule {
 public:
  const KELX9X8RuleInfo& Info() const override { return info_; }

  KELX9X8ElementFilter Filter() const override { return KELX9X8ElementFilter::Internal(); }

  KELIX9X8CheckerInfos_var CheckerInfosFor(KELX9X8RuleRun& run, int index) override {
    return KELIX9X8CheckerInfos_var(KELAdoptRef, new PointingVisiblesInfos(run.Element(index)));
  }

  // The finding: the visible elements that use the internal element, then the element itself.
  // The title names the first user and announces the internal element; the main path leads to
  // that user.
  void Examine(KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer& answer) override {
    if (SUCCEEDED(answer.code) && answer.entries.Size() > 0) run.ReportElements(answer.entries, index);
  }

 private:
  const KELX9X8RuleInfo info_{
      "used-internal", KELX9X8Severity::Note, "Internal element that visible elements point at",
      "Visible elements depend on this internal element: it goes over with them, and deleting it "
      "changes them. Check that they do not need it, or make it visible."};
};

}  // namespace

std::unique_ptr<KELX9X8Rule> KELX9X8MakeUsedInternalRule() {
  return std::make_unique<UsedInternalRule>();
}
