/*
 * Makes chosen operations fail on demand, driven by counters shared across the process. A service
 * call fails by raising an error at a set call number, while clone failures and insert refusals
 * are countdowns that each Consume call lowers by one until zero.
 */
#include "KELFaultInjection.h"

#include <string>

#include "KELError.h"
#include "KELServiceCallCount.h"

namespace kel_fault {
long gCalls = 0;
long gRaiseAt = 0;

void RaiseInjectedFault(const char* operation) {
  // Disarmed first, because Raise throws and nothing after it runs.
  gRaiseAt = 0;
  const std::string message =
      std::string("injected fault in ") + (operation != nullptr ? operation : "a service call");
  KELError::Raise("InjectedFault", message.c_str());
}
}  // namespace kel_fault

using kel_fault::gCalls;
using kel_fault::gRaiseAt;

namespace {
int gCloneFailures = 0;
int gInsertRefusals = 0;
}  // namespace

void KELFaultInjection::Reset() {
  gCalls = 0;
  gRaiseAt = 0;
  gCloneFailures = 0;
  gInsertRefusals = 0;
}

void KELFaultInjection::RaiseAtServiceCall(long k) {
  // Stored as an absolute call number: with 5 calls counted, k = 2 gives 7. Zero or negative k
  // disarms.
  gRaiseAt = k > 0 ? gCalls + k : 0;
}

long KELFaultInjection::ServiceCallCount() { return gCalls; }

void KELFaultInjection::FailNextClones(int n) { gCloneFailures = n > 0 ? n : 0; }

void KELFaultInjection::RefuseNextHashInserts(int n) { gInsertRefusals = n > 0 ? n : 0; }

void KELFaultInjection::EnterServiceCall(const char* operation) { kel_fault::EnterServiceCall(operation); }

bool KELFaultInjection::ConsumeCloneFailure() {
  if (gCloneFailures <= 0) return false;
  --gCloneFailures;
  return true;
}

bool KELFaultInjection::ConsumeHashInsertRefusal() {
  if (gInsertRefusals <= 0) return false;
  --gInsertRefusals;
  return true;
}
