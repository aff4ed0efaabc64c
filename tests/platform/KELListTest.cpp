// The list of handles: positions, entries, Append, Locate, RemoveDuplicates, value semantics
// through a shared buffer, and the index of long lists.
//
// Lists are written as patterns of probe letters ("ab.a": probe a, probe b, null, probe a); long
// lists are checked against a plain vector of pointers searched linearly.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "KELComponentAccounting.h"
#include "KELError.h"
#include "KELListValKELBaseUnknown_var.h"
#include "KELPlatformTestComponents.h"

namespace kel_platform_test {
namespace {

using Oracle = std::vector<KELBaseUnknown*>;

// Reads through the const operator[], which neither detaches the list nor marks its buffer as
// handed out. The pointers own nothing, so something else must keep the components alive.
Oracle OracleOf(const KELListValKELBaseUnknown_var& list) {
  Oracle oracle;
  for (int i = 1; i <= list.Size(); ++i) oracle.push_back(list[i].Get());
  return oracle;
}

// Positions count from 1 and 0 means not found. A start below 1 is raised to 1; a start beyond the
// end, INT_MAX included, never enters the loop.
int OracleLocate(const Oracle& oracle, const KELBaseUnknown* wanted, int start) {
  for (int i = std::max(start, 1); i <= static_cast<int>(oracle.size()); ++i) {
    if (oracle[static_cast<std::size_t>(i - 1)] == wanted) return i;
  }
  return 0;
}

void OracleRemoveDuplicates(Oracle& oracle) {
  Oracle kept;
  std::unordered_set<KELBaseUnknown*> seen;
  for (KELBaseUnknown* p : oracle) {
    // The insertion reports false for a pointer already seen, so the first occurrence stays. Null
    // counts as a value like any other and is kept once.
    if (seen.insert(p).second) kept.push_back(p);
  }
  oracle = kept;
}

// Every component of the pool (and null and one stranger) searched from a spread of starts must
// be found where a linear search finds it.
void ExpectLocateMatchesOracle(const KELListValKELBaseUnknown_var& list, const Oracle& oracle,
                               const std::vector<KELBaseUnknown_var>& candidates) {
  // A failed ASSERT leaves this helper only; the calling test goes on with its next statement.
  ASSERT_EQ(list.Size(), static_cast<int>(oracle.size()));
  const int size = list.Size();
  // Covers starts below the list, at both ends, in the middle and past the end. On very short
  // lists some coincide, which does no harm.
  std::vector<int> starts = {INT_MIN, -1, 0, 1, 2, 3, size / 2, size - 1, size, size + 1, INT_MAX};
  for (const KELBaseUnknown_var& candidate : candidates) {
    const int first = OracleLocate(oracle, candidate.Get(), 1);
    std::vector<int> all = starts;
    // Starting one past the first occurrence forces the search on to the next one. For an absent
    // component first is 0, and the extra starts are -1, 0 and 1.
    all.insert(all.end(), {first - 1, first, first + 1});
    for (int start : all) {
      ASSERT_EQ(list.Locate(candidate, start), OracleLocate(oracle, candidate.Get(), start))
          << "start " << start << ", size " << size;
    }
  }
}

void ExpectSameEntries(const KELListValKELBaseUnknown_var& list, const Oracle& oracle) {
  ASSERT_EQ(list.Size(), static_cast<int>(oracle.size()));
  for (int i = 1; i <= list.Size(); ++i) {
    ASSERT_EQ(list[i].Get(), oracle[static_cast<std::size_t>(i - 1)]) << "position " << i;
  }
}

// Names a parameterized case by its list size, such as Size32; the test framework accepts only
// letters, digits and underscores here.
std::string SizeName(const testing::TestParamInfo<int>& row) { return "Size" + std::to_string(row.param); }

class ListTest : public testing::Test {
 protected:
  // Built anew for each test, with one handle per component, so reference counts start from 1 in
  // every test.
  ProbePool pool_;
};

// ---- positions and entries ------------------------------------------------------------------

TEST_F(ListTest, PositionsRunFromOneToSize) {
  KELListValKELBaseUnknown_var list = pool_.List("abc");
  // The const reference selects the const operator[]; indexing the list itself takes the other
  // overload, which may detach.
  const KELListValKELBaseUnknown_var& constList = list;
  EXPECT_EQ(list.Size(), 3);
  EXPECT_EQ(constList[1].Get(), pool_.Get('a'));
  EXPECT_EQ(constList[3].Get(), pool_.Get('c'));
  EXPECT_EQ(list[2].Get(), pool_.Get('b'));
  EXPECT_EQ(pool_.Pattern(list), "abc");
  EXPECT_EQ(KELListValKELBaseUnknown_var().Size(), 0);
}

TEST_F(ListTest, PositionOutsideTheListRaisesAndChangesNothing) {
  struct Case {
    const char* pattern;
    int position;
  };
  // The positions just outside each end and the integer extremes, on a full list, an empty one and
  // a list holding a single null.
  const Case cases[] = {{"abc", 0}, {"abc", -1}, {"abc", 4}, {"abc", INT_MIN}, {"abc", INT_MAX},
                        {"", 0},    {"", 1},     {".", 2}};
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string("list \"") + row.pattern + "\", position " + std::to_string(row.position));
    KELListValKELBaseUnknown_var list = pool_.List(row.pattern);
    // Shares the buffer with the list, so a refused access that detached it would show below.
    const KELListValKELBaseUnknown_var copy(list);
    const long live = KELComponentAccounting::Live();
    // The two overloads of operator[] are separate functions, and each must refuse the position.
    for (bool constAccess : {true, false}) {
      bool raised = false;
      try {
        if (constAccess) {
          (void)static_cast<const KELListValKELBaseUnknown_var&>(list)[row.position];
        } else {
          (void)list[row.position];
        }
      } catch (KELError::ThrowSmartPtr& error) {
        // Caught by reference and released when the handler ends, so the live count after the loop
        // must be back at its start.
        raised = true;
        EXPECT_STREQ(error->GetId(), "IndexOutOfRange");
      }
      EXPECT_TRUE(raised) << (constAccess ? "const" : "non-const");
    }
    EXPECT_EQ(pool_.Pattern(list), row.pattern);
    // Two empty lists do not count as sharing a buffer, so the check makes sense only for lists
    // with entries.
    if (list.Size() > 0) {
      EXPECT_TRUE(list.SharesBufferWith(copy)) << "a refused access does not detach";
    }
    EXPECT_EQ(KELComponentAccounting::Live(), live) << "the raised errors are gone";
  }
}

TEST_F(ListTest, NullHandlesAndRepeatsAreEntries) {
  KELListValKELBaseUnknown_var list;
  list.Append(NULL_var);
  list.Append(pool_.Handle('a'));
  list.Append(KELBaseUnknown_var());
  list.Append(pool_.Handle('a'));
  EXPECT_EQ(list.Size(), 4);
  EXPECT_EQ(pool_.Pattern(list), ".a.a");
  EXPECT_NE(!list[1], 0);
  EXPECT_TRUE(list[3] == NULL_var);
  // The pool holds one reference and each of the two equal entries one more: 1 + 2 = 3.
  EXPECT_EQ(pool_.Get('a')->ReferenceCount(), 3u) << "the pool's handle and two entries";
}

TEST_F(ListTest, EntriesHoldTheirComponentsAlive) {
  const long live = KELComponentAccounting::Live();
  // A static total that other tests have raised already, so only the difference counts.
  const int destroyed = Probe::destroyed;
  {
    KELListValKELBaseUnknown_var list;
    // KELAdoptRef takes over the reference that new gives, so once the temporary handle ends, the
    // list alone keeps the probe alive.
    list.Append(KELBaseUnknown_var(KELAdoptRef, new Probe));
    list.Append(KELBaseUnknown_var(KELAdoptRef, new Probe));
    // A third entry on the first probe: three entries, but still two live components.
    list.Append(list[1]);
    EXPECT_EQ(KELComponentAccounting::Live(), live + 2);
    KELListValKELBaseUnknown_var copy(list);
    list.RemoveAll(KELCollec::ReleaseEntries);
    EXPECT_EQ(KELComponentAccounting::Live(), live + 2) << "the copy still holds them";
    EXPECT_EQ(copy.Size(), 3);
    // Takes its hold before copy is emptied, so the components now depend on this list alone.
    KELListValKELBaseUnknown_var* byPointer = new KELListValKELBaseUnknown_var(copy);
    copy.RemoveAll(KELCollec::KeepEntries);
    EXPECT_EQ(KELComponentAccounting::Live(), live + 2);
    delete byPointer;  // a list received by pointer is deleted through it
    // The count returns to its start only if the earlier RemoveAll calls, KeepEntries included,
    // left no reference behind.
    EXPECT_EQ(KELComponentAccounting::Live(), live);
  }
  EXPECT_EQ(Probe::destroyed - destroyed, 2);
}

// ---- Append ---------------------------------------------------------------------------------

TEST_F(ListTest, AppendHandlesAndLists) {
  struct Case {
    const char* name;
    const char* start;
    std::function<void(KELListValKELBaseUnknown_var&, const ProbePool&)> append;
    const char* expected;
  };
  // Self-append has to stop at the old size: "ab." gives six entries, and two rounds on "ab" give
  // 2, 4, then 8. The last rows pass a reference to an entry inside the very storage the append
  // may move.
  const Case cases[] = {
      {"handle to empty", "", [](auto& l, auto& p) { l.Append(p.Handle('a')); }, "a"},
      {"null handle", "ab", [](auto& l, auto&) { l.Append(NULL_var); }, "ab."},
      {"repeat", "ab", [](auto& l, auto& p) { l.Append(p.Handle('a')); }, "aba"},
      {"list", "ab", [](auto& l, auto& p) { l.Append(p.List("c.a")); }, "abc.a"},
      {"empty list", "ab", [](auto& l, auto&) { l.Append(KELListValKELBaseUnknown_var()); }, "ab"},
      {"list to empty", "", [](auto& l, auto& p) { l.Append(p.List("ba")); }, "ba"},
      {"itself", "ab.", [](auto& l, auto&) { l.Append(l); }, "ab.ab."},
      {"itself twice", "ab", [](auto& l, auto&) { l.Append(l); l.Append(l); }, "abababab"},
      {"empty itself", "", [](auto& l, auto&) { l.Append(l); }, ""},
      {"copy of itself", "ab", [](auto& l, auto&) { l.Append(KELListValKELBaseUnknown_var(l)); }, "abab"},
      {"its own first entry (const)", "abc",
       [](auto& l, auto&) { l.Append(static_cast<const KELListValKELBaseUnknown_var&>(l)[1]); }, "abca"},
      {"its own last entry (non-const)", "abc", [](auto& l, auto&) { l.Append(l[l.Size()]); }, "abcc"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    KELListValKELBaseUnknown_var list = pool_.List(row.start);
    row.append(list, pool_);
    EXPECT_EQ(pool_.Pattern(list), row.expected);
  }
}

TEST_F(ListTest, AppendingOwnEntriesAcrossGrowthKeepsThem) {
  // Appending an entry of the list itself while its storage grows.
  KELListValKELBaseUnknown_var list = pool_.List("a");
  // The argument refers into the list's own storage. When the append needs larger storage, the
  // entry must be taken before the old storage goes.
  for (int i = 0; i < 200; ++i) list.Append(list[list.Size()]);
  EXPECT_EQ(list.Size(), 201);
  EXPECT_EQ(list.Locate(pool_.Handle('a'), 201), 201);
  // 201 entries plus the pool's own handle.
  EXPECT_EQ(pool_.Get('a')->ReferenceCount(), 202u);
}

// ---- Locate ---------------------------------------------------------------------------------

TEST_F(ListTest, LocateOnShortLists) {
  struct Case {
    const char* pattern;
    char wanted;
    int start;
    int expected;
  };
  // In "abcab" the letter a stands at 1 and 4: from 2 the answer is 4, from 5 it is 0. Starts of 0
  // and -3 act like 1, and a dot searches for null.
  const Case cases[] = {
      {"abcab", 'a', 1, 1}, {"abcab", 'a', 2, 4}, {"abcab", 'a', 4, 4}, {"abcab", 'a', 5, 0},
      {"abcab", 'b', 1, 2}, {"abcab", 'b', 3, 5}, {"abcab", 'c', 4, 0}, {"abcab", 'z', 1, 0},
      {"abcab", 'a', 0, 1}, {"abcab", 'a', -3, 1}, {"abcab", 'a', 6, 0}, {"abcab", 'a', INT_MAX, 0},
      {"a.b.", '.', 1, 2},  {"a.b.", '.', 3, 4},  {"ab", '.', 1, 0},    {".", '.', 1, 1},
      {"", 'a', 1, 0},      {"", '.', 1, 0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string("\"") + row.pattern + "\", " + row.wanted + " from " + std::to_string(row.start));
    const KELListValKELBaseUnknown_var list = pool_.List(row.pattern);
    EXPECT_EQ(list.Locate(pool_.Handle(row.wanted), row.start), row.expected);
  }
  // The default start is 1.
  EXPECT_EQ(pool_.List("bca").Locate(pool_.Handle('a')), 3);
}

// Long lists, around and far over the size from which an index serves the search.
class LongListTest : public ListTest, public testing::WithParamInterface<int> {
 protected:
  // A list of the given size whose entries repeat, with nulls, and candidates to search: every
  // pool probe (some absent from short lists), null and a stranger.
  void Build(int size) {
    for (int i = 0; i < size; ++i) {
      // Mixes the letters in a fixed order, so a failure can be repeated: i = 0 gives 0 ('a'), i =
      // 5 gives 36 % 31 = 5 ('f'), i = 8 gives 57 % 31 = 26, which wraps to 'a' again. The value
      // 30 stands for null.
      const int k = (i * 7 + i / 5) % 31;
      list_.Append(k == 30 ? KELBaseUnknown_var() : pool_.Handle(static_cast<char>('a' + k % 26)));
    }
    for (char c = 'a'; c <= 'z'; ++c) candidates_.push_back(pool_.Handle(c));
    candidates_.emplace_back();
    // The candidate vector owns this probe, so its address cannot be reused for another component
    // during the test. It is in no list.
    candidates_.emplace_back(KELAdoptRef, new Probe);
  }
  KELListValKELBaseUnknown_var list_;
  std::vector<KELBaseUnknown_var> candidates_;
};

TEST_P(LongListTest, LocateFindsTheFirstPositionAtOrAfterTheStart) {
  Build(GetParam());
  const Oracle oracle = OracleOf(list_);
  ExpectLocateMatchesOracle(list_, oracle, candidates_);
  // Searched again through copies that share the buffer.
  const KELListValKELBaseUnknown_var copy(list_);
  ExpectLocateMatchesOracle(copy, oracle, candidates_);
}

TEST_P(LongListTest, RemoveDuplicatesKeepsFirstOccurrencesInOrder) {
  Build(GetParam());
  Oracle oracle = OracleOf(list_);
  const int size = list_.Size();
  list_.Locate(pool_.Handle('a'));  // an index may exist before the removal
  const int removed = list_.RemoveDuplicates();
  OracleRemoveDuplicates(oracle);
  EXPECT_EQ(removed, size - static_cast<int>(oracle.size()));
  ExpectSameEntries(list_, oracle);
  // Removal shifts the entries behind a repeat, so positions known from the earlier search would
  // be stale by now.
  ExpectLocateMatchesOracle(list_, oracle, candidates_);
  // The second call finds nothing left to remove.
  EXPECT_EQ(list_.RemoveDuplicates(), 0);
}

// These sizes apply to the whole suite, also to the TEST_P that follows, because the framework
// combines tests and values when it is initialized.
INSTANTIATE_TEST_SUITE_P(Sizes, LongListTest, testing::Values(7, 8, 9, 31, 32, 33, 64, 1000, 20000),
                         SizeName);

TEST_P(LongListTest, EverySearchAgreesBeforeAndAfterTheListStartsSearchingByIndex) {
  // The first searches of a list read it linearly; later ones go through an index. Each search
  // of a sequence must give what a linear search gives, whichever way it went.
  Build(GetParam());
  const Oracle oracle = OracleOf(list_);
  // Six rounds over 28 candidates make 168 searches per list, so the switch from one way of
  // searching to the other falls inside the sequence if the list is long enough.
  for (int round = 0; round < 6; ++round) {
    for (const KELBaseUnknown_var& candidate : candidates_) {
      ASSERT_EQ(list_.Locate(candidate, 1), OracleLocate(oracle, candidate.Get(), 1)) << "round " << round;
    }
  }
}

TEST_F(ListTest, LocateOnAListOfOneComponentRepeated) {
  KELListValKELBaseUnknown_var list;
  for (int i = 0; i < 100; ++i) list.Append(pool_.Handle('q'));
  // Every position holds the wanted component, so the answer is the start itself; an index that
  // knew only the first position would give 1.
  for (int start : {1, 2, 50, 100}) EXPECT_EQ(list.Locate(pool_.Handle('q'), start), start);
  EXPECT_EQ(list.Locate(pool_.Handle('q'), 101), 0);
  EXPECT_EQ(list.Locate(pool_.Handle('r'), 1), 0);
}

// ---- RemoveDuplicates -----------------------------------------------------------------------

TEST_F(ListTest, RemoveDuplicatesOnShortLists) {
  struct Case {
    const char* pattern;
    const char* expected;
  };
  // Null counts as one more value: ".a.b." keeps its first dot and gives ".ab". The order of first
  // occurrences stays, as in "cbaabc" to "cba".
  const Case cases[] = {
      {"", ""},          {"a", "a"},       {"aa", "a"},         {"abc", "abc"},
      {"abab", "ab"},    {"aab", "ab"},    {"baa", "ba"},       {"..", "."},
      {"a.a.", "a."},    {".a.b.", ".ab"}, {"abcabcabc", "abc"}, {"cbaabc", "cba"},
      {"aaaaaaaa", "a"}, {"ab.ba.", "ab."},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.pattern);
    KELListValKELBaseUnknown_var list = pool_.List(row.pattern);
    const int removed = list.RemoveDuplicates();
    EXPECT_EQ(pool_.Pattern(list), row.expected);
    // One character stands for one entry, so the difference in length is the number removed: for
    // ".a.b." it is 5 - 3 = 2.
    EXPECT_EQ(removed, static_cast<int>(std::string(row.pattern).size() - std::string(row.expected).size()));
  }
}

TEST_F(ListTest, RemoveDuplicatesGivesBackTheReferencesOfTheRemovedEntries) {
  KELListValKELBaseUnknown_var list = pool_.List("aabab");
  // Three entries and the pool's handle. Removing two of the entries must leave 2.
  ASSERT_EQ(pool_.Get('a')->ReferenceCount(), 4u);
  list.RemoveDuplicates();
  EXPECT_EQ(pool_.Get('a')->ReferenceCount(), 2u);
  EXPECT_EQ(pool_.Get('b')->ReferenceCount(), 2u);
}

TEST_F(ListTest, RemoveDuplicatesWithoutRepeatsDoesNotDetach) {
  KELListValKELBaseUnknown_var list = pool_.List("abc.");
  const KELListValKELBaseUnknown_var copy(list);
  // With nothing to remove there is nothing to write, so the shared buffer must not be copied.
  EXPECT_EQ(list.RemoveDuplicates(), 0);
  EXPECT_TRUE(list.SharesBufferWith(copy));
}

// ---- value semantics: copy, mutate one, the other unchanged ---------------------------------

struct Mutation {
  const char* name;
  // Must make the same change as onOracle, which works on the plain vector; the tests then compare
  // the two results.
  std::function<void(KELListValKELBaseUnknown_var&, const ProbePool&)> onList;
  std::function<void(Oracle&, const ProbePool&)> onOracle;
};

// The rows write to fixed positions up to 3, so the starting list needs at least three entries.
// List positions count from 1 and oracle positions from 0: for size 8, l[4] matches o[3].
std::vector<Mutation> Mutations() {
  using L = KELListValKELBaseUnknown_var;
  // The letters x, y and z are missing from the starting list and b is present, so the rows cover
  // components new to the list as well as known ones. The oracle copies itself before appending,
  // since inserting a vector's own range into itself is undefined.
  return {
      {"Append present handle", [](L& l, auto& p) { l.Append(p.Handle('b')); },
       [](Oracle& o, auto& p) { o.push_back(p.Get('b')); }},
      {"Append absent handle", [](L& l, auto& p) { l.Append(p.Handle('z')); },
       [](Oracle& o, auto& p) { o.push_back(p.Get('z')); }},
      {"Append null", [](L& l, auto&) { l.Append(NULL_var); }, [](Oracle& o, auto&) { o.push_back(nullptr); }},
      {"Append list", [](L& l, auto& p) { l.Append(p.List("zy.a")); },
       [](Oracle& o, auto& p) { o.insert(o.end(), {p.Get('z'), p.Get('y'), nullptr, p.Get('a')}); }},
      {"Append itself", [](L& l, auto&) { l.Append(l); },
       [](Oracle& o, auto&) { const Oracle old = o; o.insert(o.end(), old.begin(), old.end()); }},
      {"Append own entry", [](L& l, auto&) { l.Append(l[2]); }, [](Oracle& o, auto&) { o.push_back(o[1]); }},
      {"assign first entry an absent component", [](L& l, auto& p) { l[1] = p.Handle('z'); },
       [](Oracle& o, auto& p) { o[0] = p.Get('z'); }},
      {"assign first entry the last one's component", [](L& l, auto&) { l[1] = l[l.Size()]; },
       [](Oracle& o, auto&) { o[0] = o.back(); }},
      {"assign a middle entry null", [](L& l, auto&) { l[l.Size() / 2] = NULL_var; },
       [](Oracle& o, auto&) { o[o.size() / 2 - 1] = nullptr; }},
      {"assign last entry through a pointer", [](L& l, auto& p) { l[l.Size()] = p.Get('y'); },
       [](Oracle& o, auto& p) { o.back() = p.Get('y'); }},
      {"move a handle into an entry", [](L& l, auto& p) { l[3] = p.Handle('x'); },
       [](Oracle& o, auto& p) { o[2] = p.Get('x'); }},
      {"RemoveDuplicates", [](L& l, auto&) { l.RemoveDuplicates(); },
       [](Oracle& o, auto&) { OracleRemoveDuplicates(o); }},
      {"RemoveAll", [](L& l, auto&) { l.RemoveAll(KELCollec::ReleaseEntries); }, [](Oracle& o, auto&) { o.clear(); }},
      {"RemoveAll(1)", [](L& l, auto&) { l.RemoveAll(1); }, [](Oracle& o, auto&) { o.clear(); }},
      {"assign another list", [](L& l, auto& p) { l = p.List("zz.y"); },
       [](Oracle& o, auto& p) { o = {p.Get('z'), p.Get('z'), nullptr, p.Get('y')}; }},
      {"copy-assign another list", [](L& l, auto& p) { const L other = p.List("x"); l = other; },
       [](Oracle& o, auto& p) { o = {p.Get('x')}; }},
      {"move-assign an empty list", [](L& l, auto&) { L empty; l = std::move(empty); },
       [](Oracle& o, auto&) { o.clear(); }},
  };
}

// The starting content: repeats and nulls, short or long (long lists are searched by index).
KELListValKELBaseUnknown_var StartList(const ProbePool& pool, int size) {
  KELListValKELBaseUnknown_var list;
  const std::string letters = "abca.dbe.fag";
  // Repeats twelve letters: size 8 gives "abca.dbe", which already has a second a, a second b and
  // a null.
  for (int i = 0; i < size; ++i) list.Append(pool.Handle(letters[static_cast<std::size_t>(i) % letters.size()]));
  return list;
}

// Includes letters that no starting list contains, so failed searches are checked too. The handles
// keep the components alive while raw pointers are compared.
std::vector<KELBaseUnknown_var> Candidates(const ProbePool& pool) {
  std::vector<KELBaseUnknown_var> candidates;
  for (char c = 'a'; c <= 'z'; ++c) candidates.push_back(pool.Handle(c));
  candidates.emplace_back();
  return candidates;
}

class CopyMutateCompareTest : public ListTest, public testing::WithParamInterface<int> {};

TEST_P(CopyMutateCompareTest, MutatingTheCopyLeavesTheOriginal) {
  const std::vector<KELBaseUnknown_var> candidates = Candidates(pool_);
  for (const Mutation& m : Mutations()) {
    SCOPED_TRACE(m.name);
    KELListValKELBaseUnknown_var original = StartList(pool_, GetParam());
    const Oracle before = OracleOf(original);
    original.Locate(pool_.Handle('c'));  // builds the index of a long list before the copy
    KELListValKELBaseUnknown_var copy(original);
    // Without real sharing at this point the test would not show that a mutation separates the two
    // lists.
    EXPECT_TRUE(copy.SharesBufferWith(original));
    Oracle expected = before;
    m.onList(copy, pool_);
    m.onOracle(expected, pool_);
    ExpectSameEntries(copy, expected);
    // Checked after the copy has changed: a write that reached the shared buffer would appear
    // here.
    ExpectSameEntries(original, before);
    ExpectLocateMatchesOracle(copy, expected, candidates);
    // The original's index was built before the copy and must still describe the original's
    // entries, not those of the changed copy.
    ExpectLocateMatchesOracle(original, before, candidates);
    // Each mutation in the table really changes the content, so the two lists must have parted.
    EXPECT_FALSE(copy.SharesBufferWith(original));
  }
}

TEST_P(CopyMutateCompareTest, MutatingTheOriginalLeavesTheCopy) {
  const std::vector<KELBaseUnknown_var> candidates = Candidates(pool_);
  for (const Mutation& m : Mutations()) {
    SCOPED_TRACE(m.name);
    KELListValKELBaseUnknown_var original = StartList(pool_, GetParam());
    const Oracle before = OracleOf(original);
    KELListValKELBaseUnknown_var copy;
    // The copy is made by assignment here, where the test above uses the copy constructor.
    copy = original;
    copy.Locate(pool_.Handle('z'));  // the index is built through the copy
    Oracle expected = before;
    m.onList(original, pool_);
    m.onOracle(expected, pool_);
    ExpectSameEntries(original, expected);
    ExpectSameEntries(copy, before);
    ExpectLocateMatchesOracle(original, expected, candidates);
    ExpectLocateMatchesOracle(copy, before, candidates);
  }
}

TEST_P(CopyMutateCompareTest, MutatingAnUnsharedListAfterASearch) {
  // The index of a list searched before must follow every later mutation of that list.
  const std::vector<KELBaseUnknown_var> candidates = Candidates(pool_);
  for (const Mutation& m : Mutations()) {
    SCOPED_TRACE(m.name);
    KELListValKELBaseUnknown_var list = StartList(pool_, GetParam());
    Oracle expected = OracleOf(list);
    // Besides checking, this runs enough searches for a long list to build its index. The list is
    // not shared, so the mutation may work in place and has no new buffer to make the old index
    // disappear.
    ExpectLocateMatchesOracle(list, expected, candidates);
    m.onList(list, pool_);
    m.onOracle(expected, pool_);
    ExpectSameEntries(list, expected);
    ExpectLocateMatchesOracle(list, expected, candidates);
    // And a second mutation after a second search.
    list.Append(pool_.Handle('w'));
    // Keeps the oracle in step with the append, so that w, absent until now, must be found at the
    // last position.
    expected.push_back(pool_.Get('w'));
    ExpectLocateMatchesOracle(list, expected, candidates);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CopyMutateCompareTest, testing::Values(8, 40, 500),
                         SizeName);

// A reference from the non-const operator[] kept while the list is copied, then written
// through: the write reaches the list it came from alone, and Locate on either list sees the
// entries as they are. Long lists are searched often enough before and after the reference is
// taken for a search index to be built, if one could be.
struct CopyWay {
  const char* name;
  std::function<KELListValKELBaseUnknown_var(KELListValKELBaseUnknown_var&)> copy;
};

std::vector<CopyWay> CopyWays() {
  using L = KELListValKELBaseUnknown_var;
  // The third way assigns over a list that already holds entries in a buffer of its own. In the
  // last one the intermediate copy ends before the result is used.
  return {
      {"copy construction", [](L& l) { return L(l); }},
      {"copy assignment", [](L& l) { L c; c = l; return c; }},
      {"copy assignment over content", [](L& l) { L c = l; c.Append(NULL_var); c = l; return c; }},
      {"Append to an empty list", [](L& l) { L c; c.Append(l); return c; }},
      {"a copy of a copy", [](L& l) { const L first(l); return L(first); }},
  };
}

void SearchOften(const KELListValKELBaseUnknown_var& list, const std::vector<KELBaseUnknown_var>& keys) {
  // Four rounds over 27 keys give 108 searches. The results are dropped, as only the effect on the
  // list's way of searching matters.
  for (int round = 0; round < 4; ++round) {
    for (const KELBaseUnknown_var& key : keys) (void)list.Locate(key, 1);
  }
}

class KeptReferenceTest : public ListTest, public testing::WithParamInterface<int> {};

TEST_P(KeptReferenceTest, WritesThroughAKeptReferenceReachOnlyItsOwnList) {
  const std::vector<KELBaseUnknown_var> candidates = Candidates(pool_);
  for (const CopyWay& way : CopyWays()) {
    for (bool sharedBefore : {false, true}) {
      SCOPED_TRACE(std::string(way.name) + (sharedBefore ? ", list shared when the reference is taken" : ""));
      KELListValKELBaseUnknown_var list = StartList(pool_, GetParam());
      // When shared, this list holds the old buffer, so taking the reference has to detach first;
      // otherwise it is empty and plays no part.
      const KELListValKELBaseUnknown_var earlier = sharedBefore ? list : KELListValKELBaseUnknown_var();
      const Oracle before = OracleOf(list);
      SearchOften(list, candidates);
      // A position in the middle: 2 of 3, 5 of 8, 251 of 500.
      const int position = list.Size() / 2 + 1;
      // The non-const operator[] gives the list a buffer of its own if needed. From now on that
      // buffer can be written to without the list being told.
      KELBaseUnknown_var& kept = list[position];
      SearchOften(list, candidates);

      KELListValKELBaseUnknown_var copy = way.copy(list);
      // A shared buffer would let the write through the reference reach the copy, so the copy must
      // get its own buffer at once.
      EXPECT_FALSE(copy.SharesBufferWith(list)) << "a list that handed out a reference is copied";
      SearchOften(copy, candidates);
      SearchOften(list, candidates);
      // This assignment goes to the handle and calls no method of the list, so the list has no
      // chance to drop an index. Searches afterwards must not rely on one built earlier.
      kept = pool_.Handle('z');  // 'z' stands nowhere in the start list

      Oracle expected = before;
      expected[static_cast<std::size_t>(position - 1)] = pool_.Get('z');
      ExpectSameEntries(list, expected);
      ExpectSameEntries(copy, before);
      ExpectLocateMatchesOracle(list, expected, candidates);
      ExpectLocateMatchesOracle(copy, before, candidates);
      if (sharedBefore) ExpectSameEntries(earlier, before);
      // As z occurs nowhere else, its position is known exactly, and the copy must not find it.
      EXPECT_EQ(list.Locate(pool_.Handle('z'), 1), position);
      EXPECT_EQ(copy.Locate(pool_.Handle('z'), 1), 0);

      // A second write, after the copy has been searched and copied again.
      const KELListValKELBaseUnknown_var second(copy);
      SearchOften(second, candidates);
      // The reference is still valid, because the list has only been read and copied since it was
      // taken.
      kept = NULL_var;
      expected[static_cast<std::size_t>(position - 1)] = nullptr;
      ExpectLocateMatchesOracle(list, expected, candidates);
      // This copy came from the copy, not from the list, so neither write may show in it.
      ExpectSameEntries(second, before);
    }
  }
}

TEST_P(KeptReferenceTest, TheCopyOfAListThatHandedOutAReferenceSharesAgain) {
  // Only the buffer written through is unsharable: copies of the copy share as usual, and a list
  // that lets go of the buffer shares again.
  KELListValKELBaseUnknown_var list = StartList(pool_, GetParam());
  (void)list[1];
  // Gets a buffer of its own, from which no reference has been handed out; that is why its own
  // copy can share it.
  const KELListValKELBaseUnknown_var copy(list);
  const KELListValKELBaseUnknown_var copyOfCopy(copy);
  EXPECT_FALSE(copy.SharesBufferWith(list));
  EXPECT_TRUE(copyOfCopy.SharesBufferWith(copy));
  // Drops the buffer that had handed out a reference and takes up the copy's.
  list = copy;
  EXPECT_TRUE(list.SharesBufferWith(copy)) << "assignment let go of the unsharable buffer";
  // Assigning through an alias gives a self-assignment that the compiler does not see as one.
  KELListValKELBaseUnknown_var& self = list;
  (void)list[1];
  // The non-const accesses have just detached the list from copy, so the later write through this
  // reference must stay out of copy.
  KELBaseUnknown_var& kept = list[2];
  list = self;  // self-assignment keeps the buffer and the reference
  kept = pool_.Handle('z');
  EXPECT_EQ(list.Locate(pool_.Handle('z'), 1), 2);
  EXPECT_EQ(copy.Locate(pool_.Handle('z'), 1), 0);
}

// Size 3 adds a very short list; the tests need at least two entries because they write to
// position 2.
INSTANTIATE_TEST_SUITE_P(Sizes, KeptReferenceTest, testing::Values(3, 8, 40, 500), SizeName);

TEST_F(ListTest, CopiesShareUntilOneChanges) {
  KELListValKELBaseUnknown_var a = pool_.List("abc");
  KELListValKELBaseUnknown_var b(a);
  KELListValKELBaseUnknown_var c;
  c = b;
  EXPECT_TRUE(a.SharesBufferWith(b));
  EXPECT_TRUE(c.SharesBufferWith(a));
  // One reference from the pool and one from the buffer, although three lists use it.
  EXPECT_EQ(pool_.Get('a')->ReferenceCount(), 2u) << "shared copies hold one buffer of handles";
  (void)static_cast<const KELListValKELBaseUnknown_var&>(b)[1];
  (void)b.Locate(pool_.Handle('c'));
  (void)b.Size();
  EXPECT_TRUE(a.SharesBufferWith(b)) << "const operations never copy";
  (void)b[1];
  EXPECT_FALSE(a.SharesBufferWith(b)) << "non-const access detaches";
  EXPECT_TRUE(a.SharesBufferWith(c));
  // The pool, the buffer that a and c still share, and the new buffer of b.
  EXPECT_EQ(pool_.Get('a')->ReferenceCount(), 3u);
  KELListValKELBaseUnknown_var moved(std::move(c));
  EXPECT_TRUE(moved.SharesBufferWith(a));
  // A moved-from list is empty and can still be asked for its size.
  EXPECT_EQ(c.Size(), 0);
  EXPECT_FALSE(KELListValKELBaseUnknown_var().SharesBufferWith(KELListValKELBaseUnknown_var()));
}

// A list holding a handle on a component whose AddRef and Release may be watched is never shared:
// every copy takes a reference of its own on each handle, and gives it back when it ends, as
// value semantics say, whichever way the copy is made.
TEST_F(ListTest, CopiesOfAListOnWatchedComponentsTakeTheirOwnReferences) {
  struct Way {
    const char* name;
    void (*copy)(const KELListValKELBaseUnknown_var& source, KELListValKELBaseUnknown_var& into);
  };
  // The first way builds a temporary and moves it into the target. Only one AddRef is expected, so
  // that move must hand over the references instead of taking new ones.
  const Way ways[] = {
      {"copy construction", [](const auto& s, auto& into) { into = KELListValKELBaseUnknown_var(s); }},
      {"assignment", [](const auto& s, auto& into) { into = s; }},
      {"append to an empty list", [](const auto& s, auto& into) { into.Append(s); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    KELBaseUnknown_var watchedHandle(KELAdoptRef, new WatchedProbe);
    auto* watched = static_cast<WatchedProbe*>(watchedHandle.Get());
    KELListValKELBaseUnknown_var list = pool_.List("ab");
    list.Append(watchedHandle);
    // Read after the component entered the list, so the difference below belongs to the copy
    // alone.
    const int addRefs = watched->addRefs;
    {
      KELListValKELBaseUnknown_var copy;
      way.copy(list, copy);
      EXPECT_FALSE(copy.SharesBufferWith(list));
      // The question mark stands for a component that is not one of the pool's letters.
      EXPECT_EQ(pool_.Pattern(copy), "ab?");
      EXPECT_EQ(watched->addRefs - addRefs, 1);
      EXPECT_EQ(watched->ReferenceCount(), 3u) << "the handle, the list and the copy";
      EXPECT_EQ(pool_.Get('a')->ReferenceCount(), 3u) << "the pool, the list and the copy";
      // Taken just before the copy is emptied: its one entry must give back exactly one reference.
      const int releases = watched->releases;
      copy.RemoveAll();
      EXPECT_EQ(watched->releases - releases, 1);
    }
    // The copy has ended, leaving the handle and the list.
    EXPECT_EQ(watched->ReferenceCount(), 2u);
  }
  // Put in through a reference into the list, then copied on: every copy, of a copy too, and of
  // a list it was appended to, takes its own.
  {
    KELBaseUnknown_var watchedHandle(KELAdoptRef, new WatchedProbe);
    auto* watched = static_cast<WatchedProbe*>(watchedHandle.Get());
    KELListValKELBaseUnknown_var written = pool_.List("a.");
    // The component enters through a handle assignment, without a method of the list seeing it, so
    // the list cannot have noted it on the way in as Append could.
    written[2] = watchedHandle;
    KELListValKELBaseUnknown_var copy(written);
    KELListValKELBaseUnknown_var appended = pool_.List("b");
    appended.Append(written);
    // Taken after the first copy and the append, so only the two copies made next are counted, one
    // AddRef each.
    const int addRefs = watched->addRefs;
    KELListValKELBaseUnknown_var copyOfCopy(copy);
    KELListValKELBaseUnknown_var copyOfAppended(appended);
    // This source never handed out a reference, so the missing sharing comes from the watched
    // component it holds.
    EXPECT_FALSE(copyOfCopy.SharesBufferWith(copy));
    EXPECT_FALSE(copyOfAppended.SharesBufferWith(appended));
    EXPECT_EQ(watched->addRefs - addRefs, 2);
  }
  // Without such a handle, copies share their buffer.
  KELListValKELBaseUnknown_var plain = pool_.List("ab");
  KELListValKELBaseUnknown_var copy(plain);
  EXPECT_TRUE(copy.SharesBufferWith(plain));
}

// A component holding a list.
class ListHolder : public KELBaseUnknown {
 public:
  // Ends together with its holder, so a list inside a component can disappear while it is being
  // read.
  KELListValKELBaseUnknown_var list;
};

TEST_F(ListTest, ListOwnedOnlyThroughTheTargetsOldEntries) {
  // The target holds the only reference on a component whose list is assigned or appended to
  // the target: the list's entries must be taken before the old entries go.
  struct Case {
    const char* name;
    void (*apply)(KELListValKELBaseUnknown_var& target, KELListValKELBaseUnknown_var& source);
    const char* expected;  // after the holder, when it stays ('h' stands for it)
  };
  // The replacing rows release the holder, and with it the source, in the middle of the operation.
  // Append keeps the holder as the first entry, hence the leading h in its result.
  const Case cases[] = {
      {"copy-assign", [](auto& t, auto& s) { t = s; }, "ab"},
      {"move-assign", [](auto& t, auto& s) { t = std::move(s); }, "ab"},
      {"append", [](auto& t, auto& s) { t.Append(s); }, "hab"},
      {"assign through an entry", [](auto& t, auto& s) { t[1] = s[1]; }, "a"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const long live = KELComponentAccounting::Live();
    KELListValKELBaseUnknown_var target;
    // The list will own the holder. After the operation this pointer may dangle and is used only
    // to compare addresses.
    ListHolder* holder = new ListHolder;
    holder->list = pool_.List("ab");
    target.Append(KELBaseUnknown_var(KELAdoptRef, holder));
    // The source list belongs to the holder, whose only reference sits in the target's first
    // entry.
    row.apply(target, holder->list);
    std::string pattern;
    for (int i = 1; i <= target.Size(); ++i) {
      pattern += target[i].Get() == holder ? 'h' : pool_.LetterOf(target[i].Get());
    }
    EXPECT_EQ(pattern, row.expected);
    target.RemoveAll();
    // Holder and entries must be gone, and below only the pool's reference on a remains: a leak or
    // a double release would disturb these counts.
    EXPECT_EQ(KELComponentAccounting::Live(), live);
    EXPECT_EQ(pool_.Get('a')->ReferenceCount(), 1u);
  }
}

TEST_F(ListTest, SelfAssignmentKeepsTheContent) {
  KELListValKELBaseUnknown_var list = pool_.List("ab.");
  KELListValKELBaseUnknown_var& alias = list;
  list = alias;
  EXPECT_EQ(pool_.Pattern(list), "ab.");
  // Moving a list onto itself must keep its entries, although a move from another list leaves that
  // list empty.
  list = std::move(alias);
  EXPECT_EQ(pool_.Pattern(list), "ab.");
}

TEST_F(ListTest, IsEqualToComparesEntriesInOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // The rows cover another order, one list being the beginning of the other, null against a
  // component, and an empty list against one null.
  const Case cases[] = {{"", "", true},       {"ab.", "ab.", true}, {"ab", "ba", false},
                        {"ab", "abb", false}, {".", "a", false},    {"", ".", false}};
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
    // Compared in both directions, since a check that went by one list's size alone could miss the
    // longer other list.
    EXPECT_EQ(pool_.List(row.a).IsEqualTo(pool_.List(row.b)) != 0, row.equal);
    EXPECT_EQ(pool_.List(row.b).IsEqualTo(pool_.List(row.a)) != 0, row.equal);
  }
  const KELListValKELBaseUnknown_var list = pool_.List("abc");
  // The copy shares the list's buffer, so this also covers comparing a buffer with itself.
  EXPECT_NE(list.IsEqualTo(KELListValKELBaseUnknown_var(list)), 0);
}

}  // namespace
}  // namespace kel_platform_test
