// Handles on components and typed handles with their casts.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "KELBaseUnknown_var.h"
#include "KELComponentAccounting.h"
#include "KELError.h"
#include "KELIAlias.h"
#include "KELListValKELBaseUnknown_var.h"
#include "KELPlatformTestComponents.h"

namespace kel_platform_test {
namespace {

// ---- one suite over every handle kind --------------------------------------------------------
//
// A kind says how to get a handle of its type on an element, and which object such a handle
// holds. The counts live on the element (its parts forward them).

struct BaseHandleKind {
  using Handle = KELBaseUnknown_var;
  // The handle is built from the element's own pointer, so this kind holds the element itself and
  // not one of its parts.
  static Handle On(TestElement* e) { return Handle(e); }
  static KELBaseUnknown* Held(TestElement* e) { return e; }
  static Handle Adopt(KELBaseUnknown* p) { return Handle(KELAdoptRef, p); }
};
// The second argument is the TestElement accessor for the part that implements I, so one template
// serves each typed handle.
template <class I, I* (TestElement::*part)() const>
struct TypedHandleKind {
  using Handle = KELInterface_var<I>;
  static Handle On(TestElement* e) {
    Handle h;
    // The cast asks the element for the interface, so the handle ends up holding the part and not
    // the element given here.
    h.__CastTo(e);
    return h;
  }
  static KELBaseUnknown* Held(TestElement* e) { return (e->*part)(); }
  // The cast down is unchecked. It holds because the pointer passed in was detached from a handle
  // of the same kind.
  static Handle Adopt(KELBaseUnknown* p) { return Handle(KELAdoptRef, static_cast<I*>(p)); }
};
using AHandleKind = TypedHandleKind<KELITestA, &TestElement::A>;
using BHandleKind = TypedHandleKind<KELITestB, &TestElement::B>;
using AliasHandleKind = TypedHandleKind<KELIAlias, &TestElement::Alias>;

// Each element is kept by one owner handle, so its count is 1 when a test begins and the first
// handle a test makes brings it to 2. first_ and second_ are borrowed and take no part in the
// count.
template <class Kind>
class HandleTest : public testing::Test {
 protected:
  using Handle = typename Kind::Handle;
  KELBaseUnknown_var firstOwner_ = NewElement({true, true, true});
  KELBaseUnknown_var secondOwner_ = NewElement({true, true, true});
  TestElement* first_ = ElementOf(firstOwner_);
  TestElement* second_ = ElementOf(secondOwner_);
};
using HandleKinds = testing::Types<BaseHandleKind, AHandleKind, BHandleKind, AliasHandleKind>;
class HandleKindNames {
 public:
  // Gives the typed tests readable names in place of type numbers. The alias kind is the
  // remainder, so another kind added to the list needs its own line here.
  template <class Kind>
  static std::string GetName(int) {
    if (std::is_same_v<Kind, BaseHandleKind>) return "KELBaseUnknown_var";
    if (std::is_same_v<Kind, AHandleKind>) return "KELITestA_var";
    if (std::is_same_v<Kind, BHandleKind>) return "KELITestB_var";
    return "KELIAlias_var";
  }
};
TYPED_TEST_SUITE(HandleTest, HandleKinds, HandleKindNames);

// A null handle answers nonzero to the not operator, equals NULL_var from either side, and equals
// any other null handle.
TYPED_TEST(HandleTest, NullHandle) {
  typename TestFixture::Handle h;
  EXPECT_NE(!h, 0);
  EXPECT_TRUE(h == NULL_var);
  EXPECT_TRUE(NULL_var == h);
  EXPECT_FALSE(h != NULL_var);
  EXPECT_EQ(h.Get(), nullptr);
  EXPECT_TRUE(h == typename TestFixture::Handle());
}

TYPED_TEST(HandleTest, HoldsOneReferenceOfItsOwn) {
  {
    typename TestFixture::Handle h = TypeParam::On(this->first_);
    EXPECT_EQ(!h, 0);
    EXPECT_TRUE(h != NULL_var);
    EXPECT_FALSE(h == NULL_var);
    EXPECT_EQ(h.Get(), TypeParam::Held(this->first_));
    EXPECT_EQ(h.operator->(), TypeParam::Held(this->first_));
    // For a typed handle the held object is a part, so the element is reached through GetImpl; for
    // the base handle GetImpl stays on the element.
    EXPECT_EQ(h.Get()->GetImpl(0), this->first_);
    EXPECT_EQ(this->first_->ReferenceCount(), 2u);
  }
  EXPECT_EQ(this->first_->ReferenceCount(), 1u);
}

// The owner and h make 2. The copy brings 3, the move keeps 3, and the end of the block returns to
// 2. The two copies made afterwards bring 4.
TYPED_TEST(HandleTest, CopyAndMove) {
  using H = typename TestFixture::Handle;
  TestElement* e = this->first_;
  H h = TypeParam::On(e);
  {
    H copy(h);
    EXPECT_EQ(copy.Get(), h.Get());
    EXPECT_TRUE(copy == h);
    EXPECT_EQ(e->ReferenceCount(), 3u) << "a copy retains";
    H moved(std::move(copy));
    EXPECT_EQ(copy.Get(), nullptr) << "a moved-from handle is null";
    EXPECT_EQ(moved.Get(), h.Get());
    EXPECT_EQ(e->ReferenceCount(), 3u) << "moving hands the reference over";
  }
  EXPECT_EQ(e->ReferenceCount(), 2u);
  // The element counts the interface queries it receives. An unchanged number shows that the
  // copies took the held pointer over without casting again.
  const int queries = e->queries;
  H copy(h);
  H assigned;
  assigned = h;
  EXPECT_EQ(e->queries, queries) << "copying a handle of the same kind asks no interface";
  EXPECT_EQ(e->ReferenceCount(), 4u);
}

// The counts begin at 2 and 2, one for the owner and one for a handle. Assigning source gives 1
// and 3, moving in a temporary on the first element 2 and 2, and moving from other 1 and 3.
// Clearing target and source leaves the second element at 1.
TYPED_TEST(HandleTest, AssignmentReleasesTheOldAndRetainsTheNew) {
  using H = typename TestFixture::Handle;
  TestElement* first = this->first_;
  TestElement* second = this->second_;
  H target = TypeParam::On(first);
  H source = TypeParam::On(second);
  target = source;
  EXPECT_EQ(target.Get(), TypeParam::Held(second));
  EXPECT_EQ(first->ReferenceCount(), 1u);
  EXPECT_EQ(second->ReferenceCount(), 3u);

  target = TypeParam::On(first);  // from a temporary: moved in
  EXPECT_EQ(target.Get(), TypeParam::Held(first));
  EXPECT_EQ(first->ReferenceCount(), 2u);
  EXPECT_EQ(second->ReferenceCount(), 2u);

  H other = TypeParam::On(second);
  target = std::move(other);
  EXPECT_EQ(other.Get(), nullptr);
  EXPECT_EQ(first->ReferenceCount(), 1u);
  EXPECT_EQ(second->ReferenceCount(), 3u);

  target = H();
  EXPECT_EQ(target.Get(), nullptr);
  EXPECT_EQ(second->ReferenceCount(), 2u);
  source.Reset();
  EXPECT_EQ(source.Get(), nullptr);
  EXPECT_EQ(second->ReferenceCount(), 1u);
}

// Copying, moving and assigning the handle's own pointer must each leave both object and count
// alone. A move that cleared its source last would empty the handle here.
TYPED_TEST(HandleTest, SelfAssignmentKeepsTheReference) {
  using H = typename TestFixture::Handle;
  TestElement* e = this->first_;
  H h = TypeParam::On(e);
  H& alias = h;
  h = alias;
  EXPECT_EQ(h.Get(), TypeParam::Held(e));
  EXPECT_EQ(e->ReferenceCount(), 2u);
  h = std::move(alias);
  EXPECT_EQ(h.Get(), TypeParam::Held(e));
  EXPECT_EQ(e->ReferenceCount(), 2u);
  // Assignment from a raw pointer is tested through the base handle type; the pointer assigned is
  // the one the handle already holds.
  KELBaseUnknown_var& asBase = h;
  asBase = h.Get();
  EXPECT_EQ(h.Get(), TypeParam::Held(e));
  EXPECT_EQ(e->ReferenceCount(), 2u);
}

TYPED_TEST(HandleTest, SelfAssignmentOfTheOnlyReference) {
  // The handle holds the element's only reference: self-assignment must not free it on the way.
  using H = typename TestFixture::Handle;
  const int destroyed = TestElement::partsDestroyed;
  H h = TypeParam::On(this->first_);
  // Brings the count from 2 to 1. From here on h alone keeps the element, and first_ is valid only
  // because of it.
  this->firstOwner_.Reset();
  ASSERT_EQ(this->first_->ReferenceCount(), 1u);
  H& alias = h;
  h = alias;
  h = std::move(alias);
  EXPECT_EQ(TestElement::partsDestroyed, destroyed);
  EXPECT_EQ(h.Get(), TypeParam::Held(this->first_));
  EXPECT_EQ(this->first_->ReferenceCount(), 1u);
}

// The arrow on a null handle raises an error instead of returning null. The live count is one
// higher inside the handler, where the error exists, and back afterwards.
TYPED_TEST(HandleTest, ArrowOnANullHandleRaisesTheNullVarError) {
  typename TestFixture::Handle h;
  const long live = KELComponentAccounting::Live();
  bool raised = false;
  try {
    (void)h.operator->();
  } catch (KELError::ThrowSmartPtr& error) {
    raised = true;
    ASSERT_NE(error.Get(), nullptr);
    EXPECT_STREQ(error->GetId(), "NullVar");
    EXPECT_EQ(KELComponentAccounting::Live(), live + 1) << "the error is a component";
  }
  EXPECT_TRUE(raised);
  EXPECT_EQ(KELComponentAccounting::Live(), live) << "the caught error goes with its handler";
}

// The count stays at 2 while the reference passes from the handle to the raw pointer and on to the
// adopting handle, whose end brings it to 1. Building the second handle by retaining would leave
// one reference over.
TYPED_TEST(HandleTest, DetachHandsTheReferenceOverAndAdoptTakesItBack) {
  using H = typename TestFixture::Handle;
  TestElement* e = this->first_;
  H h = TypeParam::On(e);
  KELBaseUnknown* raw = h.Detach();
  EXPECT_EQ(h.Get(), nullptr);
  EXPECT_EQ(raw, TypeParam::Held(e));
  EXPECT_EQ(e->ReferenceCount(), 2u) << "the detached reference is the caller's";
  {
    H adopted = TypeParam::Adopt(raw);
    EXPECT_EQ(adopted.Get(), TypeParam::Held(e));
    EXPECT_EQ(e->ReferenceCount(), 2u) << "adopting takes no new reference";
  }
  EXPECT_EQ(e->ReferenceCount(), 1u);
  H none;
  EXPECT_EQ(none.Detach(), nullptr);
}

// The list holds other, h, null, h, at positions 1 to 4. Locate answers the first match from the
// given position: h is found at 2 from 1, and at 4 from 3. A null handle can be located too, at 3.
TYPED_TEST(HandleTest, StandsInAListLikeAnyHandle) {
  using H = typename TestFixture::Handle;
  H h = TypeParam::On(this->first_);
  H other = TypeParam::On(this->second_);
  KELListValKELBaseUnknown_var list;
  list.Append(other);
  list.Append(h);
  list.Append(H());
  list.Append(h);
  EXPECT_EQ(list.Size(), 4);
  EXPECT_EQ(list[2].Get(), h.Get());
  EXPECT_TRUE(list[2] == h);
  EXPECT_EQ(list.Locate(h, 1), 2);
  EXPECT_EQ(list.Locate(h, 3), 4);
  EXPECT_EQ(list.Locate(H(), 1), 3);
  // The owner, h and two list entries make 4. Removing the duplicate entry leaves 3, and emptying
  // the list leaves 2.
  EXPECT_EQ(this->first_->ReferenceCount(), 4u);
  EXPECT_EQ(list.RemoveDuplicates(), 1);
  EXPECT_EQ(this->first_->ReferenceCount(), 3u);
  list.RemoveAll(KELCollec::ReleaseEntries);
  EXPECT_EQ(this->first_->ReferenceCount(), 2u);
  EXPECT_EQ(this->second_->ReferenceCount(), 2u);
}

// Two handles cast separately from one element must hold the same object, so comparing the held
// pointers is enough.
TYPED_TEST(HandleTest, EqualityIsIdentityOfTheHeldObject) {
  using H = typename TestFixture::Handle;
  H a1 = TypeParam::On(this->first_);
  H a2 = TypeParam::On(this->first_);
  H b = TypeParam::On(this->second_);
  EXPECT_TRUE(a1 == a2);
  EXPECT_FALSE(a1 != a2);
  EXPECT_FALSE(a1 == b);
  EXPECT_TRUE(a1 != b);
  EXPECT_FALSE(a1 == H());
}

// ---- assignments where the new component is owned only through the old one -----------------

TEST(HandleOwnershipTest, AssignAComponentOwnedOnlyThroughTheOldValue) {
  struct Case {
    const char* name;
    void (*assign)(KELBaseUnknown_var& target);  // target holds the only reference on a Holder
  };
  const Case cases[] = {
      {"from pointer", [](KELBaseUnknown_var& t) { t = static_cast<Holder*>(t.Get())->held.Get(); }},
      {"copy", [](KELBaseUnknown_var& t) { t = static_cast<Holder*>(t.Get())->held; }},
      {"move", [](KELBaseUnknown_var& t) { t = std::move(static_cast<Holder*>(t.Get())->held); }},
      {"typed cast", [](KELBaseUnknown_var& t) {
         KELITestA_var typed;
         typed.__CastTo(static_cast<Holder*>(t.Get())->held.Get());
         // typed keeps a reference of its own until the lambda ends, so the child is back at 1
         // only once the row has returned.
         t = typed;
       }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const long live = KELComponentAccounting::Live();
    const int destroyed = Probe::destroyed;
    KELBaseUnknown_var target(KELAdoptRef, new Holder);
    DirectA* child = new DirectA;
    static_cast<Holder*>(target.Get())->held = KELBaseUnknown_var(KELAdoptRef, child);
    ASSERT_EQ(child->ReferenceCount(), 1u);

    row.assign(target);

    EXPECT_EQ(target.Get(), child) << "the child survives the end of its holder";
    EXPECT_EQ(child->ReferenceCount(), 1u);
    // The baseline was taken before the holder and the child were made, so one more than it means
    // the child alone.
    EXPECT_EQ(KELComponentAccounting::Live(), live + 1) << "the holder is gone";
    target.Reset();
    EXPECT_EQ(KELComponentAccounting::Live(), live);
    EXPECT_EQ(Probe::destroyed, destroyed);
  }
}

// One handle on A gives 2 and one on the element 3. Moving the latter to part A keeps 3, because
// both pointers count on the same element. The end of the block leaves 1.
TEST(HandleOwnershipTest, BuildingFromAPointerRetainsAndAdoptingDoesNot) {
  KELBaseUnknown_var element = NewElement({true, false, false});
  TestElement* e = ElementOf(element);
  const int queries = e->queries;
  {
    KELITestA_var retained(e->A());
    EXPECT_EQ(retained.Get(), e->A());
    EXPECT_EQ(e->ReferenceCount(), 2u);
    KELBaseUnknown_var base(static_cast<KELBaseUnknown*>(e));
    EXPECT_EQ(e->ReferenceCount(), 3u);
    base = static_cast<KELBaseUnknown*>(e->A());
    EXPECT_EQ(base.Get(), e->A());
    EXPECT_EQ(e->ReferenceCount(), 3u) << "assigning a pointer retains it and releases the old";
    // An adopting handle releases a reference it did not take, so one has to be made for it here.
    // This call brings the count to 4 and the adoption leaves it there.
    e->A()->AddRef();
    KELITestA_var adopted(KELAdoptRef, e->A());
    EXPECT_EQ(e->ReferenceCount(), 4u);
  }
  EXPECT_EQ(e->ReferenceCount(), 1u);
  EXPECT_EQ(e->queries, queries) << "a typed handle built from its interface asks nothing";
  EXPECT_EQ(KELITestA_var(static_cast<KELITestA*>(nullptr)).Get(), nullptr);
  EXPECT_EQ(KELBaseUnknown_var(static_cast<KELBaseUnknown*>(nullptr)).Get(), nullptr);
}

TEST(HandleOwnershipTest, TypedCastOntoItselfHoldingTheOnlyReference) {
  const long live = KELComponentAccounting::Live();
  KELITestA_var a(KELAdoptRef, new DirectA);
  // The object's only reference is in the handle that is being cast into. The interface must be
  // obtained before the old value is released, or the object would be gone.
  a.__CastTo(a.Get());
  ASSERT_NE(a.Get(), nullptr);
  EXPECT_EQ(a->Which(), 10);
  EXPECT_EQ(a.Get()->ReferenceCount(), 1u);
  KELBaseUnknown_var& asBase = a;
  a = asBase;  // cast from a base handle that is the target itself
  ASSERT_NE(a.Get(), nullptr);
  EXPECT_EQ(a.Get()->ReferenceCount(), 1u);
  a.__CastTo(nullptr);
  EXPECT_EQ(a.Get(), nullptr);
  EXPECT_EQ(KELComponentAccounting::Live(), live);
}

// ---- casts ------------------------------------------------------------------------------------

enum class Source { Null, PlainProbe, ElementWithNone, ElementWithA, ElementWithAB, PartAOfAB, DirectA };
// Missing stands for an interface that none of the source components offers.
enum class Target { A, B, Missing };
// Source means that the cast gives the source object itself, as with a component that implements
// the interface directly; the part values mean a part of the element.
enum class Expect { Null, PartA, PartB, Source };

struct CastCase {
  const char* name;
  Source source;
  Target target;
  Expect expect;
};

// Makes the source component; null for Source::Null. `owner` holds the reference that keeps it.
KELBaseUnknown* MakeSource(Source source, KELBaseUnknown_var& owner, TestElement*& element) {
  // Stays null for the sources that have no element, so callers may use it only with element rows.
  element = nullptr;
  switch (source) {
    case Source::Null:
      return nullptr;
    case Source::PlainProbe:
      owner = KELBaseUnknown_var(KELAdoptRef, new Probe);
      return owner.Get();
    case Source::DirectA:
      owner = KELBaseUnknown_var(KELAdoptRef, new DirectA);
      return owner.Get();
    case Source::ElementWithNone:
      // Empty braces leave all three part flags false.
      owner = NewElement({});
      break;
    case Source::ElementWithA:
      owner = NewElement({true, false, false});
      break;
    // Both sources need the same element. They differ in the object returned below: the element
    // itself, or its part A.
    case Source::ElementWithAB:
    case Source::PartAOfAB:
      owner = NewElement({true, true, false});
      break;
  }
  element = ElementOf(owner);
  return source == Source::PartAOfAB ? static_cast<KELBaseUnknown*>(element->A()) : element;
}

// The element is used only for the part results, so rows expecting null or the source may pass a
// null element.
KELBaseUnknown* Expected(Expect expect, KELBaseUnknown* source, TestElement* element) {
  switch (expect) {
    case Expect::Null:
      return nullptr;
    case Expect::PartA:
      return element->A();
    case Expect::PartB:
      return element->B();
    case Expect::Source:
      return source;
  }
  return nullptr;
}

// Gives the handle on B something to hold before the cast under test; DirectMissing below does the
// same for the Missing interface. The value 20 differs from the 2 that the element's own part B
// answers.
class DirectB : public KELITestB {
 public:
  int Which() const override { return 20; }
};
class DirectMissing : public KELITestMissing {};

// Casts by each of the three spellings onto a handle already holding a Direct object of its
// interface.
template <class TypedHandle, class Direct>
void CheckCast(const CastCase& row) {
  enum Spelling { CastTo, ConstructFromHandle, AssignFromHandle, InitialiseFromPointer };
  // Each spelling works on newly made components, so the counts and the live total of one round do
  // not carry over into the next.
  for (Spelling spelling : {CastTo, ConstructFromHandle, AssignFromHandle, InitialiseFromPointer}) {
    SCOPED_TRACE(spelling == CastTo                ? "__CastTo"
                 : spelling == ConstructFromHandle ? "construction"
                 : spelling == AssignFromHandle    ? "assignment"
                                                   : "initialised from a pointer");
    const long live = KELComponentAccounting::Live();
    KELBaseUnknown_var owner;
    TestElement* element = nullptr;
    KELBaseUnknown* source = MakeSource(row.source, owner, element);
    // The counts are read on the implementation, because a part reports its outer component's
    // count. A null source has no implementation, and the count checks are skipped for it.
    KELBaseUnknown* const impl = source != nullptr ? source->GetImpl(0) : nullptr;
    const ULONG count = impl != nullptr ? impl->ReferenceCount() : 0;
    KELBaseUnknown* const expected = Expected(row.expect, source, element);
    KELBaseUnknown_var previousOwner(KELAdoptRef, new Direct);
    KELBaseUnknown* previous = previousOwner.Get();
    {
      const KELBaseUnknown_var sourceHandle(source);
      if (impl != nullptr) {
        ASSERT_EQ(impl->ReferenceCount(), count + 1);
      }
      TypedHandle cast;
      // Fills the handle first, so that the cast has an old value to replace. The 2 is
      // previousOwner and this handle; after the cast only the owner's reference may remain.
      cast.__CastTo(previous);
      ASSERT_EQ(previous->ReferenceCount(), 2u);
      switch (spelling) {
        case CastTo:
          // A cast that does not find the interface must leave the handle null and must not raise
          // an error.
          EXPECT_NO_THROW(cast.__CastTo(source));
          break;
        case ConstructFromHandle:
          EXPECT_NO_THROW(cast = TypedHandle(sourceHandle));
          break;
        case AssignFromHandle:
          EXPECT_NO_THROW(cast = sourceHandle);
          break;
        case InitialiseFromPointer: {
          TypedHandle initialised = source;  // copy-initialised: the pointer is cast
          // The local handle ends with this case block, so only the reference in cast is left when
          // the counts are checked.
          cast = initialised;
          break;
        }
      }
      EXPECT_EQ(previous->ReferenceCount(), 1u) << "what the handle held before is released";
      EXPECT_EQ(cast.Get(), expected);
      EXPECT_EQ(!cast, expected == nullptr ? 1 : 0);
      if (impl != nullptr) {
        // With an element of count 1, the source handle makes 2. A cast to an interface it has
        // makes 3; one to an interface it lacks leaves 2.
        EXPECT_EQ(impl->ReferenceCount(), count + 1 + (expected != nullptr ? 1 : 0))
            << "a cast that finds the interface holds one reference; one that does not, none";
      }
      if (expected != nullptr) {
        // Whichever part was found, it must belong to the component that the cast started from.
        EXPECT_EQ(cast.Get()->GetImpl(0), impl);
      }
    }
    if (impl != nullptr) {
      EXPECT_EQ(impl->ReferenceCount(), count) << "counts balanced";
    }
    // Both owners would otherwise live to the end of the loop body and still be counted in the
    // check below.
    owner.Reset();
    previousOwner.Reset();
    EXPECT_EQ(KELComponentAccounting::Live(), live);
  }
}

// Covers null, plain components, elements with different parts, a part as starting point, and
// objects that implement the interface directly. From a part, a cast must reach a sibling that
// only the element knows.
TEST(CastTest, TypedHandleGivesTheInterfaceOrNullAndKeepsCountsBalanced) {
  const CastCase cases[] = {
      {"null to A", Source::Null, Target::A, Expect::Null},
      {"null to Missing", Source::Null, Target::Missing, Expect::Null},
      {"plain component to A", Source::PlainProbe, Target::A, Expect::Null},
      {"element without interfaces to A", Source::ElementWithNone, Target::A, Expect::Null},
      {"element with A to A", Source::ElementWithA, Target::A, Expect::PartA},
      {"element with A to B", Source::ElementWithA, Target::B, Expect::Null},
      {"element with A and B to A", Source::ElementWithAB, Target::A, Expect::PartA},
      {"element with A and B to B", Source::ElementWithAB, Target::B, Expect::PartB},
      {"element with A and B to Missing", Source::ElementWithAB, Target::Missing, Expect::Null},
      {"part A to itself", Source::PartAOfAB, Target::A, Expect::PartA},
      {"part A to sibling B", Source::PartAOfAB, Target::B, Expect::PartB},
      {"part A to Missing", Source::PartAOfAB, Target::Missing, Expect::Null},
      {"direct A to A", Source::DirectA, Target::A, Expect::Source},
      {"direct A to B", Source::DirectA, Target::B, Expect::Null},
  };
  for (const CastCase& row : cases) {
    SCOPED_TRACE(row.name);
    // The handle type is a template argument and must be known when compiling, so the row's target
    // is turned into one of three instantiations here.
    switch (row.target) {
      case Target::A:
        CheckCast<KELITestA_var, DirectA>(row);
        break;
      case Target::B:
        CheckCast<KELITestB_var, DirectB>(row);
        break;
      case Target::Missing:
        CheckCast<KELITestMissing_var, DirectMissing>(row);
        break;
    }
  }
}

TEST(CastTest, HandlesOnDifferentInterfacesOfOneElementAreTheSameElement) {
  KELBaseUnknown_var element = NewElement({true, true, true}, "Door");
  KELITestA_var a(element);
  KELITestB_var b(a);  // a cast from a typed handle of another kind goes through the element
  KELIAlias_var alias(b);
  ASSERT_NE(a.Get(), nullptr);
  ASSERT_NE(b.Get(), nullptr);
  ASSERT_NE(alias.Get(), nullptr);
  EXPECT_EQ(a->Which(), 1);
  EXPECT_EQ(b->Which(), 2);
  EXPECT_STREQ(alias->GetAliasName().ConvertToChar(), "Door");
  EXPECT_FALSE(a == b) << "handles compare the objects they hold, not their elements";
  EXPECT_EQ(a.Get()->GetImpl(0), element.Get());
  EXPECT_EQ(b.Get()->GetImpl(0), element.Get());
  EXPECT_EQ(alias.Get()->GetImpl(0), element.Get());
  KELBaseUnknown_var implOfB(b.Get()->GetImpl(0));
  EXPECT_TRUE(implOfB == element);
  // Five owners, all counted on the element: the element handle, a, b, alias and implOfB.
  EXPECT_EQ(element->ReferenceCount(), 5u);
}

// A null cast is no error: it releases the held part, which takes the element from 2 to 1.
// Assigning NULL_var to the emptied handle is allowed as well.
TEST(CastTest, CastingANullPointerEmptiesTheHandle) {
  KELBaseUnknown_var element = NewElement({true, false, false});
  KELITestA_var a(element);
  ASSERT_NE(a.Get(), nullptr);
  ASSERT_EQ(element->ReferenceCount(), 2u);
  a.__CastTo(nullptr);
  EXPECT_EQ(a.Get(), nullptr);
  EXPECT_EQ(element->ReferenceCount(), 1u);
  a = NULL_var;
  EXPECT_EQ(a.Get(), nullptr);
}

TEST(CastTest, EachCastAsksTheElementOnce) {
  KELBaseUnknown_var element = NewElement({true, true, false});
  TestElement* e = ElementOf(element);
  // Taken after the element is set up, so queries made during its creation do not count.
  const int queries = e->queries;
  KELITestA_var a(element);
  EXPECT_EQ(e->queries, queries + 1);
  KELITestA_var copy(a);
  copy = a;
  KELITestA_var moved(std::move(copy));
  EXPECT_EQ(e->queries, queries + 1) << "copies and moves of a typed handle ask nothing";
  // Casting from another typed handle costs one query as well: part A passes the question on to
  // the element, which brings the total to 2.
  KELITestB_var b(a);
  EXPECT_EQ(e->queries, queries + 2);
}

}  // namespace
}  // namespace kel_platform_test
