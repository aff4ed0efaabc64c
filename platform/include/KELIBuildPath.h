#ifndef KELIBuildPath_H
#define KELIBuildPath_H

#include "KELBaseUnknown_var.h"
#include "KELInterfaceOf.h"
#include "KELPathElement.h"

KELPLATFORM_API extern const IID IID_KELIBuildPath;

// Builds the path of an object.
class KELPLATFORM_API KELIBuildPath : public KELInterfaceOf<KELIBuildPath> {
 public:
  static const IID& ClassId() { return IID_KELIBuildPath; }
  // Sets *path (null on entry) to a new path from the top element down to the object, built
  // under the context path when one is given (its objects first), carrying one reference for the
  // caller; leaves it null when no path can be made. The code returned says nothing reliable:
  // callers judge by whether a path came out.
  virtual HRESULT BuildPathElement(KELPathElement* contextPath, KELPathElement** path) = 0;
};
using KELIBuildPath_var = KELInterface_var<KELIBuildPath>;

#endif
