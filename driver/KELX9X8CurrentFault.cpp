/*
 * Sorts the exception being handled into a KELX9X8Fault: platform error, standard exception or
 * anything else.
 */
#include "internal/KELX9X8CurrentFault.h"

#include <exception>

#include "KELError.h"

KELX9X8Fault KELX9X8CurrentFault() {
  try {
    // Rethrows the exception in flight, so call this only from within a catch handler; with none,
    // std::terminate runs.
    throw;
  } catch (KELError::ThrowSmartPtr& raised) {
    KELError* error = raised.Detach();
    KELX9X8Fault fault{KELX9X8Fault::Kind::Platform, error != nullptr ? error->GetId() : "",
                       error != nullptr ? error->GetMessageText() : ""};
    // Comes last: the fault has already taken the error's id and message.
    Flush(error);
    return fault;
  } catch (const std::exception& error) {
    return {KELX9X8Fault::Kind::Standard, "exception", error.what()};
  } catch (...) {
    return {KELX9X8Fault::Kind::Other, "exception", "an exception of a type not derived from std::exception"};
  }
}
