#ifndef KELX9X8CheckerDriverAccess_H
#define KELX9X8CheckerDriverAccess_H

#include "KELIX9X8CheckerContext.h"
#include "KELIX9X8CheckerInfosAdapter.h"

// The check driver's access to the operations that the library reserves to it: setting and
// resetting the checker context, preparing and clearing the searched-elements registry. Friend of
// KELIX9X8CheckerContext and KELIX9X8CheckerInfosAdapter. Used by the check driver and by tests
// that play the driver's part.
class KELX9X8CheckerDriverAccess {
 public:
  static void SetContextData(const KELListValKELBaseUnknown_var& visibleElements,
                             const KELPathElement& contextPath) {
    KELIX9X8CheckerContext::SetContextData(visibleElements, contextPath);
  }
  static void ResetContextData() { KELIX9X8CheckerContext::ResetContextData(); }
  static void InitSearchedElements(int count) {
    KELIX9X8CheckerInfosAdapter::InitSearchedElements(count);
  }
  static void ResetSearchedElements() { KELIX9X8CheckerInfosAdapter::ResetSearchedElements(); }
};

#endif
