// KELHashTable: a set of caller-owned items found by an equal key.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <vector>

#include "KELFaultInjection.h"
#include "KELHashTable.h"

// Every allocation of this test program goes through here, so that a test can make one fail.
namespace {
// The next allocation of at least this many bytes throws std::bad_alloc; 0: none does.
std::size_t gFailAllocationFrom = 0;
// Out of line, so that the compiler pairs no inlined new with a free.
__attribute__((noinline)) void* Allocate(std::size_t size) {
  // The threshold lets small allocations, such as the test framework's own strings, pass while a
  // large bucket array fails.
  if (gFailAllocationFrom != 0 && size >= gFailAllocationFrom) {
    // Disarmed before the throw, so a single allocation fails and code that runs during unwinding
    // can allocate again.
    gFailAllocationFrom = 0;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would look like exhausted memory here, so a request for zero
  // bytes asks for one.
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void Deallocate(void* p) noexcept { std::free(p); }
}  // namespace

// The library's default array and nothrow forms forward to this operator, so they obey the failure
// switch too. Memory comes from malloc, hence both deletes below must end in free.
void* operator new(std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Deallocate(p); }
void operator delete(void* p, std::size_t) noexcept { Deallocate(p); }

namespace {

// Items are records with a key; equality compares keys, so a key record finds an item.
struct Item {
  int key;
  // Takes no part in equality; it tells two items with the same key apart.
  int payload;
};

// Running totals of callback calls. A test copies them before a step and compares afterwards,
// which shows what that step alone called.
struct CallCounts {
  long hash = 0;
  long compare = 0;
  long apply = 0;
};
CallCounts gCalls;
// A multiset, so that an item visited twice shows a count of 2 instead of vanishing as a repeat.
std::multiset<const void*> gApplied;
// While true, all items collide, and only the comparison can tell them apart.
bool gConstantHash = false;

// What HashItem gives, without counting a call.
unsigned int HashOf(const Item& item) {
  // The unsigned product wraps modulo 2^32. The multiplier is odd, so different keys keep
  // different hashes: key 1 gives 2654435761, key 2 gives 5308871522 - 4294967296 = 1013904226.
  return gConstantHash ? 7u : static_cast<unsigned int>(item.key) * 2654435761u;
}
unsigned int HashItem(const void* item) {
  ++gCalls.hash;
  return HashOf(*static_cast<const Item*>(item));
}
// Zero means equal. The 1 for unequal keys says nothing about their order, so this cannot serve
// for sorting.
int CompareItems(const void* a, const void* b) {
  ++gCalls.compare;
  return static_cast<const Item*>(a)->key == static_cast<const Item*>(b)->key ? 0 : 1;
}
// Returns 0 for each item, yet the tests expect ApplyGlobalFunct to return the number of items:
// its result is a count of visits, not a sum of these values.
int CountItem(void* item) {
  ++gCalls.apply;
  gApplied.insert(item);
  return 0;
}

// n & (n - 1) clears the lowest set bit, which leaves 0 for a power of two: 1024 & 1023 is 0, but
// 1536 & 1535 is 1024. Zero would pass that test too, so it is excluded first.
bool IsPowerOfTwo(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

class HashTableTest : public testing::Test {
 protected:
  // The callbacks are plain functions and report through globals, which outlive a test; without
  // this reset one test would see the calls of another.
  void SetUp() override {
    gCalls = CallCounts();
    gApplied.clear();
    gConstantHash = false;
  }
  void TearDown() override { gConstantHash = false; }

  // Items with keys 0..n-1, owned by the test.
  static std::vector<std::unique_ptr<Item>> MakeItems(int n) {
    // The table stores item addresses. Holding each item by unique_ptr keeps its address fixed
    // while the vector grows.
    std::vector<std::unique_ptr<Item>> items;
    for (int i = 0; i < n; ++i) items.push_back(std::make_unique<Item>(Item{i, i * 10}));
    return items;
  }
};

TEST_F(HashTableTest, InsertAndLocate) {
  KELHashTable table(HashItem, CompareItems, 8);
  // Declared after the table, so the items are freed before it. This order relies on the table's
  // destructor reading no item.
  auto items = MakeItems(5);
  for (auto& item : items) EXPECT_NE(table.Insert(item.get()), 0);
  EXPECT_EQ(table.Size(), 5);
  for (int key = 0; key < 5; ++key) {
    // A separate object with another payload: the search must go by key and return the stored
    // pointer, not the probe.
    const Item probe{key, -1};
    EXPECT_EQ(table.Locate(&probe), items[static_cast<std::size_t>(key)].get()) << "key " << key;
  }
  const Item absent{99, 0};
  EXPECT_EQ(table.Locate(&absent), nullptr);
  // Both callbacks dereference their argument, so the table has to answer for null without calling
  // them.
  EXPECT_EQ(table.Locate(nullptr), nullptr);
  EXPECT_GT(gCalls.hash, 0);
  EXPECT_GT(gCalls.compare, 0);
}

TEST_F(HashTableTest, InsertRefusals) {
  KELHashTable table(HashItem, CompareItems, 4);
  Item stored{1, 1};
  ASSERT_NE(table.Insert(&stored), 0);
  struct Case {
    const char* name;
    Item* item;
  };
  Item equalKey{1, 2};
  const Case cases[] = {{"the same item again", &stored}, {"another item with an equal key", &equalKey},
                        {"null", nullptr}};
  // The rows share one table, so each also relies on the refusals before it having left the table
  // with its single item.
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(table.Insert(row.item), 0);
    EXPECT_EQ(table.Size(), 1);
    EXPECT_EQ(table.Locate(&equalKey), &stored) << "the first item stays";
  }
  // The refused item is left as it was; the table neither merges nor overwrites records.
  EXPECT_EQ(equalKey.payload, 2);
}

TEST_F(HashTableTest, InjectedRefusals) {
  KELHashTable table(HashItem, CompareItems, 4);
  auto items = MakeItems(4);
  // The count is used up by attempts: items 0 and 1 are refused, and item 2 is the first to get
  // in.
  KELFaultInjection::RefuseNextHashInserts(2);
  EXPECT_EQ(table.Insert(items[0].get()), 0);
  EXPECT_EQ(table.Insert(items[1].get()), 0);
  EXPECT_NE(table.Insert(items[2].get()), 0) << "only the next two are refused";
  EXPECT_NE(table.Insert(items[0].get()), 0) << "a refused item can be stored afterwards";
  EXPECT_EQ(table.Size(), 2);
  EXPECT_EQ(table.Locate(items[1].get()), nullptr);
  // Armed and cancelled without an insertion in between, so the next Insert would fail if Reset
  // left the count standing.
  KELFaultInjection::RefuseNextHashInserts(1);
  KELFaultInjection::Reset();
  EXPECT_NE(table.Insert(items[3].get()), 0) << "Reset cancels pending refusals";
}

TEST_F(HashTableTest, GrowsAndKeepsEveryItem) {
  for (bool collide : {false, true}) {
    SCOPED_TRACE(collide ? "every item has the same hash" : "spread hashes");
    gConstantHash = collide;
    // With one hash for all, an insertion may have to pass every earlier item: 600 items cost
    // about 180000 steps, while 50000 would cost over a billion.
    const int count = collide ? 600 : 50000;
    KELHashTable table(HashItem, CompareItems, 0);
    // Read before the first insertion, when a table has no buckets yet, as
    // InitialSizesGiveASaneTable checks.
    const std::size_t initialBuckets = table.BucketCount();
    auto items = MakeItems(count);
    for (auto& item : items) ASSERT_NE(table.Insert(item.get()), 0);
    EXPECT_EQ(table.Size(), count);
    EXPECT_GT(table.BucketCount(), initialBuckets);
    EXPECT_TRUE(IsPowerOfTwo(table.BucketCount()));
    // With at most three quarters in use, 600 items fit in 1024 buckets (limit 768), while 50000
    // pass the 49152 allowed in 65536 and need 131072.
    EXPECT_GE(table.BucketCount(), static_cast<std::size_t>(count));
    for (int key = 0; key < count; ++key) {
      const Item probe{key, 0};
      ASSERT_EQ(table.Locate(&probe), items[static_cast<std::size_t>(key)].get()) << "key " << key;
    }
    // The first key past the stored ones. In the colliding run the search has to reject items with
    // the same hash before it can answer null.
    const Item absent{count, 0};
    EXPECT_EQ(table.Locate(&absent), nullptr);
  }
}

// InsertNew: the caller vouches that the item is new and gives its hash; the table calls
// neither callback on the way in, through growth aside, and the item is found like any other.
TEST_F(HashTableTest, InsertNewTakesTheGivenHashAndComparesNothing) {
  for (bool collide : {false, true}) {
    SCOPED_TRACE(collide ? "every item has the same hash" : "spread hashes");
    gConstantHash = collide;
    const int count = collide ? 600 : 20000;
    KELHashTable table(HashItem, CompareItems, 0);
    auto items = MakeItems(count);
    // Mixed with Insert, as a caller may: every third item goes in the checked way (not those
    // at which the table grows, which come at multiples of three).
    long growthHashes = 0;
    for (int i = 0; i < count; ++i) {
      Item* item = items[static_cast<std::size_t>(i)].get();
      // Growth comes when three quarters of a power of two are used, for instance at i = 768 with
      // 1024 buckets. Since 768 % 3 is 0, that item goes through InsertNew and its rehashing is
      // measured below.
      if (i % 3 == 1) {
        ASSERT_NE(table.Insert(item), 0) << "key " << i;
        continue;
      }
      // Taken anew for each item, because the Insert calls in between move both counters.
      const CallCounts before = gCalls;
      const std::size_t bucketsBefore = table.BucketCount();
      // HashOf instead of HashItem: the latter would count a call of its own and spoil the check.
      // The value must equal what HashItem gives, or Locate would search in the wrong place.
      ASSERT_NE(table.InsertNew(item, HashOf(*item)), 0) << "key " << i;
      EXPECT_EQ(gCalls.compare, before.compare) << "key " << i << ": compared on the way in";
      // An unchanged bucket count means no growth, so no hash call is allowed. Comparisons are
      // ruled out in both cases.
      if (table.BucketCount() == bucketsBefore) {
        EXPECT_EQ(gCalls.hash, before.hash) << "key " << i << ": hashed without growing";
      } else {
        growthHashes += gCalls.hash - before.hash;
      }
    }
    EXPECT_GT(growthHashes, 0) << "growth hashes every item again";
    EXPECT_EQ(table.Size(), count);
    for (int key = 0; key < count; ++key) {
      const Item probe{key, 0};
      ASSERT_EQ(table.Locate(&probe), items[static_cast<std::size_t>(key)].get()) << "key " << key;
    }
    const Item absent{count, 0};
    EXPECT_EQ(table.Locate(&absent), nullptr);
  }
}

TEST_F(HashTableTest, InsertNewRefusals) {
  KELHashTable table(HashItem, CompareItems, 4);
  auto items = MakeItems(3);
  // The hash is a literal here because HashOf would dereference the null item.
  EXPECT_EQ(table.InsertNew(nullptr, 0), 0) << "null";
  KELFaultInjection::RefuseNextHashInserts(1);
  EXPECT_EQ(table.InsertNew(items[0].get(), HashOf(*items[0])), 0) << "injected refusal";
  EXPECT_EQ(table.Size(), 0);
  EXPECT_NE(table.InsertNew(items[0].get(), HashOf(*items[0])), 0) << "one refusal only";
  KELHashTable noCompare(HashItem, nullptr, 4);
  // Refused although InsertNew compares nothing: without a comparison the item could not be
  // located later.
  EXPECT_EQ(noCompare.InsertNew(items[1].get(), HashOf(*items[1])), 0) << "no comparison";
  KELHashTable noHash(nullptr, CompareItems, 4);
  EXPECT_EQ(noHash.InsertNew(items[2].get(), 0), 0) << "no hash function";
  EXPECT_EQ(table.Size(), 1);
}

// A table whose growth finds no memory throws and stays as it was, whichever insertion grew it.
TEST_F(HashTableTest, GrowthWithoutMemoryKeepsEveryItem) {
  for (bool checked : {true, false}) {
    SCOPED_TRACE(checked ? "Insert" : "InsertNew");
    KELHashTable table(HashItem, CompareItems, 0);
    auto items = MakeItems(1000);
    // Gives both insertions one signature, so the same steps check either of them.
    const auto insert = [&table, checked](Item* item) {
      return checked ? table.Insert(item) : table.InsertNew(item, HashOf(*item));
    };
    // Filled to three quarters of 1024 buckets: the next item makes the table grow.
    int stored = 0;
    while (stored < 768) ASSERT_NE(insert(items[static_cast<std::size_t>(stored++)].get()), 0);
    // 768 is exactly three quarters of 1024, so the table is full to its limit but has not grown.
    // The rest of the test depends on this state.
    ASSERT_EQ(table.BucketCount(), 1024u);
    // Growth doubles the buckets, so the new array needs twice the present bytes: with 4-byte
    // buckets 1024 * 4 * 2 = 8192. Smaller requests still succeed.
    gFailAllocationFrom = table.BucketBytes() * 2;
    EXPECT_THROW(insert(items[768].get()), std::bad_alloc);
    // The switch clears itself only when it fires; if the insertion did not allocate, it would
    // otherwise hit a later allocation.
    gFailAllocationFrom = 0;
    EXPECT_EQ(table.Size(), 768);
    EXPECT_EQ(table.BucketCount(), 1024u);
    for (int key = 0; key < 768; ++key) {
      const Item probe{key, 0};
      ASSERT_EQ(table.Locate(&probe), items[static_cast<std::size_t>(key)].get()) << "key " << key;
    }
    // The same probe serves twice: absent after the failed growth, found once the insertion has
    // been repeated.
    const Item notStored{768, 0};
    EXPECT_EQ(table.Locate(&notStored), nullptr);
    EXPECT_NE(insert(items[768].get()), 0) << "with memory again, the table grows";
    EXPECT_EQ(table.BucketCount(), 2048u);
    EXPECT_EQ(table.Locate(&notStored), items[768].get());
  }
}

TEST_F(HashTableTest, InitialSizesGiveASaneTable) {
  const int sizes[] = {INT_MIN, -5, -1, 0, 1, 2, 100, 1000000, 1 << 24, INT_MAX};
  for (int size : sizes) {
    SCOPED_TRACE(size);
    KELHashTable table(HashItem, CompareItems, size);
    EXPECT_EQ(table.BucketCount(), 0u) << "nothing is allocated before the first item";
    EXPECT_EQ(table.Size(), 0);
    // The temporary items live until the end of the full expression, so the pointer is valid
    // during the search. The table has no buckets at this point.
    EXPECT_EQ(table.Locate(MakeItems(1)[0].get()), nullptr);
    auto items = MakeItems(100);
    ASSERT_NE(table.Insert(items[0].get()), 0);
    EXPECT_GT(table.BucketCount(), 0u);
    EXPECT_LE(table.BucketCount(), 256u) << "a small first table, whatever the size announced";
    for (std::size_t i = 1; i < items.size(); ++i) ASSERT_NE(table.Insert(items[i].get()), 0);
    EXPECT_TRUE(IsPowerOfTwo(table.BucketCount()));
    // For 100 items, 128 buckets give 384, less than 400, so 256 are needed; 256 also stays within
    // the upper bound of 400 below.
    EXPECT_GE(table.BucketCount() * 3, 4 * items.size()) << "at most three quarters full";
    EXPECT_LE(table.BucketCount(), 4 * items.size()) << "grown by the items, not the size announced";
    for (auto& item : items) ASSERT_EQ(table.Locate(item.get()), item.get());
  }
}

TEST_F(HashTableTest, ApplyGlobalFunctVisitsEachItemOnce) {
  KELHashTable table(HashItem, CompareItems, 2);
  const std::size_t empty = static_cast<std::size_t>(table.ApplyGlobalFunct(CountItem, nullptr, nullptr, nullptr));
  EXPECT_EQ(empty, 0u);
  EXPECT_EQ(gCalls.apply, 0);
  auto items = MakeItems(300);
  for (auto& item : items) table.Insert(item.get());
  // Taken after the insertions, which call both callbacks, so that only the visit is measured.
  const long hashes = gCalls.hash;
  const long compares = gCalls.compare;
  EXPECT_EQ(table.ApplyGlobalFunct(CountItem, nullptr, nullptr, nullptr), 300);
  EXPECT_EQ(gCalls.apply, 300);
  // 300 recorded visits and a count of 1 for each item together rule out repeats, omissions and
  // foreign pointers.
  EXPECT_EQ(gApplied.size(), 300u);
  for (auto& item : items) EXPECT_EQ(gApplied.count(item.get()), 1u);
  EXPECT_EQ(gCalls.hash, hashes) << "visiting asks neither callback";
  EXPECT_EQ(gCalls.compare, compares);
  EXPECT_EQ(table.ApplyGlobalFunct(nullptr), 0);
}

// The library's own use: the function frees each item; the table must not read them afterwards.
int DeleteItem(void* item) {
  // The cast restores the type; deleting through a void pointer would be undefined.
  delete static_cast<Item*>(item);
  return 0;
}

TEST_F(HashTableTest, ApplyGlobalFunctMayFreeTheItemsBeforeRemoveAll) {
  auto table = std::make_unique<KELHashTable>(HashItem, CompareItems, 16);
  for (int i = 0; i < 40; ++i) ASSERT_NE(table->Insert(new Item{i, 0}), 0);
  // From here on the table holds dangling pointers. Only calls that do not look at items may
  // follow: RemoveAll, Size and the destructor.
  EXPECT_EQ(table->ApplyGlobalFunct(DeleteItem, nullptr, nullptr, nullptr), 40);
  table->RemoveAll();
  EXPECT_EQ(table->Size(), 0);
  table.reset();
}

TEST_F(HashTableTest, RemoveAllAndDestructionTouchNoItem) {
  auto items = MakeItems(64);
  // Held by pointer so that the destructor can run between two readings of the counters.
  auto table = std::make_unique<KELHashTable>(HashItem, CompareItems, 16);
  for (auto& item : items) table->Insert(item.get());
  const CallCounts before = gCalls;
  table->RemoveAll();
  EXPECT_EQ(gCalls.hash, before.hash);
  EXPECT_EQ(gCalls.compare, before.compare);
  EXPECT_EQ(gCalls.apply, before.apply);
  EXPECT_EQ(table->Size(), 0);
  EXPECT_EQ(table->ApplyGlobalFunct(CountItem), 0);
  EXPECT_EQ(table->Locate(items[3].get()), nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(items[static_cast<std::size_t>(i)]->payload, i * 10);
  // The table is usable again, and destroying it calls nothing either.
  EXPECT_NE(table->Insert(items[3].get()), 0);
  EXPECT_EQ(table->Locate(items[3].get()), items[3].get());
  // A fresh snapshot, since the Insert and Locate just above called the hash and comparison again.
  const CallCounts beforeDestruction = gCalls;
  table.reset();
  EXPECT_EQ(gCalls.hash, beforeDestruction.hash);
  EXPECT_EQ(gCalls.compare, beforeDestruction.compare);
  EXPECT_EQ(gCalls.apply, beforeDestruction.apply);
}

// Items compared by address only and never read, so that any address can stand for an item.
unsigned int HashAddress(const void* item) {
  // Multiplied at pointer width, then cut to the low bits that fit an unsigned int. Nothing is
  // dereferenced.
  return static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(item) * 2654435761u);
}
int CompareAddresses(const void* a, const void* b) { return a == b ? 0 : 1; }

TEST_F(HashTableTest, KeepsItemsWhateverTheirAddresses) {
  // A thousand 8-byte aligned addresses close together (4-byte buckets), and one more, inserted
  // among them, that may not fit a 4-byte bucket: every item must stay found, visited once, and
  // the table must say how large its buckets are.
  std::vector<std::uint64_t> storage(1000);
  // Kept as an integer, because the addresses derived from it lie outside the vector, where
  // pointer arithmetic would be undefined.
  const auto first = reinterpret_cast<std::uintptr_t>(storage.data());
  struct Case {
    const char* name;
    std::uintptr_t odd;
    // Whether this address forces the table to pointer-sized buckets.
    bool wide;
  };
  // A 4-byte number counting 8-byte steps spans 2^32 * 8 bytes = 32 GiB, so an address 64 GiB away
  // cannot fit, nor can one that is no multiple of 8. For address 8 the answer depends on where
  // the storage happens to lie.
  const Case cases[] = {
      {"aligned, next to the others", first + 1000 * sizeof(std::uint64_t), false},
      {"one byte off alignment", first + 3, true},
      {"64 GiB above the first", first + (std::uintptr_t{1} << 36), true},
      {"64 GiB below the first", first - (std::uintptr_t{1} << 36), true},
      {"at address 8", 8, first > (std::uintptr_t{1} << 34)},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    KELHashTable table(HashAddress, CompareAddresses, 0);
    std::vector<void*> items;
    for (std::uint64_t& slot : storage) items.push_back(&slot);
    // Lands at index 500, so 500 close items are already stored in narrow buckets when it arrives,
    // and 500 more follow it.
    items.insert(items.begin() + 500, reinterpret_cast<void*>(row.odd));
    for (std::size_t i = 0; i < items.size(); ++i) {
      ASSERT_NE(table.Insert(items[i]), 0) << i;
      if (i == 499) {
        EXPECT_EQ(table.BucketBytes(), table.BucketCount() * 4) << "close items: narrow";
      }
    }
    EXPECT_EQ(table.Insert(reinterpret_cast<void*>(row.odd)), 0) << "found again as an equal item";
    EXPECT_EQ(table.Size(), 1001);
    EXPECT_EQ(table.BucketBytes(), table.BucketCount() * (row.wide ? sizeof(void*) : 4));
    for (void* item : items) ASSERT_EQ(table.Locate(item), item);
    // Not inserted in any row. A table that dropped the low address bits would confuse it with the
    // first item.
    EXPECT_EQ(table.Locate(reinterpret_cast<void*>(first + 1)), nullptr);
    // SetUp runs once for the whole test, so visits of the previous row must be cleared here.
    gApplied.clear();
    EXPECT_EQ(table.ApplyGlobalFunct(CountItem), 1001);
    // Equality of multisets checks at once that no item was missed, repeated or altered in
    // storage.
    EXPECT_EQ(gApplied, std::multiset<const void*>(items.begin(), items.end()));
    table.RemoveAll();
    EXPECT_EQ(table.Locate(items[0]), nullptr);
    ASSERT_NE(table.Insert(items[0]), 0) << "usable again after RemoveAll";
    EXPECT_EQ(table.Locate(items[0]), items[0]);
  }
}

TEST_F(HashTableTest, MissingCallbacksRefuseEverything) {
  Item item{1, 1};
  KELHashTable noHash(nullptr, CompareItems, 4);
  EXPECT_EQ(noHash.Insert(&item), 0);
  EXPECT_EQ(noHash.Locate(&item), nullptr);
  KELHashTable noCompare(HashItem, nullptr, 4);
  EXPECT_EQ(noCompare.Insert(&item), 0);
  EXPECT_EQ(noCompare.Locate(&item), nullptr);
}

}  // namespace
