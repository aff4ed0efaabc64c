#ifndef InfosTestSupport_H
#define InfosTestSupport_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KELBaseUnknown_var.h"
#include "KELIX9X8CheckerInfosAdapter.h"
#include "KELListValKELBaseUnknown_var.h"
#include "KELModel.h"
#include "KELX9X8CheckerDriverAccess.h"

// Helpers of the checker-infos tests: a probe adapter that opens the protected operations and
// counts its hooks, checker infos that do not derive from the adapter, model descriptions, and a
// fixture that plays the check driver and leaves the registry and the context reset.

namespace infos_test {

using Driver = KELX9X8CheckerDriverAccess;

// Calls of the probe's hooks, kept outside the probe so that a test can read them after the
// element that owns the probe has gone.
struct HookCounts {
  int getElement = 0;
  int visibleList = 0;
  int internalStep = 0;
};

// An adapter with its protected operations opened for tests. Each hook counts its calls into
// `counts` (when given) and calls the adapter's own operation unless a replacement is set.
//
// Replacements must not hold handles on the element the probe is attached to (the element owns
// its checker infos; a handle there would keep it alive for ever): capture models or indices.
class ProbeInfos : public KELIX9X8CheckerInfosAdapter {
 public:
  using Step = std::function<HRESULT(ProbeInfos&, KELListValKELBaseUnknown_var&)>;
  using VisibleList = std::function<KELListValKELBaseUnknown_var()>;
  using Element = std::function<KELBaseUnknown_var()>;

  explicit ProbeInfos(HookCounts* counts = nullptr) : counts_(counts) {}

  Step step;                // replaces InternalGetX9X8CheckerEntries
  VisibleList visibleList;  // replaces GetListOfVisibleElements
  Element element;          // replaces GetElement

  using KELIX9X8CheckerInfosAdapter::DelegateToParents;
  using KELIX9X8CheckerInfosAdapter::DelegateToPointings;
  using KELIX9X8CheckerInfosAdapter::FindVisibleParent;
  using KELIX9X8CheckerInfosAdapter::GenericGetVisibleSpecsToDelete;
  using KELIX9X8CheckerInfosAdapter::GenericSearchForVisibles;
  using KELIX9X8CheckerInfosAdapter::IsVisible;

  // The adapter's own operations, reachable from replacements.
  HRESULT BaseInternalStep(KELListValKELBaseUnknown_var& entries) {
    return KELIX9X8CheckerInfosAdapter::InternalGetX9X8CheckerEntries(entries);
  }
  KELBaseUnknown_var BaseElement() { return KELIX9X8CheckerInfosAdapter::GetElement(); }
  KELListValKELBaseUnknown_var BaseVisibleList() {
    return KELIX9X8CheckerInfosAdapter::GetListOfVisibleElements();
  }

  // The hooks, called as any outside caller would call them (through the virtual table).
  KELBaseUnknown_var CallGetElement() { return GetElement(); }
  KELListValKELBaseUnknown_var CallGetListOfVisibleElements() { return GetListOfVisibleElements(); }

 protected:
  KELListValKELBaseUnknown_var GetListOfVisibleElements() override {
    if (counts_ != nullptr) ++counts_->visibleList;
    return visibleList ? visibleList() : BaseVisibleList();
  }
  KELBaseUnknown_var GetElement() override {
    if (counts_ != nullptr) ++counts_->getElement;
    return element ? element() : BaseElement();
  }
  HRESULT InternalGetX9X8CheckerEntries(KELListValKELBaseUnknown_var& entries) override {
    if (counts_ != nullptr) ++counts_->internalStep;
    return step ? step(*this, entries) : BaseInternalStep(entries);
  }

 private:
  HookCounts* counts_;
};

// Checker infos that do not derive from the adapter: they answer a fixed list of elements of a
// model (by index, resolved at each call) and a fixed code, and count their calls.
class FixedInfos : public KELIX9X8CheckerInfos {
 public:
  FixedInfos(const KELModel* model, std::vector<int> answer, HRESULT code, int* calls = nullptr)
      : model_(model), answer_(std::move(answer)), code_(code), calls_(calls) {}
  HRESULT GetX9X8CheckerEntries(KELListValKELBaseUnknown_var& entries) override;

 private:
  const KELModel* model_;
  std::vector<int> answer_;
  HRESULT code_;
  int* calls_;
};

// A feature element: id, parent id ("" for a top element), the ids it points at, visibility.
KELModelElementDesc Feature(const std::string& id, const std::string& parent = "",
                            std::vector<std::string> pointsAt = {}, bool visible = false);
// Builds a model or fails the test (the model raises for structures it refuses).
std::unique_ptr<KELModel> MakeModel(std::vector<KELModelElementDesc> elements);

// The ids of the elements of `model` in a list, in order; "<null>" for a null handle and
// "<other>" for a component that is no element's implementation (a handle on an interface).
std::vector<std::string> Ids(const KELModel& model, const KELListValKELBaseUnknown_var& list);

// A list of the given elements (their implementations), in order.
KELListValKELBaseUnknown_var ListOf(const KELModel& model, const std::vector<std::string>& ids);

// Plays the check driver and leaves the registry and the context reset after every test.
class InfosTest : public testing::Test {
 protected:
  void TearDown() override;
  // Sets the context's visible elements (with an empty context path).
  static void SetVisibleElements(const KELListValKELBaseUnknown_var& visibles);
  // Sets the context's visible elements to those the model describes as visible.
  static void SetVisibleElements(const KELModel& model);
  // The checker infos attached to an element, borrowed; the element owns them.
  static ProbeInfos* Attach(KELModel& model, const std::string& id, HookCounts* counts = nullptr);
};

}  // namespace infos_test

#endif
