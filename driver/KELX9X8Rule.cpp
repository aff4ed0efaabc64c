/*
 * Gives rules their view of a model during a check: element names, visibility, tree links, checker
 * infos and the list of reported entries. The visibility flags are filled on construction, while
 * parent, child and link tables wait for the first question about them and are then kept. A run
 * passes index questions on to that shared visibility object and keeps one infos object for reuse.
 * Const methods write these caches without a lock, so calls on one object must not overlap. The
 * base rule supplies defaults for its optional steps.
 */
#include "KELX9X8Rule.h"

#include <utility>

#include "KELIAlias.h"
#include "KELISpecObject.h"
#include "KELX9X8DefaultCheckerInfos.h"
#include "internal/KELX9X8AppendElementName.h"

const char* KELX9X8SeverityName(KELX9X8Severity severity) {
  switch (severity) {
    case KELX9X8Severity::Error: return "error";
    case KELX9X8Severity::Warning: return "warning";
    case KELX9X8Severity::Note: return "note";
  }
  // Reached only by a value outside the enumerators, such as a cast integer. Leaving out a default
  // label lets compilers warn when a new enumerator has no case.
  return "error";
}

const char* const KELX9X8RuleIdForm =
    "lower-case letters and digits in words joined by dashes, such as pocket-depth";

bool KELX9X8IsRuleId(const std::string& id) {
  // [a-z][a-z0-9]*(-[a-z0-9]+)*
  if (id.empty() || id[0] < 'a' || id[0] > 'z' || id.back() == '-') return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (c == '-') {
      // The first character is known to be a letter, so a dash has i of at least 1 and id[i - 1]
      // exists. "a--b" fails here at i = 2, while "a-1" passes.
      if (id[i - 1] == '-') return false;
    } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

void KELX9X8AppendElementName(KELBaseUnknown* element, std::string& text) {
  // The name handed out by value is taken over whole when `text` is empty, else appended.
  const auto add = [&text](KELUnicodeString&& name) {
    if (text.empty()) {
      text = std::move(name).Utf8();
    } else {
      text += name.Utf8();
    }
  };
  KELIAlias_var alias;
  alias.__CastTo(element);
  // Offering an alias settles the matter: even an empty alias ends the search, and the feature
  // name is not tried. An element that offers neither interface leaves `text` as it was.
  if (!!alias) {
    add(alias->GetAliasName());
    return;
  }
  KELISpecObject_var feature;
  feature.__CastTo(element);
  if (!!feature) add(feature->GetFeatureName());
}

std::string KELX9X8ElementName(const KELBaseUnknown_var& element) {
  std::string name;
  KELX9X8AppendElementName(element.Get(), name);
  return name;
}

namespace {

// Reads the protected GetListOfAssociatedData of any entry adapter: a pointer to the member,
// formed where it is accessible, called on the adapter (through its virtual table).
struct AssociatedDataReader : KELIX9X8CheckerEntryAdapter {
  static HRESULT Read(KELIX9X8CheckerEntryAdapter& entry, KELListValKELBaseUnknown_var& data) {
    // Protected access requires naming the member through the derived struct, yet the pointer has
    // the base's type. It can therefore be applied to adapters that are not AssociatedDataReader
    // objects.
    HRESULT (KELIX9X8CheckerEntryAdapter::*read)(KELListValKELBaseUnknown_var&) =
        &AssociatedDataReader::GetListOfAssociatedData;
    return (entry.*read)(data);
  }
};

}  // namespace

KELX9X8RuleEntry::KELX9X8RuleEntry(const KELListValKELBaseUnknown_var& elements) {
  SetListOfAssociatedData(elements);
}
KELX9X8RuleEntry::~KELX9X8RuleEntry() = default;

HRESULT KELX9X8AssociatedElements(const KELIX9X8CheckerEntry_var& entry,
                                  KELListValKELBaseUnknown_var& elements, bool* isAdapter) {
  // Emptied before anything can fail, so a caller that reuses its list never sees the elements of
  // an earlier entry.
  elements.RemoveAll();
  auto* adapter = dynamic_cast<KELIX9X8CheckerEntryAdapter*>(entry.Get());
  if (isAdapter != nullptr) *isAdapter = adapter != nullptr;
  if (adapter == nullptr) return E_FAIL;
  return AssociatedDataReader::Read(*adapter, elements);
}

// Each vector has one slot per model index. Indexes that the model no longer contains keep their
// slot, with parent -1 and empty lists, so indexes need no translation.
struct KELX9X8Visibility::Tree {
  std::vector<int> parent;
  std::vector<std::vector<int>> children;
  std::vector<std::vector<int>> pointsAt;
  // Per element: 0 not yet known, 1 it or an ancestor is visible, 2 neither.
  std::vector<char> underVisible;
};

// Defined here because destroying the unique_ptr needs the complete Tree, which the header only
// declares.
KELX9X8Visibility::~KELX9X8Visibility() = default;

// Builds the tables once and keeps them, so later changes to the model are not followed. If
// elements 1 and 2 both name element 0 as parent, parent becomes {-1, 0, 0} and children[0]
// becomes {1, 2}; the ascending loop is what gives children their model order.
const KELX9X8Visibility::Tree& KELX9X8Visibility::TreeOf() const {
  if (tree_) return *tree_;
  auto tree = std::make_unique<Tree>();
  const int size = model_.Size();
  const auto count = static_cast<std::size_t>(size);
  tree->parent.assign(count, -1);
  tree->children.resize(count);
  tree->pointsAt.resize(count);
  tree->underVisible.assign(count, 0);
  for (int i = 0; i < size; ++i) {
    if (!model_.Contains(i)) continue;
    const KELModelElementDesc& desc = model_.Desc(i);
    if (!desc.parent.empty()) {
      const int parent = model_.IndexOf(desc.parent);
      if (parent >= 0 && model_.Contains(parent)) {
        tree->parent[static_cast<std::size_t>(i)] = parent;
        tree->children[static_cast<std::size_t>(parent)].push_back(i);
      }
    }
    for (const std::string& id : desc.pointsAt) {
      const int target = model_.IndexOf(id);
      if (target >= 0 && model_.Contains(target)) tree->pointsAt[static_cast<std::size_t>(i)].push_back(target);
    }
  }
  // Stored only when complete: an exception while gathering leaves tree_ empty, and the next
  // question starts again.
  tree_ = std::move(tree);
  return *tree_;
}

// Walks up until an answer is found, then records it for the elements passed. With 5 under 3 under
// 1 and only 1 visible, the walk collects 5 and 3, stops at 1 and marks all three as 1. A later
// question about another child of 3 stops at 3.
bool KELX9X8Visibility::IsVisibleOrUnderVisible(int index) const {
  if (index < 0 || index >= model_.Size()) return false;
  const Tree& tree = TreeOf();
  // Must follow the TreeOf call, which makes tree_ non-null. It goes through tree_ because TreeOf
  // returns a const reference and the memo has to be written.
  std::vector<char>& known = tree_->underVisible;
  // Up to the first element whose answer is known, then the answer down the way walked.
  std::vector<int> walked;
  int at = index;
  // Stands when the walk passes a top element without meeting a visible one; `at` is then -1 and
  // has no slot to write.
  char answer = 2;
  while (at >= 0) {
    const char state = known[static_cast<std::size_t>(at)];
    if (state != 0) {
      answer = state;
      break;
    }
    if (IsVisible(at)) {
      answer = 1;
      break;
    }
    walked.push_back(at);
    at = tree.parent[static_cast<std::size_t>(at)];
  }
  if (at >= 0) known[static_cast<std::size_t>(at)] = answer;
  for (int element : walked) known[static_cast<std::size_t>(element)] = answer;
  return answer == 1;
}

int KELX9X8Visibility::Parent(int index) const {
  if (index < 0 || index >= model_.Size()) return -1;
  return TreeOf().parent[static_cast<std::size_t>(index)];
}

const std::vector<int>& KELX9X8Visibility::Children(int index) const {
  // Gives an out-of-range index something lasting to refer to, since the method returns a
  // reference.
  static const std::vector<int> none;
  if (index < 0 || index >= model_.Size()) return none;
  return TreeOf().children[static_cast<std::size_t>(index)];
}

const std::vector<int>& KELX9X8Visibility::PointsAt(int index) const {
  static const std::vector<int> none;
  if (index < 0 || index >= model_.Size()) return none;
  return TreeOf().pointsAt[static_cast<std::size_t>(index)];
}

KELX9X8Visibility::KELX9X8Visibility(const KELModel& model,
                                     const KELListValKELBaseUnknown_var& visibleElements)
    : model_(model) {
  // The model's elements by index; any other component by its implementation.
  byIndex_.assign(static_cast<std::size_t>(model.Size()), 0);
  const int size = visibleElements.Size();
  constexpr int kAhead = 16;  // each element is asked for its index in turn: fetch ahead
  // The list counts from 1, unlike model indexes.
  for (int i = 1; i <= size; ++i) {
    // The bound keeps the look-ahead inside the list: with 20 elements, only i = 1 to 4 fetch
    // ahead. The prefetch is a hint and does not affect the result.
    if (i + kAhead <= size) __builtin_prefetch(visibleElements[i + kAhead].Get());
    const KELBaseUnknown_var& element = visibleElements[i];
    if (!element) continue;
    const int index = model.IndexOfElement(element);
    if (index >= 0) {
      byIndex_[static_cast<std::size_t>(index)] = 1;
    } else {
      // The set holds bare pointers, not handles, so it does not keep these components alive.
      implementations_.insert(element->GetImpl(0));
    }
  }
}

bool KELX9X8Visibility::IsVisible(const KELBaseUnknown_var& element) const {
  if (!element) return false;
  const int index = model_.IndexOfElement(element);
  // Looks where the constructor stored the answer: the flag alone decides for a model element, and
  // the set is asked only about other components.
  if (index >= 0) return byIndex_[static_cast<std::size_t>(index)] != 0;
  return implementations_.count(element->GetImpl(0)) != 0;
}

KELIX9X8CheckerInfos_var KELX9X8RuleRun::OwnCheckerInfos(int index) const {
  return KELIX9X8CheckerInfos_var(model_.Element(index));
}

KELIX9X8CheckerInfos_var KELX9X8RuleRun::CheckerInfosOf(int index) const {
  KELBaseUnknown_var element = model_.Element(index);
  KELIX9X8CheckerInfos_var infos(element);
  if (!infos && !!element) {
    // A rule asks element after element and lets each answer's infos go: the ones made last
    // answer for the next element when the run alone still holds them, instead of new ones.
    if (!!spareInfos_ && spareInfos_->ReferenceCount() == 1) {
      // The cast is valid because spareInfos_ is only ever given a KELX9X8ElementCheckerInfos,
      // just below. A rule that still holds the previous infos raises the count above 1 and so
      // keeps its object untouched.
      static_cast<KELX9X8ElementCheckerInfos*>(spareInfos_.Get())->Retarget(element);
    } else {
      spareInfos_ = KELIX9X8CheckerInfos_var(KELAdoptRef, new KELX9X8ElementCheckerInfos(element));
    }
    infos = spareInfos_;
  }
  return infos;
}

int KELX9X8RuleRun::IndexOf(const KELBaseUnknown_var& element) const {
  return model_.IndexOfElement(element);
}

void KELX9X8RuleRun::ReportList(const KELListValKELBaseUnknown_var& data) {
  reported_.emplace_back(KELAdoptRef, new KELX9X8RuleEntry(data));
}

KELX9X8ElementFilter KELX9X8Rule::Filter() const { return KELX9X8ElementFilter::All(); }

KELIX9X8CheckerInfos_var KELX9X8Rule::CheckerInfosFor(KELX9X8RuleRun&, int) {
  return KELIX9X8CheckerInfos_var();
}

// Empty rather than pure virtual, so a rule without state for a run need not override them.
void KELX9X8Rule::Start(KELX9X8RuleRun&) {}
void KELX9X8Rule::Finish(KELX9X8RuleRun&) {}
