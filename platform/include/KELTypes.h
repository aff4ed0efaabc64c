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
//
// Comparison is by identity first: a query nearly always passes the interface's own constant,
// and is answered without reading the names. Identifiers with different names are told apart by
// a hash of the name computed when the identifier is made (at compile time for the constants),
// so that the names themselves are compared only for two identifiers with the same hash.
struct IID {
  // NOLINTNEXTLINE(google-explicit-constructor): written as `const IID IID_X = {"X"};`
  constexpr IID(const char* interfaceName) noexcept : name(interfaceName), hash(HashOf(interfaceName)) {}
  const char* name;
  std::uint32_t hash;

 private:
  // FNV-1a of the name; 0 for no name.
  static constexpr std::uint32_t HashOf(const char* text) noexcept {
    std::uint32_t h = 2166136261u;
    if (text == nullptr) return 0;
    for (; *text != '\0'; ++text) h = (h ^ static_cast<unsigned char>(*text)) * 16777619u;
    return h;
  }
};
inline bool operator==(const IID& a, const IID& b) {
  if (&a == &b || a.name == b.name) return true;
  return a.hash == b.hash && std::strcmp(a.name, b.name) == 0;
}
inline bool operator!=(const IID& a, const IID& b) { return !(a == b); }

#endif
