#ifndef KELIAlias_H
#define KELIAlias_H

#include "KELBaseUnknown_var.h"
#include "KELInterfaceOf.h"
#include "KELUnicodeString.h"

KELPLATFORM_API extern const IID IID_KELIAlias;

// The user-visible name of an object.
class KELPLATFORM_API KELIAlias : public KELInterfaceOf<KELIAlias> {
 public:
  static const IID& ClassId() { return IID_KELIAlias; }
  // The object's user-visible name, possibly empty.
  virtual KELUnicodeString GetAliasName() = 0;
};
using KELIAlias_var = KELInterface_var<KELIAlias>;

#endif
