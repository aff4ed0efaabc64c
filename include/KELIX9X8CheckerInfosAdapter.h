#ifndef KELIX9X8CheckerInfosAdapter_H
#define KELIX9X8CheckerInfosAdapter_H

#include "KELBaseUnknown_var.h"
#include "KELIX9X8CheckerInfos.h"
#include "KELListValKELBaseUnknown_var.h"
#include "KELTypes.h"
#include "X9toX8IntegrationBaseExport.h"

class KELX9X8CheckerDriverAccess;

// KELIX9X8CheckerInfosAdapter: the base class of concrete checker infos. Attached to a model
// element, it answers which visible elements (or which checker entries) stand for the element's
// findings.
//
// What a concrete checker infos gets for nothing:
//   - GetX9X8CheckerEntries, memoised through the module-wide searched-elements registry: an
//     element is searched at most once between the driver's InitSearchedElements and
//     ResetSearchedElements, every later request gets the stored list and code, and a request
//     that comes back to an element whose search is still running fails at once with E_FAIL;
//   - the default search step InternalGetX9X8CheckerEntries: the element itself when visible,
//     else its nearest visible ancestor (handing over to that ancestor's own checker infos),
//     else the answers of the elements that point at it;
//   - the building blocks of that search, for rules that write their own step.
//
//   class MyRuleInfos : public KELIX9X8CheckerInfosAdapter {
//    protected:
//     HRESULT InternalGetX9X8CheckerEntries(KELListValKELBaseUnknown_var& entries) override {
//       return DelegateToParents(GetElement(), entries);
//     }
//   };
//
// The adapter holds no data: what it remembers between calls lives in the registry, keyed by the
// implementation of GetElement(). Copying an adapter copies nothing of the memo.
//
// Without a registry (before the driver's InitSearchedElements, or for an element whose record
// cannot be made) nothing is stored and every request searches afresh; a request that comes back
// to an element whose unrecorded search is still running fails with E_FAIL all the same, so that
// a search over elements that point at each other in a cycle ends.
//
// Depth. A search nests one request per step along a chain of pointing elements (a few hundred
// bytes of stack each: some 20,000 steps fit in an 8 MiB stack). The check driver runs its
// searches on a stack sized from the model; a caller of its own on models with long chains
// gives its searches a stack as large.
//
// Hooks. GetListOfVisibleElements, GetElement and InternalGetX9X8CheckerEntries are always
// called through the virtual table, so an override takes effect in every operation built on it.
// An override of GetElement must give the same element every time: it is asked afresh for every
// registry step of one request.
//
// Lists and handles. Every out list is emptied first (a stored failure comes back with the list
// stored with it); every element argument is borrowed; every handle put into an out list holds a
// reference of its own. Errors raised by the platform pass through uncaught.
//
// Virtual table: the sixteen operations of KELBaseUnknown (of which the adapter supplies only its
// destructor), then GetX9X8CheckerEntries, GetListOfVisibleElements, GetElement,
// InternalGetX9X8CheckerEntries.
class X9X8_API KELIX9X8CheckerInfosAdapter : public KELIX9X8CheckerInfos {
 public:
  KELIX9X8CheckerInfosAdapter() noexcept;
  // Copies nothing: the adapter has no data, and the memo stays in the registry.
  KELIX9X8CheckerInfosAdapter(const KELIX9X8CheckerInfosAdapter& other) noexcept;
  ~KELIX9X8CheckerInfosAdapter() override;
  KELIX9X8CheckerInfosAdapter& operator=(const KELIX9X8CheckerInfosAdapter& other) noexcept;

  // The entries (by default the visible elements) that stand for GetElement(), into `entries`
  // (emptied first). Answers from the registry when the element was searched before: the stored
  // code and a copy of the stored list, failure included. Otherwise marks the element running,
  // runs InternalGetX9X8CheckerEntries and stores its code and list. E_FAIL with an empty list
  // for an unusable element (null, or without implementation) and for an element whose search is
  // running. An error raised inside the search leaves the element running until the registry is
  // reset.
  HRESULT GetX9X8CheckerEntries(KELListValKELBaseUnknown_var& entries) override;

 protected:
  // A copy of the module-wide context's list of visible elements. Each handle of the copy holds
  // its own reference.
  virtual KELListValKELBaseUnknown_var GetListOfVisibleElements();
  // A new handle (its own reference) on this object's implementation, the element whose checker
  // infos this object is; a null handle when there is none.
  virtual KELBaseUnknown_var GetElement();
  // The search step behind GetX9X8CheckerEntries. By default GenericSearchForVisibles on
  // GetElement(). Whatever it leaves in `entries` is stored with its result and handed out
  // unchanged to every later request.
  virtual HRESULT InternalGetX9X8CheckerEntries(KELListValKELBaseUnknown_var& entries);

  // 1 when the implementation of `element` (borrowed) stands in this object's
  // GetListOfVisibleElements(), 0 otherwise and for a null handle.
  KELBoolean IsVisible(const KELBaseUnknown_var& element);

  // The visible elements that stand for `element` (borrowed), into `visibles` (emptied first),
  // without repeats: the element's implementation when it is visible (S_OK); else what the
  // checker infos of its nearest visible ancestor answer, or that ancestor's implementation when
  // it has none, fails or answers empty; else the gathered answers of the elements pointing at
  // it. S_OK when `visibles` is not empty, E_FAIL otherwise and for a null handle.
  HRESULT GenericSearchForVisibles(const KELBaseUnknown_var& element,
                                   KELListValKELBaseUnknown_var& visibles);
  // The same operation as GenericSearchForVisibles.
  HRESULT GenericGetVisibleSpecsToDelete(const KELBaseUnknown_var& element,
                                         KELListValKELBaseUnknown_var& visibles);
  // Sets `parent` (a handle of the caller's; nulled first, then given its own reference) to the
  // implementation of the first visible element among `element` (borrowed) and its ancestors in
  // the feature tree, and returns S_OK; E_FAIL with a null handle when there is none. Walks the
  // tree iteratively: any depth is fine.
  HRESULT FindVisibleParent(const KELBaseUnknown_var& element, KELBaseUnknown_var& parent);
  // Hands the question over to the nearest ancestor of `element` (borrowed), starting with its
  // parent, whose request (its own checker infos, or a registry search with this object's
  // visibility) succeeds: its answer, even empty, goes into `entries` (emptied first) with S_OK.
  // E_FAIL with an empty list when the element is null, is no feature, or no ancestor answers.
  // Walks the tree iteratively: any depth is fine.
  HRESULT DelegateToParents(const KELBaseUnknown_var& element, KELListValKELBaseUnknown_var& entries);
  // Gathers into `entries` (emptied first), without repeats, the successful answers of the
  // elements that point at `element` (borrowed), each asked in turn as DelegateToParents asks an
  // ancestor. S_OK when `entries` is not empty, E_FAIL otherwise.
  HRESULT DelegateToPointings(const KELBaseUnknown_var& element,
                              KELListValKELBaseUnknown_var& entries);

 private:
  friend class KELX9X8CheckerDriverAccess;

  // Asks one other element (borrowed) into `entries` (emptied first): through its own checker
  // infos when it has any, else through the registry, searching it with GenericSearchForVisibles
  // of this object when nothing is stored. The asked element's code; E_INVALIDARG for a null
  // handle; E_FAIL when its search is running, and for an element without implementation (and
  // without checker infos), which the registry refuses.
  HRESULT DelegateTo(const KELBaseUnknown_var& element, KELListValKELBaseUnknown_var& entries);

  // Prepares the module-wide registry for about `count` elements, freeing a registry left from
  // before with all its records. Reserved to the check driver.
  static void InitSearchedElements(int count);
  // Frees the registry and all its records; nothing when there is none. Reserved to the check
  // driver.
  static void ResetSearchedElements();
};

#endif
