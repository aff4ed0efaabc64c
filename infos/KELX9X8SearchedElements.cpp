#include "internal/KELX9X8SearchedElements.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#include "KELHashTable.h"
#include "KELIX9X8CheckerInfosAdapter.h"

namespace x9x8 {

namespace {

// The records of one registry, made in blocks of one arena and destroyed together when the
// registry is reset: a record is never freed on its own, so the reset walks the blocks in the
// order the records were made and gives each block back whole, instead of freeing records
// scattered over the heap one by one.
class RecordArena {
 public:
  RecordArena() = default;
  RecordArena(const RecordArena&) = delete;
  RecordArena& operator=(const RecordArena&) = delete;
  ~RecordArena() { Clear(); }

  // A new record, all zero.
  SearchedElement* New() {
    if (blocks_.empty() || used_ == kBlockRecords) {
      blocks_.push_back(static_cast<SearchedElement*>(::operator new(sizeof(SearchedElement) * kBlockRecords)));
      used_ = 0;
    }
    SearchedElement* record = new (blocks_.back() + used_) SearchedElement();
    ++used_;
    return record;
  }
  // Destroys the record made last (one the table refused); its memory is taken again next.
  void DropLast() noexcept {
    --used_;
    ReleaseSearchedElement(blocks_.back() + used_);
    (blocks_.back() + used_)->~SearchedElement();
  }
  // Calls f on every record made and not dropped, in the order they were made.
  template <class F>
  void ForEach(F f) const {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const std::size_t count = b + 1 == blocks_.size() ? used_ : kBlockRecords;
      for (std::size_t i = 0; i < count; ++i) f(blocks_[b][i]);
    }
  }
  // Destroys every record (its list, its element reference) and frees the blocks.
  void Clear() noexcept {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const std::size_t count = b + 1 == blocks_.size() ? used_ : kBlockRecords;
      for (std::size_t i = 0; i < count; ++i) {
        ReleaseSearchedElement(blocks_[b] + i);
        (blocks_[b] + i)->~SearchedElement();
      }
      ::operator delete(blocks_[b]);
    }
    blocks_.clear();
    used_ = 0;
  }

 private:
  static constexpr std::size_t kBlockRecords = 1024;
  std::vector<SearchedElement*> blocks_;
  std::size_t used_ = 0;  // records made in the last block
};

// The answers of the table's last look-ups, by implementation: the record operations of one
// request ask for the same element one after the other (three times before its record exists),
// and those of the requests nested in its search for a few others, so most look-ups are
// answered here. An entry is never stale: a record stays in the table, at its address, until the
// registry goes, and an implementation that had none gets one only in StartSearch, which keeps
// the new record here.
class RecentRecords {
 public:
  // Whether the implementation's look-up is known; then *record is its record, or null for none.
  bool Find(const KELBaseUnknown* implementation, SearchedElement** record) const noexcept {
    const Slot& slot = slots_[SlotOf(implementation)];
    if (slot.implementation != implementation) return false;
    *record = slot.record;
    return true;
  }
  // Keeps what the look-up of a (non-null) implementation gave: its record, or null for none.
  void Keep(const KELBaseUnknown* implementation, SearchedElement* record) noexcept {
    slots_[SlotOf(implementation)] = Slot{implementation, record};
  }

 private:
  static constexpr std::size_t kSlots = 64;
  static std::size_t SlotOf(const KELBaseUnknown* implementation) noexcept {
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(implementation));
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 58);  // 64 slots
  }
  struct Slot {
    const KELBaseUnknown* implementation = nullptr;
    SearchedElement* record = nullptr;
  };
  std::array<Slot, kSlots> slots_{};
};

// Which implementations may have a record: one bit per implementation address, set for each
// record made. A clear bit means the implementation has no record, so the look-up of an element
// asked for the first time (nearly every look-up that the recent answers miss) reads neither
// the table's buckets nor the records a probe would compare, each a cache miss on a large
// model; a set bit leaves the answer to the table. It keeps 8 to 16 bits per record: when the
// records outgrow it, it is made again, twice as large, from the records themselves. Should
// memory for that run short, it gives up and answers "may" for every implementation.
class PresenceFilter {
 public:
  bool MayHold(const KELBaseUnknown* implementation) const noexcept {
    if (saturated_) return true;
    if (words_.empty()) return false;
    const std::size_t bit = BitOf(implementation);
    return ((words_[bit / 64] >> (bit % 64)) & 1u) != 0;
  }
  // Notes the record just made; `records` holds it and every earlier one.
  void Add(const KELBaseUnknown* implementation, const RecordArena& records,
           std::size_t recordCount) noexcept {
    if (saturated_) return;
    if (recordCount * kBitsPerRecord > words_.size() * 64) {
      Rebuild(records, recordCount);
      return;
    }
    Set(implementation);
  }

 private:
  static constexpr std::size_t kBitsPerRecord = 8;
  std::size_t BitOf(const KELBaseUnknown* implementation) const noexcept {
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(implementation));
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> shift_);
  }
  void Set(const KELBaseUnknown* implementation) noexcept {
    const std::size_t bit = BitOf(implementation);
    words_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
  // Made anew with the next power of two above kBitsPerRecord bits per record: twice the bits
  // it had when the records outgrew it, 16 per record right after, 8 when it next grows.
  void Rebuild(const RecordArena& records, std::size_t recordCount) noexcept {
    std::size_t bitCount = 1024 * kBitsPerRecord;
    unsigned log = 13;
    while (bitCount <= recordCount * kBitsPerRecord) {
      bitCount *= 2;
      ++log;
    }
    try {
      std::vector<std::uint64_t>(bitCount / 64, 0).swap(words_);
    } catch (const std::bad_alloc&) {
      std::vector<std::uint64_t>().swap(words_);
      saturated_ = true;
      return;
    }
    shift_ = 64 - log;
    records.ForEach([this](const SearchedElement& record) { Set(record.element.Get()); });
  }
  std::vector<std::uint64_t> words_;  // empty: no record yet
  unsigned shift_ = 64;
  bool saturated_ = false;
};

// The module-wide registry: the table of records and the arena that owns them.
struct Registry {
  Registry(int initialSize)
      : table(&HashSearchedElement, &CompareSearchedElements, initialSize) {}
  KELHashTable table;
  RecordArena records;
  RecentRecords recent;
  PresenceFilter presence;
};

// The module-wide registry, null while none exists: from module load until the first
// InitSearchedElements and again after each ResetSearchedElements. It owns every record it holds.
// Deliberately not freed when the module unloads: the driver resets it at the end of each run,
// and records left behind would hold references on elements of models that may be gone by then.
Registry* g_registry = nullptr;

// The implementation of an element handle, borrowed; null for an unusable handle.
KELBaseUnknown* ImplementationOf(const KELBaseUnknown_var& element) {
  if (!element) return nullptr;
  return element->GetImpl(0);
}

// A key record on the stack for a look-up: its element is borrowed (no reference is taken or
// given back), so a look-up allocates nothing and touches no count.
class LookupKey {
 public:
  explicit LookupKey(KELBaseUnknown* implementation) noexcept {
    key_.element = KELBaseUnknown_var(KELAdoptRef, implementation);
  }
  LookupKey(const LookupKey&) = delete;
  LookupKey& operator=(const LookupKey&) = delete;
  ~LookupKey() { (void)key_.element.Detach(); }
  const SearchedElement* Get() const noexcept { return &key_; }

 private:
  SearchedElement key_;
};

// The hash of a record on the given implementation, as HashSearchedElement gives it (the
// implementation of an implementation being that same object).
unsigned int HashOfImplementation(const KELBaseUnknown* implementation) {
  return static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(implementation) & 0xFFFFFFFFu);
}

// The record of a usable implementation, or null. The key's hash is known here already. Inline
// in each record operation: a request makes up to four of them, most answered by the recent
// records.
__attribute__((always_inline)) inline SearchedElement* RecordOf(KELBaseUnknown* implementation) {
  if (g_registry == nullptr) return nullptr;
  SearchedElement* record = nullptr;
  if (g_registry->recent.Find(implementation, &record)) return record;
  if (g_registry->presence.MayHold(implementation)) {
    const LookupKey key(implementation);
    record = static_cast<SearchedElement*>(
        g_registry->table.Locate(key.Get(), HashOfImplementation(implementation)));
  }
  g_registry->recent.Keep(implementation, record);
  return record;
}

// The implementations whose searches run unrecorded right now (see UnrecordedSearch). Each is
// kept alive by the guard that put it here.
std::unordered_set<const KELBaseUnknown*>& UnrecordedSearches() {
  static std::unordered_set<const KELBaseUnknown*> running;
  return running;
}
// How many implementations UnrecordedSearches holds: every request asks whether its element is
// among them, and nearly always none is, which this answers without reaching the set.
std::size_t g_unrecordedCount = 0;

}  // namespace

unsigned int HashSearchedElement(const void* record) {
  const auto* searched = static_cast<const SearchedElement*>(record);
  if (searched == nullptr || !searched->element) return 0;
  return HashOfImplementation(searched->element->GetImpl(0));
}

int CompareSearchedElements(const void* a, const void* b) {
  const auto* left = static_cast<const SearchedElement*>(a);
  const auto* right = static_cast<const SearchedElement*>(b);
  if (left == nullptr || right == nullptr || !left->element || !right->element) return -2;
  const auto leftAddress = reinterpret_cast<std::uintptr_t>(left->element.Get());
  const auto rightAddress = reinterpret_cast<std::uintptr_t>(right->element.Get());
  if (leftAddress == rightAddress) return 0;
  return leftAddress > rightAddress ? 1 : -1;
}

void ReleaseSearchedElement(SearchedElement* record) noexcept {
  record->resultList.RemoveAll(KELCollec::ReleaseEntries);
  record->element.Reset();
}

int FreeSearchedElement(void* record) {
  auto* searched = static_cast<SearchedElement*>(record);
  if (searched == nullptr) return 0;
  ReleaseSearchedElement(searched);
  delete searched;
  return 0;
}

SearchedElement* FindSearchedElement(const KELBaseUnknown_var& element) {
  if (g_registry == nullptr) return nullptr;
  KELBaseUnknown* implementation = ImplementationOf(element);
  if (implementation == nullptr) return nullptr;
  return RecordOf(implementation);
}

// The record operations below take the element's implementation once, then find its record as
// FindSearchedElement does, from that implementation.

HRESULT StartSearch(const KELBaseUnknown_var& element) {
  KELBaseUnknown* implementation = ImplementationOf(element);
  if (implementation == nullptr) return E_INVALIDARG;
  SearchedElement* record = RecordOf(implementation);
  if (record == nullptr) {
    if (g_registry == nullptr) return E_FAIL;  // nothing is recorded
    SearchedElement* created = g_registry->records.New();
    created->element = implementation;
    created->state = kSearchCreated;
    created->resultList.RemoveAll(KELCollec::ReleaseEntries);
    created->resultCode = E_FAIL;
    // The look-up above found no record, so none is compared on the way in.
    if (g_registry->table.InsertNew(created, HashOfImplementation(implementation)) == 0) {
      g_registry->records.DropLast();  // freed again: nothing is recorded
      return E_FAIL;
    }
    record = created;  // the registry owns it now
    g_registry->recent.Keep(implementation, record);
    g_registry->presence.Add(implementation, g_registry->records,
                             static_cast<std::size_t>(g_registry->table.Size()));
  }
  if (record->state == kSearchRunning) return E_FAIL;
  record->state = kSearchRunning;
  record->resultList.RemoveAll(KELCollec::ReleaseEntries);
  record->resultCode = E_FAIL;
  return S_OK;
}

int IsNotSearching(const KELBaseUnknown_var& element) {
  KELBaseUnknown* implementation = ImplementationOf(element);
  if (implementation == nullptr) return E_INVALIDARG;
  const SearchedElement* record = RecordOf(implementation);
  if (record == nullptr || record->state != kSearchRunning) return 1;
  return 0;
}

int GetSearchResult(const KELBaseUnknown_var& element, HRESULT& code,
                    KELListValKELBaseUnknown_var& list) {
  list.RemoveAll(KELCollec::ReleaseEntries);
  KELBaseUnknown* implementation = ImplementationOf(element);
  if (implementation == nullptr) return E_INVALIDARG;
  const SearchedElement* record = RecordOf(implementation);
  if (record == nullptr || record->state != kSearchStored) return 1;
  code = record->resultCode;
  list = record->resultList;
  return 0;
}

HRESULT SetSearchResult(const KELBaseUnknown_var& element, HRESULT code,
                        const KELListValKELBaseUnknown_var& list) {
  KELBaseUnknown* implementation = ImplementationOf(element);
  if (implementation == nullptr) return E_INVALIDARG;
  SearchedElement* record = RecordOf(implementation);
  if (record == nullptr) return E_FAIL;
  record->state = kSearchStored;
  record->resultList = list;
  record->resultCode = code;
  return S_OK;
}

const KELHashTable* SearchedElementsTable() {
  return g_registry != nullptr ? &g_registry->table : nullptr;
}

UnrecordedSearch::UnrecordedSearch(const KELBaseUnknown_var& element) {
  KELBaseUnknown* implementation = ImplementationOf(element);
  if (implementation == nullptr) return;
  if (UnrecordedSearches().insert(implementation).second) {
    ++g_unrecordedCount;
    implementation_ = implementation;
  }
}

UnrecordedSearch::~UnrecordedSearch() {
  if (!implementation_) return;
  UnrecordedSearches().erase(implementation_.Get());
  --g_unrecordedCount;
  implementation_.Reset();
}

bool UnrecordedSearchRunning(const KELBaseUnknown_var& element) {
  if (g_unrecordedCount == 0) return false;
  const KELBaseUnknown* implementation = ImplementationOf(element);
  return implementation != nullptr && UnrecordedSearches().count(implementation) != 0;
}

}  // namespace x9x8

void KELIX9X8CheckerInfosAdapter::InitSearchedElements(int count) {
  ResetSearchedElements();
  // Five times the count in 32 bits, wrapping as unsigned arithmetic does: a huge count gives a
  // wrapped (possibly zero or negative) size, which the table takes as a mere hint.
  const auto initialSize =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(count) * std::uint32_t{5});
  x9x8::g_registry = new x9x8::Registry(initialSize);
}

void KELIX9X8CheckerInfosAdapter::ResetSearchedElements() {
  if (x9x8::g_registry == nullptr) return;
  // The table only forgets the pointers, touching no record; then the arena destroys every
  // record and gives its blocks back.
  std::unique_ptr<x9x8::Registry> registry(x9x8::g_registry);
  x9x8::g_registry = nullptr;
  registry->table.RemoveAll();
  registry->records.Clear();
  registry.reset();
}
