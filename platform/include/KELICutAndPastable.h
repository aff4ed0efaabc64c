#ifndef KELICutAndPastable_H
#define KELICutAndPastable_H

#include "KELBaseUnknown_var.h"
#include "KELInterfaceOf.h"
#include "KELListValKELBaseUnknown_var.h"

KELPLATFORM_API extern const IID IID_KELICutAndPastable;

// Cut-and-paste services of an object that holds features.
class KELPLATFORM_API KELICutAndPastable : public KELInterfaceOf<KELICutAndPastable> {
 public:
  static const IID& ClassId() { return IID_KELICutAndPastable; }
  // Fills removalSet with the objects to remove in order to delete the given ones (they and what
  // must go with them). Nonzero on success. May raise a KELError.
  virtual int ComputeRemovalSet(KELListValKELBaseUnknown_var& removalSet,
                                const KELListValKELBaseUnknown_var& toDelete, void* context) = 0;
  // Removes those objects from the model. May raise a KELError.
  virtual HRESULT RemoveSet(const KELListValKELBaseUnknown_var& removalSet, void* context) = 0;
};
using KELICutAndPastable_var = KELInterface_var<KELICutAndPastable>;

#endif
