// Deletion of an entry's associated data.

#include "KELError.h"
#include "KELICutAndPastable.h"
#include "KELISpecObject.h"
#include "KELIX9X8CheckerEntryAdapter.h"
#include "KELSysLogAbend.h"
#include "LifeCycleObject.h"

namespace {

// The severe-error line of the life-cycle fallback, before the class name of the entry's
// implementation (no blank between them).
constexpr const char kFallbackLogMessage[] =
    "KELIX9X8CheckerEntryAdapter::GenericDelete(). Deletion with LifeCycleObject::remove ! We "
    "should NEVER pass here. Guilty object is :";

// The code GenericMultiDelete answers at top level when some elements were deleted and some were
// left. Positive: not a failure code.
constexpr HRESULT kPartlyDeleted = 2;

// Holds an error taken out of a caught ThrowSmartPtr until it is flushed, so that an error raised
// by the clean-up before the Flush does not leak it.
class CaughtError {
 public:
  explicit CaughtError(KELError* adopted) noexcept : handle_(KELAdoptRef, adopted) {}
  // Hands the error to Flush, which disposes of it.
  void Flush() noexcept { ::Flush(static_cast<KELError*>(handle_.Detach())); }

 private:
  KELBaseUnknown_var handle_;
};

}  // namespace

HRESULT KELIX9X8CheckerEntryAdapter::DeleteData() {
  if (CanBeDeleted() == 0) return E_FAIL;
  return InternalDeleteData();
}

HRESULT KELIX9X8CheckerEntryAdapter::InternalDeleteData() {
  KELListValKELBaseUnknown_var elements;
  KELListValKELBaseUnknown_var failed;
  if (GetListOfAssociatedData(elements) < 0) return E_FAIL;
  const HRESULT result = GenericMultiDelete(elements, failed, 1);
  return (result < 0 || result == kPartlyDeleted) ? E_FAIL : S_OK;
}

// The retry passes run as a loop rather than as nested calls: each pass is given exactly the
// elements that failed in the pass before, so the answers are those of the recursive form, and
// the stack depth no longer grows with the number of passes.
HRESULT KELIX9X8CheckerEntryAdapter::GenericMultiDelete(const KELListValKELBaseUnknown_var& elements,
                                                        KELListValKELBaseUnknown_var& failed,
                                                        int topLevel) {
  failed.RemoveAll(KELCollec::ReleaseEntries);
  if (elements.Size() == 0) return E_FAIL;

  KELListValKELBaseUnknown_var pass(elements);
  for (bool firstPass = true;; firstPass = false) {
    if (!firstPass) failed.RemoveAll(KELCollec::ReleaseEntries);
    const KELListValKELBaseUnknown_var& given = pass;
    const int size = given.Size();
    for (int position = 1; position <= size; ++position) {
      const KELBaseUnknown_var element = given[position];
      if (GenericDelete(element) < 0) failed.Append(element);
    }
    if (failed.Size() == 0) return S_OK;
    if (failed.Size() == size) {
      // Nothing of this pass was deleted. After a first pass that deleted something, the
      // outermost call reports the partial deletion.
      return (!firstPass && topLevel != 0) ? kPartlyDeleted : E_FAIL;
    }
    pass = failed;
  }
}

HRESULT KELIX9X8CheckerEntryAdapter::GenericDelete(const KELBaseUnknown_var& element) {
  if (!element) return E_FAIL;

  const KELISpecObject_var feature(element);
  KELICutAndPastable_var cutAndPaste;
  if (!!feature) {
    const KELBaseUnknown_var holder = feature->GetFeatureHolder();
    cutAndPaste = holder;
  }

  if (!!cutAndPaste) {
    KELListValKELBaseUnknown_var input;
    KELListValKELBaseUnknown_var removalSet;
    HRESULT result = E_FAIL;
    try {
      input.Append(feature);
      const int computed = cutAndPaste->ComputeRemovalSet(removalSet, input, nullptr);
      if (computed != 0 && removalSet.Size() > 0) {
        cutAndPaste->RemoveSet(removalSet, nullptr);
        result = S_OK;
      } else {
        result = E_FAIL;
      }
    } catch (KELError::ThrowSmartPtr& raised) {
      CaughtError error(raised.Detach());
      cutAndPaste.Reset();
      input.RemoveAll(KELCollec::ReleaseEntries);
      removalSet.RemoveAll(KELCollec::ReleaseEntries);
      error.Flush();
      result = E_FAIL;
    }
    return result;
  }

  KELUnicodeString logText(kFallbackLogMessage);
  const KELBaseUnknown* implementation = GetImpl(0);
  if (implementation != nullptr) logText += KELUnicodeString(implementation->IsA());
  KELSysLogAbend(logText.ConvertToChar());

  const LifeCycleObject_var lifeCycle(element);
  if (!lifeCycle) return E_FAIL;
  lifeCycle->remove(0);
  return S_OK;
}
