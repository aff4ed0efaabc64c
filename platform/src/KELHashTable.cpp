#include "KELHashTable.h"

#include <cstdint>

#include "KELFaultInjection.h"

namespace {

std::size_t BucketsFor(long long wanted) {
  std::size_t buckets = 16;
  if (wanted <= 0) return buckets;
  const auto cap = static_cast<unsigned long long>(KELHashTable::kMaxInitialBuckets);
  const auto target = static_cast<unsigned long long>(wanted) * 2;  // load factor at most 1/2
  while (buckets < target && buckets < cap) buckets <<= 1;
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

KELHashTable::KELHashTable(KELHashFunction hash, KELCompareFunction compare, int initialSize)
    : hash_(hash), compare_(compare), slots_(BucketsFor(initialSize), Slot{nullptr, 0}), size_(0) {}

KELHashTable::~KELHashTable() = default;

int KELHashTable::Insert(void* item) {
  if (item == nullptr || hash_ == nullptr || compare_ == nullptr) return 0;
  if (KELFaultInjection::ConsumeHashInsertRefusal()) return 0;
  if (Locate(item) != nullptr) return 0;
  if ((size_ + 1) * 2 > slots_.size()) Grow();
  const unsigned int h = hash_(item);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = Spread(h) & mask;; i = (i + 1) & mask) {
    if (slots_[i].item == nullptr) {
      slots_[i] = Slot{item, h};
      ++size_;
      return 1;
    }
  }
}

void* KELHashTable::Locate(const void* key) const {
  if (key == nullptr || hash_ == nullptr || compare_ == nullptr || size_ == 0) return nullptr;
  const unsigned int h = hash_(key);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = Spread(h) & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.item == nullptr) return nullptr;
    if (slot.hash == h && compare_(slot.item, key) == 0) return slot.item;
  }
}

int KELHashTable::ApplyGlobalFunct(KELApplyFunction f, void*, void*, void*) const {
  if (f == nullptr) return 0;
  int visited = 0;
  // Collect first: the function may free the items, and the slots must not be read afterwards.
  std::vector<void*> items;
  items.reserve(size_);
  for (const Slot& slot : slots_) {
    if (slot.item != nullptr) items.push_back(slot.item);
  }
  for (void* item : items) {
    f(item);
    ++visited;
  }
  return visited;
}

void KELHashTable::RemoveAll() {
  for (Slot& slot : slots_) slot = Slot{nullptr, 0};
  size_ = 0;
}

int KELHashTable::Size() const { return static_cast<int>(size_); }

std::size_t KELHashTable::BucketCount() const { return slots_.size(); }

void KELHashTable::Grow() {
  std::vector<Slot> old(slots_.size() * 2, Slot{nullptr, 0});
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.item == nullptr) continue;
    for (std::size_t i = Spread(slot.hash) & mask;; i = (i + 1) & mask) {
      if (slots_[i].item == nullptr) {
        slots_[i] = slot;
        break;
      }
    }
  }
}
