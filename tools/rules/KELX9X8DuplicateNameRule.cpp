// duplicate-name: visible elements that share one name.
#include <unordered_map>
#include <string>

#include "KELX9X8ExampleRules.h"

namespace {

class DuplicateNameRule : public KELX9X8Rule {
 public:
  const KELX9X8RuleInfo& Info() const override { return info_; }

  void Start(KELX9X8RuleRun&) override {
    byName_.clear();
    order_.clear();
  }

  KELX9X8ElementFilter Filter() const override { return KELX9X8ElementFilter::Visible(); }

  void Examine(KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer&) override {
    KELBaseUnknown_var element = run.Element(index);
    const std::string name = KELX9X8ElementName(element);
    if (name.empty()) return;
    auto inserted = byName_.emplace(name, KELListValKELBaseUnknown_var());
    if (inserted.second) order_.push_back(name);
    inserted.first->second.Append(element);
  }

  // One finding per shared name, in the order in which the names first appear: every visible
  // element of that name. The title names the first and says that there are others; the
  // description lists their paths, one per line.
  void Finish(KELX9X8RuleRun& run) override {
    for (const std::string& name : order_) {
      const KELListValKELBaseUnknown_var& namesakes = byName_[name];
      if (namesakes.Size() > 1) run.ReportElements(namesakes);
    }
    byName_.clear();
    order_.clear();
  }

 private:
  const KELX9X8RuleInfo info_{
      "duplicate-name", KELX9X8Severity::Warning, "Visible elements sharing one name",
      "Two visible elements with the same name cannot be told apart by the people who pick "
      "them. Rename all but one."};
  std::unordered_map<std::string, KELListValKELBaseUnknown_var> byName_;
  std::vector<std::string> order_;
};

}  // namespace

std::unique_ptr<KELX9X8Rule> KELX9X8MakeDuplicateNameRule() {
  return std::make_unique<DuplicateNameRule>();
}
