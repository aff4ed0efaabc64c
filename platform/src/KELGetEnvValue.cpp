/*
 * Looks up an environment variable and hands back a strdup copy, which the caller must free.
 */
#include "KELGetEnvValue.h"

#include <cstdlib>
#include <cstring>

HRESULT KELGetEnvValue(const char* name, char** value) {
  if (value != nullptr) *value = nullptr;
  if (name == nullptr) return E_FAIL;
  const char* found = std::getenv(name);
  if (found == nullptr) return E_FAIL;
  if (value != nullptr) *value = strdup(found);
  return 0;
}
