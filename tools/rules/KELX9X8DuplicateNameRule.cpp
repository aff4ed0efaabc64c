// duplicate-name: visible elements that share one name.
#include <string>
#include <unordered_map>
#include <vector>

#include "KELX9X8ExampleRules.h"

namespace {

class DuplicateNameRule : public KELX9X8Rule {
 public:
  const KELX9X8RuleInfo& Info() const override { return info_; }

  void Start(KELX9X8RuleRun&) override { Clear(); }

  KELX9X8ElementFilter Filter() const override { return KELX9X8ElementFilter::Visible(); }

  // Remembers the element under its name's group (groups numbered by first appearance); the
  // elements themselves are gathered only for the names that turn out to be shared.
  void Examine(KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer&) override {
    std::string name = KELX9X8ElementName(run.Element(index));
    if (name.empty()) return;
    const auto inserted = groupOf_.emplace(std::move(name), static_cast<int>(sizes_.size()));
    if (inserted.second) sizes_.push_back(0);
    const int group = inserted.first->second;
    ++sizes_[static_cast<std::size_t>(group)];
    named_.push_back(Named{index, group});
  }

  // One finding per shared name, in the order in which the names first appear: every visible
  // element of that name, in model order. The title names the first and says that there are
  // others; the description lists their paths, one per line.
  void Finish(KELX9X8RuleRun& run) override {
    // The shared groups' elements, one slice per group in group order (a counting sort).
    std::vector<std::size_t> begin(sizes_.size() + 1, 0);
    for (std::size_t g = 0; g < sizes_.size(); ++g) begin[g + 1] = begin[g] + (sizes_[g] > 1 ? sizes_[g] : 0);
    std::vector<int> members(begin.back());
    std::vector<std::size_t> fill(begin.begin(), begin.end() - 1);
    for (const Named& named : named_) {
      const auto g = static_cast<std::size_t>(named.group);
      if (sizes_[g] > 1) members[fill[g]++] = named.index;
    }
    for (std::size_t g = 0; g < sizes_.size(); ++g) {
      if (sizes_[g] < 2) continue;
      KELListValKELBaseUnknown_var namesakes;
      for (std::size_t k = begin[g]; k < begin[g + 1]; ++k) namesakes.Append(run.Element(members[k]));
      run.ReportElements(namesakes);
    }
    Clear();
  }

 private:
  const KELX9X8RuleInfo info_{
      "duplicate-name", KELX9X8Severity::Warning, "Visible elements sharing one name",
      "Two visible elements with the same name cannot be told apart by the people who pick "
      "them. Rename all but one."};
  void Clear() {
    groupOf_.clear();
    sizes_.clear();
    named_.clear();
  }
  struct Named {
    int index;  // the element
    int group;  // its name's group
  };
  std::unordered_map<std::string, int> groupOf_;  // name -> group
  std::vector<int> sizes_;                       // elements per group
  std::vector<Named> named_;                     // every named visible element, in model order
};

}  // namespace

std::unique_ptr<KELX9X8Rule> KELX9X8MakeDuplicateNameRule() {
  return std::make_unique<DuplicateNameRule>();
}
