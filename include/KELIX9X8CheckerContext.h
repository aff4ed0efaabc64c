#ifndef KELIX9X8CheckerContext_H
#define KELIX9X8CheckerContext_H

#include "KELListValKELBaseUnknown_var.h"
#include "KELPathElement.h"
#include "X9toX8IntegrationBaseExport.h"

class KELX9X8CheckerDriverAccess;

// KELIX9X8CheckerContext: what the check driver tells the library about the run in progress, the
// list of visible elements and the context path under which element paths are built.
//
// The library uses one object of it, the module-wide instance, which exists from module load to
// module unload; the static operations always work on that instance. It starts with an empty
// list and a new empty path (initial state); SetContextData gives it a copy of the driver's list
// and a clone of the driver's path (set); ResetContextData empties the list and drops the path
// (reset).
//
// Ownership: the instance's path is never handed out. GetContextPathElement gives every reader a
// new clone carrying one reference that belongs to the reader, who gives it back with Release.
// GetListOfVisibleElements gives a copy. What the driver passes in stays the driver's.
//
// Only the check driver sets and resets the context, through KELX9X8CheckerDriverAccess.
//
// Other objects of the class hold a list and a path of their own that no operation of the
// library looks at. A copy or assignment copies the list and holds a clone of the source's path
// of its own (none when the source holds none or no clone comes back).
class X9X8_API KELIX9X8CheckerContext {
 public:
  // An empty list and a new empty path (none when it cannot be made).
  KELIX9X8CheckerContext();
  KELIX9X8CheckerContext(const KELIX9X8CheckerContext& other);
  // Empties the list and releases the path it holds.
  ~KELIX9X8CheckerContext();
  KELIX9X8CheckerContext& operator=(const KELIX9X8CheckerContext& other);

  // A new clone of the module-wide context path, with one reference for the caller; null when the
  // context holds no path or the clone fails.
  [[nodiscard]] static KELPathElement* GetContextPathElement();
  // A copy of the module-wide list of visible elements.
  static KELListValKELBaseUnknown_var GetListOfVisibleElements();

 private:
  friend class KELX9X8CheckerDriverAccess;

  // Replaces the module-wide list by a copy of the given one and the path by a clone of the given
  // one (none when no clone comes back); the previous path is released first.
  static void SetContextData(const KELListValKELBaseUnknown_var& visibleElements,
                             const KELPathElement& contextPath);
  // Empties the module-wide list and releases its path; it then holds none.
  static void ResetContextData();

  KELListValKELBaseUnknown_var visibleElements_;
  KELPathElement* contextPath_;
};

#endif
