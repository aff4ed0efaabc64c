#ifndef KELHashTable_H
#define KELHashTable_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KELPlatformExport.h"

// Hash of one item; comparison of two items (0 means equal); function applied to each item.
typedef unsigned int (*KELHashFunction)(const void* item);
typedef int (*KELCompareFunction)(const void* a, const void* b);
typedef int (*KELApplyFunction)(void* item);

// KELHashTable: a set of untyped items that the caller owns, found by an equal key.
//
// The table never frees, copies or inspects an item other than through the two callbacks, and
// calls neither callback while it is emptied or destroyed. The initial size is a hint only: the
// table allocates nothing until its first Insert, then starts small and doubles as items come
// (at most three quarters full), so that a table that stays empty or small costs next to nothing whatever
// size was announced. Zero, negative or absurdly large sizes are all fine.
//
// Each bucket holds one item and nothing else: a search calls the comparison on the items it
// meets until it finds an equal one or an empty bucket, and growing asks the hash of every item
// again. A bucket takes 4 bytes while every item stored is an 8-byte aligned address within
// 16 GiB either side of the first item stored (the heap objects of one program, in practice):
// it then holds the item's distance from that first address in 8-byte steps. The first item
// that does not fit turns every bucket into a full pointer of 8 bytes, in place, for good.
class KELPLATFORM_API KELHashTable {
 public:
  KELHashTable(KELHashFunction hash, KELCompareFunction compare, int initialSize);
  ~KELHashTable();
  KELHashTable(const KELHashTable&) = delete;
  KELHashTable& operator=(const KELHashTable&) = delete;

  // Stores the item. Nonzero on success; 0 when refused: a null item, an item equal to one
  // already stored, or a refusal injected for tests (KELFaultInjection). Should memory run
  // short as the table grows, throws std::bad_alloc, the table keeping every item it had.
  int Insert(void* item);
  // The same, for a caller that knows no equal item is stored and has the item's hash at hand
  // (what the hash function gives for it): the item goes to the first free bucket of its probe,
  // without a comparison, and the hash function is called only when the table grows (for every
  // item stored). Refused as Insert refuses: a null item, a missing callback, an injected
  // refusal. Memory running short as the table grows is met as Insert meets it.
  int InsertNew(void* item, unsigned int hash);
  // The stored item that compares equal to key, or null.
  void* Locate(const void* key) const;
  // The same, for a caller that has the key's hash at hand already: `hash` must be what the
  // hash function gives for key. Saves the call of the hash function.
  void* Locate(const void* key, unsigned int hash) const;
  // Calls f once on every stored item; the three further arguments are unused. Returns the
  // number of items visited.
  int ApplyGlobalFunct(KELApplyFunction f, void* unused1 = nullptr, void* unused2 = nullptr,
                       void* unused3 = nullptr) const;
  // Forgets every item without touching it. Keeps the buckets.
  void RemoveAll();
  int Size() const;
  // Number of buckets currently allocated: 0 until the first Insert.
  std::size_t BucketCount() const;
  // Bytes the buckets take: BucketCount() times 4 or 8 (see the class comment).
  std::size_t BucketBytes() const;

  // Largest number of buckets allocated by the first Insert, whatever the initial size asked.
  static constexpr std::size_t kMaxInitialBuckets = std::size_t{1} << 20;

 private:
  void Grow();
  // Insert's work once the item is known to be new: makes room, then fills the first free bucket.
  void Place(void* item, unsigned int hash);
  // BucketCount, for this class's own use.
  std::size_t Buckets() const noexcept;
  // The item in bucket i, null for an empty bucket.
  void* ItemAt(std::size_t i) const noexcept;
  bool EmptyAt(std::size_t i) const noexcept;
  void SetItemAt(std::size_t i, void* item) noexcept;
  // Whether the item can be kept in a 4-byte bucket (the base being set).
  bool FitsNarrow(const void* item) const noexcept;
  // Turns every bucket into a full pointer, keeping every item in its bucket.
  void Widen();
  KELHashFunction hash_;
  KELCompareFunction compare_;
  // Open addressing, linear probing; both empty, or one of them of a power-of-two size. While
  // `wide_` is false the buckets are narrow_: 0 for empty, else 1 + the item's distance from
  // base_ in 8-byte steps; afterwards they are wide_, item pointers.
  std::vector<std::uint32_t> narrow_;
  std::vector<void*> wideSlots_;
  bool wide_;
  bool baseSet_;
  std::uintptr_t base_;
  std::size_t size_;
  std::size_t firstBuckets_;  // allocated by the first Insert
};

#endif
