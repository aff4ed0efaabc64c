/*
 * Carries errors as reference-counted objects thrown inside a smart pointer. Raise wraps an error
 * it adopts and throws the wrapper, whose copies each hold a reference. Detach takes the reference
 * out of the wrapper, and Flush consumes one, counting the error and keeping its text as the last
 * message.
 */
#include "KELError.h"

#include "KELBaseUnknown_var.h"

namespace {
long gFlushed = 0;
std::string& LastFlushed() {
  static std::string message;
  return message;
}
}  // namespace

KELError::KELError(const char* id, const char* message)
    : id_(id != nullptr ? id : ""), message_(message != nullptr ? message : "") {}

KELError::~KELError() = default;

const char* KELError::GetId() const { return id_.c_str(); }
const char* KELError::GetMessageText() const { return message_.c_str(); }

// Takes over the caller's reference, so the count is not raised here.
KELError::ThrowSmartPtr::ThrowSmartPtr(KELError* adoptedError) noexcept : error_(adoptedError) {}

KELError::ThrowSmartPtr::ThrowSmartPtr(const ThrowSmartPtr& other) noexcept : error_(other.error_) {
  if (error_ != nullptr) error_->AddRef();
}

KELError::ThrowSmartPtr& KELError::ThrowSmartPtr::operator=(const ThrowSmartPtr& other) noexcept {
  // The new reference is taken before the old one goes, so self-assignment cannot destroy the
  // error.
  if (other.error_ != nullptr) other.error_->AddRef();
  KELError* old = error_;
  error_ = other.error_;
  if (old != nullptr) old->Release();
  return *this;
}

KELError::ThrowSmartPtr::~ThrowSmartPtr() {
  if (error_ != nullptr) error_->Release();
}

KELError* KELError::ThrowSmartPtr::Get() const noexcept { return error_; }
KELError* KELError::ThrowSmartPtr::operator->() const noexcept { return error_; }

KELError* KELError::ThrowSmartPtr::Detach() noexcept {
  KELError* error = error_;
  // Nulled so that the destructor releases nothing: the reference now belongs to the caller.
  error_ = nullptr;
  return error;
}

void KELError::Raise(const char* id, const char* message) { Raise(new KELError(id, message)); }

void KELError::Raise(KELError* adoptedError) { throw ThrowSmartPtr(adoptedError); }

long KELError::FlushedCount() { return gFlushed; }
std::string KELError::LastFlushedMessage() { return LastFlushed(); }

void Flush(KELError* error) {
  if (error == nullptr) return;
  // Adopted first, so that the reference goes back even if keeping the message fails.
  const KELBaseUnknown_var disposed(KELAdoptRef, error);
  // Counted before the text is copied, so an error whose copy throws still counts.
  ++gFlushed;
  LastFlushed() = error->GetMessageText();
}

void ThrowErrorNullVar() { KELError::Raise("NullVar", "access to a component through a null handle"); }
