#include "KELHashTable.h"

#include <cstdint>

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

}  // namespace

static_assert(kSmallTable <= KELHashTable::kMaxInitialBuckets, "the first table is a small one");

KELHashTable::KELHashTable(KELHashFunction hash, KELCompareFunction compare, int initialSize)
    : hash_(hash), compare_(compare), size_(0), firstBuckets_(FirstBucketsFor(initialSize)) {}

KELHashTable::~KELHashTable() = default;

int KELHashTable::Insert(void* item) {
  if (item == nullptr || hash_ == nullptr || compare_ == nullptr) return 0;
  if (KELFaultInjection::ConsumeHashInsertRefusal()) return 0;
  const unsigned int hash = hash_(item);
  if ((size_ + 1) * 4 > slots_.size() * 3) Grow();
  // One probe both looks for an equal item and finds the free bucket.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = Spread(hash) & mask;; i = (i + 1) & mask) {
    void* stored = slots_[i];
    if (stored == nullptr) {
      slots_[i] = item;
      ++size_;
      return 1;
    }
    if (compare_(stored, item) == 0) return 0;
  }
}

void* KELHashTable::Locate(const void* key) const {
  if (key == nullptr || hash_ == nullptr || compare_ == nullptr || size_ == 0) return nullptr;
  return Locate(key, hash_(key));
}

void* KELHashTable::Locate(const void* key, unsigned int hash) const {
  if (key == nullptr || hash_ == nullptr || compare_ == nullptr || size_ == 0) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = Spread(hash) & mask;; i = (i + 1) & mask) {
    void* item = slots_[i];
    if (item == nullptr) return nullptr;
    if (compare_(item, key) == 0) return item;
  }
}

int KELHashTable::ApplyGlobalFunct(KELApplyFunction f, void*, void*, void*) const {
  if (f == nullptr) return 0;
  int visited = 0;
  // Collect first: the function may free the items, and the slots must not be read afterwards.
  std::vector<void*> items;
  items.reserve(size_);
  for (void* item : slots_) {
    if (item != nullptr) items.push_back(item);
  }
  for (void* item : items) {
    f(item);
    ++visited;
  }
  return visited;
}

void KELHashTable::RemoveAll() {
  for (void*& item : slots_) item = nullptr;
  size_ = 0;
}

int KELHashTable::Size() const { return static_cast<int>(size_); }

std::size_t KELHashTable::BucketCount() const { return slots_.size(); }

void KELHashTable::Grow() {
  std::vector<void*> old(slots_.empty() ? firstBuckets_ : slots_.size() * 2, nullptr);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (void* item : old) {
    if (item == nullptr) continue;
    for (std::size_t i = Spread(hash_(item)) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == nullptr) {
        slots_[i] = item;
        break;
      }
    }
  }
}
