// Building a model: the structures it refuses, elements that outlive their model, and trees a
// million levels deep.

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

KELModelElementDesc With(KELModelElementDesc desc, void (*change)(KELModelElementDesc&)) {
  change(desc);
  return desc;
}

// Every field of a description the model gives back against the one expected.
void ExpectSameDescription(const KELModelElementDesc& got, const KELModelElementDesc& want) {
  EXPECT_EQ(got.id, want.id);
  EXPECT_EQ(got.className, want.className);
  EXPECT_EQ(got.alias, want.alias);
  EXPECT_EQ(got.featureName, want.featureName);
  EXPECT_EQ(got.parent, want.parent);
  EXPECT_EQ(got.pointsAt, want.pointsAt);
  EXPECT_EQ(got.removesWith, want.removesWith);
  EXPECT_EQ(got.deleteAfter, want.deleteAfter);
  EXPECT_EQ(got.visible, want.visible);
  EXPECT_EQ(got.buildPath, want.buildPath);
  EXPECT_EQ(got.attrAccess, want.attrAccess);
  EXPECT_EQ(got.lifeCycle, want.lifeCycle);
  EXPECT_EQ(got.faults.buildPath, want.faults.buildPath);
  EXPECT_EQ(got.faults.removal, want.faults.removal);
  EXPECT_EQ(got.faults.holder, want.faults.holder);
  EXPECT_EQ(got.faults.noPointingList, want.faults.noPointingList);
  EXPECT_EQ(got.faults.raiseOn, want.faults.raiseOn);
}

// The error Create raises for these elements; an empty message when it builds them.
KELModelError Refusal(std::vector<KELModelElementDesc> elements) {
  try {
    KELModel::Create("Refused", std::move(elements));
  } catch (const KELModelError& error) {
    return error;
  }
  return KELModelError("", "");
}

TEST(ModelCreateTest, StructuresTheServicesCannotServeAreRefused) {
  std::vector<KELModelElementDesc> ring;
  for (int i = 0; i < 12; ++i) {
    ring.push_back(Feature("e" + std::to_string(i), "e" + std::to_string((i + 1) % 12)));
  }
  struct Case {
    const char* name;
    std::vector<KELModelElementDesc> elements;
    const char* elementId;
    const char* message;
  };
  const Case cases[] = {
      {"empty id", {Feature("a"), Plain("")}, "", "element at index 1: empty id"},
      {"repeated id",
       {Feature("a"), Feature("b"), Plain("a")},
       "a",
       "element \"a\": id already used by the element at index 0 (repeated at index 2)"},
      {"unknown parent",
       {Feature("a"), Feature("b", "zz")},
       "b",
       "element \"b\": parent \"zz\" is not in the model"},
      {"unknown link",
       {Feature("a", "", {"a", "zz"})},
       "a",
       "element \"a\": pointsAt \"zz\" is not in the model"},
      {"unknown removesWith",
       {Feature("a"), With(Feature("b"), [](KELModelElementDesc& d) { d.removesWith = {"a", "Zz"}; })},
       "b",
       "element \"b\": removesWith \"Zz\" is not in the model"},
      {"unknown deleteAfter",
       {With(Feature("a"), [](KELModelElementDesc& d) { d.deleteAfter = {""}; })},
       "a",
       "element \"a\": deleteAfter \"\" is not in the model"},
      {"own parent", {Feature("a"), Feature("s", "s")}, "s", "element \"s\": parent cycle \"s\" -> \"s\""},
      {"two-element cycle, named from the first described",
       {Feature("top"), Feature("c", "b"), Feature("b", "c")},
       "c",
       "element \"c\": parent cycle \"c\" -> \"b\" -> \"c\""},
      {"cycle below a tail",
       {Feature("t", "x"), Feature("x", "y"), Feature("y", "z"), Feature("z", "x")},
       "x",
       "element \"x\": parent cycle \"x\" -> \"y\" -> \"z\" -> \"x\""},
      {"long cycle, cut short",
       ring,
       "e0",
       "element \"e0\": parent cycle \"e0\" -> \"e1\" -> \"e2\" -> \"e3\" -> \"e4\" -> \"e5\" -> \"e6\" "
       "-> \"e7\" -> \"e8\" -> \"e9\" -> \"e10\" -> ... (12 elements)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const long live = KELComponentAccounting::Live();
    const KELModelError error = Refusal(c.elements);
    EXPECT_STREQ(error.what(), c.message);
    EXPECT_EQ(error.ElementId(), c.elementId);
    EXPECT_EQ(KELComponentAccounting::Live(), live);  // nothing made, nothing left
  }
}

TEST(ModelCreateTest, ServableStructuresAreBuilt) {
  struct Case {
    const char* name;
    std::vector<KELModelElementDesc> elements;
  };
  const Case cases[] = {
      {"no element", {}},
      {"parent described after its child", {Feature("c", "p"), Feature("p")}},
      {"links to itself",
       {With(Feature("a", "", {"a"}), [](KELModelElementDesc& d) {
         d.removesWith = {"a"};
         d.deleteAfter = {"a"};
       })}},
      {"ids differing only in case", {Feature("a"), Feature("A", "a")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<KELModel> model = Build(c.elements, "Fine");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->Size(), static_cast<int>(c.elements.size()));
    EXPECT_EQ(model->Name(), "Fine");
    for (int i = 0; i < model->Size(); ++i) {
      EXPECT_EQ(model->IndexOf(c.elements[static_cast<std::size_t>(i)].id), i);
      EXPECT_EQ(model->Desc(i).id, c.elements[static_cast<std::size_t>(i)].id);
    }
  }
  EXPECT_THROW(Build({Feature("a")})->Desc(1), std::out_of_range);
  EXPECT_THROW(Build({Feature("a")})->Faults("b"), std::out_of_range);
}

TEST(ModelCreateTest, AnElementHandleMayOutliveTheModel) {
  KELModelElementDesc leafDesc = Feature("Leaf", "Top", {"Top"});
  leafDesc.alias = "Leaf.1";
  std::unique_ptr<KELModel> model =
      Build({Feature("Top", "", {"Leaf"}), leafDesc, Feature("Gone")}, "Life");
  ASSERT_NE(model, nullptr);
  int destroyed = 0;
  ASSERT_EQ(model->AttachCheckerInfos("Leaf", new CountedInfos(&destroyed)), S_OK);

  KELBaseUnknown_var leaf = model->Element("Leaf");
  KELISpecObject_var spec(leaf);
  KELICutAndPastable_var holder(spec->GetFeatureHolder());
  ASSERT_TRUE(!!holder);
  const KELBaseUnknown_var context(KELAdoptRef, model->NewContextPath());
  KELPathElement* built = nullptr;
  KELIBuildPath_var(leaf)->BuildPathElement(static_cast<KELPathElement*>(context.Get()), &built);
  KELBaseUnknown_var path(KELAdoptRef, built);  // holds the root, Top and Leaf
  ASSERT_EQ(built->GetSize(), 3);
  KELBaseUnknown_var top(built->GetItem(2));

  const long live = KELComponentAccounting::Live();
  model.reset();
  // Gone and the holder without cut-and-paste went; what is held stays.
  EXPECT_EQ(KELComponentAccounting::Live(), live - 2);

  // The orphans answer without their model.
  EXPECT_STREQ(leaf->IsA(), "Element");
  EXPECT_EQ(KELIAlias_var(leaf)->GetAliasName(), KELUnicodeString("Leaf.1"));  // a new part
  EXPECT_EQ(spec->GetFeatureName(), KELUnicodeString("Leaf"));
  EXPECT_EQ(spec->GetParentFeature(), nullptr);
  EXPECT_FALSE(!!spec->GetFeatureHolder());
  const std::unique_ptr<KELListValKELBaseUnknown_var> pointing(
      KELISpecAttrAccess_var(top)->GetPointingElements(IID_KELISpecObject, 0, 0));
  ASSERT_NE(pointing, nullptr);
  EXPECT_EQ(pointing->Size(), 0);
  KELPathElement* alone = nullptr;
  EXPECT_EQ(KELIBuildPath_var(leaf)->BuildPathElement(nullptr, &alone), S_OK);
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(alone->GetSize(), 1);
  EXPECT_EQ(alone->GetItem(1), leaf.Get());
  alone->Release();
  EXPECT_EQ(LifeCycleObject_var(leaf)->remove(0), E_FAIL);
  KELListValKELBaseUnknown_var removalSet;
  KELListValKELBaseUnknown_var toDelete;
  toDelete.Append(spec);
  EXPECT_EQ(holder->ComputeRemovalSet(removalSet, toDelete, nullptr), 0);
  EXPECT_EQ(removalSet.Size(), 0);
  EXPECT_EQ(holder->RemoveSet(toDelete, nullptr), E_FAIL);
  const KELIAlias_var root(KELBaseUnknown_var(built->GetItem(1)));
  EXPECT_EQ(root->GetAliasName(), KELUnicodeString("Life"));
  KELIX9X8CheckerInfos_var infos(leaf);
  ASSERT_TRUE(!!infos);
  EXPECT_EQ(infos->GetImpl(0), leaf.Get());

  // The last handle takes the element and its infos along.
  leaf.Reset();
  spec.Reset();
  toDelete.RemoveAll(KELCollec::ReleaseEntries);
  path.Reset();  // the path held Leaf too
  EXPECT_EQ(destroyed, 0);
  infos.Reset();
  EXPECT_EQ(destroyed, 1);
}

// The elements of a model share its memory: elements held after the model is gone keep theirs
// whichever of them goes last, and the memory goes with the last (the sanitizer build sees a
// slot read after it was freed, and memory never freed).
TEST(ModelCreateTest, ElementsHeldAfterTheModelKeepTheirMemoryUntilTheLastGoes) {
  struct Case {
    const char* name;
    std::vector<int> held;     // elements held when the model goes
    std::vector<int> release;  // the order they are given back (positions in held)
  };
  const std::vector<Case> cases = {
      {"none held", {}, {}},
      {"one held", {3}, {0}},
      {"first made goes last", {0, 2, 4}, {2, 1, 0}},
      {"last made goes last", {0, 2, 4}, {0, 1, 2}},
      {"middle goes last", {0, 2, 4}, {0, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const long before = KELComponentAccounting::Live();
    std::vector<KELModelElementDesc> descs;
    for (int i = 0; i < 5; ++i) descs.push_back(Feature("e" + std::to_string(i), i == 0 ? "" : "e0"));
    std::unique_ptr<KELModel> model = Build(std::move(descs), "Shared");
    ASSERT_NE(model, nullptr);
    std::vector<KELBaseUnknown_var> held;
    for (const int i : c.held) held.push_back(model->Element(i));
    model.reset();
    EXPECT_EQ(KELComponentAccounting::Live(), before + static_cast<long>(c.held.size()));
    for (std::size_t k = 0; k < c.release.size(); ++k) {
      // Every element still held answers from its memory, whichever went before it.
      for (std::size_t j = k; j < c.release.size(); ++j) {
        const std::size_t position = static_cast<std::size_t>(c.release[j]);
        EXPECT_EQ(KELISpecObject_var(held[position])->GetFeatureName(),
                  KELUnicodeString("e" + std::to_string(c.held[position])));
      }
      held[static_cast<std::size_t>(c.release[k])].Reset();
    }
    EXPECT_EQ(KELComponentAccounting::Live(), before);
  }
}

// Each element answers its own class, in its model and once the model is gone, whether the
// model has a few classes or more than an element can number by itself.
TEST(ModelCreateTest, ElementsAnswerTheirClassInAndAfterTheirModel) {
  for (const int classes : {3, 70000}) {
    SCOPED_TRACE(classes);
    const int count = classes + 5;
    std::vector<KELModelElementDesc> descs;
    for (int i = 0; i < count; ++i) {
      KELModelElementDesc desc = Feature("e" + std::to_string(i));
      desc.className = "Class" + std::to_string(i % classes);
      descs.push_back(std::move(desc));
    }
    std::unique_ptr<KELModel> model = Build(std::move(descs), "Classes");
    ASSERT_NE(model, nullptr);
    const std::vector<int> probed{0, 1, 2, classes - 1, classes, count - 1};
    std::vector<KELBaseUnknown_var> held;
    for (const int i : probed) {
      const std::string expected = "Class" + std::to_string(i % classes);
      EXPECT_EQ(model->ClassName(i), expected);
      held.push_back(model->Element(i));
      EXPECT_STREQ(held.back()->IsA(), expected.c_str());
      EXPECT_STREQ(KELISpecObject_var(held.back())->IsA(), expected.c_str()) << "a part answers as its element";
    }
    model.reset();
    for (std::size_t k = 0; k < probed.size(); ++k) {
      EXPECT_STREQ(held[k]->IsA(), ("Class" + std::to_string(probed[k] % classes)).c_str());
      EXPECT_EQ(KELISpecObject_var(held[k])->GetFeatureName(), KELUnicodeString("e" + std::to_string(probed[k])))
          << "the names are kept with the class";
    }
  }
}

// The model keeps its ids in one text; Id hands each out as a string that stays put for as long
// as the model, and every id is found again by its text.
TEST(ModelCreateTest, IdsAreFoundAgainAndHandedOutAsStableStrings) {
  const std::vector<std::string> ids{"a", "b\xC3\xA9", "an-id-longer-than-a-short-string-holds", "ab",
                                     std::string("a\0b", 3)};
  std::vector<KELModelElementDesc> descs;
  for (const std::string& id : ids) descs.push_back(Feature(id));
  std::unique_ptr<KELModel> model = Build(std::move(descs), "Ids");
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->Size(), 5);
  for (int i = 0; i < model->Size(); ++i) {
    const std::string& id = model->Id(i);
    EXPECT_EQ(&model->Id(i), &id) << "the same string on every call";
    EXPECT_EQ(model->IdView(i), id);
    EXPECT_EQ(model->IndexOf(id), i);
    EXPECT_EQ(model->IdOf(model->Element(i)), id);
  }
  EXPECT_EQ(model->IdView(4), std::string_view("a\0b", 3)) << "an id may hold a NUL byte";
  EXPECT_EQ(model->IndexOf("a"), 0) << "a prefix of other ids is an id of its own";
  EXPECT_EQ(model->IndexOf("b"), -1);
  EXPECT_THROW(model->IdView(5), std::out_of_range);
  EXPECT_THROW(model->Id(-1), std::out_of_range);
}

TEST(ModelCreateTest, OrphanedInfosGoWithTheirLastHandle) {
  int destroyed = 0;
  KELIX9X8CheckerInfos_var infos;
  {
    std::unique_ptr<KELModel> model = Build({Feature("A")});
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->AttachCheckerInfos("A", new CountedInfos(&destroyed)), S_OK);
    infos = model->Element("A");
  }
  EXPECT_EQ(destroyed, 0);
  EXPECT_STREQ(infos->GetImpl(0)->IsA(), "Element");
  infos.Reset();
  EXPECT_EQ(destroyed, 1);
}

TEST(ModelCreateTest, AMillionLevelsDeepChainIsBuiltWalkedAndRemovedWithoutRecursion) {
  constexpr int kDepth = 1000000;
  std::vector<KELModelElementDesc> descs;
  descs.reserve(kDepth);
  for (int i = 0; i < kDepth; ++i) {
    descs.push_back(Feature("n" + std::to_string(i), i > 0 ? "n" + std::to_string(i - 1) : ""));
  }
  std::unique_ptr<KELModel> model = Build(std::move(descs), "Deep");
  ASSERT_NE(model, nullptr);
  const KELBaseUnknown_var deepest = model->Element(kDepth - 1);

  KELPathElement* built = nullptr;
  ASSERT_EQ(KELIBuildPath_var(deepest)->BuildPathElement(nullptr, &built), S_OK);
  ASSERT_NE(built, nullptr);
  const KELBaseUnknown_var path(KELAdoptRef, built);
  EXPECT_EQ(built->GetSize(), kDepth);
  EXPECT_EQ(built->GetItem(1), model->Element(0).Get());
  EXPECT_EQ(built->GetItem(kDepth / 2 + 1), model->Element(kDepth / 2).Get());
  EXPECT_EQ(built->GetItem(kDepth), deepest.Get());

  const KELBaseUnknown_var parent(KELAdoptRef, KELISpecObject_var(deepest)->GetParentFeature());
  EXPECT_EQ(model->IdOf(parent), "n" + std::to_string(kDepth - 2));

  // The whole chain goes with its top.
  const KELICutAndPastable_var holder(KELISpecObject_var(deepest)->GetFeatureHolder());
  KELListValKELBaseUnknown_var removalSet;
  ASSERT_EQ(holder->ComputeRemovalSet(removalSet, ListOf(*model, {"n0"}), nullptr), 1);
  ASSERT_EQ(removalSet.Size(), kDepth);
  EXPECT_EQ(removalSet[1].Get(), model->Element(0).Get());
  EXPECT_EQ(removalSet[kDepth].Get(), deepest.Get());
  holder->RemoveSet(removalSet, nullptr);
  EXPECT_FALSE(model->Contains(kDepth - 1));
  EXPECT_FALSE(model->Contains(0));
}

TEST(ModelCreateTest, AMillionLongParentCycleIsRefusedWithoutRecursion) {
  constexpr int kLength = 1000000;
  std::vector<KELModelElementDesc> descs;
  descs.reserve(kLength);
  for (int i = 0; i < kLength; ++i) {
    descs.push_back(Plain("n" + std::to_string(i), "n" + std::to_string(i > 0 ? i - 1 : kLength - 1)));
  }
  const KELModelError error = Refusal(std::move(descs));
  EXPECT_EQ(error.ElementId(), "n0");
  const std::string message = error.what();
  EXPECT_EQ(message.rfind("element \"n0\": parent cycle \"n0\" -> \"n999999\" -> \"n999998\"", 0), 0u)
      << message;
  EXPECT_NE(message.find("-> ... (1000000 elements)"), std::string::npos) << message;
}

// The model keeps no copy of the descriptions: Desc rebuilds each one from what the model keeps
// (names, flags, links as indices, the rare fields aside). Every field comes back as given,
// repeated and self links included, knobs changed later too.
TEST(ModelCreateTest, DescriptionsComeBackAsGiven) {
  std::vector<KELModelElementDesc> given;
  {
    KELModelElementDesc top = Plain("top");
    top.className = "Part";
    top.alias = "Top.1";
    top.visible = true;
    given.push_back(top);
    KELModelElementDesc named = Feature("named-with-a-long-id-beyond-small-strings", "top", {"top", "top", "empty"});
    named.className = "Pad";
    named.alias = "";
    named.featureName = "A feature name longer than a small string";
    named.removesWith = {"empty", "top"};
    named.deleteAfter = {"top"};
    named.faults.buildPath = KELBuildPathMode::PathWithFailureCode;
    named.faults.raiseOn = {KELModelOp::GetFeatureName};
    given.push_back(named);
    KELModelElementDesc empty = Feature("empty", "named-with-a-long-id-beyond-small-strings");
    empty.featureName = "";
    empty.buildPath = false;
    empty.attrAccess = false;
    empty.lifeCycle = false;
    empty.faults.holder = KELHolderMode::NoHolder;
    empty.faults.noPointingList = true;
    empty.faults.removal = KELRemovalMode::EmptySet;
    given.push_back(empty);
    given.push_back(Plain("plain", "empty"));
  }
  std::unique_ptr<KELModel> model = Build(given);
  ASSERT_NE(model, nullptr);
  model->Faults("plain").removal = KELRemovalMode::AnswerZero;
  given[3].faults.removal = KELRemovalMode::AnswerZero;

  for (int i = 0; i < model->Size(); ++i) {
    const KELModelElementDesc& want = given[static_cast<std::size_t>(i)];
    SCOPED_TRACE(want.id);
    ExpectSameDescription(model->Desc(i), want);
    EXPECT_EQ(model->Id(i), want.id);
    EXPECT_EQ(model->ClassName(i), want.className);
    // The element's index from any of its handles, and its class name as it answers IsA.
    const KELBaseUnknown_var element = model->Element(i);
    EXPECT_EQ(model->IndexOfElement(element), i);
    EXPECT_STREQ(element->IsA(), want.className.c_str());
  }
  EXPECT_THROW(model->Id(model->Size()), std::out_of_range);
  EXPECT_THROW(model->ClassName(-1), std::out_of_range);

  // No element of this model: another model's element, a null handle.
  std::unique_ptr<KELModel> other = Build({Plain("top")});
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(model->IndexOfElement(other->Element(0)), -1);
  EXPECT_EQ(model->IndexOfElement(KELBaseUnknown_var()), -1);
}

// A compact description: built as the same descriptions are, and refused with a message when its
// parts do not fit together (sizes, indices and spans out of range, an id empty or repeated).
TEST(ModelCreateTest, CompactDescriptionsAreBuiltAsDescriptionsAndCheckedWhole) {
  const auto good = [] {
    KELModelCompactDesc desc;
    desc.name = "Compact";
    desc.ids = {"top", "pad", "sk"};
    desc.classNames = {"Part", "Pad"};
    desc.classOf = {0, 1, 1};
    desc.names = "Top.1Pad.1";
    desc.records.resize(3);
    desc.records[0].alias = {0, 5};
    desc.records[0].flags = kel_model::kHasAlias | kel_model::kVisible;
    desc.records[1].feature = {5, 5};
    desc.records[1].flags = kel_model::kHasFeature | kel_model::kBuildPath | kel_model::kAttrAccess;
    desc.records[2].flags = kel_model::kLifeCycle;
    desc.links.parent = {-1, 0, 1};
    desc.links.linkBegin = {0, 0, 2, 3};
    desc.links.links = {2, 2, 0};
    kel_model::Rare rare;
    rare.removesWith = {2};
    rare.faults.holder = KELHolderMode::NoHolder;
    desc.rare.emplace_back(1, rare);
    return desc;
  };
  {
    std::unique_ptr<KELModel> compact = KELModel::Create(good());
    ASSERT_NE(compact, nullptr);
    KELModelElementDesc top = Plain("top");
    top.className = "Part";
    top.alias = "Top.1";
    top.visible = true;
    top.buildPath = top.attrAccess = top.lifeCycle = false;
    KELModelElementDesc pad = Feature("pad", "top", {"sk", "sk"});
    pad.className = "Pad";
    pad.featureName = "Pad.1";
    pad.lifeCycle = false;
    pad.removesWith = {"sk"};
    pad.faults.holder = KELHolderMode::NoHolder;
    KELModelElementDesc sk = Plain("sk", "pad");
    sk.pointsAt = {"top"};
    sk.className = "Pad";
    sk.buildPath = sk.attrAccess = false;
    const std::vector<KELModelElementDesc> want = {top, pad, sk};
    ASSERT_EQ(compact->Size(), 3);
    for (int i = 0; i < 3; ++i) {
      const KELModelElementDesc& expected = want[static_cast<std::size_t>(i)];
      SCOPED_TRACE(expected.id);
      ExpectSameDescription(compact->Desc(i), expected);
    }
  }
  struct Case {
    const char* what;
    void (*change)(KELModelCompactDesc&);
    const char* message;
  };
  const Case cases[] = {
      {"class per element", [](KELModelCompactDesc& d) { d.classOf.pop_back(); }, "compact description: wrong size"},
      {"links per element", [](KELModelCompactDesc& d) { d.links.linkBegin.pop_back(); }, "compact description: wrong size"},
      {"class", [](KELModelCompactDesc& d) { d.classOf[2] = 2; }, "compact description: class out of range"},
      {"name", [](KELModelCompactDesc& d) { d.records[1].feature = {6, 5}; }, "compact description: name out of range"},
      {"parent", [](KELModelCompactDesc& d) { d.links.parent[1] = 3; }, "compact description: parent out of range"},
      {"link order", [](KELModelCompactDesc& d) { d.links.linkBegin[1] = 3; }, "compact description: links out of order"},
      {"link end", [](KELModelCompactDesc& d) { d.links.links.pop_back(); }, "compact description: links out of range"},
      {"link", [](KELModelCompactDesc& d) { d.links.links[0] = 7; }, "compact description: link out of range"},
      {"rare order", [](KELModelCompactDesc& d) { d.rare.push_back(d.rare[0]); }, "compact description: rare fields out of order"},
      {"rare link", [](KELModelCompactDesc& d) { d.rare[0].second.deleteAfter = {3}; }, "compact description: deleteAfter out of range"},
      {"empty id", [](KELModelCompactDesc& d) { d.ids[1].clear(); }, "element at index 1: empty id"},
      {"repeated id", [](KELModelCompactDesc& d) { d.ids[2] = "top"; },
       "element \"top\": id already used by the element at index 0 (repeated at index 2)"},
      {"cycle", [](KELModelCompactDesc& d) { d.links.parent[0] = 2; }, "element \"top\": parent cycle \"top\" -> \"sk\" -> \"pad\" -> \"top\""},
  };
  const long live = KELComponentAccounting::Live();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KELModelCompactDesc desc = good();
    c.change(desc);
    try {
      KELModel::Create(std::move(desc));
      ADD_FAILURE() << "built";
    } catch (const KELModelError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_EQ(KELComponentAccounting::Live(), live);
  }
}

}  // namespace
}  // namespace model_test
