#include "KELHashTable.h"

#include <cstdint>
#include <utility>

#include "KELFaultInjection.h"

namespace {

// Buckets of the first allocation: room for the items announced at half load, but no more than
// a small table; growing by doubling from there costs each item a few re-insertions at most.
// The table grows once it would be more than three quarters full.
constexpr std::size_t kSmallTable = 256;

std::size_t FirstBucketsFor(long long wanted) {
  std::size_t buckets = 16;
  if (wanted <= 0) return buckets;
  const auto target = static_cast<unsigned long long>(wanted) * 2;  // load factor at most 1/2
  while (buckets < target && buckets < kSmallTable) buckets <<= 1;
  return buckets;
}

// Spreads the caller's hash over the buckets: hashes of addresses keep their low bits aligned,
// and the table picks buckets from the low bits.
std::size_t Spread(unsigned int hash) {
  std::uint64_t bits = hash;
  bits *= 0x9E3779B97F4A7C15ULL;
  return static_cast<std::size_t>(bits >> 32);
}

// Narrow buckets: an item is kept as 1 + its distance from the base in steps of kStep bytes, in
// 32 bits (0 is the empty bucket). The base lies kReach bytes below the first item stored (or at
// 0), so that items on either side of it fit.
constexpr std::uintptr_t kStep = 8;
constexpr std::uint64_t kReach = std::uint64_t{1} << 34;  // 16 GiB
constexpr std::uint64_t kLargestCode = 0xFFFFFFFFu;

void* Decode(std::uintptr_t base, std::uint32_t code) noexcept {
  if (code == 0) return nullptr;
  return reinterpret_cast<void*>(base + (static_cast<std::uintptr_t>(code) - 1) * kStep);
}

// How many buckets ahead Grow asks for the item it will hash.
constexpr std::size_t kPrefetchAhead = 16;

}  // namespace

static_assert(kSmallTable <= KELHashTable::kMaxInitialBuckets, "the first table is a small one");
static_assert(sizeof(std::uintptr_t) == 8 || sizeof(std::uintptr_t) == 4, "addresses of 32 or 64 bits");

KELHashTable::KELHashTable(KELHashFunction hash, KELCompareFunction compare, int initialSize)
    : hash_(hash),
      compare_(compare),
      wide_(false),
      baseSet_(false),
      base_(0),
      size_(0),
      firstBuckets_(FirstBucketsFor(initialSize)) {}

KELHashTable::~KELHashTable() = default;

// The bucket accessors are inline (and used in this file only) so that the probing loops do not
// call out for each bucket: the class is exported, and its plain members are not inlined.
inline std::size_t KELHashTable::Buckets() const noexcept {
  return wide_ ? wideSlots_.size() : narrow_.size();
}

inline void* KELHashTable::ItemAt(std::size_t i) const noexcept {
  return wide_ ? wideSlots_[i] : Decode(base_, narrow_[i]);
}

// Whether bucket i is empty, without decoding its item.
inline bool KELHashTable::EmptyAt(std::size_t i) const noexcept {
  return wide_ ? wideSlots_[i] == nullptr : narrow_[i] == 0;
}

inline void KELHashTable::SetItemAt(std::size_t i, void* item) noexcept {
  if (wide_) {
    wideSlots_[i] = item;
    return;
  }
  const auto address = reinterpret_cast<std::uintptr_t>(item);
  narrow_[i] = static_cast<std::uint32_t>((address - base_) / kStep + 1);
}

inline bool KELHashTable::FitsNarrow(const void* item) const noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(item);
  if (address % kStep != 0 || address < base_) return false;
  return static_cast<std::uint64_t>((address - base_) / kStep) < kLargestCode;
}

void KELHashTable::Widen() {
  std::vector<void*> wide(narrow_.size(), nullptr);
  for (std::size_t i = 0; i < narrow_.size(); ++i) wide[i] = ItemAt(i);
  wideSlots_.swap(wide);
  std::vector<std::uint32_t>().swap(narrow_);
  wide_ = true;
}

int KELHashTable::Insert(void* item) {
  if (item == nullptr || hash_ == nullptr || compare_ == nullptr) return 0;
  if (KELFaultInjection::ConsumeHashInsertRefusal()) return 0;
  const unsigned int hash = hash_(item);
  // An equal item already stored refuses this one; the table is left as it was.
  if (size_ != 0) {
    const std::size_t mask = Buckets() - 1;
    for (std::size_t i = Spread(hash) & mask;; i = (i + 1) & mask) {
      void* stored = ItemAt(i);
      if (stored == nullptr) break;
      if (compare_(stored, item) == 0) return 0;
    }
  }
  Place(item, hash);
  return 1;
}

int KELHashTable::InsertNew(void* item, unsigned int hash) {
  if (item == nullptr || hash_ == nullptr || compare_ == nullptr) return 0;
  if (KELFaultInjection::ConsumeHashInsertRefusal()) return 0;
  Place(item, hash);
  return 1;
}

void KELHashTable::Place(void* item, unsigned int hash) {
  if (!baseSet_) {
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(item));
    base_ = static_cast<std::uintptr_t>(address > kReach ? (address - kReach) & ~std::uint64_t{kStep - 1} : 0);
    baseSet_ = true;
  }
  if (!wide_ && !FitsNarrow(item)) Widen();
  if ((size_ + 1) * 4 > Buckets() * 3) Grow();
  const std::size_t mask = Buckets() - 1;
  std::size_t i = Spread(hash) & mask;
  while (!EmptyAt(i)) i = (i + 1) & mask;
  SetItemAt(i, item);
  ++size_;
}

void* KELHashTable::Locate(const void* key) const {
  if (key == nullptr || hash_ == nullptr || compare_ == nullptr || size_ == 0) return nullptr;
  return Locate(key, hash_(key));
}

void* KELHashTable::Locate(const void* key, unsigned int hash) const {
  if (key == nullptr || hash_ == nullptr || compare_ == nullptr || size_ == 0) return nullptr;
  const std::size_t mask = Buckets() - 1;
  for (std::size_t i = Spread(hash) & mask;; i = (i + 1) & mask) {
    void* item = ItemAt(i);
    if (item == nullptr) return nullptr;
    if (compare_(item, key) == 0) return item;
  }
}

int KELHashTable::ApplyGlobalFunct(KELApplyFunction f, void*, void*, void*) const {
  if (f == nullptr) return 0;
  int visited = 0;
  // Collect first: the function may free the items, and the buckets must not be read afterwards.
  std::vector<void*> items;
  items.reserve(size_);
  for (std::size_t i = 0; i < Buckets(); ++i) {
    if (void* item = ItemAt(i)) items.push_back(item);
  }
  for (void* item : items) {
    f(item);
    ++visited;
  }
  return visited;
}

void KELHashTable::RemoveAll() {
  for (std::uint32_t& code : narrow_) code = 0;
  for (void*& item : wideSlots_) item = nullptr;
  size_ = 0;
}

int KELHashTable::Size() const { return static_cast<int>(size_); }

std::size_t KELHashTable::BucketCount() const { return Buckets(); }

std::size_t KELHashTable::BucketBytes() const {
  return wide_ ? wideSlots_.size() * sizeof(void*) : narrow_.size() * sizeof(std::uint32_t);
}

void KELHashTable::Grow() {
  const std::size_t oldCount = Buckets();
  const std::size_t count = oldCount == 0 ? firstBuckets_ : oldCount * 2;
  // The new buckets, all empty, are made before the old ones are given up, so that the table
  // stays as it was should memory run short; the old ones are kept aside to be read.
  std::vector<std::uint32_t> oldNarrow;
  std::vector<void*> oldWide;
  if (wide_) {
    std::vector<void*> fresh(count, nullptr);
    oldWide = std::exchange(wideSlots_, std::move(fresh));
  } else {
    std::vector<std::uint32_t> fresh(count, 0);
    oldNarrow = std::exchange(narrow_, std::move(fresh));
  }
  const std::size_t mask = count - 1;
  for (std::size_t old = 0; old < oldCount; ++old) {
#if defined(__GNUC__)
    // The hash reads the item, and the items lie scattered over memory: ask for the item a few
    // buckets ahead now, so that it is at hand when its turn comes.
    if (old + kPrefetchAhead < oldCount) {
      __builtin_prefetch(wide_ ? oldWide[old + kPrefetchAhead] : Decode(base_, oldNarrow[old + kPrefetchAhead]));
    }
#endif
    void* item = wide_ ? oldWide[old] : Decode(base_, oldNarrow[old]);
    if (item == nullptr) continue;
    std::size_t i = Spread(hash_(item)) & mask;
    while (!EmptyAt(i)) i = (i + 1) & mask;
    SetItemAt(i, item);
  }
}
