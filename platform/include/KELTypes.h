#ifndef KELTypes_H
#define KELTypes_H

#include <cstdint>
#include <cstring>

#include "KELPlatformExport.h"

// 32-bit platform result code: any negative value is a failure.
typedef std::int32_t HRESULT;
typedef std::uint32_t ULONG;
// One-byte boolean: 1 true, 0 false.
typedef unsigned char KELBoolean;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

constexpr bool SUCCEEDED(HRESULT rc) { return rc >= 0; }
constexpr bool FAILED(HRESULT rc) { return rc < 0; }

// Interface identifier. Each interface defines exactly one constant; identifiers are equal when
// they are the same constant or carry the same name.
struct IID {
  const char* name;
};
inline bool operator==(const IID& a, const IID& b) {
  return &a == &b || std::strcmp(a.name, b.name) == 0;
}
inline bool operator!=(const IID& a, const IID& b) { return !(a == b); }

#endif
