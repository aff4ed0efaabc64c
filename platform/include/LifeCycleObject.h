#ifndef LifeCycleObject_H
#define LifeCycleObject_H

#include "KELBaseUnknown_var.h"
#include "KELInterfaceOf.h"

KELPLATFORM_API extern const IID IID_LifeCycleObject;

// Removal of an object from the model outside the cut-and-paste services.
class KELPLATFORM_API LifeCycleObject : public KELInterfaceOf<LifeCycleObject> {
 public:
  static const IID& ClassId() { return IID_LifeCycleObject; }
  // Removes the object from the model.
  virtual HRESULT remove(int flags) = 0;
};
using LifeCycleObject_var = KELInterface_var<LifeCycleObject>;

#endif
