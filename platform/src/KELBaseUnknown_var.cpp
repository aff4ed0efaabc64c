/*
 * Defines one constant null handle and forwards null-access errors to the global function.
 */
#include "KELBaseUnknown_var.h"

#include "KELError.h"

const KELBaseUnknown_var NULL_var;

void KELBaseUnknown_var::ThrowErrorNullVar() { ::ThrowErrorNullVar(); }
