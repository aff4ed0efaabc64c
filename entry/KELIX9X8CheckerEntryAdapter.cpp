#include "KELIX9X8CheckerEntryAdapter.h"

#include "KELIX9X8CheckerContext.h"
#include "KELX9X8Module.h"

// ---- construction, copy, destruction ----------------------------------------------------------

KELIX9X8CheckerEntryAdapter::KELIX9X8CheckerEntryAdapter() : KELIX9X8CheckerEntry(), associatedData_() {
  // Asked of the component base itself: while the adapter is being constructed, an override of
  // GetImpl in a derived class must not be consulted.
  KELBaseUnknown_var implementation(KELBaseUnknown::GetImpl(0));
  KELListValKELBaseUnknown_var initial;
  initial.Append(implementation);
  SetListOfAssociatedData(initial);
}

KELIX9X8CheckerEntryAdapter::KELIX9X8CheckerEntryAdapter(const KELIX9X8CheckerEntryAdapter& other)
    : KELIX9X8CheckerEntry(other), associatedData_(other.associatedData_) {}

KELIX9X8CheckerEntryAdapter::~KELIX9X8CheckerEntryAdapter() = default;

// Replacing the associated data may give back the last reference on this entry (the default
// handle on itself): the previous data is kept in a local until the member is done with, so that
// the entry can only go once nothing of it is used any more.

KELIX9X8CheckerEntryAdapter& KELIX9X8CheckerEntryAdapter::operator=(
    const KELIX9X8CheckerEntryAdapter& other) {
  const KELListValKELBaseUnknown_var previous(associatedData_);
  KELIX9X8CheckerEntry::operator=(other);
  associatedData_ = other.associatedData_;
  return *this;
}

// ---- associated data and context --------------------------------------------------------------

HRESULT KELIX9X8CheckerEntryAdapter::GetListOfAssociatedData(KELListValKELBaseUnknown_var& data) {
  data = associatedData_;
  return data.Size() > 0 ? S_OK : E_FAIL;
}

HRESULT KELIX9X8CheckerEntryAdapter::SetListOfAssociatedData(const KELListValKELBaseUnknown_var& data) {
  const KELListValKELBaseUnknown_var previous(associatedData_);
  associatedData_ = data;
  const HRESULT result = associatedData_.Size() > 0 ? S_OK : E_FAIL;
  return result;  // `previous` goes after this: it may take the entry with it
}

KELListValKELBaseUnknown_var KELIX9X8CheckerEntryAdapter::GetListOfVisibleElements() {
  return KELIX9X8CheckerContext::GetListOfVisibleElements();
}

KELPathElement* KELIX9X8CheckerEntryAdapter::GetContextPathElement() {
  return KELIX9X8CheckerContext::GetContextPathElement();
}

// ---- visibility and sort ----------------------------------------------------------------------

KELBoolean KELIX9X8CheckerEntryAdapter::IsVisible(const KELBaseUnknown_var& element) {
  const KELListValKELBaseUnknown_var visibles = GetListOfVisibleElements();
  if (!element) return 0;
  const KELBaseUnknown_var implementation(element->GetImpl(0));
  return visibles.Locate(implementation, 1) != 0 ? 1 : 0;
}

void KELIX9X8CheckerEntryAdapter::SortAssociatedData(KELListValKELBaseUnknown_var& visibles,
                                                     KELListValKELBaseUnknown_var& internals) {
  visibles.RemoveAll(KELCollec::ReleaseEntries);
  internals.RemoveAll(KELCollec::ReleaseEntries);

  KELListValKELBaseUnknown_var data;
  if (GetListOfAssociatedData(data) < 0) return;

  // Read in place: nothing changes the local list while it is walked, and the outputs copy what
  // they take.
  const KELListValKELBaseUnknown_var& walked = data;
  const int size = walked.Size();
  for (int position = 1; position <= size; ++position) {
    const KELBaseUnknown_var& element = walked[position];
    if (!element) continue;
    if (IsVisible(element) != 0) {
      visibles.Append(element);
    } else {
      internals.Append(element);
    }
  }
  visibles.RemoveDuplicates();
  internals.RemoveDuplicates();
}

// ---- deletion gate ----------------------------------------------------------------------------

KELBoolean KELIX9X8CheckerEntryAdapter::CanBeDeleted() {
  KELListValKELBaseUnknown_var visibles;
  KELListValKELBaseUnknown_var internals;
  SortAssociatedData(visibles, internals);
  const bool hasVisibles = visibles.Size() > 0;
  const bool hasInternals = internals.Size() > 0;
  if (x9x8::DeleteInternalsSwitch() != 0 && hasInternals) return 1;
  if (hasVisibles && !hasInternals) return 1;
  return 0;
}
