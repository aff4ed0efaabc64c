// The checker context: the set and reset states of the module-wide instance, what it owns, and
// copies and assignments of context objects. The initial state right after load is seen in a
// freshly started process (KELX9X8ModuleTest.cpp); in this process every test starts from the
// reset state and ends in it.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "KELComponentAccounting.h"
#include "KELFaultInjection.h"
#include "KELIX9X8CheckerContext.h"
#include "KELX9X8CheckerDriverAccess.h"
#include "KELX9X8ContextTestUtil.h"
#include "KELX9X8Module.h"

namespace {

using Driver = KELX9X8CheckerDriverAccess;
using x9x8_test::EntriesOf;
using x9x8_test::ListOf;
using x9x8_test::NewComponent;
using x9x8_test::ObjectsOf;
using x9x8_test::OwnedPath;
using x9x8_test::PathOf;
using Objects = std::vector<KELBaseUnknown*>;

// Each test gets a new fixture object, so every component starts with the one reference of its
// handle here. TearDown runs before these handles go, so the module-wide context has let go of the
// components by the time the fixture gives them up.
class CheckerContextTest : public testing::Test {
 protected:
  void TearDown() override { Driver::ResetContextData(); }

  // The pointers are borrowed: they outlive the temporary list only because the test's own handles
  // keep the components alive.
  static Objects VisibleEntries() {
    return EntriesOf(KELIX9X8CheckerContext::GetListOfVisibleElements());
  }
  // The objects of a fresh clone of the context path; the clone is given back at once.
  static Objects ContextPathObjects() {
    const OwnedPath path(KELIX9X8CheckerContext::GetContextPathElement());
    // A missing path is reported here but does not stop the test; the empty result then fails the
    // caller's comparison as well.
    EXPECT_NE(path, nullptr);
    return path ? ObjectsOf(*path) : Objects();
  }
  // Asking takes a clone and gives it back, so a call leaves no reference behind, but it does use
  // up a clone failure armed beforehand.
  static bool HasContextPath() {
    const OwnedPath path(KELIX9X8CheckerContext::GetContextPathElement());
    return path != nullptr;
  }

  KELBaseUnknown_var a_ = NewComponent();
  KELBaseUnknown_var b_ = NewComponent();
  KELBaseUnknown_var c_ = NewComponent();
  KELBaseUnknown_var root_ = NewComponent();
  KELBaseUnknown_var child_ = NewComponent();
};

TEST_F(CheckerContextTest, ResetStateHasEmptyListAndNoPath) {
  // Setting real data first gives the reset something to clear; otherwise the test would pass on a
  // context that was never set.
  Driver::SetContextData(ListOf({a_.Get()}), PathOf({root_.Get()}));
  Driver::ResetContextData();
  EXPECT_EQ(KELIX9X8CheckerContext::GetListOfVisibleElements().Size(), 0);
  EXPECT_FALSE(HasContextPath());
  EXPECT_FALSE(HasContextPath()) << "the reset state lasts until the next SetContextData";
}

TEST_F(CheckerContextTest, SetKeepsCopyOfListAndCloneOfPathAndEveryReaderGetsItsOwnClone) {
  // Reference counts and the number of live components are compared with values taken before the
  // set, so the checks speak only of what the context adds.
  const ULONG rootRefs = root_->ReferenceCount();
  const long live = KELComponentAccounting::Live();
  {
    const KELListValKELBaseUnknown_var list = ListOf({a_.Get(), b_.Get(), c_.Get()});
    const KELPathElement driverPath = PathOf({root_.Get(), child_.Get()});
    Driver::SetContextData(list, driverPath);
    EXPECT_EQ(driverPath.ReferenceCount(), 1u) << "the context keeps no reference on the argument";
    EXPECT_EQ(root_->ReferenceCount(), rootRefs + 2) << "driver's path and the context's clone";

    // Both clones are held at the same time, so different addresses really mean two objects; a
    // clone released early could have its address used again by the next one.
    OwnedPath first(KELIX9X8CheckerContext::GetContextPathElement());
    OwnedPath second(KELIX9X8CheckerContext::GetContextPathElement());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_NE(first.get(), &driverPath);
    EXPECT_EQ(first->ReferenceCount(), 1u) << "one reference, the reader's";
    EXPECT_EQ(second->ReferenceCount(), 1u);
    EXPECT_EQ(ObjectsOf(*first), (Objects{root_.Get(), child_.Get()}));
    EXPECT_EQ(ObjectsOf(*second), (Objects{root_.Get(), child_.Get()}));
    first.reset();
    second.reset();
  }
  // Only the context's own clone is left, and the stored path is unchanged by the reads.
  EXPECT_EQ(root_->ReferenceCount(), rootRefs + 1);
  // The driver's path and both readers' clones are gone here, which leaves one more live component
  // than at the start: the clone stored in the context.
  EXPECT_EQ(KELComponentAccounting::Live(), live + 1);
  EXPECT_EQ(ContextPathObjects(), (Objects{root_.Get(), child_.Get()}));
  EXPECT_EQ(VisibleEntries(), (Objects{a_.Get(), b_.Get(), c_.Get()}));
  EXPECT_EQ(a_->ReferenceCount(), 2u) << "the context's list holds the element after the driver's list is gone";
}

TEST_F(CheckerContextTest, ResetReleasesThePathOnceAndASecondResetChangesNothing) {
  const ULONG rootRefs = root_->ReferenceCount();
  const ULONG aRefs = a_->ReferenceCount();
  Driver::SetContextData(ListOf({a_.Get()}), PathOf({root_.Get()}));
  // The list and the path passed in are temporaries that end with the call above, so the one extra
  // reference on each component is the context's own.
  ASSERT_EQ(root_->ReferenceCount(), rootRefs + 1);
  ASSERT_EQ(a_->ReferenceCount(), aRefs + 1);
  // Taken while the stored clone is alive, so both rounds expect live - 1. A second release of the
  // same clone would show in the live count or in the reference errors.
  const long live = KELComponentAccounting::Live();
  const long errors = KELComponentAccounting::ReferenceErrors();

  for (int reset = 1; reset <= 2; ++reset) {
    SCOPED_TRACE(reset == 1 ? "first reset" : "second reset");
    Driver::ResetContextData();
    EXPECT_EQ(root_->ReferenceCount(), rootRefs);
    EXPECT_EQ(a_->ReferenceCount(), aRefs);
    EXPECT_EQ(KELComponentAccounting::Live(), live - 1) << "the clone is freed, once";
    EXPECT_EQ(KELComponentAccounting::ReferenceErrors(), errors);
    EXPECT_EQ(KELIX9X8CheckerContext::GetListOfVisibleElements().Size(), 0);
    EXPECT_FALSE(HasContextPath());
  }
}

TEST_F(CheckerContextTest, SecondSetReplacesTheWholeListAndReleasesTheFirstClone) {
  const KELBaseUnknown_var otherRoot = NewComponent();
  const ULONG rootRefs = root_->ReferenceCount();
  const ULONG otherRootRefs = otherRoot->ReferenceCount();
  // a_ is in the list twice and so gains two references; the count of 1 expected after the second
  // set shows that both were given back.
  Driver::SetContextData(ListOf({a_.Get(), b_.Get(), a_.Get()}), PathOf({root_.Get(), child_.Get()}));
  const long live = KELComponentAccounting::Live();

  Driver::SetContextData(ListOf({c_.Get()}), PathOf({otherRoot.Get()}));
  EXPECT_EQ(VisibleEntries(), (Objects{c_.Get()}));
  EXPECT_EQ(ContextPathObjects(), (Objects{otherRoot.Get()}));
  EXPECT_EQ(root_->ReferenceCount(), rootRefs) << "the first clone was released";
  EXPECT_EQ(otherRoot->ReferenceCount(), otherRootRefs + 1);
  EXPECT_EQ(a_->ReferenceCount(), 1u) << "nothing of the first list remains";
  EXPECT_EQ(KELComponentAccounting::Live(), live) << "one clone replaced by another";
}

// An empty path that was set differs from the reset state: readers get a path of size 0 here, but
// null after a reset.
TEST_F(CheckerContextTest, EmptyListAndEmptyPathGiveAnEmptyPathNotNull) {
  Driver::SetContextData(KELListValKELBaseUnknown_var(), KELPathElement(nullptr));
  EXPECT_EQ(KELIX9X8CheckerContext::GetListOfVisibleElements().Size(), 0);
  const OwnedPath path(KELIX9X8CheckerContext::GetContextPathElement());
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->GetSize(), 0);
}

// Seven entries with a_ three times and null three times: dropping repeats, skipping nulls or
// reordering would each break the comparison. Positions count from 1, so b_, the fourth entry, is
// located at 4.
TEST_F(CheckerContextTest, RepeatsAndNullHandlesAreStoredUnchangedInTheirOrder) {
  const Objects given{a_.Get(), nullptr, a_.Get(), b_.Get(), nullptr, nullptr, a_.Get()};
  KELListValKELBaseUnknown_var list;
  for (KELBaseUnknown* entry : given) list.Append(KELBaseUnknown_var(entry));
  Driver::SetContextData(list, PathOf({root_.Get()}));
  EXPECT_EQ(VisibleEntries(), given);
  EXPECT_EQ(KELIX9X8CheckerContext::GetListOfVisibleElements().Locate(KELBaseUnknown_var(b_)), 4);
}

// What the driver passed in, and what a reader got back, stays theirs: changing it afterwards
// leaves the context as it was set.
TEST_F(CheckerContextTest, LaterChangesOfTheArgumentsOrOfWhatWasReadDoNotReachTheContext) {
  using Change = std::function<void(KELListValKELBaseUnknown_var& driverList,
                                    KELPathElement& driverPath, KELBaseUnknown* extra)>;
  // One change made after the context was set; the name labels a failure through SCOPED_TRACE. A
  // change gets the driver's list and path and a component that is in neither, and uses what it
  // needs.
  struct Case {
    const char* name;
    Change change;
  };
  const Case cases[] = {
      {"append to the driver's list",
       [](KELListValKELBaseUnknown_var& list, KELPathElement&, KELBaseUnknown* extra) {
         list.Append(KELBaseUnknown_var(extra));
       }},
      {"overwrite an entry of the driver's list",
       [](KELListValKELBaseUnknown_var& list, KELPathElement&, KELBaseUnknown* extra) {
         // List positions start at 1, so this replaces a_, the first entry; the row that writes to
         // [2] in a list read from the context replaces b_.
         list[1] = extra;
       }},
      {"empty the driver's list",
       [](KELListValKELBaseUnknown_var& list, KELPathElement&, KELBaseUnknown*) {
         list.RemoveAll(KELCollec::ReleaseEntries);
       }},
      {"extend the driver's path",
       [](KELListValKELBaseUnknown_var&, KELPathElement& path, KELBaseUnknown* extra) {
         path.AddChildElement(extra);
       }},
      {"replace the driver's path",
       [](KELListValKELBaseUnknown_var&, KELPathElement& path, KELBaseUnknown* extra) {
         path = KELPathElement(extra);
       }},
      {"append to a list read from the context",
       [](KELListValKELBaseUnknown_var&, KELPathElement&, KELBaseUnknown* extra) {
         KELListValKELBaseUnknown_var read = KELIX9X8CheckerContext::GetListOfVisibleElements();
         read.Append(KELBaseUnknown_var(extra));
       }},
      {"overwrite an entry of a list read from the context",
       [](KELListValKELBaseUnknown_var&, KELPathElement&, KELBaseUnknown* extra) {
         KELListValKELBaseUnknown_var read = KELIX9X8CheckerContext::GetListOfVisibleElements();
         read[2] = extra;
       }},
      {"empty a list read from the context",
       [](KELListValKELBaseUnknown_var&, KELPathElement&, KELBaseUnknown*) {
         KELListValKELBaseUnknown_var read = KELIX9X8CheckerContext::GetListOfVisibleElements();
         read.RemoveAll(KELCollec::ReleaseEntries);
       }},
      {"extend a path read from the context",
       [](KELListValKELBaseUnknown_var&, KELPathElement&, KELBaseUnknown* extra) {
         const OwnedPath read(KELIX9X8CheckerContext::GetContextPathElement());
         // A failed assertion in a lambda returns only from the lambda; the loop below still runs
         // its checks for this row.
         ASSERT_NE(read, nullptr);
         read->AddChildElement(extra);
       }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // The list and path are built anew for each row, because the change of the row before may have
    // emptied or replaced them.
    KELListValKELBaseUnknown_var driverList = ListOf({a_.Get(), b_.Get()});
    KELPathElement driverPath = PathOf({root_.Get(), child_.Get()});
    Driver::SetContextData(driverList, driverPath);
    // c_ is in neither the list nor the path that was set, so if a change reached the context, the
    // two comparisons below would differ.
    row.change(driverList, driverPath, c_.Get());
    EXPECT_EQ(VisibleEntries(), (Objects{a_.Get(), b_.Get()}));
    EXPECT_EQ(ContextPathObjects(), (Objects{root_.Get(), child_.Get()}));
    Driver::ResetContextData();
  }
}

TEST_F(CheckerContextTest, FailedCloneLeavesNoPathOnlyForThatCall) {
  const ULONG rootRefs = root_->ReferenceCount();
  {
    SCOPED_TRACE("clone failing in SetContextData");
    // Armed before the set, so the clone made there uses up the failure. The null path seen below
    // then means that nothing is stored, not that the reader's own clone failed.
    KELFaultInjection::FailNextClones(1);
    Driver::SetContextData(ListOf({a_.Get()}), PathOf({root_.Get()}));
    EXPECT_EQ(VisibleEntries(), (Objects{a_.Get()})) << "the list is set all the same";
    EXPECT_FALSE(HasContextPath());
    EXPECT_EQ(root_->ReferenceCount(), rootRefs);
  }
  {
    SCOPED_TRACE("clone failing in GetContextPathElement");
    // Sets the context again, since the block above left no path in it; this also shows that the
    // earlier failure does not last.
    Driver::SetContextData(ListOf({a_.Get()}), PathOf({root_.Get()}));
    // Armed only after the set, so it hits the reader's clone. HasContextPath uses it up, and the
    // next read gets the stored path again.
    KELFaultInjection::FailNextClones(1);
    EXPECT_FALSE(HasContextPath());
    EXPECT_EQ(ContextPathObjects(), (Objects{root_.Get()})) << "the stored path is untouched";
  }
}

// Copies and assignments of context objects. The module-wide instance is reached through the
// module's internal accessor so that a copy of a set context can be made and followed.
class CheckerContextObjectTest : public CheckerContextTest {
 protected:
  // Gives the live instance itself, not a copy, so later driver calls change what it refers to. It
  // dereferences without a check; the first copy test asserts beforehand that the instance exists.
  static KELIX9X8CheckerContext& Instance() { return *x9x8::ContextInstance(); }

  // Sets the module-wide context to {a} and {root} and lets the driver's arguments go, so that
  // the reference counts of a and root show who else holds them.
  void SetInstanceToAAndRoot() {
    Driver::SetContextData(ListOf({a_.Get()}), PathOf({root_.Get()}));
  }
};

// The live count rises by exactly one, for the path: the context object itself is not counted. The
// statics still report the reset state while this object exists, so a new context does not take
// the module-wide one's place.
TEST_F(CheckerContextObjectTest, DefaultObjectHoldsAnEmptyPathOfItsOwnThatTheStaticsNeverSee) {
  const long live = KELComponentAccounting::Live();
  {
    const KELIX9X8CheckerContext other;
    EXPECT_EQ(KELComponentAccounting::Live(), live + 1) << "its own new empty path";
    EXPECT_FALSE(HasContextPath()) << "the static operations read the module-wide instance";
    EXPECT_EQ(KELIX9X8CheckerContext::GetListOfVisibleElements().Size(), 0);
  }
  EXPECT_EQ(KELComponentAccounting::Live(), live) << "the destructor released it";
}

// The extra references on root_ go from 2 (instance and copy) to 1 after the reset, back to 2 with
// the copy of the copy, to 1 when that ends and to 0 at the close.
TEST_F(CheckerContextObjectTest, CopyHoldsItsOwnListAndCloneAndOutlivesAReset) {
  ASSERT_NE(x9x8::ContextInstance(), nullptr);
  const ULONG rootRefs = root_->ReferenceCount();
  const ULONG aRefs = a_->ReferenceCount();
  SetInstanceToAAndRoot();
  const long live = KELComponentAccounting::Live();
  {
    const KELIX9X8CheckerContext copy(Instance());
    EXPECT_EQ(root_->ReferenceCount(), rootRefs + 2) << "the instance's clone and the copy's";
    EXPECT_EQ(KELComponentAccounting::Live(), live + 1);
    Driver::ResetContextData();
    EXPECT_EQ(root_->ReferenceCount(), rootRefs + 1) << "the copy still holds its clone";
    EXPECT_EQ(a_->ReferenceCount(), aRefs + 1) << "the copy still holds the list";
    {
      // The instance is already reset here, so the path of this second copy can only come from the
      // copy it was made from.
      const KELIX9X8CheckerContext copyOfCopy(copy);
      EXPECT_EQ(root_->ReferenceCount(), rootRefs + 2);
    }
    EXPECT_EQ(root_->ReferenceCount(), rootRefs + 1);
  }
  EXPECT_EQ(root_->ReferenceCount(), rootRefs);
  EXPECT_EQ(a_->ReferenceCount(), aRefs);
  // The base value included the instance's clone, which the reset freed; the copy's clone came and
  // went after it was taken, so one less remains.
  EXPECT_EQ(KELComponentAccounting::Live(), live - 1);
}

// The live count stays the same, so copying a context without a path makes neither a clone nor the
// new empty path that a default object gets.
TEST_F(CheckerContextObjectTest, CopyOfAContextWithoutPathHoldsNone) {
  Driver::SetContextData(ListOf({a_.Get()}), PathOf({root_.Get()}));
  Driver::ResetContextData();
  const long live = KELComponentAccounting::Live();
  const KELIX9X8CheckerContext copy(Instance());
  EXPECT_EQ(KELComponentAccounting::Live(), live);
}

TEST_F(CheckerContextObjectTest, AssignmentReplacesListAndPathAndReleasesOnlyWhatItHeld) {
  const ULONG rootRefs = root_->ReferenceCount();
  const ULONG aRefs = a_->ReferenceCount();
  KELIX9X8CheckerContext target;  // holds its own empty path
  SetInstanceToAAndRoot();
  // Counts two paths that matter below: the target's own empty one and the instance's clone. The
  // assignment frees the first and adds a clone, so the total stays the same.
  const long live = KELComponentAccounting::Live();

  target = Instance();
  EXPECT_EQ(KELComponentAccounting::Live(), live) << "its empty path released, a clone taken";
  EXPECT_EQ(root_->ReferenceCount(), rootRefs + 2);
  Driver::ResetContextData();
  EXPECT_EQ(root_->ReferenceCount(), rootRefs + 1) << "the target's clone";
  EXPECT_EQ(a_->ReferenceCount(), aRefs + 1) << "the target's list";

  // The reference names the target itself, so the next line is a real self-assignment. Releasing
  // the old path before cloning the source would lose the only clone left here.
  const KELIX9X8CheckerContext& same = target;
  target = same;
  EXPECT_EQ(root_->ReferenceCount(), rootRefs + 1) << "self-assignment changes nothing";
  EXPECT_EQ(a_->ReferenceCount(), aRefs + 1);

  // The reset has already taken the instance's clone; this assignment releases the target's
  // without a new one, which makes the two missing from the live count.
  target = Instance();  // the reset instance: empty list, no path
  EXPECT_EQ(root_->ReferenceCount(), rootRefs);
  EXPECT_EQ(a_->ReferenceCount(), aRefs);
  EXPECT_EQ(KELComponentAccounting::Live(), live - 2) << "the instance's and the target's clones gone";
}

TEST_F(CheckerContextObjectTest, AssignmentWhenTheCloneFailsLeavesTheTargetWithoutPath) {
  KELIX9X8CheckerContext target;
  SetInstanceToAAndRoot();
  // Taken after the set, so it already includes the instance's clone, and an unchanged count means
  // the failed assignment neither added nor dropped a reference on root_.
  const ULONG rootRefs = root_->ReferenceCount();
  const long live = KELComponentAccounting::Live();
  // Armed after SetInstanceToAAndRoot, whose own clone would otherwise use up the failure and
  // leave the assignment with no path to copy.
  KELFaultInjection::FailNextClones(1);
  target = Instance();
  EXPECT_EQ(KELComponentAccounting::Live(), live - 1) << "its empty path released, no clone came";
  EXPECT_EQ(root_->ReferenceCount(), rootRefs);
}

}  // namespace
