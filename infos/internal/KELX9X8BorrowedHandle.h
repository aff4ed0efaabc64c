#ifndef KELX9X8BorrowedHandle_H
#define KELX9X8BorrowedHandle_H

#include "KELBaseUnknown_var.h"

namespace x9x8 {

// A handle on a component that something else keeps alive for the handle's whole life, for the
// look-ups that need a handle only to compare it: it takes no reference and gives none back.
class BorrowedHandle {
 public:
  explicit BorrowedHandle(KELBaseUnknown* component) noexcept : handle_(KELAdoptRef, component) {}
  ~BorrowedHandle() { (void)handle_.Detach(); }
  BorrowedHandle(const BorrowedHandle&) = delete;
  BorrowedHandle& operator=(const BorrowedHandle&) = delete;
  const KELBaseUnknown_var& Get() const noexcept { return handle_; }

 private:
  KELBaseUnknown_var handle_;
};

}  // namespace x9x8

#endif
