#ifndef KELGetEnvValue_H
#define KELGetEnvValue_H

#include "KELTypes.h"

// Asks the process environment for a variable. Returns 0 when a variable of that name is defined,
// whatever its value (the empty value included), and E_FAIL when it is not (or name is null).
// When value is not null and the variable is defined, *value receives a copy of its value,
// allocated with malloc, which the caller frees with free(); otherwise *value is set to null.
KELPLATFORM_API HRESULT KELGetEnvValue(const char* name, char** value);

#endif
