// The searched-elements registry, white box: records and their states, the table callbacks, the
// registry's preparation and reset.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "InfosTestSupport.h"
#include "KELComponentAccounting.h"
#include "KELFaultInjection.h"
#include "KELHashTable.h"
#include "KELISpecObject.h"
#include "infos/internal/KELX9X8SearchedElements.h"

namespace infos_test {
namespace {

using x9x8::FindSearchedElement;
using x9x8::GetSearchResult;
using x9x8::IsNotSearching;
using x9x8::SearchedElement;
using x9x8::SetSearchResult;
using x9x8::StartSearch;

// A component that stands for nothing: its implementation is null.
class WithoutImplementation : public KELBaseUnknown {
 public:
  // A handle on this component is not null, so a plain null check lets it through; the registry
  // can turn it down only by asking for the implementation. UnusableElementsAreRefused runs the
  // same checks on it and on a truly null handle.
  KELBaseUnknown* GetImpl(int) override { return nullptr; }
};

class SearchedElementsTest : public InfosTest {
 protected:
  void SetUp() override {
    model_ = MakeModel({Feature("A"), Feature("B", "A"), Feature("C", "A"), Feature("D")});
    ASSERT_NE(model_, nullptr);
  }
  KELBaseUnknown_var E(const std::string& id) const { return model_->Element(id); }
  std::unique_ptr<KELModel> model_;
};

// --- The state table -------------------------------------------------------------------------

enum class Op { Init, Reset, RefuseInserts, Start, Set, IsNot, Get };

// One call on the record of A, or on the registry, with what it must give. For RefuseInserts,
// expected is not an answer but the number of coming hash insertions to refuse; Init and Reset
// ignore it.
struct Step {
  Op op;
  int expected = 0;                   // answer of Start, Set, IsNot, Get
  HRESULT code = 0;                   // Set: code to store; Get: code expected out
  std::vector<std::string> list = {}; // Set: list to store; Get: list expected out
};

// What the record of element A looks like after the steps: absent, or state, code and list.
struct RecordAfter {
  bool exists;
  std::int32_t state = 0;
  HRESULT code = 0;
  std::vector<std::string> list = {};
};

// A case starts without a registry, so one that needs it lists Init as its first step; leaving
// Init out is how a case tests the absent registry.
struct StateCase {
  const char* name;
  std::vector<Step> steps;
  RecordAfter after;
};

// The top bit marks it as a failure, yet it is not E_FAIL. A stored E_FAIL could not be told from
// the E_FAIL that a fresh record starts with, whereas this value can reach Get only through Set.
constexpr HRESULT kCustomFailure = static_cast<HRESULT>(0x80041234u);
constexpr HRESULT kUntouched = 0x1234;  // preset of Get's code, to see it left alone

// Plays the steps of a case on element A, checks the answer of each call, and then looks at the
// record itself. A record is running after StartSearch and stored after SetSearchResult;
// StartSearch is refused on a running record but reopens a stored one, and SetSearchResult needs a
// record. GetSearchResult answers 0 with the stored code and list, or 1 when nothing is stored,
// and IsNotSearching answers 0 just while the record is running.
TEST_F(SearchedElementsTest, StateTableOfARecord) {
  const std::vector<StateCase> cases = {
      {"no record, StartSearch accepted: running, empty list, E_FAIL",
       {{Op::Init, 0, 0, {}}, {Op::Start, S_OK}, {Op::IsNot, 0}, {Op::Get, 1, kUntouched}},
       {true, x9x8::kSearchRunning, E_FAIL, {}}},
      {"no record, no registry: StartSearch fails and records nothing",
       {{Op::Start, E_FAIL}, {Op::IsNot, 1}, {Op::Get, 1, kUntouched}, {Op::Set, E_FAIL, S_OK, {"B"}},
        {Op::Get, 1, kUntouched}},
       {false}},
      {"no record, insertion refused: StartSearch fails and records nothing, the next one works",
       {{Op::Init}, {Op::RefuseInserts, 1}, {Op::Start, E_FAIL}, {Op::IsNot, 1}, {Op::Start, S_OK}},
       {true, x9x8::kSearchRunning, E_FAIL, {}}},
      {"running, StartSearch again: refused, still running",
       {{Op::Init}, {Op::Start, S_OK}, {Op::Start, E_FAIL}, {Op::IsNot, 0}},
       {true, x9x8::kSearchRunning, E_FAIL, {}}},
      {"running, SetSearchResult: stored",
       {{Op::Init}, {Op::Start, S_OK}, {Op::Set, S_OK, kCustomFailure, {"C", "B"}}, {Op::IsNot, 1},
        {Op::Get, 0, kCustomFailure, {"C", "B"}}},
       {true, x9x8::kSearchStored, kCustomFailure, {"C", "B"}}},
      {"stored, StartSearch: running again, the stored answer is gone",
       {{Op::Init}, {Op::Start, S_OK}, {Op::Set, S_OK, S_OK, {"B"}}, {Op::Start, S_OK},
        {Op::Get, 1, kUntouched}, {Op::IsNot, 0}},
       {true, x9x8::kSearchRunning, E_FAIL, {}}},
      {"stored, SetSearchResult: list and code replaced",
       {{Op::Init}, {Op::Start, S_OK}, {Op::Set, S_OK, S_OK, {"B", "C"}}, {Op::Set, S_OK, E_FAIL, {}},
        {Op::Get, 0, E_FAIL, {}}},
       {true, x9x8::kSearchStored, E_FAIL, {}}},
      {"stored failure with an empty list is a stored answer",
       {{Op::Init}, {Op::Start, S_OK}, {Op::Set, S_OK, E_FAIL, {}}, {Op::Get, 0, E_FAIL, {}},
        {Op::Get, 0, E_FAIL, {}}},
       {true, x9x8::kSearchStored, E_FAIL, {}}},
      {"no record, SetSearchResult: E_FAIL, no record made",
       {{Op::Init}, {Op::Set, E_FAIL, S_OK, {"B"}}, {Op::Get, 1, kUntouched}, {Op::IsNot, 1}},
       {false}},
      {"reset frees every record; afterwards there is no registry",
       {{Op::Init}, {Op::Start, S_OK}, {Op::Set, S_OK, S_OK, {"B"}}, {Op::Reset}, {Op::IsNot, 1},
        {Op::Get, 1, kUntouched}, {Op::Start, E_FAIL}},
       {false}},
      {"init on a present registry replaces it, empty",
       {{Op::Init}, {Op::Start, S_OK}, {Op::Init}, {Op::IsNot, 1}, {Op::Get, 1, kUntouched}},
       {false}},
      {"a record keeps what its list had when stored, not what the caller's list became",
       {{Op::Init}, {Op::Start, S_OK}, {Op::Set, S_OK, S_OK, {"D"}}, {Op::Get, 0, S_OK, {"D"}}},
       {true, x9x8::kSearchStored, S_OK, {"D"}}},
  };

  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const KELBaseUnknown_var a = E("A");
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      switch (step.op) {
        case Op::Init: Driver::InitSearchedElements(4); break;
        case Op::Reset: Driver::ResetSearchedElements(); break;
        // Here expected is a count: with 1, the first insertion fails, so StartSearch answers
        // E_FAIL and leaves no record, and the StartSearch after it goes through.
        case Op::RefuseInserts: KELFaultInjection::RefuseNextHashInserts(step.expected); break;
        case Op::Start: EXPECT_EQ(StartSearch(a), step.expected); break;
        case Op::IsNot: EXPECT_EQ(IsNotSearching(a), step.expected); break;
        case Op::Set: {
          KELListValKELBaseUnknown_var list = ListOf(*model_, step.list);
          EXPECT_EQ(SetSearchResult(a, step.code, list), step.expected);
          list.Append(E("A"));  // the record holds a copy
          break;
        }
        case Op::Get: {
          // Both out arguments start with recognisable content. Where Get must answer 1, the step
          // expects kUntouched and an empty list, so it passes only if Get leaves the code alone
          // and still removes the two D entries.
          HRESULT code = kUntouched;
          KELListValKELBaseUnknown_var list = ListOf(*model_, {"D", "D"});  // emptied first
          EXPECT_EQ(GetSearchResult(a, code, list), step.expected);
          EXPECT_EQ(code, step.code);
          EXPECT_EQ(Ids(*model_, list), step.list);
          break;
        }
      }
    }
    const SearchedElement* record = FindSearchedElement(a);
    ASSERT_EQ(record != nullptr, c.after.exists);
    if (record != nullptr) {
      EXPECT_EQ(record->element.Get(), a.Get());
      EXPECT_EQ(record->state, c.after.state);
      // For a running record this is E_FAIL even if an earlier answer was S_OK: the case that
      // stores {"B"} with S_OK and starts again expects the code and the list back at their
      // initial values.
      EXPECT_EQ(record->resultCode, c.after.code);
      EXPECT_EQ(Ids(*model_, record->resultList), c.after.list);
    }
    // The registry outlives the loop body, and a later case may count on there being none, as the
    // second one does when its StartSearch must fail.
    Driver::ResetSearchedElements();
  }
}

// Handles on two interfaces of B hold different pointers but share one implementation. The record
// is opened through one and then looked up, refused and filled through the other, which works only
// if the calls resolve a handle to its implementation first.
TEST_F(SearchedElementsTest, OneRecordPerImplementationWhateverTheHandle) {
  Driver::InitSearchedElements(4);
  const KELBaseUnknown_var element = E("B");
  const KELISpecObject_var feature(element);  // another interface of the same element
  ASSERT_FALSE(!feature);
  // Without this difference the rest would pass even for records keyed on the raw pointer. The
  // cast is there because the two pointers have different static types.
  ASSERT_NE(feature.Get(), static_cast<const void*>(element.Get()));

  EXPECT_EQ(StartSearch(feature), S_OK);
  EXPECT_EQ(IsNotSearching(element), 0);
  EXPECT_EQ(StartSearch(element), E_FAIL);
  SearchedElement* record = FindSearchedElement(element);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(FindSearchedElement(feature), record);
  EXPECT_EQ(record->element.Get(), element.Get()) << "the record holds the implementation";
  EXPECT_EQ(x9x8::SearchedElementsTable()->Size(), 1);

  EXPECT_EQ(SetSearchResult(element, S_OK, ListOf(*model_, {"C"})), S_OK);
  HRESULT code = E_FAIL;
  KELListValKELBaseUnknown_var list;
  EXPECT_EQ(GetSearchResult(feature, code, list), 0);
  EXPECT_EQ(code, S_OK);
  EXPECT_EQ(Ids(*model_, list), std::vector<std::string>{"C"});
  EXPECT_EQ(FindSearchedElement(E("C")), nullptr) << "other elements have no record";
}

// The bad handle is reported before the registry is looked at: StartSearch gives E_INVALIDARG even
// without a registry, where a usable element would get E_FAIL.
TEST_F(SearchedElementsTest, UnusableElementsAreRefused) {
  WithoutImplementation nothing;
  const KELBaseUnknown_var withoutImplementation(&nothing);
  const KELBaseUnknown_var null;
  // Absent comes first because nothing removes the registry between the two passes; the other way
  // round, the second pass would still have one.
  for (bool registry : {false, true}) {
    SCOPED_TRACE(registry ? "registry present" : "registry absent");
    if (registry) Driver::InitSearchedElements(4);
    for (const KELBaseUnknown_var* handle : {&null, &withoutImplementation}) {
      SCOPED_TRACE(!*handle ? "null handle" : "null implementation");
      EXPECT_EQ(FindSearchedElement(*handle), nullptr);
      EXPECT_EQ(StartSearch(*handle), E_INVALIDARG);
      EXPECT_EQ(IsNotSearching(*handle), E_INVALIDARG);
      HRESULT code = kUntouched;
      KELListValKELBaseUnknown_var list = ListOf(*model_, {"A"});
      EXPECT_EQ(GetSearchResult(*handle, code, list), E_INVALIDARG);
      EXPECT_EQ(list.Size(), 0) << "emptied before anything else";
      EXPECT_EQ(code, kUntouched);
      EXPECT_EQ(SetSearchResult(*handle, S_OK, ListOf(*model_, {"A"})), E_INVALIDARG);
    }
    if (registry) {
      EXPECT_EQ(x9x8::SearchedElementsTable()->Size(), 0);
    }
  }
}

TEST_F(SearchedElementsTest, ResetWithoutRegistryDoesNothingAndInitTwiceFreesTheFirst) {
  Driver::ResetSearchedElements();
  EXPECT_EQ(x9x8::SearchedElementsTable(), nullptr);
  Driver::ResetSearchedElements();
  EXPECT_EQ(x9x8::SearchedElementsTable(), nullptr);

  const KELBaseUnknown_var a = E("A");
  const KELBaseUnknown_var b = E("B");
  const ULONG aBefore = a->ReferenceCount();
  const ULONG bBefore = b->ReferenceCount();
  Driver::InitSearchedElements(4);
  ASSERT_EQ(StartSearch(a), S_OK);
  // The list passed in is a temporary, gone at the end of this statement. Whatever count B has
  // above its baseline afterwards is therefore held by the record's own list.
  ASSERT_EQ(SetSearchResult(a, S_OK, ListOf(*model_, {"B", "B"})), S_OK);
  EXPECT_EQ(a->ReferenceCount(), aBefore + 1) << "the record holds a reference on its element";
  EXPECT_GT(b->ReferenceCount(), bBefore) << "the stored list holds references";

  // No reset in between: this call has to free the first registry with its record before an empty
  // one takes its place, or the counts of A and B below would stay raised.
  Driver::InitSearchedElements(4);
  ASSERT_NE(x9x8::SearchedElementsTable(), nullptr);
  EXPECT_EQ(x9x8::SearchedElementsTable()->Size(), 0);
  EXPECT_EQ(a->ReferenceCount(), aBefore) << "the first registry's records are freed";
  EXPECT_EQ(b->ReferenceCount(), bBefore);
  EXPECT_EQ(IsNotSearching(a), 1);
}

TEST_F(SearchedElementsTest, ResetFreesEveryRecordOfAFullRegistry) {
  constexpr int kElements = 300;
  std::vector<KELModelElementDesc> descs;
  for (int i = 0; i < kElements; ++i) descs.push_back(Feature("e" + std::to_string(i)));
  const std::unique_ptr<KELModel> big = MakeModel(std::move(descs));
  ASSERT_NE(big, nullptr);
  // Taken after the model is built, so its own components are in the baseline and only what the
  // registry adds can make a difference.
  const long liveBefore = KELComponentAccounting::Live();
  std::vector<ULONG> countsBefore;
  for (int i = 0; i < kElements; ++i) countsBefore.push_back(big->Element(i)->ReferenceCount());

  Driver::InitSearchedElements(2);  // far too small a hint: the table grows
  for (int i = 0; i < kElements; ++i) {
    ASSERT_EQ(StartSearch(big->Element(i)), S_OK);
    // Even elements end up stored and odd ones stay running, 150 of each, so the reset has to free
    // records of both states, with and without a list.
    if (i % 2 == 0) {
      ASSERT_EQ(SetSearchResult(big->Element(i), S_OK, ListOf(*big, {"e0", "e1"})), S_OK);
    }
  }
  EXPECT_EQ(x9x8::SearchedElementsTable()->Size(), kElements);
  for (int i = 0; i < kElements; ++i) {
    ASSERT_NE(FindSearchedElement(big->Element(i)), nullptr) << i;
    EXPECT_EQ(IsNotSearching(big->Element(i)), i % 2 == 0 ? 1 : 0) << i;
  }
  Driver::ResetSearchedElements();
  EXPECT_EQ(x9x8::SearchedElementsTable(), nullptr);
  EXPECT_EQ(KELComponentAccounting::Live(), liveBefore);
  for (int i = 0; i < kElements; ++i) {
    EXPECT_EQ(big->Element(i)->ReferenceCount(), countsBefore[static_cast<std::size_t>(i)]) << i;
  }
}

// Thousands of records, far more than the registry keeps at hand: every element recorded is
// found again however large the registry has grown meanwhile, and none that was not.
TEST_F(SearchedElementsTest, EveryRecordIsFoundAsTheRegistryGrows) {
  constexpr int kElements = 6000;
  std::vector<KELModelElementDesc> descs;
  for (int i = 0; i < kElements; ++i) descs.push_back(Feature("e" + std::to_string(i)));
  const std::unique_ptr<KELModel> big = MakeModel(std::move(descs));
  ASSERT_NE(big, nullptr);
  const auto element = [&big](int i) { return big->Element(i); };

  Driver::InitSearchedElements(kElements);
  // The even elements are recorded; as they are, one recorded long before is still found and an
  // odd one is not.
  for (int i = 0; i < kElements; i += 2) {
    ASSERT_EQ(StartSearch(element(i)), S_OK) << i;
    if (i >= 1000) {
      ASSERT_NE(FindSearchedElement(element(i - 1000)), nullptr) << i - 1000;
    }
    // For an even i, kElements - 1 - i is odd, so the element asked for is one not recorded yet:
    // 5999 in the first round, with i = 0, and 1 in the last, with i = 5998.
    ASSERT_EQ(FindSearchedElement(element(kElements - 1 - i)), nullptr) << kElements - 1 - i;
  }
  ASSERT_EQ(x9x8::SearchedElementsTable()->Size(), kElements / 2);
  for (int i = 0; i < kElements; ++i) {
    if (i % 2 == 0) {
      EXPECT_NE(FindSearchedElement(element(i)), nullptr) << i;
      EXPECT_EQ(StartSearch(element(i)), E_FAIL) << i << ": its own record says it runs";
    } else {
      EXPECT_EQ(FindSearchedElement(element(i)), nullptr) << i;
      EXPECT_EQ(IsNotSearching(element(i)), 1) << i;
    }
  }
  EXPECT_EQ(x9x8::SearchedElementsTable()->Size(), kElements / 2) << "no record made twice";
  for (int i = 1; i < kElements; i += 2) ASSERT_EQ(StartSearch(element(i)), S_OK) << i;
  EXPECT_EQ(x9x8::SearchedElementsTable()->Size(), kElements);
  for (int i = 0; i < kElements; ++i) {
    const SearchedElement* record = FindSearchedElement(element(i));
    ASSERT_NE(record, nullptr) << i;
    EXPECT_EQ(record->element.Get(), element(i)->GetImpl(0)) << i;
  }
  Driver::ResetSearchedElements();
}

// --- Table callbacks --------------------------------------------------------------------------

unsigned int Low32(const void* address) {
  // The address goes through an integer type because a pointer cannot be masked. An address
  // 0x7F0012345678 gives 0x12345678, the upper part being dropped.
  return static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(address) & 0xFFFFFFFFu);
}

TEST_F(SearchedElementsTest, HashIsTheLowBitsOfTheImplementationAddress) {
  const KELBaseUnknown_var element = E("A");
  SearchedElement empty;
  SearchedElement onImplementation;
  onImplementation.element = element;
  SearchedElement onInterface;
  // Puts the interface pointer into the record directly, which StartSearch would not do, since it
  // stores the implementation. The hash must then resolve the element itself to arrive at the same
  // value.
  onInterface.element = KELISpecObject_var(element);
  ASSERT_NE(onInterface.element.Get(), element.Get());

  EXPECT_EQ(x9x8::HashSearchedElement(nullptr), 0u);
  EXPECT_EQ(x9x8::HashSearchedElement(&empty), 0u);
  EXPECT_EQ(x9x8::HashSearchedElement(&onImplementation), Low32(element.Get()));
  EXPECT_EQ(x9x8::HashSearchedElement(&onInterface), Low32(element.Get()))
      << "hashed on the implementation of the stored element";
}

TEST_F(SearchedElementsTest, ComparisonOrdersByElementAddress) {
  KELBaseUnknown_var first = E("A");
  KELBaseUnknown_var second = E("D");
  // Where the two components lie in memory may differ from run to run, while the rows below expect
  // fixed signs; the swap makes first the lower one whatever the layout.
  if (first.Get() > second.Get()) std::swap(first, second);  // first lies lower
  SearchedElement empty, low, lowAgain, high;
  low.element = first;
  lowAgain.element = first;
  high.element = second;

  struct Row {
    const char* name;
    const SearchedElement* a;
    const SearchedElement* b;
    int expected;
  };
  // -2 stands apart from the orderings -1, 0 and 1: it is the answer as soon as a record or its
  // element is null, even for two null records, which are not treated as equal.
  const Row rows[] = {
      {"null first", nullptr, &low, -2},       {"null second", &low, nullptr, -2},
      {"both null", nullptr, nullptr, -2},     {"null element first", &empty, &low, -2},
      {"null element second", &low, &empty, -2}, {"same element", &low, &lowAgain, 0},
      {"same record", &high, &high, 0},        {"a higher", &high, &low, 1},
      {"a lower", &low, &high, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(x9x8::CompareSearchedElements(row.a, row.b), row.expected);
  }
}

TEST_F(SearchedElementsTest, FreeReleasesTheListAndTheElement) {
  EXPECT_EQ(x9x8::FreeSearchedElement(nullptr), 0);
  const KELBaseUnknown_var a = E("A");
  const KELBaseUnknown_var b = E("B");
  const ULONG aBefore = a->ReferenceCount();
  const ULONG bBefore = b->ReferenceCount();
  // Allocated with new because the registry's free callback takes the record over; the test does
  // not touch it after the call.
  auto* record = new SearchedElement();
  record->element = a;
  record->resultList.Append(b);
  record->resultList.Append(b);
  EXPECT_EQ(x9x8::FreeSearchedElement(record), 0);
  EXPECT_EQ(a->ReferenceCount(), aBefore);
  EXPECT_EQ(b->ReferenceCount(), bBefore);
}

// --- Preparation with any count ---------------------------------------------------------------

TEST_F(SearchedElementsTest, InitialSizeIsFiveTimesTheCountIn32Bits) {
  // Five times the count, wrapped to 32 bits by hand; the table makes of each size what it makes
  // of it when built directly.
  struct Row {
    const char* name;
    int count;
    // The product as a 32-bit value: 429496730 times 5 is 2147483650, which is past INT_MAX, and
    // taking off 4294967296 gives -2147483646. For INT_MAX the product 10737418235 loses that
    // amount twice and ends as 2147483643.
    std::int32_t initialSize;
  };
  const Row rows[] = {
      {"zero", 0, 0},
      {"one", 1, 5},
      {"a thousand", 1000, 5000},
      {"minus one", -1, -5},
      {"wraps to zero", 858993460, 0},
      {"wraps to minus one", 858993459, -1},
      {"wraps negative", 429496730, -2147483646},
      {"largest", INT_MAX, 2147483643},
      {"smallest", INT_MIN, INT_MIN},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Driver::InitSearchedElements(row.count);
    const KELHashTable* table = x9x8::SearchedElementsTable();
    ASSERT_NE(table, nullptr);
    // Built with the expected size and used just for its bucket count, so the test need not know
    // how the table turns a negative or huge size into buckets.
    const KELHashTable direct(&x9x8::HashSearchedElement, &x9x8::CompareSearchedElements,
                              row.initialSize);
    EXPECT_EQ(table->BucketCount(), direct.BucketCount());
    EXPECT_LE(table->BucketCount(), KELHashTable::kMaxInitialBuckets);
    // The registry works whatever its size.
    for (const char* id : {"A", "B", "C", "D"}) ASSERT_EQ(StartSearch(E(id)), S_OK) << id;
    ASSERT_EQ(SetSearchResult(E("B"), S_OK, ListOf(*model_, {"A"})), S_OK);
    EXPECT_EQ(IsNotSearching(E("A")), 0);
    HRESULT code = E_FAIL;
    KELListValKELBaseUnknown_var list;
    EXPECT_EQ(GetSearchResult(E("B"), code, list), 0);
    EXPECT_EQ(Ids(*model_, list), std::vector<std::string>{"A"});
    EXPECT_EQ(table->Size(), 4);
    Driver::ResetSearchedElements();
  }
}

}  // namespace
}  // namespace infos_test
