#ifndef KELComponentAccounting_H
#define KELComponentAccounting_H

#include "KELPlatformExport.h"

// Process-wide accounting of components, for proving ownership rules in tests.
//
// Live() is the number of components constructed and not yet destroyed, whatever their kind
// (heap or by value, aggregated parts included). ReferenceErrors() counts misuses seen so far:
// a Release, AddRef or interface query on a component already destroyed, a count going below
// zero, and the destruction of a component that still carries references other than its owner's.
//
// Quarantine: while on, the memory of destroyed heap components is kept instead of being freed,
// and holds a dead stand-in component, so that a Release too many (or any late counting call or
// query through a dangling pointer) is seen and counted instead of touching freed memory.
// The kept memory is freed by ReleaseQuarantine() or when quarantine is switched off.
struct KELPLATFORM_API KELComponentAccounting {
  static long Live();
  static long ReferenceErrors();
  // A one-line description of the last reference error, or "" when none was seen.
  static const char* LastReferenceError();
  static void SetQuarantine(bool on);
  static bool Quarantine();
  static void ReleaseQuarantine();
};

#endif
