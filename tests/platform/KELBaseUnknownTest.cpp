// The component base: counting, lifetime, aggregation and the plain operations.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KELAggregation.h"
#include "KELBaseUnknown.h"
#include "KELBaseUnknown_var.h"
#include "KELComponentAccounting.h"
#include "KELListValKELBaseUnknown_var.h"
#include "KELPlatformTestComponents.h"

// A component class at global scope, for the class name answered by IsA.
class GlobalScopeComponent : public KELBaseUnknown {};

namespace kel_platform_test {
namespace {

// Component classes declared inside namespaces, an enclosing class and a template, for IsA.
class AnonymousNamespaceComponent : public KELBaseUnknown {};
// IsA is expected to answer "Nested" for the inner class, without "Outer::" in front.
struct Outer {
  class Nested : public KELBaseUnknown {};
};
// Only the part in front of the template's own name is dropped by IsA. The argument keeps its
// qualification, so the answer for a Probe argument is "Templated<kel_platform_test::Probe>".
template <class T>
class Templated : public KELBaseUnknown {};

// The probe counters and the live count are running totals shared by the whole process. The
// fixture therefore notes their values before each test, and the accessors answer differences from
// that point, so earlier tests do not disturb the numbers.
class ComponentCountingTest : public testing::Test {
 protected:
  void SetUp() override {
    destroyed0_ = Probe::destroyed;
    freed0_ = Probe::freed;
    live0_ = KELComponentAccounting::Live();
  }
  // Destructor runs and calls of operator delete are counted apart, because a component by value
  // is destroyed without being freed.
  int Destroyed() const { return Probe::destroyed - destroyed0_; }
  int Freed() const { return Probe::freed - freed0_; }
  long Live() const { return KELComponentAccounting::Live() - live0_; }

 private:
  int destroyed0_ = 0;
  int freed0_ = 0;
  long live0_ = 0;
};

// AddRef and Release answer the count after the change, so the values run 1, 2, 3, 2, 1, 0. Once
// Release has answered 0 the probe is gone and only the static counters may be read.
TEST_F(ComponentCountingTest, HeapComponentStartsWithOneReferenceAndGoesWithTheLast) {
  Probe* probe = new Probe;
  EXPECT_EQ(Live(), 1);
  EXPECT_EQ(probe->ReferenceCount(), 1u);
  EXPECT_EQ(probe->AddRef(), 2u);
  EXPECT_EQ(probe->AddRef(), 3u);
  EXPECT_EQ(probe->ReferenceCount(), 3u);
  EXPECT_EQ(probe->Release(), 2u);
  EXPECT_EQ(probe->Release(), 1u);
  EXPECT_EQ(Destroyed(), 0);
  EXPECT_EQ(probe->Release(), 0u);
  EXPECT_EQ(Destroyed(), 1);
  EXPECT_EQ(Freed(), 1) << "the last Release frees through the class's own operator delete";
  EXPECT_EQ(Live(), 0);
}

// Every way of giving back the last reference destroys the component and frees it through its
// class's operator delete, exactly once.
TEST_F(ComponentCountingTest, EveryPathToZeroFreesThroughTheClassOperatorDelete) {
  struct Case {
    const char* name;
    std::function<void(Probe*)> giveBackLast;  // the probe carries the creator's reference
    // Two in the row that assigns another component, because that row creates a second probe; one
    // in the others.
    int probesDestroyed;                         // the given one, and any the case made itself
  };
  const Case cases[] = {
      {"Release", [](Probe* p) { p->Release(); }, 1},
      {"handle adopting it goes out of scope", [](Probe* p) { KELBaseUnknown_var h(KELAdoptRef, p); }, 1},
      {"handle Reset", [](Probe* p) {
         // Reset leaves the handle null, so its destructor at the end of the lambda finds nothing
         // to release and the probe is given back once, not twice.
         KELBaseUnknown_var h(KELAdoptRef, p);
         h.Reset();
       }, 1},
      {"handle assigned null", [](Probe* p) {
         KELBaseUnknown_var h(KELAdoptRef, p);
         h = NULL_var;
       }, 1},
      {"handle assigned another component", [](Probe* p) {
         // The assignment releases p. The second probe then has two owners, h and other, and goes
         // when both leave scope, which makes two probes destroyed.
         KELBaseUnknown_var other(KELAdoptRef, new Probe);
         KELBaseUnknown_var h(KELAdoptRef, p);
         h = other;
       }, 2},
      {"list RemoveAll", [](Probe* p) {
         KELListValKELBaseUnknown_var list;
         // The temporary handle gives its own reference back at the end of this statement, so from
         // here on the probe lives through the list alone.
         list.Append(KELBaseUnknown_var(KELAdoptRef, p));
         list.Append(list);
         list.RemoveAll(KELCollec::ReleaseEntries);
       }, 1},
      {"last of two sharing lists goes", [](Probe* p) {
         KELListValKELBaseUnknown_var list;
         list.Append(KELBaseUnknown_var(KELAdoptRef, p));
         // Emptying the first list must not take the probe away from the copy. Both lists end with
         // the lambda, and by then the probe must have been destroyed exactly once.
         KELListValKELBaseUnknown_var copy(list);
         list.RemoveAll();
       }, 1},
      {"Release through IUnknown", [](Probe* p) { static_cast<IUnknown*>(p)->Release(); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The totals grow from row to row, so each row takes its own starting values. Live needs none:
    // it must be back at the fixture's baseline after each row.
    const int destroyed = Destroyed();
    const int freed = Freed();
    Probe* probe = new Probe;
    c.giveBackLast(probe);
    EXPECT_EQ(Destroyed() - destroyed, c.probesDestroyed);
    EXPECT_EQ(Freed() - freed, c.probesDestroyed);
    EXPECT_EQ(Live(), 0);
  }
}

// The count of a local component starts at 1 as well, and that first reference stands for the
// scope. Balanced use by handles moves it 1, 2, 1 and never reaches zero; a Release too many would
// hand a stack object to operator delete.
TEST_F(ComponentCountingTest, ComponentByValueEndsWithItsScopeAndIsNotFreed) {
  {
    Probe local;
    EXPECT_EQ(Live(), 1);
    EXPECT_EQ(local.ReferenceCount(), 1u);
    {
      KELBaseUnknown_var h(&local);
      EXPECT_EQ(local.ReferenceCount(), 2u);
    }
    EXPECT_EQ(local.ReferenceCount(), 1u);
  }
  EXPECT_EQ(Destroyed(), 1);
  EXPECT_EQ(Freed(), 0) << "a component by value is never handed to operator delete";
  EXPECT_EQ(Live(), 0);
}

// The count belongs to the object and not to its value. A copy takes the tag, 7, but starts at 1
// whatever the source's count is, and an assignment changes the tag alone.
TEST_F(ComponentCountingTest, CopyStartsWithItsOwnCountAndAssignmentKeepsTheTargetCount) {
  Probe* source = new Probe(7);
  source->AddRef();
  source->AddRef();
  ASSERT_EQ(source->ReferenceCount(), 3u);

  Probe* heapCopy = new Probe(*source);
  EXPECT_EQ(heapCopy->ReferenceCount(), 1u);
  EXPECT_EQ(heapCopy->Tag(), 7);
  {
    Probe localCopy(*source);
    EXPECT_EQ(localCopy.ReferenceCount(), 1u);
    Probe target(1);
    // The extra reference puts the target at 2, which differs from the source's 3 and from a fresh
    // object's 1. The check after the assignment can thus tell a kept count from a copied or a
    // reset one.
    target.AddRef();
    target = *source;
    EXPECT_EQ(target.Tag(), 7);
    EXPECT_EQ(target.ReferenceCount(), 2u) << "assignment leaves the target's count";
    // Gives back the extra reference, so that only the scope's own is left when the local ends.
    target.Release();
  }
  EXPECT_EQ(source->ReferenceCount(), 3u) << "copying does not touch the source's count";
  // The two local probes are gone here; the source and the heap copy remain.
  EXPECT_EQ(Live(), 2);
  heapCopy->Release();
  source->Release();
  source->Release();
  source->Release();
  EXPECT_EQ(Live(), 0);
}

TEST_F(ComponentCountingTest, LastReferenceHeldByAMemberOfTheReleasedObject) {
  // A holder keeps the only reference on its child; releasing the holder releases the child
  // from inside the holder's destructor.
  Holder* holder = new Holder;
  // The adopted reference moves from the temporary handle into the member, so the probe's count is
  // 1 and the holder is its only owner.
  holder->held = KELBaseUnknown_var(KELAdoptRef, new Probe);
  holder->Release();
  // This counter sees probes and not the holder, so 1 is the child. The live count below covers
  // both objects.
  EXPECT_EQ(Destroyed(), 1);
  EXPECT_EQ(Live(), 0);
}

// The plain operations of a component without interfaces or an outer component: what they answer,
// what they write to their output arguments, and that the count stays at 1 throughout.
TEST(ComponentBaseTest, PlainOperations) {
  KELBaseUnknown_var h(KELAdoptRef, new GlobalScopeComponent);
  KELBaseUnknown* c = h.Get();
  EXPECT_STREQ(c->IsA(), "GlobalScopeComponent");
  // Compares the two addresses, not the characters: both calls must give the same string.
  EXPECT_EQ(c->IsA(), c->IsA()) << "the class name lives as long as the process";
  EXPECT_NE(c->IsAKindOf("GlobalScopeComponent"), 0);
  // The name of a base class is answered with zero, although GlobalScopeComponent derives from
  // KELBaseUnknown.
  EXPECT_EQ(c->IsAKindOf("KELBaseUnknown"), 0);
  EXPECT_EQ(c->IsAKindOf(nullptr), 0);

  // The class's own name, without what it is declared in.
  Probe probe;
  EXPECT_STREQ(probe.IsA(), "Probe");
  EXPECT_STREQ(AnonymousNamespaceComponent().IsA(), "AnonymousNamespaceComponent");
  EXPECT_STREQ(Outer::Nested().IsA(), "Nested");
  EXPECT_STREQ(Templated<kel_platform_test::Probe>().IsA(), "Templated<kel_platform_test::Probe>");

  EXPECT_EQ(c->IsNull(), 0);
  EXPECT_EQ(c->GetMetaObject(), nullptr);
  EXPECT_EQ(c->ChangeComponentState(1, 2, 3), S_OK);
  // The 99 here and the non-null pointer below differ from the expected results, which shows that
  // a call that fails with a negative HRESULT still clears its output.
  unsigned int count = 99;
  EXPECT_LT(c->GetTypeInfoCount(&count), 0);
  EXPECT_EQ(count, 0u);
  void* info = &count;
  EXPECT_LT(c->GetTypeInfo(0, 0, &info), 0);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(c->ReferenceCount(), 1u) << "none of these takes or gives a reference";
}

TEST(ComponentBaseTest, QueryInterfaceOfAPlainComponent) {
  KELBaseUnknown_var h(KELAdoptRef, new Probe);
  KELBaseUnknown* c = h.Get();
  struct Case {
    const char* name;
    const IID* iid;      // query by identifier when not null
    const char* byName;  // else query by name
    bool found;
  };
  const Case cases[] = {
      {"KELBaseUnknown by id", &IID_KELBaseUnknown, nullptr, true},
      {"IUnknown by id", &IID_IUnknown, nullptr, true},
      {"KELBaseUnknown by name", nullptr, "KELBaseUnknown", true},
      {"unknown by id", &IID_KELITestA, nullptr, false},
      {"unknown by name", nullptr, "KELITestA", false},
      {"empty name", nullptr, "", false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    void* out = &h;  // not null, to see that a failed query clears it
    // The two overloads, by identifier and by name, must follow the same rules, so both run
    // through the same checks.
    const HRESULT rc = row.iid != nullptr ? c->QueryInterface(*row.iid, &out)
                                          : c->QueryInterface(row.byName, &out);
    if (row.found) {
      EXPECT_EQ(rc, S_OK);
      EXPECT_EQ(out, static_cast<void*>(c));
      // A query that succeeds hands a reference to the caller, taking the count from 1 to 2; the
      // Release below returns it. A failed query leaves 1, as checked after both branches.
      EXPECT_EQ(c->ReferenceCount(), 2u);
      c->Release();
    } else {
      EXPECT_LT(rc, 0);
      EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(c->ReferenceCount(), 1u);
  }
  // With nowhere to put the result, even a known identifier must fail, and the count check at the
  // end shows that no reference was taken for it.
  EXPECT_LT(c->QueryInterface(IID_KELBaseUnknown, nullptr), 0);
  void* out = &h;
  // The cast selects the overload that takes a name; a null name fails and clears the output like
  // an unknown one.
  EXPECT_LT(c->QueryInterface(static_cast<const char*>(nullptr), &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(c->ReferenceCount(), 1u);
}

// ---- aggregation ------------------------------------------------------------------------------

class AggregationTest : public testing::Test {
 protected:
  // Declared before e_ because members are initialised in order of declaration and e_ is derived
  // from this handle. The three flags ask for the parts A, B and alias, in that order.
  KELBaseUnknown_var element_ = NewElement({true, true, true}, "alias");
  // A borrowed pointer without a reference of its own: it is valid only as long as something keeps
  // the element alive, and it leaves the element's count at 1.
  TestElement* e_ = ElementOf(element_);
};

// There is one count for the whole element. AddRef on A and then on B gives 2 and 3, and the
// element, like the alias part, reports that same 3. OuterOf answers the element for a part, and
// null for the element itself.
TEST_F(AggregationTest, PartsForwardCountingToTheirOuterComponent) {
  ASSERT_NE(e_->A(), nullptr);
  EXPECT_EQ(KELAggregation::OuterOf(e_->A()), e_);
  EXPECT_EQ(KELAggregation::OuterOf(e_), nullptr);
  EXPECT_EQ(e_->ReferenceCount(), 1u);
  EXPECT_EQ(e_->A()->AddRef(), 2u);
  EXPECT_EQ(e_->B()->AddRef(), 3u);
  EXPECT_EQ(e_->ReferenceCount(), 3u);
  EXPECT_EQ(e_->Alias()->ReferenceCount(), 3u) << "a part reports its outer component's count";
  EXPECT_EQ(e_->A()->Release(), 2u);
  EXPECT_EQ(e_->Alias()->Release(), 1u);
  EXPECT_EQ(e_->ReferenceCount(), 1u);
}

TEST_F(AggregationTest, LastReleaseThroughAPartDestroysTheElementAndItsParts) {
  const long live = KELComponentAccounting::Live();
  const int partsDestroyed = TestElement::partsDestroyed;
  KELITestA* a = e_->A();
  a->AddRef();
  // The count falls from 2 to 1: the reference taken through the part is now the only one left.
  // Neither e_ nor its parts may be used after the Release that follows.
  element_.Reset();
  EXPECT_EQ(KELComponentAccounting::Live(), live) << "the part keeps its element alive";
  a->Release();
  EXPECT_EQ(KELComponentAccounting::Live(), live - 4) << "the element and its three parts";
  EXPECT_EQ(TestElement::partsDestroyed - partsDestroyed, 3);
}

TEST_F(AggregationTest, GetImplLeadsEveryInterfaceToTheOneImplementation) {
  // The element and each of its parts must lead to the same implementation, and asking that
  // implementation again must stay there.
  KELBaseUnknown* const objects[] = {e_, e_->A(), e_->B(), e_->Alias()};
  for (KELBaseUnknown* object : objects) {
    SCOPED_TRACE(object->IsA());
    EXPECT_EQ(object->GetImpl(0), e_);
    EXPECT_EQ(object->GetImpl(0)->GetImpl(0), e_);
    // The qualified name bypasses any override, so the base's way of finding the outer component
    // is tested by itself.
    EXPECT_EQ(object->KELBaseUnknown::GetImpl(0), e_) << "the base's own GetImpl answers the same";
    // IsEqual compares implementations and not addresses: the element, A and the alias all equal
    // part B. The same interface on another element does not.
    EXPECT_NE(object->IsEqual(e_->B()), 0);
  }
  EXPECT_EQ(e_->ReferenceCount(), 1u) << "GetImpl hands over no reference";

  KELBaseUnknown_var other = NewElement({true, false, false});
  EXPECT_EQ(e_->A()->IsEqual(ElementOf(other)->A()), 0);
  EXPECT_EQ(e_->A()->IsEqual(nullptr), 0);

  // An object that implements the interface itself and is attached to nothing is its own
  // implementation.
  DirectA direct;
  EXPECT_EQ(direct.GetImpl(0), &direct);
  EXPECT_EQ(direct.GetImpl(0)->GetImpl(0), &direct);
}

TEST_F(AggregationTest, PartsForwardUnknownQueriesToTheirOuterComponent) {
  void* out = nullptr;
  // A part of one interface, asked for a sibling interface or for the component itself.
  ASSERT_EQ(e_->A()->QueryInterface(IID_KELITestB, &out), S_OK);
  // The comparison is made on untyped pointers, so the query must deliver exactly the address of
  // the requested interface.
  EXPECT_EQ(out, static_cast<void*>(static_cast<KELITestB*>(e_->B())));
  // The query's reference was counted on the element, so it can be given back through the part.
  // Without this the final check would not find 1.
  e_->B()->Release();
  ASSERT_EQ(e_->A()->QueryInterface("KELIAlias", &out), S_OK);
  EXPECT_EQ(out, static_cast<void*>(e_->Alias()));
  e_->Alias()->Release();
  ASSERT_EQ(e_->B()->QueryInterface(IID_KELBaseUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<void*>(e_));
  e_->Release();
  EXPECT_LT(e_->A()->QueryInterface(IID_KELITestMissing, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(e_->ReferenceCount(), 1u);
}

// Attaches inner to middle and middle to outer. Counting and GetImpl called on inner must climb
// both steps, so AddRef on inner shows as 2 on outer.
TEST_F(AggregationTest, NestedPartsLeadToTheOutermostImplementation) {
  const long live = KELComponentAccounting::Live();
  Probe* outer = new Probe;
  Probe* middle = new Probe;
  Probe* inner = new Probe;
  ASSERT_EQ(KELAggregation::Attach(middle, outer), S_OK);
  ASSERT_EQ(KELAggregation::Attach(inner, middle), S_OK);
  EXPECT_EQ(inner->GetImpl(0), outer);
  EXPECT_EQ(inner->AddRef(), 2u);
  EXPECT_EQ(outer->ReferenceCount(), 2u);
  EXPECT_EQ(inner->Release(), 1u);
  // Probes do not own parts: take them down by hand, innermost first.
  delete inner;
  delete middle;
  outer->Release();
  EXPECT_EQ(KELComponentAccounting::Live(), live);
}

// Each row breaks one condition of an otherwise valid Attach. The refusal must leave the part's
// outer component and the counts as they were.
TEST(AggregationAttachTest, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    bool nullPart;
    bool nullOuter;
    bool partIsOuter;
    bool partAlreadyAttached;
    bool partReferenced;
  };
  const Case cases[] = {
      {"null part", true, false, false, false, false},
      {"null outer", false, true, false, false, false},
      {"part is its own outer", false, false, true, false, false},
      {"part already attached", false, false, false, true, false},
      {"part carries another reference", false, false, false, false, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const long live = KELComponentAccounting::Live();
    KELBaseUnknown_var outer(KELAdoptRef, new Probe);
    // A second outer component, so that the row with an attached part can show that the part stays
    // with its first one.
    KELBaseUnknown_var firstOuter(KELAdoptRef, new Probe);
    Probe* part = new Probe;
    if (row.partAlreadyAttached) {
      ASSERT_EQ(KELAggregation::Attach(part, firstOuter.Get()), S_OK);
    }
    if (row.partReferenced) part->AddRef();
    KELBaseUnknown* const partArg = row.nullPart ? nullptr : part;
    KELBaseUnknown* const outerArg = row.nullOuter ? nullptr : row.partIsOuter ? part : outer.Get();

    EXPECT_EQ(KELAggregation::Attach(partArg, outerArg), E_INVALIDARG);

    EXPECT_EQ(KELAggregation::OuterOf(part), row.partAlreadyAttached ? firstOuter.Get() : nullptr);
    EXPECT_EQ(outer->ReferenceCount(), 1u);
    // An attached part reports the count of firstOuter, which is 1. A free part reports its own: 2
    // in the row with the extra reference, otherwise 1.
    EXPECT_EQ(part->ReferenceCount(), row.partAlreadyAttached ? 1u : row.partReferenced ? 2u : 1u);
    if (row.partAlreadyAttached) {
      // Release would be forwarded to firstOuter and take its only reference, so an attached part
      // is deleted directly. A free part is released once for each reference it carries.
      delete part;
    } else {
      if (row.partReferenced) part->Release();
      part->Release();
    }
    outer.Reset();
    firstOuter.Reset();
    EXPECT_EQ(KELComponentAccounting::Live(), live);
  }
  EXPECT_EQ(KELAggregation::OuterOf(nullptr), nullptr);
}

// Attachment belongs to the object and is not copied. A copy stands alone with a count of 1 and is
// its own implementation, and an assignment does not attach its target.
TEST(AggregationAttachTest, CopyOfAPartIsNoPart) {
  KELBaseUnknown_var element = NewElement({true, false, false});
  DirectA* part = new DirectA;
  ASSERT_EQ(KELAggregation::Attach(part, element.Get()), S_OK);
  {
    DirectA copy(*part);
    EXPECT_EQ(KELAggregation::OuterOf(&copy), nullptr);
    EXPECT_EQ(copy.GetImpl(0), &copy);
    EXPECT_EQ(copy.ReferenceCount(), 1u);
    DirectA assigned;
    assigned = *part;
    EXPECT_EQ(KELAggregation::OuterOf(&assigned), nullptr) << "assignment keeps the target's state";
  }
  // The test attached this part by hand, so the test also ends it, while the element is still
  // alive.
  delete part;
}

}  // namespace
}  // namespace kel_platform_test
