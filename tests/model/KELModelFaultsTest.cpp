// Failures provoked on purpose: the raiseOn knob per operation, the call counts, and the
// platform's "raise at the k-th service call" swept over a scenario.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KELComponentAccounting.h"
#include "KELFaultInjection.h"
#include "KELIAlias.h"
#include "KELIBuildPath.h"
#include "KELICutAndPastable.h"
#include "KELISpecAttrAccess.h"
#include "KELISpecObject.h"
#include "KELModelTestSupport.h"
#include "LifeCycleObject.h"

namespace model_test {
namespace {

// Top > T (pointed at by U), U a top feature; Top and T have aliases.
std::unique_ptr<KELModel> FaultModel() {
  KELModelElementDesc top = Feature("Top");
  top.alias = "Top.1";
  KELModelElementDesc t = Feature("T", "Top");
  t.alias = "T.1";
  return Build({top, t, Feature("U", "", {"T"})}, "Faults");
}

KELICutAndPastable_var HolderOf(const KELModel& model) {
  return KELICutAndPastable_var(KELISpecObject_var(model.Element("Top"))->GetFeatureHolder());
}

// One call of each operation on element `id`, giving back whatever it hands out.
using Call = std::function<void(const KELModel&, const std::string&)>;
struct OpCall {
  KELModelOp op;
  Call call;
};
std::vector<OpCall> OpCalls() {
  return {
      {KELModelOp::GetAliasName,
       [](const KELModel& m, const std::string& id) {
         KELIAlias_var(m.Element(id))->GetAliasName();
       }},
      {KELModelOp::GetFeatureName,
       [](const KELModel& m, const std::string& id) {
         KELISpecObject_var(m.Element(id))->GetFeatureName();
       }},
      {KELModelOp::GetParentFeature,
       [](const KELModel& m, const std::string& id) {
         const KELBaseUnknown_var parent(KELAdoptRef,
                                         KELISpecObject_var(m.Element(id))->GetParentFeature());
       }},
      {KELModelOp::GetFeatureHolder,
       [](const KELModel& m, const std::string& id) {
         KELISpecObject_var(m.Element(id))->GetFeatureHolder();
       }},
      {KELModelOp::GetPointingElements,
       [](const KELModel& m, const std::string& id) {
         const std::unique_ptr<KELListValKELBaseUnknown_var> list(
             KELISpecAttrAccess_var(m.Element(id))->GetPointingElements(IID_KELISpecObject, 0, 0));
       }},
      // The two holder operations are given U first: the element at fault need not lead.
      {KELModelOp::ComputeRemovalSet,
       [](const KELModel& m, const std::string& id) {
         KELListValKELBaseUnknown_var removalSet;
         HolderOf(m)->ComputeRemovalSet(removalSet, ListOf(m, {"U", id}), nullptr);
       }},
      {KELModelOp::RemoveSet,
       [](const KELModel& m, const std::string& id) {
         HolderOf(m)->RemoveSet(ListOf(m, {"U", id}), nullptr);
       }},
      {KELModelOp::LifeCycleRemove,
       [](const KELModel& m, const std::string& id) {
         LifeCycleObject_var(m.Element(id))->remove(0);
       }},
      {KELModelOp::BuildPathElement,
       [](const KELModel& m, const std::string& id) {
         KELPathElement* path = nullptr;
         KELIBuildPath_var(m.Element(id))->BuildPathElement(nullptr, &path);
         const KELBaseUnknown_var adopted(KELAdoptRef, path);
       }},
  };
}

TEST(ModelFaultsTest, RaiseOnMakesTheOperationRaiseForThatElement) {
  for (const OpCall& c : OpCalls()) {
    const std::string opName = KELModelOpName(c.op);
    SCOPED_TRACE(opName);
    std::unique_ptr<KELModel> model = FaultModel();
    ASSERT_NE(model, nullptr);
    model->Faults("T").raiseOn = {c.op};

    const Raised raised = RaisedBy([&] { c.call(*model, "T"); });
    EXPECT_EQ(raised.id, "ModelFault");
    EXPECT_EQ(raised.message, opName + " fails on purpose for element \"T\"");
    EXPECT_EQ(model->CallCount(c.op), 1);  // a call that raises is counted
    // It raised before it did anything.
    EXPECT_TRUE(model->Contains("T"));
    EXPECT_TRUE(model->Contains("U"));

    // The knob is the element's own: another element answers.
    if (c.op != KELModelOp::ComputeRemovalSet && c.op != KELModelOp::RemoveSet) {
      EXPECT_EQ(RaisedBy([&] { c.call(*model, "Top"); }).id, "");
    }
    // Without the knob the same call goes through.
    model->Faults("T").raiseOn.clear();
    EXPECT_EQ(RaisedBy([&] { c.call(*model, "T"); }).id, "");
  }
}

TEST(ModelFaultsTest, EachOperationIsCountedUntilTheCountsAreReset) {
  std::unique_ptr<KELModel> model = FaultModel();
  ASSERT_NE(model, nullptr);
  const std::vector<OpCall> calls = OpCalls();
  auto total = [&model] {
    long sum = 0;
    for (int op = 0; op < static_cast<int>(KELModelOp::kCount); ++op) {
      sum += model->CallCount(static_cast<KELModelOp>(op));
    }
    return sum;
  };
  for (const OpCall& c : calls) {
    SCOPED_TRACE(KELModelOpName(c.op));
    const long before = model->CallCount(c.op);
    const long totalBefore = total();
    const long servicesBefore = KELFaultInjection::ServiceCallCount();
    c.call(*model, "T");
    EXPECT_EQ(model->CallCount(c.op), before + 1);
    // Every service call these make is an operation of the model, counted once.
    EXPECT_EQ(total() - totalBefore, KELFaultInjection::ServiceCallCount() - servicesBefore);
  }
  EXPECT_EQ(model->CallCount(KELModelOp::kCount), 0);
  model->ResetCallCounts();
  EXPECT_EQ(total(), 0);
  calls[0].call(*model, "T");
  EXPECT_EQ(model->CallCount(calls[0].op), 1);
}

TEST(ModelFaultsTest, OperationNames) {
  const char* const names[] = {"GetAliasName",        "GetFeatureName",    "GetParentFeature",
                               "GetFeatureHolder",    "GetPointingElements", "ComputeRemovalSet",
                               "RemoveSet",           "LifeCycleRemove",   "BuildPathElement"};
  for (int op = 0; op < static_cast<int>(KELModelOp::kCount); ++op) {
    EXPECT_STREQ(KELModelOpName(static_cast<KELModelOp>(op)), names[op]);
  }
}

// A small run over every service of the model, as a check and a deletion would make it.
void Scenario(const KELModel& model) {
  const KELBaseUnknown_var t = model.Element("T");
  const KELIAlias_var alias(t);
  alias->GetAliasName();
  const KELISpecObject_var spec(t);
  spec->GetFeatureName();
  const KELBaseUnknown_var parent(KELAdoptRef, spec->GetParentFeature());
  const std::unique_ptr<KELListValKELBaseUnknown_var> pointing(
      KELISpecAttrAccess_var(t)->GetPointingElements(IID_KELISpecObject, 0, 0));
  const KELBaseUnknown_var context(KELAdoptRef, model.NewContextPath());
  KELPathElement* built = nullptr;
  KELIBuildPath_var(t)->BuildPathElement(static_cast<KELPathElement*>(context.Get()), &built);
  const KELBaseUnknown_var path(KELAdoptRef, built);
  const KELBaseUnknown_var clone(KELAdoptRef, built->Clone());
  const KELICutAndPastable_var holder(spec->GetFeatureHolder());
  KELListValKELBaseUnknown_var toDelete;
  toDelete.Append(spec);
  KELListValKELBaseUnknown_var removalSet;
  if (holder->ComputeRemovalSet(removalSet, toDelete, nullptr) != 0) {
    holder->RemoveSet(removalSet, nullptr);
  }
  LifeCycleObject_var(model.Element("U"))->remove(0);
}

TEST(ModelFaultsTest, AnInjectedFaultAtAnyServiceCallLeaksNothing) {
  const long live = KELComponentAccounting::Live();
  long raisedRuns = 0;
  long cleanRunCalls = -1;
  for (long k = 1; k <= 100 && cleanRunCalls < 0; ++k) {
    SCOPED_TRACE("fault at call " + std::to_string(k));
    std::unique_ptr<KELModel> model = FaultModel();
    ASSERT_NE(model, nullptr);
    KELFaultInjection::Reset();
    KELFaultInjection::RaiseAtServiceCall(k);
    const Raised raised = RaisedBy([&] { Scenario(*model); });
    if (raised.id.empty()) {
      cleanRunCalls = KELFaultInjection::ServiceCallCount();
      EXPECT_FALSE(model->Contains("T"));
      EXPECT_FALSE(model->Contains("U"));
    } else {
      EXPECT_EQ(raised.id, "InjectedFault");
      EXPECT_EQ(KELFaultInjection::ServiceCallCount(), k);
      ++raisedRuns;
    }
    model.reset();
    EXPECT_EQ(KELComponentAccounting::Live(), live);
  }
  KELFaultInjection::Reset();
  // Every call of the clean run was made to fail once, and the scenario reaches each kind of
  // model service.
  EXPECT_EQ(raisedRuns, cleanRunCalls);
  EXPECT_GE(cleanRunCalls, 10);
}

}  // namespace
}  // namespace model_test
