#ifndef KELString_H
#define KELString_H

#include <string>

#include "KELPlatformExport.h"

// KELString: a narrow text, used for catalog names and message keys.
class KELPLATFORM_API KELString {
 public:
  KELString() = default;
  // Null gives an empty string.
  KELString(const char* text);  // NOLINT(google-explicit-constructor)
  const char* CastToCharPtr() const { return text_.c_str(); }
  const std::string& Str() const { return text_; }
  int GetLengthInChar() const { return static_cast<int>(text_.size()); }

 private:
  std::string text_;
};

#endif
