// The entry adapter's public operations on an entry of 10 associated elements (8 visible, 2
// internal) against lists of 10, 10,000 and 1,000,000 visible elements. Every operation sorts the
// associated data, fetching the list of visible elements once per element and searching it: with
// the list's shared copies and indexed Locate the time must not grow with the list.
// DescribeAgainstBare: the four answers the driver asks of a finding, against the same answers
// made on plain data in the same run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "KELBaseUnknown_var.h"
#include "KELIX9X8CheckerEntryAdapter.h"
#include "KELListValKELBaseUnknown_var.h"
#include "KELModel.h"
#include "KELMsgCatalog.h"
#include "KELPathElement.h"
#include "KELX9X8CheckerDriverAccess.h"

namespace {

constexpr int kVisibleAssociated = 8;
constexpr int kInternalAssociated = 2;

class BenchEntry : public KELIX9X8CheckerEntryAdapter {
 public:
  explicit BenchEntry(const KELListValKELBaseUnknown_var& data) { SetListOfAssociatedData(data); }
};

// A model of the associated elements, a context of `visibleCount` visible elements (fillers
// first, the entry's visible elements last) and the entry. The context is reset when it goes.
class Setting {
 public:
  explicit Setting(int visibleCount) {
    std::vector<KELModelElementDesc> descs;
    KELModelElementDesc root;
    root.id = "Root";
    root.alias = "Root";
    descs.push_back(root);
    for (int i = 0; i < kVisibleAssociated + kInternalAssociated; ++i) {
      KELModelElementDesc d;
      d.id = "E" + std::to_string(i);
      d.alias = d.id;
      d.featureName = d.id;
      d.parent = "Root";
      d.visible = i < kVisibleAssociated;
      descs.push_back(d);
    }
    model_ = KELModel::Create("Bench", descs);

    KELListValKELBaseUnknown_var visibles;
    for (int i = kVisibleAssociated; i < visibleCount; ++i) {
      visibles.Append(KELBaseUnknown_var(KELAdoptRef, new KELBaseUnknown()));
    }
    visibles.Append(model_->VisibleElements());
    KELBaseUnknown_var contextPath(KELAdoptRef, model_->NewContextPath());
    KELX9X8CheckerDriverAccess::SetContextData(visibles,
                                               *static_cast<KELPathElement*>(contextPath.Get()));
    for (int i = 1; i <= visibles.Size(); ++i) {
      visibleSet_.insert(static_cast<const KELListValKELBaseUnknown_var&>(visibles)[i].Get());
    }

    KELListValKELBaseUnknown_var data;
    for (int i = 0; i < kVisibleAssociated + kInternalAssociated; ++i) {
      data.Append(model_->Element("E" + std::to_string(i)));
    }
    entry_ = KELBaseUnknown_var(KELAdoptRef, new BenchEntry(data));
    KELMsgCatalog::ResetSearchPath();
  }
  ~Setting() { KELX9X8CheckerDriverAccess::ResetContextData(); }
  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;

  BenchEntry& Entry() const { return *static_cast<BenchEntry*>(entry_.Get()); }
  const KELModel& Model() const { return *model_; }
  // The context's visible elements as plain pointers, for the bare reference.
  const std::unordered_set<const void*>& VisibleSet() const { return visibleSet_; }

 private:
  std::unique_ptr<KELModel> model_;
  KELBaseUnknown_var entry_;
  std::unordered_set<const void*> visibleSet_;
};

// The same four answers (title, description, main path, CanBeDeleted) made directly on plain
// data: the associated elements as pointers with their names and parents, the visible elements
// in a hash set. It sorts the elements afresh, builds every path string by walking the parents
// and builds every text, as the entry does, but calls nothing.
struct BareEntry {
  struct Element {
    const void* object;
    std::string name;
    int parent;  // index into `tree`, -1 at the top
  };
  std::vector<Element> tree;      // the root, then the associated elements
  std::vector<int> associated;    // indices into `tree`
  std::string contextName;        // the context path's root

  std::string PathString(int index, bool underContext) const {
    int chain[64];
    int depth = 0;
    for (int i = index; i >= 0 && depth < 64; i = tree[static_cast<std::size_t>(i)].parent) chain[depth++] = i;
    std::string text;
    if (underContext) text += "/" + contextName;
    while (depth > 0) {
      const std::string& name = tree[static_cast<std::size_t>(chain[--depth])].name;
      text += '/';
      text += name.empty() ? std::string("?") : name;
    }
    return text;
  }
  // Title, description and main path into the strings; CanBeDeleted as the result.
  bool Describe(const std::unordered_set<const void*>& visible, std::string& title,
                std::string& description, std::string& mainPath) const {
    std::vector<int> v, in;
    for (int index : associated) {
      (visible.count(tree[static_cast<std::size_t>(index)].object) != 0 ? v : in).push_back(index);
    }
    title = v.empty() ? std::string("_+ Internal element(s)") : tree[static_cast<std::size_t>(v[0])].name;
    if (v.size() > 1) title += " _+ other(s)";
    if (!in.empty() && !v.empty()) title += " _+ internal element(s)";
    description.clear();
    for (std::size_t i = 0; i < v.size(); ++i) {
      description += PathString(v[i], false);
      if (i + 1 < v.size()) description += '\n';
    }
    if (!in.empty()) description += "+ _Internal element(s)_Please run the Ostrafy batch";
    mainPath = v.empty() ? std::string() : PathString(v[0], true);
    return !v.empty() && in.empty();
  }
};

BareEntry BareOf(const Setting& setting) {
  BareEntry bare;
  const KELModel& model = setting.Model();
  bare.contextName = "Bench";
  bare.tree.push_back({model.Element("Root").Get(), "Root", -1});
  for (int i = 0; i < kVisibleAssociated + kInternalAssociated; ++i) {
    const std::string id = "E" + std::to_string(i);
    bare.tree.push_back({model.Element(id).Get(), id, 0});
    bare.associated.push_back(static_cast<int>(bare.tree.size()) - 1);
  }
  return bare;
}

// What the driver asks of each finding, through the entry and bare, side by side in one run:
//   lib_ns   GetTitle, GetLongDescription, GetMainPathElement and CanBeDeleted of the entry
//   bare_ns  the same answers made by BareEntry
//   ratio    lib_ns / bare_ns
void BM_DescribeAgainstBare(benchmark::State& state) {
  Setting setting(static_cast<int>(state.range(0)));
  const BareEntry bare = BareOf(setting);
  KELUnicodeString title, description;
  std::string bareTitle, bareDescription, bareMainPath;
  std::chrono::steady_clock::duration libTime{}, bareTime{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    setting.Entry().GetTitle(title);
    setting.Entry().GetLongDescription(description);
    KELPathElement mainPath;
    setting.Entry().GetMainPathElement(mainPath);
    benchmark::DoNotOptimize(setting.Entry().CanBeDeleted());
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(bare.Describe(setting.VisibleSet(), bareTitle, bareDescription, bareMainPath));
    const auto t2 = std::chrono::steady_clock::now();
    libTime += t1 - t0;
    bareTime += t2 - t1;
  }
  if (bareTitle != title.Utf8()) state.SkipWithError("the bare title differs from the entry's");
  const double n = static_cast<double>(state.iterations());
  const double libNs = std::chrono::duration<double, std::nano>(libTime).count() / n;
  const double bareNs = std::chrono::duration<double, std::nano>(bareTime).count() / n;
  state.counters["lib_ns"] = libNs;
  state.counters["bare_ns"] = bareNs;
  state.counters["ratio"] = bareNs > 0 ? libNs / bareNs : 0;
}

void BM_GetTitle(benchmark::State& state) {
  Setting setting(static_cast<int>(state.range(0)));
  KELUnicodeString title;
  for (auto _ : state) {
    benchmark::DoNotOptimize(setting.Entry().GetTitle(title));
  }
  state.SetLabel(title.Utf8());
}

void BM_GetLongDescription(benchmark::State& state) {
  Setting setting(static_cast<int>(state.range(0)));
  KELUnicodeString description;
  for (auto _ : state) {
    benchmark::DoNotOptimize(setting.Entry().GetLongDescription(description));
  }
}

void BM_CanBeDeleted(benchmark::State& state) {
  Setting setting(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(setting.Entry().CanBeDeleted());
  }
}

BENCHMARK(BM_GetTitle)->Arg(10)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_GetLongDescription)->Arg(10)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_CanBeDeleted)->Arg(10)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_DescribeAgainstBare)->Arg(10)->Arg(10000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
