// Elements as components: the interfaces each description offers, casts between them, names,
// class names and the checker infos attached to an element.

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

// The five interface handles of one element, each cast from the given handle.
struct Casts {
  explicit Casts(const KELBaseUnknown_var& from)
      : alias(from), spec(from), attr(from), build(from), life(from), infos(from) {}
  KELIAlias_var alias;
  KELISpecObject_var spec;
  KELISpecAttrAccess_var attr;
  KELIBuildPath_var build;
  LifeCycleObject_var life;
  KELIX9X8CheckerInfos_var infos;
  std::vector<const KELBaseUnknown_var*> All() const {
    return {&alias, &spec, &attr, &build, &life, &infos};
  }
};

TEST(ModelInterfacesTest, EachDescriptionOffersItsInterfacesAndEveryOneLeadsToTheElement) {
  struct Case {
    const char* name;
    bool alias, feature, attrAccess, buildPath, lifeCycle;
  };
  const Case cases[] = {
      {"everything", true, true, true, true, true},
      {"nothing", false, false, false, false, false},
      {"alias only", true, false, false, false, false},
      {"feature only", false, true, false, false, false},
      {"attribute access only", false, false, true, false, false},
      {"build path only", false, false, false, true, false},
      {"life cycle only", false, false, false, false, true},
      {"feature without life cycle", false, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KELModelElementDesc desc = Plain("E");
    desc.className = "Pad";
    if (c.alias) desc.alias = "Pad.1";
    if (c.feature) desc.featureName = "PadFeature";
    desc.attrAccess = c.attrAccess;
    desc.buildPath = c.buildPath;
    desc.lifeCycle = c.lifeCycle;
    std::unique_ptr<KELModel> model = Build({desc});
    ASSERT_NE(model, nullptr);
    const KELBaseUnknown_var element = model->Element("E");
    ASSERT_TRUE(!!element);
    EXPECT_STREQ(element->IsA(), "Pad");
    EXPECT_EQ(element->GetImpl(0), element.Get());

    const Casts fromElement(element);
    const bool expected[] = {c.alias, c.feature, c.attrAccess, c.buildPath, c.lifeCycle, false};
    const std::vector<const KELBaseUnknown_var*> handles = fromElement.All();
    for (std::size_t k = 0; k < handles.size(); ++k) {
      SCOPED_TRACE("interface " + std::to_string(k));
      const KELBaseUnknown_var& handle = *handles[k];
      ASSERT_EQ(!!handle, expected[k]);
      if (!handle) continue;
      // The interface is a part of the element, not the element itself.
      EXPECT_NE(handle.Get(), element.Get());
      EXPECT_EQ(handle->GetImpl(0), element.Get());
      EXPECT_STREQ(handle->IsA(), "Pad");
      EXPECT_EQ(model->IdOf(handle), "E");
      // Casting from this interface gives the same interface objects as from the element.
      const Casts fromInterface(handle);
      const std::vector<const KELBaseUnknown_var*> again = fromInterface.All();
      for (std::size_t j = 0; j < again.size(); ++j) {
        EXPECT_EQ(again[j]->Get(), handles[j]->Get()) << "cast to interface " << j;
      }
    }
    // The model's reference, the element handle and one per interface handle: every reference
    // on a part counts on the element.
    int offered = 0;
    for (bool e : expected) offered += e ? 1 : 0;
    EXPECT_EQ(element->ReferenceCount(), static_cast<ULONG>(2 + offered));
  }
}

// The parts that most elements are never asked for (alias, build path, life cycle) are made one
// by one as they are first asked for, in any order: each stays the same object, works, and goes
// with the element.
TEST(ModelInterfacesTest, RarelyAskedPartsAreMadeInAnyOrderAndStay) {
  const int orders[][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& order : orders) {
    SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
    const long live = KELComponentAccounting::Live();
    {
      KELModelElementDesc desc = Plain("E");
      desc.alias = "E.1";
      desc.buildPath = true;
      desc.lifeCycle = true;
      std::unique_ptr<KELModel> model = Build({desc});
      ASSERT_NE(model, nullptr);
      const KELBaseUnknown_var element = model->Element("E");
      KELBaseUnknown_var parts[3];
      const auto ask = [&](int which) -> KELBaseUnknown_var {
        switch (which) {
          case 0: return KELBaseUnknown_var(KELIAlias_var(element));
          case 1: return KELBaseUnknown_var(KELIBuildPath_var(element));
          default: return KELBaseUnknown_var(LifeCycleObject_var(element));
        }
      };
      for (int step = 0; step < 3; ++step) {
        const int which = order[step];
        parts[which] = ask(which);
        ASSERT_TRUE(!!parts[which]);
        EXPECT_EQ(parts[which]->GetImpl(0), element.Get());
        for (int earlier = 0; earlier <= step; ++earlier) {
          EXPECT_EQ(ask(order[earlier]).Get(), parts[order[earlier]].Get()) << "made once, then the same";
        }
      }
      EXPECT_EQ(KELIAlias_var(parts[0])->GetAliasName(), KELUnicodeString("E.1"));
      KELPathElement* path = nullptr;
      ASSERT_EQ(KELIBuildPath_var(parts[1])->BuildPathElement(nullptr, &path), S_OK);
      const KELBaseUnknown_var pathHandle(KELAdoptRef, path);
      EXPECT_EQ(path->GetSize(), 1);
    }
    EXPECT_EQ(KELComponentAccounting::Live(), live) << "the parts went with the element";
  }
}

TEST(ModelInterfacesTest, TheElementAnswersTheComponentBaseAndRefusesOtherInterfaces) {
  std::unique_ptr<KELModel> model = Build({Feature("F")});
  ASSERT_NE(model, nullptr);
  const KELBaseUnknown_var element = model->Element("F");
  const KELISpecObject_var spec(element);
  ASSERT_TRUE(!!spec);
  void* out = nullptr;
  ASSERT_EQ(spec->QueryInterface(IID_KELBaseUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<void*>(element.Get()));
  element->Release();  // the query's reference
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(element->QueryInterface(IID_KELICutAndPastable, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // By name, as by identifier.
  ASSERT_EQ(element->QueryInterface("KELISpecObject", &out), S_OK);
  EXPECT_EQ(out, static_cast<void*>(spec.Get()));
  spec->Release();
  EXPECT_EQ(element->ReferenceCount(), 3u);  // model, element handle, spec handle
}

TEST(ModelInterfacesTest, NamesComeFromTheDescription) {
  KELModelElementDesc named = Plain("Named");
  named.alias = "Pad.1";
  named.featureName = "Pad";
  KELModelElementDesc empty = Plain("Empty");
  empty.alias = "";
  empty.featureName = "";
  KELModelElementDesc utf8 = Plain("Utf8");
  utf8.alias = "Träger";
  std::unique_ptr<KELModel> model = Build({named, empty, utf8});
  ASSERT_NE(model, nullptr);

  struct Case {
    const char* id;
    const char* alias;
    const char* feature;  // null: not a feature
  };
  const Case cases[] = {{"Named", "Pad.1", "Pad"}, {"Empty", "", ""}, {"Utf8", "Träger", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const KELIAlias_var alias(model->Element(c.id));
    ASSERT_TRUE(!!alias);
    EXPECT_EQ(alias->GetAliasName(), KELUnicodeString(c.alias));
    const KELISpecObject_var spec(model->Element(c.id));
    ASSERT_EQ(!!spec, c.feature != nullptr);
    if (c.feature != nullptr) {
      EXPECT_EQ(spec->GetFeatureName(), KELUnicodeString(c.feature));
    }
  }
  EXPECT_EQ(KELIAlias_var(model->Element("Utf8"))->GetAliasName().GetLengthInChar(), 6);
  EXPECT_STREQ(model->Element("Named")->IsA(), "Element");  // the default class name
}

TEST(ModelInterfacesTest, AttachedCheckerInfosArePartsOfTheElement) {
  std::unique_ptr<KELModel> model = Build({Feature("A"), Feature("B")});
  ASSERT_NE(model, nullptr);
  int destroyed = 0;
  auto* infos = new CountedInfos(&destroyed);
  ASSERT_EQ(model->AttachCheckerInfos("A", infos), S_OK);

  const KELBaseUnknown_var element = model->Element("A");
  const KELIX9X8CheckerInfos_var fromElement(element);
  ASSERT_TRUE(!!fromElement);
  EXPECT_EQ(fromElement.Get(), infos);
  EXPECT_EQ(fromElement->GetImpl(0), element.Get());
  EXPECT_EQ(model->IdOf(fromElement), "A");
  // From the infos back to the element's interfaces, and from another interface to the infos.
  const KELISpecObject_var spec(fromElement);
  ASSERT_TRUE(!!spec);
  EXPECT_EQ(spec->GetImpl(0), element.Get());
  EXPECT_EQ(KELIX9X8CheckerInfos_var(spec).Get(), infos);
  // The infos' references are the element's.
  EXPECT_EQ(element->ReferenceCount(), 4u);
  EXPECT_EQ(infos->ReferenceCount(), 4u);
  // The other element has none.
  EXPECT_FALSE(!!KELIX9X8CheckerInfos_var(model->Element("B")));

  // A second attachment is refused; the refused infos stay the caller's.
  auto* second = new CountedInfos(&destroyed);
  EXPECT_EQ(model->AttachCheckerInfos("A", second), E_INVALIDARG);
  EXPECT_EQ(second->ReferenceCount(), 1u);
  EXPECT_EQ(second->GetImpl(0), second);
  second->Release();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(KELIX9X8CheckerInfos_var(element).Get(), infos);

  // The infos go with the element, not before.
  const long live = KELComponentAccounting::Live();
  model.reset();
  EXPECT_EQ(destroyed, 1);  // handles on A keep it (and its infos) alive
  EXPECT_EQ(KELIX9X8CheckerInfos_var(element).Get(), infos);
  EXPECT_LT(KELComponentAccounting::Live(), live);  // B went
}

TEST(ModelInterfacesTest, InfosAreFreedWithTheModelWhenNothingElseHoldsTheElement) {
  int destroyed = 0;
  {
    std::unique_ptr<KELModel> model = Build({Feature("A")});
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->AttachCheckerInfos(0, new CountedInfos(&destroyed)), S_OK);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(ModelInterfacesTest, AttachmentRefusals) {
  std::unique_ptr<KELModel> model = Build({Feature("A"), Feature("B")});
  ASSERT_NE(model, nullptr);
  int destroyed = 0;

  EXPECT_EQ(model->AttachCheckerInfos("A", nullptr), E_INVALIDARG);

  struct Case {
    const char* name;
    int index;
    const char* id;  // used when not null
  };
  const Case unknown[] = {{"index too large", 2, nullptr},
                          {"negative index", -1, nullptr},
                          {"unknown id", 0, "zz"},
                          {"empty id", 0, ""}};
  for (const Case& c : unknown) {
    SCOPED_TRACE(c.name);
    auto* infos = new CountedInfos(&destroyed);
    const HRESULT rc = c.id != nullptr ? model->AttachCheckerInfos(c.id, infos)
                                       : model->AttachCheckerInfos(c.index, infos);
    EXPECT_EQ(rc, E_INVALIDARG);
    EXPECT_EQ(infos->ReferenceCount(), 1u);
    infos->Release();
  }

  // Shared infos (another reference exists) are refused and left untouched.
  auto* shared = new CountedInfos(&destroyed);
  shared->AddRef();
  EXPECT_EQ(model->AttachCheckerInfos("A", shared), E_INVALIDARG);
  EXPECT_EQ(shared->GetImpl(0), shared);
  EXPECT_EQ(shared->ReferenceCount(), 2u);
  shared->Release();
  shared->Release();

  // Infos already attached to one element cannot be attached to another.
  auto* attached = new CountedInfos(&destroyed);
  ASSERT_EQ(model->AttachCheckerInfos("A", attached), S_OK);
  EXPECT_EQ(model->AttachCheckerInfos("B", attached), E_INVALIDARG);
  EXPECT_EQ(attached->GetImpl(0), model->Element("A").Get());
  EXPECT_FALSE(!!KELIX9X8CheckerInfos_var(model->Element("B")));
  EXPECT_EQ(destroyed, 5);
  model.reset();
  EXPECT_EQ(destroyed, 6);
}

}  // namespace
}  // namespace model_test
