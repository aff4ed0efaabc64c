#ifndef KELServiceCallCount_H
#define KELServiceCallCount_H

// Inside the platform library only: the count of service calls that KELFaultInjection keeps, so
// that a service counts its call inline and calls out only for the one chosen to raise. Every
// service enters through EnterServiceCall (or CountServiceCall, then RaiseInjectedFault when it
// answers true); KELFaultInjection::EnterServiceCall is the same for callers outside the library.

namespace kel_fault {

// Service calls counted since the last KELFaultInjection::Reset, and the count at which one must
// raise (0: none).
extern long gCalls;
extern long gRaiseAt;

// Counts one service call; true when it is the call chosen to raise.
inline bool CountServiceCall() noexcept {
  ++gCalls;
  return gRaiseAt != 0 && gCalls == gRaiseAt;
}

// Turns the injection off and raises the "InjectedFault" error for the operation.
[[noreturn]] void RaiseInjectedFault(const char* operation);

// Counts one service call, raising when it is the chosen one.
inline void EnterServiceCall(const char* operation) {
  if (CountServiceCall()) RaiseInjectedFault(operation);
}

}  // namespace kel_fault

#endif
