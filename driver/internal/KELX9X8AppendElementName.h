#ifndef KELX9X8AppendElementName_H
#define KELX9X8AppendElementName_H

#include <string>

#include "KELBaseUnknown.h"

// Appends the name of an element as people see it (its alias when it offers one, else its feature
// name, else nothing) to `text`; borrows the element, which may be null. The one place that names
// an element for the rule SDK: KELX9X8ElementName gives the same name as a string of its own, and
// the path strings of findings are written with it level by level, without a string per level.
void KELX9X8AppendElementName(KELBaseUnknown* element, std::string& text);

#endif
