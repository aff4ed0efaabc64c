// The feature tree and the links: parents, pointing elements, paths and holders.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KELComponentAccounting.h"
#include "KELIAlias.h"
#include "KELIBuildPath.h"
#include "KELICutAndPastable.h"
#include "KELISpecAttrAccess.h"
#include "KELISpecObject.h"
#include "KELModelTestSupport.h"
#include "LifeCycleObject.h"

namespace model_test {
namespace {

using Ids_t = std::vector<std::string>;

// Top > Mid > Leaf and Top > Side; Base, a top element that is no feature, > Under. Leaf is
// described before its parent.
std::unique_ptr<KELModel> TreeModel() {
  return Build({Feature("Leaf", "Mid"), Feature("Top"), Feature("Mid", "Top"), Feature("Side", "Top"),
                Plain("Base"), Feature("Under", "Base")},
               "Tree");
}

// The parent's id as GetParentFeature gives it ("" for none), checking the reference it hands
// out: one more on the parent, given back here.
std::string ParentOf(const KELModel& model, const std::string& id) {
  const KELISpecObject_var spec(model.Element(id));
  if (!spec) return "<not a feature>";
  KELBaseUnknown* raw = spec->GetParentFeature();
  if (raw == nullptr) return "";
  const ULONG before = raw->ReferenceCount();
  const KELBaseUnknown_var parent(KELAdoptRef, raw);
  EXPECT_EQ(raw->ReferenceCount(), before);
  EXPECT_EQ(raw->GetImpl(0), raw) << "the parent is given as its implementation";
  return model.IdOf(parent);
}

TEST(ModelTreeTest, GetParentFeatureAnswersTheParentWithOneReference) {
  std::unique_ptr<KELModel> model = TreeModel();
  ASSERT_NE(model, nullptr);
  struct Case {
    const char* id;
    const char* parent;
  };
  const Case cases[] = {{"Leaf", "Mid"}, {"Mid", "Top"}, {"Top", ""}, {"Side", "Top"},
                        {"Under", "Base"}};  // a parent that is no feature is still the parent
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const ULONG before = model->Element(c.id)->ReferenceCount();
    EXPECT_EQ(ParentOf(*model, c.id), c.parent);
    EXPECT_EQ(model->Element(c.id)->ReferenceCount(), before);
  }
  // The reference handed out is the caller's: the parent has one more until it is given back.
  const KELISpecObject_var leaf(model->Element("Leaf"));
  const KELBaseUnknown_var midHandle = model->Element("Mid");
  const ULONG midBefore = midHandle->ReferenceCount();
  KELBaseUnknown* mid = leaf->GetParentFeature();
  ASSERT_EQ(mid, midHandle.Get());
  EXPECT_EQ(mid->ReferenceCount(), midBefore + 1);
  mid->Release();
  EXPECT_EQ(midHandle->ReferenceCount(), midBefore);
}

TEST(ModelTreeTest, RemovedElementsLeaveTheTree) {
  std::unique_ptr<KELModel> model = TreeModel();
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(LifeCycleObject_var(model->Element("Mid"))->remove(0), S_OK);
  EXPECT_EQ(ParentOf(*model, "Leaf"), "");  // its parent is gone
  EXPECT_EQ(ParentOf(*model, "Mid"), "");   // it has lost its place
  EXPECT_EQ(ParentOf(*model, "Side"), "Top");
}

// X is pointed at by A (twice), B, C (no feature) and R; R is removed in some cases.
std::unique_ptr<KELModel> LinkModel() {
  KELModelElementDesc c = Plain("C");
  c.pointsAt = {"X"};
  KELModelElementDesc noAccess = Feature("NoAccess", "", {"X"});
  noAccess.attrAccess = false;  // it may point, it just cannot be asked
  return Build({Feature("A", "", {"X", "Y", "X"}), Feature("X"), Feature("B", "", {"X"}), c,
                Feature("Y", "", {"Y"}), Feature("R", "", {"X"}), noAccess, Feature("Lonely")},
               "Links");
}

Ids_t PointingAt(const KELModel& model, const std::string& id, const IID& iid) {
  const KELISpecAttrAccess_var access(model.Element(id));
  if (!access) return {"<no access>"};
  std::unique_ptr<KELListValKELBaseUnknown_var> list(access->GetPointingElements(iid, 0, 0));
  if (list == nullptr) return {"<no list>"};
  for (int position = 1; position <= list->Size(); ++position) {
    // Every entry is an element itself, not one of its interfaces.
    EXPECT_EQ((*list)[position].Get(), (*list)[position]->GetImpl(0));
  }
  return Ids(model, *list);
}

TEST(ModelTreeTest, PointingElementsAreTheElementsThatPointAtIt) {
  std::unique_ptr<KELModel> model = LinkModel();
  ASSERT_NE(model, nullptr);
  struct Case {
    const char* id;
    const IID* iid;
    Ids_t expected;
  };
  const Case cases[] = {
      {"X", &IID_KELISpecObject, {"A", "B", "R", "NoAccess"}},  // once each; C is no feature
      {"X", &IID_KELBaseUnknown, {"A", "B", "C", "R", "NoAccess"}},
      {"X", &IID_KELIAlias, {}},  // nobody pointing at X has an alias
      {"Y", &IID_KELISpecObject, {"A", "Y"}},  // an element may point at itself
      {"Lonely", &IID_KELISpecObject, {}},
      {"NoAccess", &IID_KELISpecObject, {"<no access>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " / " + c.iid->name);
    EXPECT_EQ(PointingAt(*model, c.id, *c.iid), c.expected);
  }
}

TEST(ModelTreeTest, PointingElementsAfterRemovalsAndWithoutList) {
  std::unique_ptr<KELModel> model = LinkModel();
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(LifeCycleObject_var(model->Element("B"))->remove(0), S_OK);
  EXPECT_EQ(PointingAt(*model, "X", IID_KELISpecObject), (Ids_t{"A", "R", "NoAccess"}));
  ASSERT_EQ(LifeCycleObject_var(model->Element("Y"))->remove(0), S_OK);
  EXPECT_EQ(PointingAt(*model, "Y", IID_KELISpecObject), Ids_t{});  // a removed element has no links

  model->Faults("X").noPointingList = true;
  EXPECT_EQ(PointingAt(*model, "X", IID_KELISpecObject), Ids_t{"<no list>"});
  model->Faults("X").noPointingList = false;
  EXPECT_EQ(PointingAt(*model, "X", IID_KELISpecObject), (Ids_t{"A", "R", "NoAccess"}));
}

// The path an element builds (and the code it answers), as ids; "<no path>" when none.
struct BuiltPath {
  HRESULT code;
  Ids_t ids;
};
BuiltPath PathOf(const KELModel& model, const std::string& id, KELPathElement* context) {
  const KELIBuildPath_var build(model.Element(id));
  if (!build) return {E_NOINTERFACE, {}};
  KELPathElement* raw = nullptr;
  const HRESULT code = build->BuildPathElement(context, &raw);
  if (raw == nullptr) return {code, {"<no path>"}};
  EXPECT_EQ(raw->ReferenceCount(), 1u) << "a new path carries the caller's reference only";
  const KELBaseUnknown_var path(KELAdoptRef, raw);
  return {code, Ids(model, *raw)};
}

TEST(ModelTreeTest, PathsRunFromTheContextThroughTheAncestorsToTheElement) {
  std::unique_ptr<KELModel> model = TreeModel();
  ASSERT_NE(model, nullptr);
  const KELBaseUnknown_var context(KELAdoptRef, model->NewContextPath());
  auto* contextPath = static_cast<KELPathElement*>(context.Get());
  ASSERT_EQ(contextPath->GetSize(), 1);
  KELPathElement twoObjects(model->Element("Side").Get());
  twoObjects.AddChildElement(model->Element("Base").Get());

  struct Case {
    const char* name;
    const char* id;
    KELPathElement* context;
    Ids_t expected;
  };
  const Case cases[] = {
      {"top element", "Top", nullptr, {"Top"}},
      {"deepest", "Leaf", nullptr, {"Top", "Mid", "Leaf"}},
      {"under a plain element", "Under", nullptr, {"Base", "Under"}},
      {"under the model's context", "Leaf", contextPath, {"<root>", "Top", "Mid", "Leaf"}},
      {"under another context", "Mid", &twoObjects, {"Side", "Base", "Top", "Mid"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BuiltPath built = PathOf(*model, c.id, c.context);
    EXPECT_EQ(built.code, S_OK);
    EXPECT_EQ(built.ids, c.expected);
  }
  // The context paths are read, not changed.
  EXPECT_EQ(contextPath->GetSize(), 1);
  EXPECT_EQ(twoObjects.GetSize(), 2);

  // After a removal the chain stops where the model does.
  ASSERT_EQ(LifeCycleObject_var(model->Element("Mid"))->remove(0), S_OK);
  EXPECT_EQ(PathOf(*model, "Leaf", nullptr).ids, Ids_t{"Leaf"});
  EXPECT_EQ(PathOf(*model, "Mid", nullptr).ids, Ids_t{"Mid"});
}

// The cache hints read the tree's links as they climb (so a slip past an array's end shows under
// the sanitizers), and must change nothing: no service call, no reference, no answer.
TEST(ModelTreeTest, CacheHintsChangeNothingAtAnyIndexAndStep) {
  std::unique_ptr<KELModel> model = TreeModel();
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(LifeCycleObject_var(model->Element("Side"))->remove(0), S_OK);
  model->ResetCallCounts();
  const Ids_t ids = {"Leaf", "Top", "Mid", "Side", "Base", "Under"};
  std::vector<ULONG> counts;
  for (const std::string& id : ids) counts.push_back(model->Element(id)->ReferenceCount());

  for (int index = -2; index < model->Size() + 2; ++index) {
    model->Prefetch(index);
    for (int step = -1; step <= 8; ++step) model->PrefetchAncestry(index, step);
  }

  for (int op = 0; op < static_cast<int>(KELModelOp::kCount); ++op) {
    EXPECT_EQ(model->CallCount(static_cast<KELModelOp>(op)), 0) << KELModelOpName(static_cast<KELModelOp>(op));
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(model->Element(ids[i])->ReferenceCount(), counts[i]) << ids[i];
  }
  EXPECT_EQ(PathOf(*model, "Leaf", nullptr).ids, (Ids_t{"Top", "Mid", "Leaf"}));
  EXPECT_EQ(ParentOf(*model, "Under"), "Base");
  EXPECT_FALSE(model->Contains("Side"));
}

TEST(ModelTreeTest, ContextPathIsTheModelRoot) {
  std::unique_ptr<KELModel> model = TreeModel();
  ASSERT_NE(model, nullptr);
  KELPathElement* first = model->NewContextPath();
  KELPathElement* second = model->NewContextPath();
  EXPECT_NE(first, second);
  EXPECT_EQ(first->ReferenceCount(), 1u);
  ASSERT_EQ(first->GetSize(), 1);
  EXPECT_EQ(first->GetItem(1), second->GetItem(1));  // one root object per model
  const KELIAlias_var root(KELBaseUnknown_var(first->GetItem(1)));
  ASSERT_TRUE(!!root);
  EXPECT_EQ(root->GetAliasName(), KELUnicodeString("Tree"));
  EXPECT_EQ(model->IdOf(root), "");  // not an element
  first->Release();
  second->Release();
}

TEST(ModelTreeTest, EachBuildPathModeGivesItsOutcome) {
  struct Case {
    const char* name;
    KELBuildPathMode mode;
    HRESULT code;
    bool path;
  };
  const Case cases[] = {
      {"normal", KELBuildPathMode::Normal, S_OK, true},
      {"path with failure code", KELBuildPathMode::PathWithFailureCode, E_FAIL, true},
      {"success without path", KELBuildPathMode::SuccessWithoutPath, S_OK, false},
      {"failure without path", KELBuildPathMode::FailureWithoutPath, E_FAIL, false},
  };
  std::unique_ptr<KELModel> model = TreeModel();
  ASSERT_NE(model, nullptr);
  PathOf(*model, "Mid", nullptr);  // makes the interface part, which lives with the element
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model->Faults("Mid").buildPath = c.mode;
    const long live = KELComponentAccounting::Live();
    const BuiltPath built = PathOf(*model, "Mid", nullptr);
    EXPECT_EQ(built.code, c.code);
    const Ids_t expected = c.path ? Ids_t{"Top", "Mid"} : Ids_t{"<no path>"};
    EXPECT_EQ(built.ids, expected);
    EXPECT_EQ(KELComponentAccounting::Live(), live);  // the path went with its reference
    // The mode is the element's own: its child still builds its path.
    EXPECT_EQ(PathOf(*model, "Leaf", nullptr).ids, (Ids_t{"Top", "Mid", "Leaf"}));
  }
  // A null output is refused.
  EXPECT_EQ(KELIBuildPath_var(model->Element("Top"))->BuildPathElement(nullptr, nullptr),
            E_INVALIDARG);
}

TEST(ModelTreeTest, HolderModes) {
  std::unique_ptr<KELModel> model = TreeModel();
  ASSERT_NE(model, nullptr);
  model->Faults("Mid").holder = KELHolderMode::NoHolder;
  model->Faults("Side").holder = KELHolderMode::HolderWithoutCutAndPaste;
  model->Faults("Under").holder = KELHolderMode::HolderWithoutCutAndPaste;

  const KELBaseUnknown_var leafHolder = KELISpecObject_var(model->Element("Leaf"))->GetFeatureHolder();
  const KELBaseUnknown_var topHolder = KELISpecObject_var(model->Element("Top"))->GetFeatureHolder();
  const KELBaseUnknown_var none = KELISpecObject_var(model->Element("Mid"))->GetFeatureHolder();
  const KELBaseUnknown_var plain = KELISpecObject_var(model->Element("Side"))->GetFeatureHolder();
  const KELBaseUnknown_var plain2 = KELISpecObject_var(model->Element("Under"))->GetFeatureHolder();

  ASSERT_TRUE(!!leafHolder);
  EXPECT_EQ(leafHolder, topHolder);  // one holder for the whole model
  EXPECT_TRUE(!!KELICutAndPastable_var(leafHolder));
  EXPECT_EQ(model->IdOf(leafHolder), "");
  EXPECT_FALSE(!!none);
  ASSERT_TRUE(!!plain);
  EXPECT_NE(plain, leafHolder);
  EXPECT_EQ(plain, plain2);
  EXPECT_FALSE(!!KELICutAndPastable_var(plain));
  EXPECT_EQ(model->CallCount(KELModelOp::GetFeatureHolder), 5);
}

}  // namespace
}  // namespace model_test
