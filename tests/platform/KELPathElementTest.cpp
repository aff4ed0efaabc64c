// KELPathElement: chains of objects, walking, copies and clones, and the injected faults of its
// service calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "KELComponentAccounting.h"
#include "KELError.h"
#include "KELFaultInjection.h"
#include "KELPathElement.h"
#include "KELPlatformTestComponents.h"

namespace kel_platform_test {
namespace {

// The pattern of a path walked from its top: letters of the pool's probes.
std::string Walk(KELPathElement& path, const ProbePool& pool) {
  // LetterOf gives '.' or '?' for an object outside the pool, so a foreign object on the path
  // shows up as a wrong letter in the compared pattern.
  std::string walked;
  // Without this rewind, a path already walked partway would give only its remaining objects. It
  // is also a service call of its own, which the fault tests below count.
  path.InitToTopElement();
  for (KELBaseUnknown* object = path.NextChildElement(); object != nullptr; object = path.NextChildElement()) {
    walked += pool.LetterOf(object);
    // A path that never gave null would keep this loop going forever. Past 100 letters the walk
    // stops, and the comparison in the test fails instead of hanging. The longest pattern used
    // here has 30 letters.
    if (walked.size() > 100) break;
  }
  return walked;
}

// The pool keeps its own reference and the path takes another for each letter, so a letter that
// occurs twice in the string raises its probe's count by two.
void AddAll(KELPathElement& path, const ProbePool& pool, const std::string& letters) {
  for (char c : letters) path.AddChildElement(pool.Get(c));
}

class PathElementTest : public testing::Test {
 protected:
  // The framework builds a new fixture for each test, so every probe starts with just the pool's
  // one reference; the absolute counts below rest on that. Paths local to a test body end before
  // the pool does.
  ProbePool pool_;
};

TEST_F(PathElementTest, RootConstructorAndChildren) {
  struct Case {
    const char* name;
    char root;  // '.' for a null root
    const char* children;
    const char* expected;
  };
  const Case cases[] = {
      {"empty path", '.', "", ""},
      {"root only", 'a', "", "a"},
      {"root and children", 'a', "bc", "abc"},
      {"children below a null root", '.', "bc", "bc"},
      {"repeated object", 'a', "a", "aa"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // A '.' becomes a null pointer. The path then begins with its first child and leaves no gap:
    // the row with children "bc" has size 2, not 3.
    KELPathElement path(pool_.Get(row.root));
    AddAll(path, pool_, row.children);
    EXPECT_EQ(path.GetSize(), static_cast<int>(std::string(row.expected).size()));
    EXPECT_EQ(Walk(path, pool_), row.expected);
    // Items are numbered from 1, so item i is letter i - 1 of the pattern. The numbers just
    // outside, 0 and size + 1, give null.
    for (int i = 1; i <= path.GetSize(); ++i) {
      EXPECT_EQ(pool_.LetterOf(path.GetItem(i)), row.expected[i - 1]);
    }
    EXPECT_EQ(path.GetItem(0), nullptr);
    EXPECT_EQ(path.GetItem(path.GetSize() + 1), nullptr);
  }
}

TEST_F(PathElementTest, HoldsOneReferenceOnEachObject) {
  KELBaseUnknown* a = pool_.Get('a');
  {
    KELPathElement path(a);
    path.AddChildElement(pool_.Get('b'));
    path.AddChildElement(a);
    path.AddChildElement(nullptr);  // ignored
    EXPECT_EQ(path.GetSize(), 3);
    // One reference from the pool, one for the root and one for the last child make 3: an object
    // that occurs twice is held twice. The probe 'b' has the pool's and one from the path.
    EXPECT_EQ(a->ReferenceCount(), 3u);
    EXPECT_EQ(pool_.Get('b')->ReferenceCount(), 2u);
    path.InitToTopElement();
    (void)path.NextChildElement();
    EXPECT_EQ(a->ReferenceCount(), 3u) << "walking hands over no reference";
  }
  // The path ended with the block and gave back both of its references on this probe, so only the
  // pool's is left.
  EXPECT_EQ(a->ReferenceCount(), 1u);
  EXPECT_EQ(pool_.Get('b')->ReferenceCount(), 1u);
}

TEST_F(PathElementTest, WalkingGivesTopFirstThenNullRepeatedly) {
  KELPathElement path(pool_.Get('a'));
  AddAll(path, pool_, "bc");
  EXPECT_EQ(path.NextChildElement(), pool_.Get('a')) << "a new path walks from its top";
  path.InitToTopElement();
  EXPECT_EQ(path.NextChildElement(), pool_.Get('a'));
  EXPECT_EQ(path.NextChildElement(), pool_.Get('b'));
  EXPECT_EQ(path.NextChildElement(), pool_.Get('c'));
  EXPECT_EQ(path.NextChildElement(), nullptr);
  // The position stays at the end: a further call gives null again and does not wrap round to the
  // top.
  EXPECT_EQ(path.NextChildElement(), nullptr);
  path.InitToTopElement();
  EXPECT_EQ(path.NextChildElement(), pool_.Get('a')) << "InitToTopElement starts again";
  KELPathElement empty;
  empty.InitToTopElement();
  EXPECT_EQ(empty.NextChildElement(), nullptr);
}

TEST_F(PathElementTest, CopiesHoldTheSameObjectsWithAWalkingPositionOfTheirOwn) {
  KELPathElement source(pool_.Get('a'));
  AddAll(source, pool_, "bc");
  source.InitToTopElement();
  (void)source.NextChildElement();
  (void)source.NextChildElement();  // source stands before 'c'

  KELPathElement copy(source);
  EXPECT_EQ(copy.ReferenceCount(), 1u);
  EXPECT_EQ(copy.NextChildElement(), pool_.Get('a')) << "the copy walks from its top";
  EXPECT_EQ(source.NextChildElement(), pool_.Get('c')) << "the source keeps its position";
  // The pool, the source and the copy hold one each; the two walks in progress add none.
  EXPECT_EQ(pool_.Get('a')->ReferenceCount(), 3u);

  KELPathElement assigned(pool_.Get('z'));
  assigned = source;
  EXPECT_EQ(Walk(assigned, pool_), "abc");
  EXPECT_EQ(pool_.Get('z')->ReferenceCount(), 1u) << "assignment releases the old objects";
  // An assignment that released its old objects before taking the new ones would lose them here,
  // where both are the same.
  assigned = assigned;
  EXPECT_EQ(Walk(assigned, pool_), "abc");

  KELPathElement moved(std::move(copy));
  EXPECT_EQ(Walk(moved, pool_), "abc");
  EXPECT_EQ(copy.GetSize(), 0) << "a moved-from path is empty";
  KELPathElement moveAssigned;
  moveAssigned = std::move(moved);
  EXPECT_EQ(Walk(moveAssigned, pool_), "abc");
  EXPECT_EQ(moved.GetSize(), 0);
  // The two moves carried the reference of copy through moved into moveAssigned without adding
  // any, so the 3 from above grows only by the one that assigned took.
  EXPECT_EQ(pool_.Get('a')->ReferenceCount(), 4u) << "source, assigned, moveAssigned, pool";
}

// Paths short and long, and copies, moves, assignments and clones between them: the objects and
// the counts are the same whatever the length (the first objects live inside the path, the
// rest beside it).
TEST_F(PathElementTest, CopiesMovesAndClonesOfShortAndLongPaths) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
  // The lengths step by one from 11 to 13, next to empty, single and much longer paths. The
  // pattern of 30 repeats a to d, and the last one holds a single object many times, so that
  // counts rise by more than one per path.
  const std::string patterns[] = {"", "a", "abcdefghijk", "abcdefghijkl", "abcdefghijklm",
                                  alphabet + "abcd", "aaaaaaaaaaaaaaaaaaaa"};
  // Gives the counts in the order a to z, so the count of letter c sits at index c - 'a'. It is
  // read before the loops and again after them.
  const auto counts = [&] {
    std::vector<unsigned long> all;
    for (char c : alphabet) all.push_back(pool_.Get(c)->ReferenceCount());
    return all;
  };
  const std::vector<unsigned long> before = counts();
  // Each pattern meets each one as a target, 7 times 7 pairs, so assignments go from short to
  // long, from long to short and between equal lengths.
  for (const std::string& from : patterns) {
    for (const std::string& onto : patterns) {
      SCOPED_TRACE("from \"" + from + "\" onto \"" + onto + "\"");
      KELPathElement source;
      AddAll(source, pool_, from);
      KELPathElement copy(source);
      EXPECT_EQ(Walk(copy, pool_), from);
      EXPECT_EQ(Walk(source, pool_), from) << "the source is unchanged";

      KELPathElement assigned;
      AddAll(assigned, pool_, onto);
      // The objects of `onto` that the target held must be released here; otherwise the counts at
      // the end of the round come out too high.
      assigned = source;
      EXPECT_EQ(Walk(assigned, pool_), from);
      EXPECT_EQ(assigned.GetSize(), static_cast<int>(from.size()));

      KELPathElement moveAssigned;
      AddAll(moveAssigned, pool_, onto);
      moveAssigned = std::move(copy);
      EXPECT_EQ(Walk(moveAssigned, pool_), from);
      EXPECT_EQ(copy.GetSize(), 0) << "a moved-from path is empty";
      // From here on copy holds the one set of `onto` objects that is still alive at the count
      // check: assigned and moveAssigned gave theirs up when they were assigned to.
      AddAll(copy, pool_, onto);
      EXPECT_EQ(Walk(copy, pool_), onto) << "a moved-from path takes new objects";

      KELPathElement moved(std::move(moveAssigned));
      EXPECT_EQ(Walk(moved, pool_), from);
      EXPECT_EQ(moveAssigned.GetSize(), 0);

      // Clone hands its caller one reference. The adopting handle takes it over without adding
      // another and releases the clone at the end of the round.
      KELBaseUnknown_var clone(KELAdoptRef, moved.Clone());
      ASSERT_NE(clone.Get(), nullptr);
      EXPECT_EQ(Walk(*static_cast<KELPathElement*>(clone.Get()), pool_), from);
      for (std::size_t i = 0; i < from.size(); ++i) {
        EXPECT_EQ(pool_.LetterOf(moved.GetItem(static_cast<int>(i) + 1)), from[i]);
      }
      EXPECT_EQ(moved.GetItem(static_cast<int>(from.size()) + 1), nullptr);
      // source, assigned, moved and the clone each hold every object of `from` once.
      for (char c : alphabet) {
        // With from "a" and onto "abcdefghijk", the count of a must be 1 * 4 + 1 = 5 above its
        // start, that of b 0 * 4 + 1 = 1 above it, and that of z unchanged.
        const auto held = static_cast<unsigned long>(std::count(from.begin(), from.end(), c)) * 4 +
                          static_cast<unsigned long>(std::count(onto.begin(), onto.end(), c));
        EXPECT_EQ(pool_.Get(c)->ReferenceCount(), before[static_cast<std::size_t>(c - 'a')] + held) << c;
      }
    }
  }
  EXPECT_EQ(counts(), before) << "every path gave its references back";
}

TEST_F(PathElementTest, AssignmentOfAPathOwnedOnlyThroughTheTarget) {
  // The target path holds the only reference on a path object whose objects are assigned to the
  // target; the assignment must take them before it lets the old objects go.
  struct Case {
    const char* name;
    const char* moreInTarget;  // objects of the target after the inner path
    bool move;
  };
  const Case cases[] = {
      {"copy onto a longer target", "xyz", false},
      {"copy onto a shorter target", "", false},
      {"move onto a longer target", "xyz", true},
      {"move onto a shorter target", "", true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Read before the target exists, so that live + 1 at the end stands for the target alone.
    const long live = KELComponentAccounting::Live();
    KELPathElement target;
    {
      KELPathElement* inner = new KELPathElement(pool_.Get('a'));
      inner->AddChildElement(pool_.Get('b'));
      target.AddChildElement(inner);
      // The new path had one reference from its creation and got a second from the target. Giving
      // back the first leaves the target as sole owner, so dropping item 1 destroys the inner
      // path.
      inner->Release();
    }
    AddAll(target, pool_, row.moreInTarget);
    // The pointer is borrowed: a reference taken here would keep the inner path alive and hide the
    // case under test. After the assignment its path is gone, so it must not be used again.
    KELPathElement* held = static_cast<KELPathElement*>(target.GetItem(1));
    if (row.move) {
      target = std::move(*held);
    } else {
      target = *held;
    }
    EXPECT_EQ(Walk(target, pool_), "ab");
    EXPECT_EQ(KELComponentAccounting::Live(), live + 1) << "the inner path is gone";
    EXPECT_EQ(pool_.Get('x')->ReferenceCount(), 1u);
  }
}

TEST_F(PathElementTest, CloneIsANewPathWithOneReferenceAndItsOwnWalk) {
  const long live = KELComponentAccounting::Live();
  KELPathElement source(pool_.Get('a'));
  AddAll(source, pool_, "b");
  source.InitToTopElement();
  (void)source.NextChildElement();
  {
    KELBaseUnknown_var clone(KELAdoptRef, source.Clone());
    ASSERT_NE(clone.Get(), nullptr);
    KELPathElement* path = static_cast<KELPathElement*>(clone.Get());
    EXPECT_NE(path, &source);
    EXPECT_EQ(path->ReferenceCount(), 1u);
    // The source and its clone are the two components made since live was read; a path in a local
    // variable counts as well as one on the heap.
    EXPECT_EQ(KELComponentAccounting::Live(), live + 2);
    EXPECT_EQ(path->NextChildElement(), pool_.Get('a')) << "the clone walks from its top";
    EXPECT_EQ(source.NextChildElement(), pool_.Get('b'));
    path->AddChildElement(pool_.Get('c'));
    EXPECT_EQ(source.GetSize(), 2) << "the clone is independent";
    // No handle adopts this clone, so the test has to release it by hand.
    KELPathElement* second = path->Clone();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Walk(*second, pool_), "abc");
    second->Release();
  }
  EXPECT_EQ(KELComponentAccounting::Live(), live + 1);
  KELPathElement empty;
  // An empty path clones to an empty path. Null is the result of a clone that failed.
  KELPathElement* emptyClone = empty.Clone();
  ASSERT_NE(emptyClone, nullptr);
  EXPECT_EQ(emptyClone->GetSize(), 0);
  emptyClone->Release();
}

TEST_F(PathElementTest, HeapPathGoesWithItsLastRelease) {
  const long live = KELComponentAccounting::Live();
  KELPathElement* path = new KELPathElement(nullptr);
  path->AddChildElement(pool_.Get('a'));
  EXPECT_EQ(path->ReferenceCount(), 1u);
  // A result of 0 means that the path has been destroyed and has released its objects, so the
  // pointer must not be used after this line.
  EXPECT_EQ(path->Release(), 0u);
  EXPECT_EQ(KELComponentAccounting::Live(), live);
  EXPECT_EQ(pool_.Get('a')->ReferenceCount(), 1u);
}

TEST_F(PathElementTest, FailNextClones) {
  KELPathElement path(pool_.Get('a'));
  // An injected failure makes Clone return null without raising an error, and each failed call
  // uses up one of the two.
  KELFaultInjection::FailNextClones(2);
  EXPECT_EQ(path.Clone(), nullptr);
  EXPECT_EQ(path.Clone(), nullptr);
  KELPathElement* third = path.Clone();
  EXPECT_NE(third, nullptr) << "only the next two fail";
  // EXPECT_NE lets the test go on after a failure, so the pointer is checked once more before it
  // is used.
  if (third != nullptr) third->Release();
  KELFaultInjection::FailNextClones(0);
  // Neither zero nor a negative number leaves a failure pending, so the next Clone succeeds.
  KELFaultInjection::FailNextClones(-3);
  KELPathElement* fourth = path.Clone();
  EXPECT_NE(fourth, nullptr);
  if (fourth != nullptr) fourth->Release();
}

// A scenario of path service calls: Clone, InitToTopElement and walking the clone to its end.
std::string CloneAndWalk(const KELPathElement& source, const ProbePool& pool) {
  // The handle owns the clone during the walk. When a later service call raises, unwinding
  // releases it; a bare pointer would leave it alive and break the live count in the sweep below.
  KELBaseUnknown_var clone(KELAdoptRef, source.Clone());
  if (!clone) return "no clone";
  return Walk(*static_cast<KELPathElement*>(clone.Get()), pool);
}

TEST_F(PathElementTest, RaiseAtServiceCallSweepsEveryCallOfAScenario) {
  KELPathElement source(pool_.Get('a'));
  AddAll(source, pool_, "bc");
  // Sets the call count to zero, so that the count read below covers one undisturbed scenario and
  // nothing before it.
  KELFaultInjection::Reset();
  EXPECT_EQ(CloneAndWalk(source, pool_), "abc");
  const long calls = KELFaultInjection::ServiceCallCount();
  EXPECT_EQ(calls, 6) << "Clone, InitToTopElement and four NextChildElement";

  const long live = KELComponentAccounting::Live();
  long k = 1;
  // The loop finds its own end: k grows until a run finishes without a raise. With 6 service
  // calls, k = 1 to 6 each raise, k = 7 names a call that is not reached, and the loop stops with
  // k at calls + 1.
  for (;; ++k) {
    SCOPED_TRACE("raise at call " + std::to_string(k));
    KELFaultInjection::Reset();
    KELFaultInjection::RaiseAtServiceCall(k);
    bool raised = false;
    try {
      (void)CloneAndWalk(source, pool_);
    } catch (KELError::ThrowSmartPtr& error) {
      raised = true;
      EXPECT_STREQ(error->GetId(), "InjectedFault");
    }
    // The source was alive when live was read, so a clone left behind by the raise would show as
    // live + 1.
    EXPECT_EQ(KELComponentAccounting::Live(), live) << "nothing leaked";
    if (!raised) break;
    // Ends the test should every run keep raising, which would otherwise loop without end.
    ASSERT_LT(k, 100);
  }
  EXPECT_EQ(k, calls + 1) << "every call raised in turn, then the scenario ran clean";
  EXPECT_EQ(pool_.Get('a')->ReferenceCount(), 2u) << "the pool and the source";
}

TEST_F(PathElementTest, RaiseAtServiceCallCountsFromTheCallThatSetsIt) {
  KELPathElement path(pool_.Get('a'));
  KELFaultInjection::Reset();
  path.InitToTopElement();
  path.InitToTopElement();
  EXPECT_EQ(KELFaultInjection::ServiceCallCount(), 2);
  // Two calls are already counted, yet 2 means the second call from here: the next one passes and
  // the one after it throws.
  KELFaultInjection::RaiseAtServiceCall(2);
  EXPECT_NO_THROW(path.InitToTopElement());
  EXPECT_THROW(path.InitToTopElement(), KELError::ThrowSmartPtr);
  EXPECT_NO_THROW(path.InitToTopElement()) << "a fault is raised once";
  KELFaultInjection::RaiseAtServiceCall(1);
  // Withdraws the fault set one line above before any call could meet it.
  KELFaultInjection::RaiseAtServiceCall(0);
  EXPECT_NO_THROW(path.InitToTopElement()) << "0 turns it off";
  // Two calls came before the first fault was set, three around it and one after it was turned
  // off. The call that threw is counted too, and setting a fault does not restart the count.
  EXPECT_EQ(KELFaultInjection::ServiceCallCount(), 6);
  KELFaultInjection::Reset();
  EXPECT_EQ(KELFaultInjection::ServiceCallCount(), 0);
}

}  // namespace
}  // namespace kel_platform_test
