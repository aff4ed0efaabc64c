// unnamed-feature: a visible feature whose name is empty.
#include "KELIAlias.h"
#include "KELISpecObject.h"
#include "KELX9X8ExampleRules.h"

namespace {

class UnnamedFeatureRule : public KELX9X8Rule {
 public:
  const KELX9X8RuleInfo& Info() const override { return info_; }

  KELX9X8ElementFilter Filter() const override { return KELX9X8ElementFilter::Visible(); }

  // The finding: the one unnamed feature, a visible element. Its title is empty (the entry names
  // only visible elements that have a name); its main path and description show where it is.
  void Examine(KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer&) override {
    KELBaseUnknown_var element = run.Element(index);
    const KELISpecObject_var feature(element);
    if (!feature) return;
    // Its name as KELX9X8ElementName gives it (the alias, else the feature name), asked of the
    // interfaces already at hand.
    const KELIAlias_var alias(element);
    const KELUnicodeString name = !!alias ? alias->GetAliasName() : feature->GetFeatureName();
    if (name.GetLengthInChar() == 0) run.ReportElements(element);
  }

 private:
  const KELX9X8RuleInfo info_{
      "unnamed-feature", KELX9X8Severity::Warning, "Visible feature without a name",
      "A visible feature whose name (its alias, else its feature name) is empty shows as \"?\" "
      "in every path and cannot be told from its neighbours. Give it a name."};
};

}  // namespace

std::unique_ptr<KELX9X8Rule> KELX9X8MakeUnnamedFeatureRule() {
  return std::make_unique<UnnamedFeatureRule>();
}
