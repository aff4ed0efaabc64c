#ifndef KELInterfaceOf_H
#define KELInterfaceOf_H

#include "KELBaseUnknown.h"

// Base of an interface class I: answers queries for I's identifier with the object itself and
// hands every other query to the component base (which forwards it to the outer component when
// the object is an aggregated part). I supplies `static const IID& ClassId()`.
//
//   class KELIAlias : public KELInterfaceOf<KELIAlias> { ... };
template <class I>
class KELPLATFORM_API KELInterfaceOf : public KELBaseUnknown {
 public:
  using KELBaseUnknown::QueryInterface;
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (out == nullptr) return E_INVALIDARG;
    if (iid == I::ClassId()) {
      AddRef();
      *out = static_cast<void*>(static_cast<I*>(this));
      return S_OK;
    }
    return KELBaseUnknown::QueryInterface(iid, out);
  }

 protected:
  KELInterfaceOf() noexcept = default;
  KELInterfaceOf(const KELInterfaceOf&) noexcept = default;
  KELInterfaceOf& operator=(const KELInterfaceOf&) noexcept = default;
  ~KELInterfaceOf() override = default;
};

#endif
