/*
 * Builds a string from C text, taking null as empty.
 */
#include "KELString.h"

KELString::KELString(const char* text) : text_(text != nullptr ? text : "") {}
