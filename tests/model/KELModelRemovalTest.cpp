// Deleting from the model: removal sets, RemoveSet, the life-cycle remove, and what the model
// holds afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KELIAlias.h"
#include "KELICutAndPastable.h"
#include "KELISpecObject.h"
#include "KELModelTestSupport.h"
#include "LifeCycleObject.h"

namespace model_test {
namespace {

using Ids_t = std::vector<std::string>;

// R > R1 > R11, R > R2; R takes W along, W (> W1) takes R2 and V, V takes R, R11 takes Q.
// X can go only once Y is gone. Zp takes Z along. Keeper keeps links into R's set. P is no
// feature, parent of Kid; Bare is no feature and has no life cycle.
std::unique_ptr<KELModel> RemovalModel() {
  // The order of these descriptions is each element's index. Other tests rely on it: Kid is looked
  // up at 14, and the remaining elements are read by position after a removal, so a new element
  // belongs at the end or those numbers must change too.
  std::vector<KELModelElementDesc> d;
  d.push_back(Feature("R"));
  d.back().removesWith = {"W"};
  d.back().visible = true;
  d.push_back(Feature("R1", "R"));
  d.push_back(Feature("R11", "R1"));
  d.back().removesWith = {"Q"};
  d.push_back(Feature("R2", "R"));
  d.back().visible = true;
  d.push_back(Feature("W"));
  d.back().removesWith = {"R2", "V"};
  d.push_back(Feature("W1", "W"));
  d.push_back(Feature("V"));
  d.back().removesWith = {"R"};
  d.push_back(Feature("Q"));
  d.push_back(Feature("X"));
  d.back().deleteAfter = {"Y"};
  d.push_back(Feature("Y"));
  d.push_back(Feature("Z"));
  d.push_back(Feature("Zp"));
  d.back().removesWith = {"Z"};
  // Each of Keeper's three lists mixes ids that go with R's removal set (R, W1, W, R2) with ids
  // that stay (X, Y). That lets the last test see the former dropped and the latter kept.
  d.push_back(Feature("Keeper", "", {"R", "X", "W1"}));
  d.back().removesWith = {"W", "Y"};
  d.back().deleteAfter = {"R2", "Y"};
  d.back().visible = true;
  d.push_back(Plain("P"));
  d.push_back(Feature("Kid", "P"));
  d.push_back(Plain("Bare"));
  // Without a life cycle this element cannot be taken out through RemoveById, which needs
  // LifeCycleObject.
  d.back().lifeCycle = false;
  return Build(std::move(d), "Removal");
}

// R serves for the whole model, because its elements share one holder as long as no holder fault
// is set.
KELICutAndPastable_var HolderOf(const KELModel& model) {
  return KELICutAndPastable_var(KELISpecObject_var(model.Element("R"))->GetFeatureHolder());
}

// The input list as the deletion gives it: each feature by its feature interface.
KELListValKELBaseUnknown_var Input(const KELModel& model, const Ids_t& ids) {
  KELListValKELBaseUnknown_var list;
  for (const std::string& id : ids) {
    const KELISpecObject_var spec(model.Element(id));
    // A plain element such as P has no KELISpecObject, so it goes in as the element itself.
    // Removed elements can be listed too, since Element still answers for them.
    list.Append(!!spec ? KELBaseUnknown_var(spec) : model.Element(id));
  }
  return list;
}

// A failed ASSERT leaves only this helper, not the test that called it, and it requires the
// function to return void.
void RemoveById(const KELModel& model, const std::string& id) {
  ASSERT_EQ(LifeCycleObject_var(model.Element(id))->remove(0), S_OK) << id;
}

TEST(ModelRemovalTest, RemovalSets) {
  struct Case {
    const char* name;
    Ids_t toDelete;
    Ids_t removedBefore;
    const char* zMode;  // "zero", "empty" or ""
    int answer;
    Ids_t expected;
  };
  // Expected ids are compared in order, not as a set. In the case of W, W and its child W1 come
  // first, then R2 and V, which W takes along, then R with R1 and R11, which V takes along, and
  // last Q, taken by R11. R2 is not repeated under R.
  const Case cases[] = {
      {"feature, descendants, and what they take along",
       {"R"}, {}, "", 1, {"R", "R1", "R11", "R2", "W", "W1", "Q", "V"}},
      {"a subtree takes what its descendants take along", {"R1"}, {}, "", 1, {"R1", "R11", "Q"}},
      {"what is taken along comes back round to the start",
       {"W"}, {}, "", 1, {"W", "W1", "R2", "V", "R", "R1", "R11", "Q"}},
      {"several objects give each element once", {"R1", "R11", "R1"}, {}, "", 1, {"R1", "R11", "Q"}},
      {"removed elements are skipped with what they took along", {"R1"}, {"R11"}, "", 1, {"R1"}},
      {"a removed element gives nothing", {"R11"}, {"R11"}, "", 1, {}},
      {"refused while what it must follow is in the model", {"X"}, {}, "", 0, {}},
      {"free once that is gone", {"X"}, {"Y"}, "", 1, {"X"}},
      {"one refusal refuses all", {"R1", "X"}, {}, "", 0, {}},
      {"AnswerZero", {"Z"}, {}, "zero", 0, {}},
      {"EmptySet", {"Z"}, {}, "empty", 1, {}},
      {"EmptySet leaves the others", {"R1", "Z"}, {}, "empty", 1, {"R1", "R11", "Q"}},
      {"the knob is asked of the element being deleted only", {"Zp"}, {}, "zero", 1, {"Zp", "Z"}},
      {"a plain element", {"P"}, {}, "", 1, {"P", "Kid"}},
      {"no object", {}, {}, "", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new model, because removals and fault settings stay with the model they
    // were made on.
    std::unique_ptr<KELModel> model = RemovalModel();
    ASSERT_NE(model, nullptr);
    // Removals come before the set is computed. With R11 gone beforehand, R1 yields only itself: Q
    // was reachable only through R11.
    for (const std::string& id : c.removedBefore) RemoveById(*model, id);
    if (std::string(c.zMode) == "zero") model->Faults("Z").removal = KELRemovalMode::AnswerZero;
    if (std::string(c.zMode) == "empty") model->Faults("Z").removal = KELRemovalMode::EmptySet;
    const KELICutAndPastable_var holder = HolderOf(*model);
    ASSERT_TRUE(!!holder);
    // Bare is in none of the expected lists, so an entry left over from before the call would
    // show, also in the refused cases that expect an empty list.
    KELListValKELBaseUnknown_var removalSet = ListOf(*model, {"Bare"});  // emptied first
    // The answer has to be checked beside the list: a refusal (0) and a granted but empty set (1)
    // both leave the list empty.
    EXPECT_EQ(holder->ComputeRemovalSet(removalSet, Input(*model, c.toDelete), nullptr), c.answer);
    EXPECT_EQ(Ids(*model, removalSet), c.expected);
    // Computing removes nothing.
    EXPECT_EQ(model->Contains("R"), std::find(c.removedBefore.begin(), c.removedBefore.end(), "R") ==
                                        c.removedBefore.end());
    // No case removes R1 beforehand, so this holds for the whole table. A new case that does so
    // would need a condition like the one for R.
    EXPECT_TRUE(model->Contains("R1"));
  }
}

TEST(ModelRemovalTest, OneListMayBeBothTheInputAndTheOutput) {
  std::unique_ptr<KELModel> model = RemovalModel();
  ASSERT_NE(model, nullptr);
  // With one list in both roles, the input has to be read before the output is emptied. Otherwise
  // the answer would be an empty set instead of R1, R11 and Q.
  KELListValKELBaseUnknown_var list = Input(*model, {"R1"});
  EXPECT_EQ(HolderOf(*model)->ComputeRemovalSet(list, list, nullptr), 1);
  EXPECT_EQ(Ids(*model, list), (Ids_t{"R1", "R11", "Q"}));
}

TEST(ModelRemovalTest, ObjectsThatAreNoElementOfTheModelAreRefused) {
  std::unique_ptr<KELModel> model = RemovalModel();
  // The other model's element has the id R as well, so the refusal must rest on the object's
  // identity and not on its id.
  std::unique_ptr<KELModel> other = Build({Feature("R")}, "Other");
  ASSERT_NE(model, nullptr);
  ASSERT_NE(other, nullptr);
  const KELICutAndPastable_var holder = HolderOf(*model);
  struct Case {
    const char* name;
    KELListValKELBaseUnknown_var input;
  };
  KELListValKELBaseUnknown_var foreign = Input(*other, {"R"});
  // A valid R1 stands before the null handle. The empty result expected below therefore also shows
  // that a refusal leaves no partial set behind.
  KELListValKELBaseUnknown_var withNull = Input(*model, {"R1"});
  withNull.Append(KELBaseUnknown_var());
  KELListValKELBaseUnknown_var theHolder;
  theHolder.Append(holder);
  const Case cases[] = {{"an element of another model", foreign},
                        {"a null handle", withNull},
                        {"the holder itself", theHolder}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KELListValKELBaseUnknown_var removalSet;
    EXPECT_EQ(holder->ComputeRemovalSet(removalSet, c.input, nullptr), 0);
    EXPECT_EQ(removalSet.Size(), 0);
  }
}

TEST(ModelRemovalTest, RemoveSetTakesTheElementsOutOfTheModel) {
  std::unique_ptr<KELModel> model = RemovalModel();
  std::unique_ptr<KELModel> other = Build({Feature("R")}, "Other");
  ASSERT_NE(model, nullptr);
  ASSERT_NE(other, nullptr);
  const KELICutAndPastable_var holder = HolderOf(*model);
  KELListValKELBaseUnknown_var removalSet;
  ASSERT_EQ(holder->ComputeRemovalSet(removalSet, Input(*model, {"R1"}), nullptr), 1);
  // Things that are no element of the model are let be.
  removalSet.Append(other->Element("R"));
  removalSet.Append(KELBaseUnknown_var());
  // The list now holds R1, R11, Q, a foreign element and a null handle. Unlike ComputeRemovalSet,
  // which refuses such entries, RemoveSet passes over them and still succeeds.
  EXPECT_EQ(holder->RemoveSet(removalSet, nullptr), S_OK);
  EXPECT_EQ(model->CallCount(KELModelOp::RemoveSet), 1);
  EXPECT_TRUE(other->Contains("R"));

  const std::set<std::string> gone = {"R1", "R11", "Q"};
  // Size goes on counting removed elements, so the loop also reaches those in gone. Lookup by
  // index and lookup by id must agree for each of them.
  for (int i = 0; i < model->Size(); ++i) {
    SCOPED_TRACE(model->Desc(i).id);
    EXPECT_EQ(model->Contains(i), gone.count(model->Desc(i).id) == 0);
    EXPECT_EQ(model->Contains(model->Desc(i).id), model->Contains(i));
  }
  // Of 16 described elements 3 are gone, which leaves 13.
  EXPECT_EQ(model->ContainedCount(), model->Size() - static_cast<int>(gone.size()));
  // A removed element is still a component that answers.
  const KELISpecObject_var removed(model->Element("R11"));
  ASSERT_TRUE(!!removed);
  EXPECT_EQ(removed->GetFeatureName(), KELUnicodeString("R11"));
  EXPECT_STREQ(removed->IsA(), "Element");
  EXPECT_EQ(model->IdOf(removed), "R11");
  // Removing it again changes nothing.
  EXPECT_EQ(holder->RemoveSet(Input(*model, {"R11"}), nullptr), S_OK);
  // The two ways of removing differ on an element that is already out: RemoveSet answers S_OK, the
  // life-cycle remove answers E_FAIL.
  EXPECT_EQ(LifeCycleObject_var(model->Element("R11"))->remove(0), E_FAIL);
  EXPECT_FALSE(model->Contains("R11"));
}

TEST(ModelRemovalTest, LifeCycleRemoveTakesOneElementOut) {
  std::unique_ptr<KELModel> model = RemovalModel();
  ASSERT_NE(model, nullptr);
  EXPECT_FALSE(!!LifeCycleObject_var(model->Element("Bare")));
  // The handle is kept across the removal, so the second remove below reaches the same element.
  const LifeCycleObject_var life(model->Element("P"));
  ASSERT_TRUE(!!life);
  EXPECT_EQ(life->remove(0), S_OK);
  EXPECT_FALSE(model->Contains("P"));
  EXPECT_TRUE(model->Contains("Kid"));  // its descendants stay, now at the top
  // GetParentFeature hands its caller a reference when there is a parent. Null is expected here,
  // so there is nothing to release.
  EXPECT_EQ(KELISpecObject_var(model->Element("Kid"))->GetParentFeature(), nullptr);
  EXPECT_EQ(life->remove(0), E_FAIL);
  // The refused second call is counted as well.
  EXPECT_EQ(model->CallCount(KELModelOp::LifeCycleRemove), 2);
}

TEST(ModelRemovalTest, ContainsOutsideTheModel) {
  std::unique_ptr<KELModel> model = RemovalModel();
  ASSERT_NE(model, nullptr);
  EXPECT_FALSE(model->Contains(-1));
  // Valid indices run from 0 to Size() - 1, so Size() is the first one past the end.
  EXPECT_FALSE(model->Contains(model->Size()));
  EXPECT_FALSE(model->Contains("nobody"));
  EXPECT_FALSE(!!model->Element(model->Size()));
  EXPECT_FALSE(!!model->Element("nobody"));
  EXPECT_EQ(model->IndexOf("nobody"), -1);
  EXPECT_EQ(model->IndexOf("Kid"), 14);
  // A null handle gives the same empty id as a component that is no element, so callers that must
  // tell them apart have to test for null themselves.
  EXPECT_EQ(model->IdOf(KELBaseUnknown_var()), "");
}

TEST(ModelRemovalTest, VisibleAndRemainingElementsFollowTheRemovals) {
  std::unique_ptr<KELModel> model = RemovalModel();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(Ids(*model, model->VisibleElements()), (Ids_t{"R", "R2", "Keeper"}));
  EXPECT_EQ(model->RemainingElements().size(), static_cast<std::size_t>(model->Size()));

  const KELICutAndPastable_var holder = HolderOf(*model);
  KELListValKELBaseUnknown_var removalSet;
  ASSERT_EQ(holder->ComputeRemovalSet(removalSet, Input(*model, {"R"}), nullptr), 1);
  holder->RemoveSet(removalSet, nullptr);
  // P goes by itself, so Kid stays in the model without its parent, which the check on
  // remaining[5] needs.
  RemoveById(*model, "P");
  EXPECT_EQ(Ids(*model, model->VisibleElements()), Ids_t{"Keeper"});

  const std::vector<KELModelElementDesc> remaining = model->RemainingElements();
  Ids_t ids;
  for (const KELModelElementDesc& desc : remaining) ids.push_back(desc.id);
  EXPECT_EQ(ids, (Ids_t{"X", "Y", "Z", "Zp", "Keeper", "Kid", "Bare"}));
  // Position 4 follows from the id order checked above: X, Y, Z and Zp come first.
  const KELModelElementDesc& keeper = remaining[4];
  EXPECT_EQ(keeper.pointsAt, Ids_t{"X"});
  EXPECT_EQ(keeper.removesWith, Ids_t{"Y"});
  EXPECT_EQ(keeper.deleteAfter, Ids_t{"Y"});
  EXPECT_TRUE(keeper.visible);
  EXPECT_EQ(remaining[5].parent, "");  // Kid's parent P is gone
  EXPECT_EQ(remaining[0].deleteAfter, Ids_t{"Y"});
  EXPECT_FALSE(remaining[6].lifeCycle);
  // What remains builds a model again.
  std::unique_ptr<KELModel> again = Build(remaining, "Removal");
  ASSERT_NE(again, nullptr);
  // R's set takes 8 of the 16 elements and P is one more, which leaves 7.
  EXPECT_EQ(again->Size(), 7);
}

}  // namespace
}  // namespace model_test
