#ifndef KELX9X8EntryPathRef_H
#define KELX9X8EntryPathRef_H

#include "KELBaseUnknown_var.h"
#include "KELPathElement.h"

namespace x9x8 {
namespace detail {

// Holds a path whose reference was already counted for the holder (what Clone,
// GetContextPathElement and BuildPathElement hand out) and gives it back with Release when it
// goes or is reset. Null is allowed.
class AdoptedPath {
 public:
  explicit AdoptedPath(KELPathElement* adopted) noexcept : handle_(KELAdoptRef, adopted), path_(adopted) {}
  AdoptedPath(const AdoptedPath&) = delete;
  AdoptedPath& operator=(const AdoptedPath&) = delete;
  ~AdoptedPath() = default;

  // Borrowed; null when the holder is empty.
  KELPathElement* Get() const noexcept { return path_; }
  KELPathElement* operator->() const noexcept { return path_; }
  // Gives the reference back now.
  void Reset() noexcept {
    handle_.Reset();
    path_ = nullptr;
  }

 private:
  KELBaseUnknown_var handle_;
  KELPathElement* path_;
};

}  // namespace detail
}  // namespace x9x8

#endif
