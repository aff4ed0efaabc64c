#ifndef KELISpecAttrAccess_H
#define KELISpecAttrAccess_H

#include "KELBaseUnknown_var.h"
#include "KELInterfaceOf.h"
#include "KELListValKELBaseUnknown_var.h"

KELPLATFORM_API extern const IID IID_KELISpecAttrAccess;

// Access to the attributes of a feature, among them the links other objects hold to it.
class KELPLATFORM_API KELISpecAttrAccess : public KELInterfaceOf<KELISpecAttrAccess> {
 public:
  static const IID& ClassId() { return IID_KELISpecAttrAccess; }
  // A new list of the objects offering the interface iid that point at the feature, or null.
  // The caller deletes the list (`delete`).
  [[nodiscard]] virtual KELListValKELBaseUnknown_var* GetPointingElements(const IID& iid,
                                                                         int flag1, int flag2) = 0;
};
using KELISpecAttrAccess_var = KELInterface_var<KELISpecAttrAccess>;

#endif
