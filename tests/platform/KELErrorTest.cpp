// KELError, its carrier ThrowSmartPtr, the error scope and Flush.

#include <gtest/gtest.h>

#include <string>

#include "KELComponentAccounting.h"
#include "KELBaseUnknown_var.h"
#include "KELError.h"

namespace {

// Both counters run on across tests, so SetUp notes them and the accessors answer the change since
// then. Errors are components, which lets Live show a leaked one.
class ErrorTest : public testing::Test {
 protected:
  void SetUp() override {
    live0_ = KELComponentAccounting::Live();
    flushed0_ = KELError::FlushedCount();
  }
  long Live() const { return KELComponentAccounting::Live() - live0_; }
  long Flushed() const { return KELError::FlushedCount() - flushed0_; }

 private:
  long live0_ = 0;
  long flushed0_ = 0;
};

// An error class of its own, raised through Raise(KELError*).
class CustomError : public KELError {
 public:
  // Identifier and text are fixed, so the code is what shows that this very object travelled to
  // the handler and not a plain KELError made from it.
  explicit CustomError(int code) : KELError("Custom", "custom error"), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// Null and empty arguments both arrive as empty strings, so a handler can read the identifier and
// the message without a null check.
TEST_F(ErrorTest, RaisedErrorCarriesIdAndMessage) {
  struct Case {
    const char* id;
    const char* message;
    const char* expectedId;
    const char* expectedMessage;
  };
  const Case cases[] = {{"ModelService", "the service failed", "ModelService", "the service failed"},
                        {"", "", "", ""},
                        {nullptr, nullptr, "", ""}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.expectedId);
    // Raise must leave by an exception. Without this flag a Raise that simply returned would skip
    // the checks in the handler unnoticed.
    bool caught = false;
    try {
      KELError::Raise(row.id, row.message);
    } catch (KELError::ThrowSmartPtr& raised) {
      caught = true;
      ASSERT_NE(raised.Get(), nullptr);
      EXPECT_STREQ(raised->GetId(), row.expectedId);
      EXPECT_STREQ(raised.Get()->GetMessageText(), row.expectedMessage);
      EXPECT_EQ(raised->ReferenceCount(), 1u) << "the carrier holds the one reference";
      EXPECT_EQ(Live(), 1);
    }
    EXPECT_TRUE(caught);
    EXPECT_EQ(Live(), 0) << "an error not detached goes with its carrier";
  }
}

TEST_F(ErrorTest, ErrorScopeDetachesAndFlushes) {
  bool afterScope = false;
  try {
    KELError::Raise("Scope", "inside the guarded block");
  } catch (KELError::ThrowSmartPtr& raised) {
    // Detach empties the carrier and passes its one reference to the handler. Flush then takes
    // that reference over; without it the error would stay alive after the block.
    KELError* error = raised.Detach();
    EXPECT_EQ(raised.Get(), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(Live(), 1);
    Flush(error);
    EXPECT_EQ(Live(), 0) << "Flush disposes of the error";
  }
  afterScope = true;
  EXPECT_TRUE(afterScope);
  EXPECT_EQ(Flushed(), 1);
  // The message can still be read after the error itself is gone.
  EXPECT_EQ(KELError::LastFlushedMessage(), "inside the guarded block");
  Flush(nullptr);
  EXPECT_EQ(Flushed(), 1) << "Flush of null does nothing";
}

TEST_F(ErrorTest, RaiseTakesOverTheGivenError) {
  try {
    KELError::Raise(new CustomError(42));
  } catch (KELError::ThrowSmartPtr& raised) {
    ASSERT_NE(raised.Get(), nullptr);
    EXPECT_STREQ(raised->GetId(), "Custom");
    // The cast down is valid because the object raised above is a CustomError; the 42 confirms
    // that Raise threw the given object itself.
    EXPECT_EQ(static_cast<CustomError*>(raised.Get())->Code(), 42);
    EXPECT_EQ(raised->ReferenceCount(), 1u);
    Flush(raised.Detach());
  }
  EXPECT_EQ(Live(), 0);
}

// Carriers count like handles. The first takes over the creator's reference (1), the copy makes 2
// and the assignment to the third makes 3. Assigning an empty carrier brings it to 2, and the end
// of the inner block to 1.
TEST_F(ErrorTest, ThrowSmartPtrCopiesShareTheError) {
  KELError* error = new KELError("Copy", "copied");
  {
    KELError::ThrowSmartPtr first(error);
    EXPECT_EQ(error->ReferenceCount(), 1u);
    {
      KELError::ThrowSmartPtr second(first);
      EXPECT_EQ(second.Get(), error);
      EXPECT_EQ(error->ReferenceCount(), 2u);
      KELError::ThrowSmartPtr third(new KELError("Other", "other"));
      EXPECT_EQ(Live(), 2);
      third = first;
      EXPECT_EQ(Live(), 1) << "assignment releases what the target held";
      EXPECT_EQ(error->ReferenceCount(), 3u);
      third = third;
      EXPECT_EQ(error->ReferenceCount(), 3u) << "self-assignment keeps the reference";
      KELError::ThrowSmartPtr empty(nullptr);
      third = empty;
      EXPECT_EQ(third.Get(), nullptr);
      EXPECT_EQ(error->ReferenceCount(), 2u);
    }
    EXPECT_EQ(error->ReferenceCount(), 1u);
    // The copy raises the count to 2, and Detach moves that reference to the raw pointer without
    // changing it. The Release below returns to 1, and the first carrier gives back the last one
    // at its scope's end.
    KELError::ThrowSmartPtr detachedCopy(first);
    KELError* taken = detachedCopy.Detach();
    EXPECT_EQ(taken, error);
    EXPECT_EQ(detachedCopy.Detach(), nullptr) << "nothing left to detach";
    taken->Release();
  }
  EXPECT_EQ(Live(), 0);
}

TEST_F(ErrorTest, ErrorRaisedInTheHandlerReachesTheCaller) {
  auto scope = [] {
    try {
      KELError::Raise("First", "guarded block");
    } catch (KELError::ThrowSmartPtr& raised) {
      KELError* error = raised.Detach();
      Flush(error);
      // An exception thrown inside a handler is not caught by the same try block, so it leaves the
      // function. The first carrier is already empty and releases nothing on the way out.
      KELError::Raise("Second", "handler");
    }
  };
  bool reached = false;
  try {
    scope();
  } catch (KELError::ThrowSmartPtr& raised) {
    reached = true;
    EXPECT_STREQ(raised->GetId(), "Second");
  }
  EXPECT_TRUE(reached);
  // Only the first error was flushed; the second was caught by the caller and went with its
  // carrier.
  EXPECT_EQ(Flushed(), 1);
  EXPECT_EQ(Live(), 0);
}

TEST_F(ErrorTest, ErrorRaisedInTheHandlerBeforeFlushLeaksNothing) {
  // The handler detached the first error and fails before giving it to Flush; a handle adopting
  // it gives it back on the way out.
  auto scope = [] {
    try {
      KELError::Raise("First", "guarded block");
    } catch (KELError::ThrowSmartPtr& raised) {
      // After Detach the carrier no longer releases the error, so it needs another owner before
      // the next Raise. Unwinding destroys this handle and with it the first error.
      KELBaseUnknown_var first(KELAdoptRef, raised.Detach());
      KELError::Raise("Second", "handler");
    }
  };
  EXPECT_THROW(scope(), KELError::ThrowSmartPtr);
  EXPECT_EQ(Live(), 0);
}

TEST_F(ErrorTest, RethrownErrorKeepsItsIdentity) {
  KELError* seenInner = nullptr;
  try {
    try {
      KELError::Raise("Inner", "rethrown");
    } catch (KELError::ThrowSmartPtr& raised) {
      seenInner = raised.Get();
      // A bare throw passes on the same exception object. No new carrier is made, so the outer
      // handler sees the same error with a count of still 1.
      throw;
    }
  } catch (KELError::ThrowSmartPtr& raised) {
    EXPECT_EQ(raised.Get(), seenInner);
    EXPECT_EQ(raised->ReferenceCount(), 1u);
  }
  EXPECT_EQ(Live(), 0);
}

// Catching by value constructs a second carrier beside the exception object, and each holds a
// reference. Both are gone after the handler, so nothing stays alive.
TEST_F(ErrorTest, CaughtByValueCopiesTheReference) {
  try {
    KELError::Raise("ByValue", "caught by value");
  } catch (KELError::ThrowSmartPtr raised) {  // NOLINT: a copy on purpose
    EXPECT_EQ(raised->ReferenceCount(), 2u) << "the exception object and the copy";
  }
  EXPECT_EQ(Live(), 0);
}

// The identifier is what callers can rely on; of the message it is only required that it is not
// empty.
TEST_F(ErrorTest, ThrowErrorNullVarRaisesTheNullHandleError) {
  try {
    ThrowErrorNullVar();
  } catch (KELError::ThrowSmartPtr& raised) {
    EXPECT_STREQ(raised->GetId(), "NullVar");
    EXPECT_NE(std::string(raised->GetMessageText()), "");
  }
  EXPECT_EQ(Live(), 0);
}

}  // namespace
