/*
 * Builds a new set of the four example rules on each call; the push order is the list's order.
 */
#include "KELX9X8ExampleRules.h"

std::vector<std::unique_ptr<KELX9X8Rule>> KELX9X8ExampleRules() {
  std::vector<std::unique_ptr<KELX9X8Rule>> rules;
  rules.push_back(KELX9X8MakeUnnamedFeatureRule());
  rules.push_back(KELX9X8MakeDuplicateNameRule());
  rules.push_back(KELX9X8MakeOrphanInternalRule());
  rules.push_back(KELX9X8MakeUsedInternalRule());
  return rules;
}
