#ifndef KELIX9X8CheckerEntryAdapter_H
#define KELIX9X8CheckerEntryAdapter_H

#include "KELBaseUnknown_var.h"
#include "KELIX9X8CheckerEntry.h"
#include "KELListValKELBaseUnknown_var.h"
#include "KELPathElement.h"
#include "KELTypes.h"
#include "KELUnicodeString.h"
#include "X9toX8IntegrationBaseExport.h"

// KELIX9X8CheckerEntryAdapter: the base class of concrete checker entries. A rule derives an
// entry from it, gives it the model elements its finding concerns (the associated data) and hands
// it to the check driver, which asks it for its title, long description and main path, whether
// its data can be deleted, and to delete it.
//
//   class MyRuleEntry : public KELIX9X8CheckerEntryAdapter {
//    public:
//     explicit MyRuleEntry(const KELListValKELBaseUnknown_var& elements) {
//       SetListOfAssociatedData(elements);
//     }
//   };
//
// Every public operation sorts the associated data afresh against the module-wide checker
// context: an element is visible when its implementation (GetImpl(0)) stands in the list of
// visible elements, whatever interface the associated handle is on; every other non-null
// associated element is internal. Null handles are skipped, repeats count once. Nothing is
// cached between calls.
//
// - GetTitle names the first visible element that has a name (alias, else feature name) and
//   announces further visible and internal elements with catalog messages of
//   KELX9X8CheckerEntryBasic; with no named visible element it announces the internal elements,
//   naming the first one when the display-internal-names switch is on.
// - GetLongDescription lists the visible elements one per line by path string (built without the
//   context path), falling back to their names, then announces the internal elements, naming
//   every one of them when the display-internal-names switch is on.
// - GetMainPathElement builds the path of the first visible element under the context path.
// - CanBeDeleted: all non-null associated data is visible and there is some, or (delete-internals
//   switch on) there is at least one internal element.
// - DeleteData deletes every associated element, one at a time, retrying the ones that failed
//   while each pass deletes at least one more; the associated data itself is never changed.
//
// THE DEFAULT ASSOCIATED DATA KEEPS THE ENTRY ALIVE. A default-constructed entry's associated
// data is one handle on the entry's own implementation, which for an entry that is not an
// aggregated part is the entry itself. That handle is a reference the entry holds on itself: an
// entry made on the heap is not freed by its last outside Release, but only once its associated
// data is replaced (SetListOfAssociatedData, assignment). Rules that keep the default must replace
// the data before they let go of the entry. An entry held by value is unaffected: its scope ends it.
//
// Hooks. GetListOfAssociatedData, GetListOfVisibleElements, InternalDeleteData, GetPathElement
// and GetContextPathElement, like the five public operations, are always called through the
// virtual table, so an override takes effect in every operation built on it:
//   GetListOfAssociatedData  - the sort (every public operation) and InternalDeleteData;
//   GetListOfVisibleElements - IsVisible and the sort (once per non-null associated element);
//   GetContextPathElement    - GenericBuildPathElement with the context flag nonzero;
//   GetPathElement           - GetMainPathElement, GetPathElementAsString, GetLongDescription;
//   CanBeDeleted, InternalDeleteData - DeleteData.
//
// Outputs. Every output list, text and path is emptied first, so a failed call leaves it empty,
// except: GetMainPathElement leaves its path unchanged when there is no visible element, and
// GetPathElementAsString leaves its text unchanged when GetPathElement fails. Element arguments
// are borrowed; every handle put into an output list holds a reference of its own.
//
// Errors. Errors raised by the platform pass to the caller unchanged, with one exception: inside
// GenericDelete, an error raised while computing or removing the removal set of one feature makes
// that element fail and is disposed of. Nothing leaks on any path.
//
// Virtual table: the sixteen operations of KELBaseUnknown (of which the adapter supplies only its
// destructor), then GetTitle, GetLongDescription, CanBeDeleted, DeleteData, GetMainPathElement,
// GetListOfAssociatedData, GetListOfVisibleElements, InternalDeleteData, GetPathElement,
// GetContextPathElement.
class X9X8_API KELIX9X8CheckerEntryAdapter : public KELIX9X8CheckerEntry {
 public:
  // Associated data: one handle, carrying a reference of its own, on this object's
  // implementation as the component base answers it during construction (the entry itself unless
  // it is an aggregated part). See the class comment: that reference keeps the entry alive until
  // the data is replaced.
  KELIX9X8CheckerEntryAdapter();
  // Associated data: a copy of the source's handles, each with a reference of its own (a default
  // source's handle is on the source, not on the copy).
  KELIX9X8CheckerEntryAdapter(const KELIX9X8CheckerEntryAdapter& other);
  // Gives back the references of the associated data.
  ~KELIX9X8CheckerEntryAdapter() override;
  // Replaces the associated data by a copy of the source's; the previous handles are released,
  // last of all, so that an entry whose only reference was its own default handle goes soundly
  // (the returned reference is then not to be used). That holds for this class's assignment
  // alone: a derived class's assignment goes on with its own members after this one returns, so
  // an entry of a derived class is assigned to only while someone else also holds a reference on
  // it (take one across the assignment).
  KELIX9X8CheckerEntryAdapter& operator=(const KELIX9X8CheckerEntryAdapter& other);

  // The title, into `title` (emptied first). E_FAIL when the entry has neither visible nor
  // internal elements, else S_OK (also when the title stays empty).
  HRESULT GetTitle(KELUnicodeString& title) override;
  // The long description, into `description` (emptied first). E_FAIL when the entry has neither
  // visible nor internal elements, else S_OK (also when the description stays empty).
  HRESULT GetLongDescription(KELUnicodeString& description) override;
  // 1 when the associated data may be deleted (class comment), else 0.
  KELBoolean CanBeDeleted() override;
  // E_FAIL without deleting anything when CanBeDeleted answers 0; else InternalDeleteData's
  // answer. What was deleted stays deleted; the associated data is unchanged.
  HRESULT DeleteData() override;
  // Sets `path` to the path of the first visible element, built by GetPathElement under the
  // context path, and returns its code. E_FAIL with `path` unchanged when there is no visible
  // element.
  HRESULT GetMainPathElement(KELPathElement& path) override;

 protected:
  // Replaces `data` by a copy of the associated data (each handle with its own reference).
  // S_OK when it holds at least one entry (null handles count), E_FAIL when it is empty.
  virtual HRESULT GetListOfAssociatedData(KELListValKELBaseUnknown_var& data);
  // A copy of the module-wide context's list of visible elements (O(1): the copy shares the
  // context's buffer).
  virtual KELListValKELBaseUnknown_var GetListOfVisibleElements();
  // Deletes the elements of GetListOfAssociatedData (unsorted) with GenericMultiDelete at top
  // level: S_OK when every element was deleted, else E_FAIL.
  virtual HRESULT InternalDeleteData();
  // Sets `path` to the path of `element` (borrowed; null accepted), under the context path when
  // `contextFlag` is nonzero. By default GenericBuildPathElement. Failure codes only, never an
  // error, for a null or unsuitable element.
  virtual HRESULT GetPathElement(const KELBaseUnknown_var& element, KELPathElement& path,
                                 unsigned char contextFlag);
  // A new clone of the context path, carrying one reference that the caller gives back with
  // Release; null when the context holds no path.
  [[nodiscard]] virtual KELPathElement* GetContextPathElement();

  // Replaces the associated data by a copy of `data`, also when it is empty. S_OK when the new
  // data holds at least one entry (null handles count), E_FAIL when it is empty. The previous
  // handles are released last of all: when one of them was the entry's only reference (the
  // default handle on itself), the entry goes as the call returns, soundly.
  HRESULT SetListOfAssociatedData(const KELListValKELBaseUnknown_var& data);
  // 1 when the implementation of `element` (borrowed) stands in GetListOfVisibleElements(),
  // else 0 (also for a null handle, after fetching the list).
  KELBoolean IsVisible(const KELBaseUnknown_var& element);
  // Empties both lists, then fills `visibles` with the visible and `internals` with the internal
  // associated handles (the handles as associated, not their implementations), in the order of
  // the associated data, without null handles and without repeats. Both stay empty when
  // GetListOfAssociatedData fails.
  void SortAssociatedData(KELListValKELBaseUnknown_var& visibles,
                          KELListValKELBaseUnknown_var& internals);

  // Sets `name` (emptied first) to the alias of `element` (borrowed) when it has the alias
  // interface, else its feature name when it is a feature, else, when `classNameFlag` is
  // nonzero, its class name. S_OK exactly when the name is not empty.
  HRESULT GetEltName(const KELBaseUnknown_var& element, KELUnicodeString& name, int classNameFlag);
  // Resets `path` to an empty path, then sets it to a copy of the path that the build-path
  // service of `element` (borrowed) builds, under GetContextPathElement() when `contextFlag` is
  // nonzero. S_OK exactly when a path came out. Every path obtained is given back before return.
  HRESULT GenericBuildPathElement(const KELBaseUnknown_var& element, KELPathElement& path,
                                  unsigned char contextFlag);
  // Sets `text` (emptied first) to the path string of `path`: "/" and the name (alias, else
  // feature name, "?" when empty) of each object from the top down. S_OK when the path has at
  // least one object; E_FAIL when it has none or cannot be cloned. `path` is not touched, its
  // walking position included.
  HRESULT ConvertPathElementIntoString(const KELPathElement& path, KELUnicodeString& text);
  // The path string of GetPathElement(element, ..., contextFlag) into `text`. E_FAIL with `text`
  // unchanged when GetPathElement fails; otherwise ConvertPathElementIntoString's answer.
  HRESULT GetPathElementAsString(const KELBaseUnknown_var& element, KELUnicodeString& text,
                                 unsigned char contextFlag);

  // Deletes `elements` one by one with GenericDelete, then retries the failed ones in further
  // passes while each pass deletes at least one. `failed` is emptied first and ends with the
  // elements that failed in the last pass, in order. S_OK: all deleted; E_FAIL: the list is
  // empty or the first pass (with `topLevel` 0: the last pass) deleted nothing; 2 (only with
  // `topLevel` nonzero): some deleted, some left.
  HRESULT GenericMultiDelete(const KELListValKELBaseUnknown_var& elements,
                             KELListValKELBaseUnknown_var& failed, int topLevel);
  // Deletes one element (borrowed): a feature through the cut-and-paste services of its holder,
  // computing and removing its removal set (an error raised there fails the element and is
  // disposed of); any other element through LifeCycleObject::remove, after one severe-error log
  // line naming the class of this entry's implementation. S_OK when the removal was done, E_FAIL
  // for a null handle, a refused or empty removal set, or an element without either way.
  HRESULT GenericDelete(const KELBaseUnknown_var& element);

 private:
  KELListValKELBaseUnknown_var associatedData_;
};

#endif
