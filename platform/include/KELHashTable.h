#ifndef KELHashTable_H
#define KELHashTable_H

#include <cstddef>
#include <vector>

#include "KELPlatformExport.h"

// Hash of one item; comparison of two items (0 means equal); function applied to each item.
typedef unsigned int (*KELHashFunction)(const void* item);
typedef int (*KELCompareFunction)(const void* a, const void* b);
typedef int (*KELApplyFunction)(void* item);

// KELHashTable: a set of untyped items that the caller owns, found by an equal key.
//
// The table never frees, copies or inspects an item other than through the two callbacks, and
// calls neither callback while it is emptied or destroyed. The initial size is a hint: zero,
// negative or absurdly large sizes give a sane table (at most a bounded number of buckets up
// front); the table grows as items come.
class KELPLATFORM_API KELHashTable {
 public:
  KELHashTable(KELHashFunction hash, KELCompareFunction compare, int initialSize);
  ~KELHashTable();
  KELHashTable(const KELHashTable&) = delete;
  KELHashTable& operator=(const KELHashTable&) = delete;

  // Stores the item. Nonzero on success; 0 when refused: a null item, an item equal to one
  // already stored, or a refusal injected for tests (KELFaultInjection).
  int Insert(void* item);
  // The stored item that compares equal to key, or null.
  void* Locate(const void* key) const;
  // Calls f once on every stored item; the three further arguments are unused. Returns the
  // number of items visited.
  int ApplyGlobalFunct(KELApplyFunction f, void* unused1 = nullptr, void* unused2 = nullptr,
                       void* unused3 = nullptr) const;
  // Forgets every item without touching it.
  void RemoveAll();
  int Size() const;
  // Number of buckets currently allocated.
  std::size_t BucketCount() const;

  // Largest number of buckets allocated up front, whatever the initial size asked.
  static constexpr std::size_t kMaxInitialBuckets = std::size_t{1} << 20;

 private:
  struct Slot {
    void* item;
    unsigned int hash;
  };
  void Grow();
  KELHashFunction hash_;
  KELCompareFunction compare_;
  std::vector<Slot> slots_;  // open addressing, linear probing; power-of-two size
  std::size_t size_;
};

#endif
