#ifndef KELX9X8SearchedElements_H
#define KELX9X8SearchedElements_H

#include <cstdint>

#include "KELBaseUnknown_var.h"
#include "KELListValKELBaseUnknown_var.h"
#include "KELTypes.h"

class KELHashTable;

// The searched-elements registry, internal to the module (hidden, not exported; white-box tests
// reach it through the static library X9toX8IntegrationBase_whitebox).
//
// One module-wide KELHashTable of records, one record per element implementation searched since
// the driver prepared the registry (KELIX9X8CheckerInfosAdapter::InitSearchedElements). A record
// says whether the element's search runs (state 1) or has ended with a stored list and code
// (state 2). The registry owns its records; they all go together when it is reset. It does not
// say which checker infos ran a search: every checker infos of the module shares it.
//
// Element identity: records are keyed by the implementation of the element (GetImpl(0)), so two
// handles on different interfaces of one element reach the same record. An element handle is
// usable when it is not null and its implementation is not null.
//
// Callers use the record operations in this order for one element: IsNotSearching (below 1: do
// not search), GetSearchResult (0: a stored answer was copied out), StartSearch, the search,
// SetSearchResult. The answers 1 and 0 of IsNotSearching and GetSearchResult are plain answers,
// not result codes.
//
// No locks: every call comes from the one thread of a check run.

namespace x9x8 {

// One searched element. A new record is all zero: null element, state 0, empty list, code 0.
// The two 32-bit fields sit side by side, between the two 8-byte ones, so that a record takes 32
// bytes instead of 40 (each 32-bit field would otherwise be padded to 8): there is one record
// per searched element, and no caller depends on the order of the fields.
struct SearchedElement {
  // The implementation of the searched element; the handle holds one reference for as long as
  // the record lives, which also keeps the address the record is keyed by taken.
  KELBaseUnknown_var element;
  // kSearchCreated, kSearchRunning or kSearchStored.
  std::int32_t state = 0;
  // The code the finished search returned; E_FAIL while it runs.
  HRESULT resultCode = 0;
  // The list the finished search produced; empty while it runs.
  KELListValKELBaseUnknown_var resultList;
};
static_assert(sizeof(SearchedElement) ==
                  sizeof(KELBaseUnknown_var) + 2 * sizeof(std::int32_t) +
                      sizeof(KELListValKELBaseUnknown_var),
              "a record has no padding");

inline constexpr std::int32_t kSearchCreated = 0;
inline constexpr std::int32_t kSearchRunning = 1;
inline constexpr std::int32_t kSearchStored = 2;

// Table callbacks. The hash is 0 for a null record or a null element, else the low 32 bits of the
// address of the implementation of the record's element. The comparison gives -2 when either
// record or its element is null, 0 for the same element object, else 1 when a's element lies at
// the higher address and -1 when at the lower. FreeSearchedElement frees a record made with new
// (its list, its element reference, the record itself); nothing for null; always 0. The
// registry's own records live in an arena and are given back together when it is reset, each
// released as ReleaseSearchedElement does (its list, then its element reference).
unsigned int HashSearchedElement(const void* record);
int CompareSearchedElements(const void* a, const void* b);
int FreeSearchedElement(void* record);
void ReleaseSearchedElement(SearchedElement* record) noexcept;

// The record of the element (borrowed), owned by the registry; null when there is no registry,
// the handle is unusable, or the element has none. Valid until the registry is reset.
SearchedElement* FindSearchedElement(const KELBaseUnknown_var& element);
// Marks the element running, creating its record when it has none (the stored result of a
// finished search is discarded). S_OK; E_FAIL when it is running already, or when no record can
// be made (no registry, insertion refused); E_INVALIDARG for an unusable handle.
HRESULT StartSearch(const KELBaseUnknown_var& element);
// 1 when the element has no record (also without a registry) or its search is not running; 0
// when it is running; E_INVALIDARG for an unusable handle.
int IsNotSearching(const KELBaseUnknown_var& element);
// Empties `list` first. 0 with `code` and `list` set to a copy of the stored answer; 1 when
// nothing is stored (code untouched); E_INVALIDARG for an unusable handle.
int GetSearchResult(const KELBaseUnknown_var& element, HRESULT& code,
                    KELListValKELBaseUnknown_var& list);
// Stores `code` and a copy of `list` (borrowed) in the element's record, whatever its state.
// S_OK; E_FAIL when the element has no record (none is made); E_INVALIDARG for an unusable
// handle.
HRESULT SetSearchResult(const KELBaseUnknown_var& element, HRESULT code,
                        const KELListValKELBaseUnknown_var& list);

// The module-wide table, borrowed; null while no registry exists. For tests and measurements.
const KELHashTable* SearchedElementsTable();

// Guard of a search that runs unrecorded (no registry, or its record could not be made): while it
// lives, the element counts as running for UnrecordedSearchRunning, so a request that comes back
// to it through a cycle fails instead of searching it again without end. Nothing is memoised.
// The guard holds its own reference on the element's implementation; an unusable handle or an
// element already guarded makes an inert guard.
class UnrecordedSearch {
 public:
  explicit UnrecordedSearch(const KELBaseUnknown_var& element);
  ~UnrecordedSearch();
  UnrecordedSearch(const UnrecordedSearch&) = delete;
  UnrecordedSearch& operator=(const UnrecordedSearch&) = delete;

 private:
  KELBaseUnknown_var implementation_;
};
// Whether an unrecorded search of the element (borrowed; its implementation) is running.
bool UnrecordedSearchRunning(const KELBaseUnknown_var& element);

}  // namespace x9x8

#endif
