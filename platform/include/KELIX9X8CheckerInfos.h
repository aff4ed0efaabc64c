#ifndef KELIX9X8CheckerInfos_H
#define KELIX9X8CheckerInfos_H

#include "KELBaseUnknown_var.h"
#include "KELInterfaceOf.h"
#include "KELListValKELBaseUnknown_var.h"

KELPLATFORM_API extern const IID IID_KELIX9X8CheckerInfos;

// What a model element answers to say which checker entries, or which visible elements, stand for
// its findings. Declared by the checker-interfaces module. An object of a class derived from it
// is attached to an element (KELModel::AttachCheckerInfos) and reached by the cast
// KELIX9X8CheckerInfos_var; its GetImpl(0) is the element.
class KELPLATFORM_API KELIX9X8CheckerInfos : public KELInterfaceOf<KELIX9X8CheckerInfos> {
 public:
  static const IID& ClassId() { return IID_KELIX9X8CheckerInfos; }
  KELIX9X8CheckerInfos() noexcept = default;
  KELIX9X8CheckerInfos(const KELIX9X8CheckerInfos&) noexcept = default;
  KELIX9X8CheckerInfos& operator=(const KELIX9X8CheckerInfos&) noexcept = default;
  ~KELIX9X8CheckerInfos() override = default;

  virtual HRESULT GetX9X8CheckerEntries(KELListValKELBaseUnknown_var& entries) = 0;
};
using KELIX9X8CheckerInfos_var = KELInterface_var<KELIX9X8CheckerInfos>;

#endif
