#ifndef KELIX9X8CheckerEntry_H
#define KELIX9X8CheckerEntry_H

#include "KELBaseUnknown_var.h"
#include "KELInterfaceOf.h"
#include "KELPathElement.h"
#include "KELUnicodeString.h"

KELPLATFORM_API extern const IID IID_KELIX9X8CheckerEntry;

// One finding of a model check: its title, long description, main path, and the deletion of the
// model elements it concerns. Declared by the checker-interfaces module.
class KELPLATFORM_API KELIX9X8CheckerEntry : public KELInterfaceOf<KELIX9X8CheckerEntry> {
 public:
  static const IID& ClassId() { return IID_KELIX9X8CheckerEntry; }
  KELIX9X8CheckerEntry() noexcept = default;
  KELIX9X8CheckerEntry(const KELIX9X8CheckerEntry&) noexcept = default;
  KELIX9X8CheckerEntry& operator=(const KELIX9X8CheckerEntry&) noexcept = default;
  ~KELIX9X8CheckerEntry() override = default;

  virtual HRESULT GetTitle(KELUnicodeString& title) = 0;
  virtual HRESULT GetLongDescription(KELUnicodeString& description) = 0;
  virtual KELBoolean CanBeDeleted() = 0;
  virtual HRESULT DeleteData() = 0;
  virtual HRESULT GetMainPathElement(KELPathElement& path) = 0;
};
using KELIX9X8CheckerEntry_var = KELInterface_var<KELIX9X8CheckerEntry>;

#endif
