#ifndef KELX9X8CurrentFault_H
#define KELX9X8CurrentFault_H

#include <string>

// What the rule SDK tells of an exception that a rule, an entry or a plugin let out: the one
// place that sorts them, for the driver's failed runs and deletions and the rule tester's cases.
struct KELX9X8Fault {
  enum class Kind { Platform, Standard, Other };
  Kind kind;
  // A platform error's own id and message text; "exception" and what() of a standard
  // exception; "exception" and a fixed text for anything else (`throw 42`).
  std::string id;
  std::string message;
};

// The exception being handled; a platform error is disposed of. Called inside a catch block only.
KELX9X8Fault KELX9X8CurrentFault();

#endif
