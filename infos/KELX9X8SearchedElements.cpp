#include "internal/KELX9X8SearchedElements.h"

#include <cstdint>
#include <memory>
#include <unordered_set>

#include "KELHashTable.h"
#include "KELIX9X8CheckerInfosAdapter.h"

namespace x9x8 {

namespace {

// The module-wide registry, null while none exists: from module load until the first
// InitSearchedElements and again after each ResetSearchedElements. It owns every record it holds.
// Deliberately not freed when the module unloads: the driver resets it at the end of each run,
// and records left behind would hold references on elements of models that may be gone by then.
KELHashTable* g_searchedElements = nullptr;

// Frees a record through FreeSearchedElement when the owner gives it up.
struct RecordDeleter {
  void operator()(SearchedElement* record) const noexcept { FreeSearchedElement(record); }
};
using RecordPtr = std::unique_ptr<SearchedElement, RecordDeleter>;

// A new record, all zero.
RecordPtr NewRecord() { return RecordPtr(new SearchedElement()); }

// The implementation of an element handle, borrowed; null for an unusable handle.
KELBaseUnknown* ImplementationOf(const KELBaseUnknown_var& element) {
  if (!element) return nullptr;
  return element->GetImpl(0);
}

// The implementations whose searches run unrecorded right now (see UnrecordedSearch). Each is
// kept alive by the guard that put it here.
std::unordered_set<const KELBaseUnknown*>& UnrecordedSearches() {
  static std::unordered_set<const KELBaseUnknown*> running;
  return running;
}

}  // namespace

unsigned int HashSearchedElement(const void* record) {
  const auto* searched = static_cast<const SearchedElement*>(record);
  if (searched == nullptr || !searched->element) return 0;
  const KELBaseUnknown* implementation = searched->element->GetImpl(0);
  return static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(implementation) & 0xFFFFFFFFu);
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

int FreeSearchedElement(void* record) {
  auto* searched = static_cast<SearchedElement*>(record);
  if (searched == nullptr) return 0;
  searched->resultList.RemoveAll(KELCollec::ReleaseEntries);
  searched->element.Reset();
  delete searched;
  return 0;
}

SearchedElement* FindSearchedElement(const KELBaseUnknown_var& element) {
  if (g_searchedElements == nullptr) return nullptr;
  KELBaseUnknown* implementation = ImplementationOf(element);
  if (implementation == nullptr) return nullptr;
  RecordPtr key = NewRecord();
  key->element = implementation;
  auto* found = static_cast<SearchedElement*>(g_searchedElements->Locate(key.get()));
  key.reset();
  return found;
}

HRESULT StartSearch(const KELBaseUnknown_var& element) {
  KELBaseUnknown* implementation = ImplementationOf(element);
  if (implementation == nullptr) return E_INVALIDARG;
  SearchedElement* record = FindSearchedElement(element);
  if (record == nullptr) {
    RecordPtr created = NewRecord();
    created->element = implementation;
    created->state = kSearchCreated;
    created->resultList.RemoveAll(KELCollec::ReleaseEntries);
    created->resultCode = E_FAIL;
    if (g_searchedElements == nullptr || g_searchedElements->Insert(created.get()) == 0) {
      return E_FAIL;  // `created` frees the record: nothing is recorded
    }
    record = created.release();  // the registry owns it now
  }
  if (record->state == kSearchRunning) return E_FAIL;
  record->state = kSearchRunning;
  record->resultList.RemoveAll(KELCollec::ReleaseEntries);
  record->resultCode = E_FAIL;
  return S_OK;
}

int IsNotSearching(const KELBaseUnknown_var& element) {
  if (ImplementationOf(element) == nullptr) return E_INVALIDARG;
  const SearchedElement* record = FindSearchedElement(element);
  if (record == nullptr || record->state != kSearchRunning) return 1;
  return 0;
}

int GetSearchResult(const KELBaseUnknown_var& element, HRESULT& code,
                    KELListValKELBaseUnknown_var& list) {
  list.RemoveAll(KELCollec::ReleaseEntries);
  if (ImplementationOf(element) == nullptr) return E_INVALIDARG;
  const SearchedElement* record = FindSearchedElement(element);
  if (record == nullptr || record->state != kSearchStored) return 1;
  code = record->resultCode;
  list = record->resultList;
  return 0;
}

HRESULT SetSearchResult(const KELBaseUnknown_var& element, HRESULT code,
                        const KELListValKELBaseUnknown_var& list) {
  if (ImplementationOf(element) == nullptr) return E_INVALIDARG;
  SearchedElement* record = FindSearchedElement(element);
  if (record == nullptr) return E_FAIL;
  record->state = kSearchStored;
  record->resultList = list;
  record->resultCode = code;
  return S_OK;
}

const KELHashTable* SearchedElementsTable() { return g_searchedElements; }

UnrecordedSearch::UnrecordedSearch(const KELBaseUnknown_var& element) {
  KELBaseUnknown* implementation = ImplementationOf(element);
  if (implementation == nullptr) return;
  if (UnrecordedSearches().insert(implementation).second) implementation_ = implementation;
}

UnrecordedSearch::~UnrecordedSearch() {
  if (!implementation_) return;
  UnrecordedSearches().erase(implementation_.Get());
  implementation_.Reset();
}

bool UnrecordedSearchRunning(const KELBaseUnknown_var& element) {
  if (UnrecordedSearches().empty()) return false;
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
  auto table = std::make_unique<KELHashTable>(&x9x8::HashSearchedElement,
                                              &x9x8::CompareSearchedElements, initialSize);
  x9x8::g_searchedElements = table.release();
}

void KELIX9X8CheckerInfosAdapter::ResetSearchedElements() {
  if (x9x8::g_searchedElements == nullptr) return;
  x9x8::g_searchedElements->ApplyGlobalFunct(&x9x8::FreeSearchedElement, nullptr, nullptr,
                                             nullptr);
  // The records are freed already: RemoveAll only forgets the pointers, touching no item.
  x9x8::g_searchedElements->RemoveAll();
  std::unique_ptr<KELHashTable> table(x9x8::g_searchedElements);
  table.reset();
  x9x8::g_searchedElements = nullptr;
}
