#ifndef KELError_H
#define KELError_H

#include <string>

#include "KELBaseUnknown.h"

// KELError: an error raised by the platform. Errors are components; a raised error travels as a
// C++ exception of type KELError::ThrowSmartPtr, which holds one reference on it.
//
// The error scope, as the platform's callers write it:
//
//   try {
//     ... guarded block ...
//   } catch (KELError::ThrowSmartPtr& raised) {
//     KELError* error = raised.Detach();   // takes over the exception's reference
//     ... own clean-up ...
//     Flush(error);                        // disposes of the error; it goes no further
//   }
//
// An error raised inside the handler leaves it as usual and reaches the caller.
class KELPLATFORM_API KELError : public KELBaseUnknown {
 public:
  // id: a short identifier ("NullVar", "ModelService"); message: a human-readable text.
  KELError(const char* id, const char* message);
  ~KELError() override;

  const char* GetId() const;
  const char* GetMessageText() const;

  // The exception object that carries a raised error. Holds one reference on the error, or none
  // once detached. Copying takes another reference.
  class KELPLATFORM_API ThrowSmartPtr {
   public:
    // Takes over the reference that the caller holds on error.
    explicit ThrowSmartPtr(KELError* adoptedError) noexcept;
    ThrowSmartPtr(const ThrowSmartPtr& other) noexcept;
    ThrowSmartPtr& operator=(const ThrowSmartPtr& other) noexcept;
    ~ThrowSmartPtr();
    // Borrowed: no reference is handed over. Null once detached.
    KELError* Get() const noexcept;
    KELError* operator->() const noexcept;
    // Hands the reference over to the caller; the smart pointer is empty afterwards.
    [[nodiscard]] KELError* Detach() noexcept;

   private:
    KELError* error_;
  };

  // Raises a new error with this id and message.
  [[noreturn]] static void Raise(const char* id, const char* message);
  // Raises the given error, taking over the caller's reference on it.
  [[noreturn]] static void Raise(KELError* adoptedError);

  // Number of errors disposed of by Flush since the process started, and the message of the
  // last one ("" when none).
  static long FlushedCount();
  static std::string LastFlushedMessage();

 private:
  std::string id_;
  std::string message_;
};

// Disposes of an error obtained in an error scope: takes over the reference given and releases
// it. Null does nothing.
KELPLATFORM_API void Flush(KELError* error);

// Raises the platform's null-handle error ("NullVar"): access to a component through a null
// handle. Does not return.
[[noreturn]] KELPLATFORM_API void ThrowErrorNullVar();

#endif
