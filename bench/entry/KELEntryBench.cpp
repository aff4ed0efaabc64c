// The entry adapter's public operations on an entry of 10 associated elements (8 visible, 2
// internal) against lists of 10, 10,000 and 1,000,000 visible elements. Every operation sorts the
// associated data, fetching the list of visible elements once per element and searching it: with
// the list's shared copies and indexed Locate the time must not grow with the list.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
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

 private:
  std::unique_ptr<KELModel> model_;
  KELBaseUnknown_var entry_;
};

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

}  // namespace

BENCHMARK_MAIN();
