#ifndef KELUnicodeString_H
#define KELUnicodeString_H

#include <string>

#include "KELPlatformExport.h"

// KELUnicodeString: a text, stored as UTF-8. Every text the library produces is one.
class KELPLATFORM_API KELUnicodeString {
 public:
  KELUnicodeString() = default;
  // From narrow (UTF-8) text; null gives an empty string.
  KELUnicodeString(const char* text);  // NOLINT(google-explicit-constructor)
  explicit KELUnicodeString(std::string utf8) : text_(std::move(utf8)) {}
  KELUnicodeString(const KELUnicodeString&) = default;
  KELUnicodeString(KELUnicodeString&&) noexcept = default;
  KELUnicodeString& operator=(const KELUnicodeString&) = default;
  KELUnicodeString& operator=(KELUnicodeString&&) noexcept = default;
  // Replaces the content by the narrow text; null empties it.
  KELUnicodeString& operator=(const char* text);
  ~KELUnicodeString() = default;

  // Add the given string at the end; both return the string itself.
  KELUnicodeString& Append(const KELUnicodeString& other);
  KELUnicodeString& operator+=(const KELUnicodeString& other);

  // Number of characters (Unicode code points); 0 exactly for an empty string.
  int GetLengthInChar() const;
  // The content as narrow (UTF-8) text, valid while the string lives unchanged.
  const char* ConvertToChar() const { return text_.c_str(); }
  const std::string& Utf8() const { return text_; }

  friend bool operator==(const KELUnicodeString& a, const KELUnicodeString& b) {
    return a.text_ == b.text_;
  }
  friend bool operator!=(const KELUnicodeString& a, const KELUnicodeString& b) {
    return !(a == b);
  }

 private:
  std::string text_;
};

// A new string: the narrow text followed by the string.
KELPLATFORM_API KELUnicodeString operator+(const char* text, const KELUnicodeString& string);

#endif
