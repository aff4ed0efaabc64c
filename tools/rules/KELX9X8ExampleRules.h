#ifndef KELX9X8ExampleRules_H
#define KELX9X8ExampleRules_H

#include <memory>
#include <vector>

#include "KELX9X8Rule.h"

// The example rules of x9x8check, each in a file of its own: how to write a rule on the two
// adapters.
//
//   unnamed-feature  warning  a visible feature without a name
//   duplicate-name   warning  visible elements sharing one name
//   orphan-internal  error    an internal element that nothing visible stands for
//   used-internal    note     an internal element that visible elements point at
std::unique_ptr<KELX9X8Rule> KELX9X8MakeUnnamedFeatureRule();
std::unique_ptr<KELX9X8Rule> KELX9X8MakeDuplicateNameRule();
std::unique_ptr<KELX9X8Rule> KELX9X8MakeOrphanInternalRule();
std::unique_ptr<KELX9X8Rule> KELX9X8MakeUsedInternalRule();

// All of them, in the order above.
std::vector<std::unique_ptr<KELX9X8Rule>> KELX9X8ExampleRules();

#endif
