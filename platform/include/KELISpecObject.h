#ifndef KELISpecObject_H
#define KELISpecObject_H

#include "KELBaseUnknown_var.h"
#include "KELInterfaceOf.h"
#include "KELUnicodeString.h"

KELPLATFORM_API extern const IID IID_KELISpecObject;

// A feature of the model: named, in a tree of features, held by an object.
class KELPLATFORM_API KELISpecObject : public KELInterfaceOf<KELISpecObject> {
 public:
  static const IID& ClassId() { return IID_KELISpecObject; }
  // The feature's name, possibly empty.
  virtual KELUnicodeString GetFeatureName() = 0;
  // The feature's parent, carrying one reference that the caller gives back; null at the top.
  [[nodiscard]] virtual KELBaseUnknown* GetParentFeature() = 0;
  // The object that holds the feature (it may offer KELICutAndPastable), or a null handle.
  virtual KELBaseUnknown_var GetFeatureHolder() = 0;
};
using KELISpecObject_var = KELInterface_var<KELISpecObject>;

#endif
