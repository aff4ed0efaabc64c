#ifndef KELFaultInjection_H
#define KELFaultInjection_H

#include "KELPlatformExport.h"

// Process-wide fault injection, for tests that provoke the platform's failures.
//
// Every call into the model services (each operation of the path, build-path, alias, feature,
// attribute-access, cut-and-paste and life-cycle interfaces; see KELModel.h) enters through
// EnterServiceCall and is counted from 1 since the last Reset. With RaiseAtServiceCall(k), the
// k-th call raises a KELError ("InjectedFault") before it does anything, so a test can sweep a
// scenario with k = 1, 2, ... until it runs clean.
struct KELPLATFORM_API KELFaultInjection {
  // Turns every injection off and restarts the call count.
  static void Reset();
  // Raise at the k-th service call made after this call (k >= 1); 0 turns it off.
  static void RaiseAtServiceCall(long k);
  // Number of service calls counted since the last Reset.
  static long ServiceCallCount();
  // Makes the next n KELPathElement::Clone calls give null.
  static void FailNextClones(int n);
  // Makes the next n KELHashTable::Insert or InsertNew calls refuse the item.
  static void RefuseNextHashInserts(int n);

  // Called by the services: counts the call and raises when it is the chosen one.
  static void EnterServiceCall(const char* operation);
  // Called by Clone, Insert and InsertNew: true when this call must fail (and consumes one
  // failure).
  static bool ConsumeCloneFailure();
  static bool ConsumeHashInsertRefusal();
};

#endif
