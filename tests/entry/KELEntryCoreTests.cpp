// The entry adapter's class, associated data, visibility and sort.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KELComponentAccounting.h"
#include "KELEntryTestSupport.h"
#include "KELIAlias.h"
#include "KELISpecObject.h"

namespace entry_test {
namespace {

// Two visible elements A, B; two internal ones C (alias) and D (a feature, no alias).
std::unique_ptr<KELModel> CoreModel() {
  // Only A and B set visible, so a context taken from this model counts C and D as internal. D
  // carries a feature name but no alias, so an internal element without an alias is covered too.
  std::vector<KELModelElementDesc> descs;
  KELModelElementDesc a = Desc("A");
  a.alias = "A";
  a.visible = true;
  KELModelElementDesc b = Desc("B");
  b.alias = "B";
  b.visible = true;
  KELModelElementDesc c = Desc("C");
  c.alias = "C";
  KELModelElementDesc d = Desc("D");
  d.featureName = "D";
  descs = {a, b, c, d};
  return KELModel::Create("Core", descs);
}

// ---- the virtual table ---------------------------------------------------------------------------

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
// The virtual-table slot of a virtual member function (Itanium C++ ABI: a pointer to a virtual
// member holds 1 + the slot's byte offset).
template <class F>
std::ptrdiff_t SlotOf(F member) {
  // The copy below fills exactly two pointer-sized words, so a member pointer of another size must
  // stop the build rather than overrun or half fill raw.
  static_assert(sizeof(F) == 2 * sizeof(std::ptrdiff_t), "Itanium member pointer expected");
  std::ptrdiff_t raw[2];
  std::memcpy(raw, &member, sizeof raw);
  EXPECT_EQ(raw[0] & 1, 1) << "not a virtual member function";
  // With 8-byte pointers, a first word of 25 gives (25 - 1) / 8 = slot 3.
  return (raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// Pins a binary layout: a caller compiled against the class finds each operation by its slot
// number. Reordering the ten declarations, or putting another virtual function before or between
// them, still compiles but sends such callers to the wrong function.
TEST(EntryClassTest, TheTenOperationsFollowTheComponentBaseInOrder) {
  const std::ptrdiff_t last = SlotOf(&KELBaseUnknown::ChangeComponentState);
  const std::vector<std::pair<const char*, std::ptrdiff_t>> slots = {
      {"GetTitle", SlotOf(&ProbeEntry::GetTitle)},
      {"GetLongDescription", SlotOf(&ProbeEntry::GetLongDescription)},
      {"CanBeDeleted", SlotOf(&ProbeEntry::CanBeDeleted)},
      {"DeleteData", SlotOf(&ProbeEntry::DeleteData)},
      {"GetMainPathElement", SlotOf(&ProbeEntry::GetMainPathElement)},
      {"GetListOfAssociatedData", SlotOf(&ProbeEntry::GetListOfAssociatedData)},
      {"GetListOfVisibleElements", SlotOf(&ProbeEntry::GetListOfVisibleElements)},
      {"InternalDeleteData", SlotOf(&ProbeEntry::InternalDeleteData)},
      {"GetPathElement", SlotOf(&ProbeEntry::GetPathElement)},
      {"GetContextPathElement", SlotOf(&ProbeEntry::GetContextPathElement)},
  };
  for (std::size_t i = 0; i < slots.size(); ++i) {
    SCOPED_TRACE(slots[i].first);
    // Slots must be consecutive: GetTitle (i = 0) sits at last + 1 and GetContextPathElement (i =
    // 9) at last + 10.
    EXPECT_EQ(slots[i].second, last + 1 + static_cast<std::ptrdiff_t>(i));
  }
}
#endif

// ---- construction, copy, assignment -------------------------------------------------------------

TEST(EntryConstructionTest, DefaultDataIsOneHandleOnTheEntryItself) {
  // Live() counts components across the whole process, so the tests compare differences from a
  // starting value, not absolute numbers.
  const long liveBefore = KELComponentAccounting::Live();
  DefaultEntry entry;
  EXPECT_EQ(KELComponentAccounting::Live(), liveBefore + 1);

  KELListValKELBaseUnknown_var data;
  EXPECT_EQ(entry->GetListOfAssociatedData(data), S_OK);
  ASSERT_EQ(data.Size(), 1);
  // Reading through a const reference selects the const operator[]. The lists count from 1, so [1]
  // is the only element here.
  const KELListValKELBaseUnknown_var& constData = data;
  EXPECT_EQ(constData[1].Get(), static_cast<KELBaseUnknown*>(entry.get()));
}

// A default entry refers to itself, a cycle that releasing from outside can't end. Replacing the
// data by either route must break it, and the entry then destroys itself.
TEST(EntryConstructionTest, DefaultEntryOnTheHeapLivesUntilItsDataIsReplaced) {
  auto model = CoreModel();
  const KELListValKELBaseUnknown_var other = Elements(*model, {"A"});
  struct Case {
    const char* name;
    void (*replace)(ProbeEntry& entry, const KELListValKELBaseUnknown_var& data);
  };
  const Case cases[] = {
      {"SetListOfAssociatedData",
       [](ProbeEntry& entry, const KELListValKELBaseUnknown_var& data) {
         EXPECT_EQ(entry.SetListOfAssociatedData(data), S_OK);
       }},
      {"assignment",
       [](ProbeEntry& entry, const KELListValKELBaseUnknown_var& data) {
         // The source is a local that dies when the lambda returns, before the live count is read,
         // so it doesn't disturb the comparison.
         ProbeEntry source(data);
         entry = source;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const long liveBefore = KELComponentAccounting::Live();
    auto* entry = new ProbeEntry();
    // The count goes from 2 to 1 here, so the pointer stays valid only as long as the entry's own
    // handle does.
    entry->Release();  // the creator's reference: the entry's handle on itself keeps it
    EXPECT_EQ(KELComponentAccounting::Live(), liveBefore + 1);
    EXPECT_EQ(entry->ReferenceCount(), 1u);
    // The entry's last reference goes with its data, once the call is done with the entry.
    c.replace(*entry, other);
    // The entry is gone by now and its pointer dangles, so only the global count may be looked at.
    EXPECT_EQ(KELComponentAccounting::Live(), liveBefore);
  }
}

TEST(EntryConstructionTest, DefaultEntryByValueEndsWithItsScope) {
  const long liveBefore = KELComponentAccounting::Live();
  {
    ProbeEntry entry;
    // One reference stands for the creator and one for the entry's handle on itself. No Release is
    // called: the destructor runs at the end of the scope with that handle still held, and the
    // live count must still drop by exactly one.
    EXPECT_EQ(entry.ReferenceCount(), 2u);
  }
  EXPECT_EQ(KELComponentAccounting::Live(), liveBefore);
}

TEST(EntryConstructionTest, CopyAndAssignmentHoldTheSourcesHandles) {
  auto model = CoreModel();
  DefaultEntry source;
  // This is the third reference on the source, next to the creator's and the source's handle on
  // itself, which explains the 3 expected at the end of the test.
  const KELBaseUnknown_var sourceHandle(source.get());
  {
    // A copy of a default entry holds the handle on the source, not on itself.
    Owned<ProbeEntry> copy(*source.get());
    // The copied list points at the source. Had the copy built default data of its own, it would
    // hold itself and its count would be 2 instead of 1.
    EXPECT_TRUE(copy->Data().IsEqualTo(ListOf({sourceHandle})));
    EXPECT_EQ(copy->ReferenceCount(), 1u);

    // Assignment replaces the target's data by the source's handles.
    Owned<ProbeEntry> target(Elements(*model, {"A", "B"}));
    *target = *source.get();
    EXPECT_TRUE(target->Data().IsEqualTo(ListOf({sourceHandle})));

    // The null handle and the repeated C are there to show that copying and assigning neither
    // filter nor merge the data.
    Owned<ProbeEntry> listed(Elements(*model, {"C", "", "A", "C"}));
    Owned<ProbeEntry> listedCopy(*listed);
    EXPECT_TRUE(listedCopy->Data().IsEqualTo(Elements(*model, {"C", "", "A", "C"})));
    *target = *listed;
    EXPECT_TRUE(target->Data().IsEqualTo(Elements(*model, {"C", "", "A", "C"})));
    // Self-assignment keeps the data.
    *target = *target;
    // An assignment that emptied the target before reading the source would leave nothing here.
    EXPECT_TRUE(target->Data().IsEqualTo(Elements(*model, {"C", "", "A", "C"})));
  }
  // The copies went: only the source's own handle and `sourceHandle` remain.
  EXPECT_EQ(source->ReferenceCount(), 3u);
}

// ---- associated data ----------------------------------------------------------------------------

TEST(EntryAssociatedDataTest, SetAndGetReplaceWholeLists) {
  // One entry goes through all the rows, so each row also shows that the data of the row before it
  // is gone.
  auto model = CoreModel();
  Owned<ProbeEntry> entry(Elements(*model, {"A"}));

  struct Case {
    const char* name;
    std::vector<std::string> data;  // "" is a null handle
    // The setter and the getter are both expected to give this code. An empty list is still stored
    // and still returned: E_FAIL only reports that there is no data, and both lists end up empty.
    HRESULT result;
  };
  const Case cases[] = {
      {"one element", {"A"}, S_OK},
      {"repeats and nulls kept as given", {"B", "", "B", "C"}, S_OK},
      {"only null handles", {"", ""}, S_OK},
      {"empty list", {}, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KELListValKELBaseUnknown_var given = Elements(*model, c.data);
    EXPECT_EQ(entry->SetListOfAssociatedData(given), c.result);

    // The output's previous content is replaced, never appended to.
    KELListValKELBaseUnknown_var out = Elements(*model, {"D", "D"});
    EXPECT_EQ(entry->GetListOfAssociatedData(out), c.result);
    EXPECT_TRUE(out.IsEqualTo(given));
    EXPECT_EQ(out.Size(), static_cast<int>(c.data.size()));
  }
}

// The entry must keep a list of its own in both directions: appending to the list it was built
// from and emptying the list it handed out both leave its data at A, C.
TEST(EntryAssociatedDataTest, ChangingTheGivenListAfterwardsChangesNothing) {
  auto model = CoreModel();
  KELListValKELBaseUnknown_var given = Elements(*model, {"A", "C"});
  Owned<ProbeEntry> entry(given);
  given.Append(model->Element("B"));
  KELListValKELBaseUnknown_var out;
  entry->GetListOfAssociatedData(out);
  out.RemoveAll();
  EXPECT_TRUE(entry->Data().IsEqualTo(Elements(*model, {"A", "C"})));
}

// ---- sort and visibility ------------------------------------------------------------------------

TEST(EntrySortTest, SortsIntoVisibleAndInternalElements) {
  auto model = CoreModel();
  // Visibility is looked up in the context, so the scope has to be alive while the entry sorts.
  ContextScope context(*model);

  struct Case {
    const char* name;
    std::vector<std::string> data;
    std::vector<std::string> visibles;
    std::vector<std::string> internals;
  };
  // Each output keeps the order of first occurrence. For A, C, A, C, B, A the visible list becomes
  // A, B and the internal list C; the later repeats add nothing.
  const Case cases[] = {
      {"visible only", {"A", "B"}, {"A", "B"}, {}},
      {"internal only", {"D", "C"}, {}, {"D", "C"}},
      {"mixed, in the order of the data", {"C", "B", "D", "A"}, {"B", "A"}, {"C", "D"}},
      {"null handles reach neither list", {"", "A", "", "C", ""}, {"A"}, {"C"}},
      {"repeats occur once", {"A", "C", "A", "C", "B", "A"}, {"A", "B"}, {"C"}},
      {"only null handles", {"", ""}, {}, {}},
      {"no data", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owned<ProbeEntry> entry(Elements(*model, c.data));
    // Both outputs are emptied first.
    KELListValKELBaseUnknown_var visibles = Elements(*model, {"D"});
    // Each output starts with an element that belongs in the other one, D among the visibles and A
    // among the internals, so anything left over would show up in the comparison.
    KELListValKELBaseUnknown_var internals = Elements(*model, {"A"});
    entry->SortAssociatedData(visibles, internals);
    EXPECT_EQ(IdsOf(*model, visibles), c.visibles);
    EXPECT_EQ(IdsOf(*model, internals), c.internals);
  }
}

TEST(EntrySortTest, VisibilityIsDecidedOnTheImplementation) {
  auto model = CoreModel();
  ContextScope context(*model);
  // An interface handle has a different address from the element it belongs to. Comparing raw
  // pointers with the context would therefore miss A, although A is visible.
  const KELIAlias_var aliasOfA(model->Element("A"));
  const KELIAlias_var aliasOfC(model->Element("C"));
  ASSERT_FALSE(!aliasOfA);
  ASSERT_NE(aliasOfA.Get(), static_cast<KELIAlias*>(nullptr));
  // The handle given is on an interface part, not on the element itself.
  ASSERT_NE(static_cast<KELBaseUnknown*>(aliasOfA.Get()), model->Element("A").Get());

  Owned<ProbeEntry> entry(ListOf({aliasOfA, aliasOfC}));
  // The handle is resolved to its implementation before it is compared, so A's alias counts as
  // visible and C's does not.
  EXPECT_EQ(entry->IsVisible(aliasOfA), 1);
  EXPECT_EQ(entry->IsVisible(aliasOfC), 0);

  KELListValKELBaseUnknown_var visibles;
  KELListValKELBaseUnknown_var internals;
  entry->SortAssociatedData(visibles, internals);
  ASSERT_EQ(visibles.Size(), 1);
  ASSERT_EQ(internals.Size(), 1);
  const KELListValKELBaseUnknown_var& v = visibles;
  const KELListValKELBaseUnknown_var& i = internals;
  // The outputs hold the handles as associated, not the implementations.
  EXPECT_EQ(v[1].Get(), static_cast<KELBaseUnknown*>(aliasOfA.Get()));
  EXPECT_EQ(i[1].Get(), static_cast<KELBaseUnknown*>(aliasOfC.Get()));
}

// The model marks A as visible, yet it sorts as internal here: what decides is the current
// context, not a property of the element.
TEST(EntrySortTest, WithoutContextEveryElementIsInternal) {
  auto model = CoreModel();
  Owned<ProbeEntry> entry(Elements(*model, {"A", "", "C"}));
  KELListValKELBaseUnknown_var visibles;
  KELListValKELBaseUnknown_var internals;

  // Before the driver sets the context (the list is empty) ...
  entry->SortAssociatedData(visibles, internals);
  EXPECT_EQ(IdsOf(*model, visibles), std::vector<std::string>{});
  EXPECT_EQ(IdsOf(*model, internals), (std::vector<std::string>{"A", "C"}));

  // ... and after it resets it.
  {
    ContextScope context(*model);
    entry->SortAssociatedData(visibles, internals);
    EXPECT_EQ(IdsOf(*model, visibles), std::vector<std::string>{"A"});
    // Resets the context while the scope object still exists, as the driver may do between two
    // calls on the same entry.
    KELX9X8CheckerDriverAccess::ResetContextData();
    entry->SortAssociatedData(visibles, internals);
    EXPECT_EQ(IdsOf(*model, visibles), std::vector<std::string>{});
    EXPECT_EQ(IdsOf(*model, internals), (std::vector<std::string>{"A", "C"}));
    // Without a context the entry has internal elements only, so the answer depends entirely on
    // the setting that lets internal elements be deleted.
    EXPECT_EQ(entry->CanBeDeleted(), DeleteInternalsOn() ? 1 : 0);
  }
}

TEST(EntrySortTest, DefaultEntryIsVisibleWhenItsOwnImplementationIsListed) {
  DefaultEntry entry;
  KELListValKELBaseUnknown_var visibles;
  KELListValKELBaseUnknown_var internals;
  {
    // The context lists the entry itself, which is also the entry's only data, so its one element
    // is visible and the entry can be deleted.
    ContextScope context(ListOf({KELBaseUnknown_var(entry.get())}), KELPathElement(nullptr));
    entry->SortAssociatedData(visibles, internals);
    EXPECT_EQ(visibles.Size(), 1);
    EXPECT_EQ(internals.Size(), 0);
    EXPECT_EQ(entry->CanBeDeleted(), 1);
  }
  // The same entry and the same lists give the opposite result once the scope has ended, so
  // visibility is worked out on each sort and not remembered.
  entry->SortAssociatedData(visibles, internals);
  EXPECT_EQ(visibles.Size(), 0);
  EXPECT_EQ(internals.Size(), 1);
  // internals still holds a handle on the entry; emptying the lists drops it before the entry is
  // torn down.
  visibles.RemoveAll();
  internals.RemoveAll();
}

TEST(EntrySortTest, NullHandleIsInvisible) {
  Owned<ProbeEntry> entry(KELListValKELBaseUnknown_var{});
  EXPECT_EQ(entry->IsVisible(KELBaseUnknown_var()), 0);
  EXPECT_EQ(entry->IsVisible(NULL_var), 0);
}

}  // namespace
}  // namespace entry_test
