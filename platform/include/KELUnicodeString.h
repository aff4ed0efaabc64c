#ifndef KELUnicodeString_H
#define KELUnicodeString_H

#include <cstddef>
#include <string>
#include <utility>

#include "KELPlatformExport.h"

// KELUnicodeString: a text, stored as UTF-8. Every text the library produces is one.
class KELPLATFORM_API KELUnicodeString {
 public:
  KELUnicodeString() = default;
  // From narrow (UTF-8) text; null gives an empty string.
  KELUnicodeString(const char* text);  // NOLINT(google-explicit-constructor)
  explicit KELUnicodeString(std::string utf8) : text_(std::move(utf8)) {}
  // From `size` bytes of narrow (UTF-8) text, which need not end with a null.
  KELUnicodeString(const char* text, std::size_t size) : text_(text, size) {}
  KELUnicodeString(const KELUnicodeString&) = default;
  KELUnicodeString(KELUnicodeString&&) noexcept = default;
  KELUnicodeString& operator=(const KELUnicodeString&) = default;
  KELUnicodeString& operator=(KELUnicodeString&&) noexcept = default;
  // Replaces the content by the narrow text; null empties it. Emptying keeps the room the string
  // has, so that a string refilled over and over (a name, a line) allocates once.
  KELUnicodeString& operator=(const char* text) {
    if (text == nullptr || *text == '\0') {
      text_.clear();
    } else {
      text_.assign(text);
    }
    return *this;
  }
  ~KELUnicodeString() = default;

  // Add the given string at the end; both return the string itself. The string may be this one.
  // Inline: texts are assembled piece by piece, a few short pieces per line.
  KELUnicodeString& Append(const KELUnicodeString& other) {
    text_.append(other.text_);
    return *this;
  }
  KELUnicodeString& operator+=(const KELUnicodeString& other) { return Append(other); }

  // Makes room for at least `bytes` bytes of text, so that appending up to that size allocates
  // nothing more. Changes no content.
  void Reserve(std::size_t bytes) { text_.reserve(bytes); }

  // Number of characters (Unicode code points); 0 exactly for an empty string.
  int GetLengthInChar() const { return text_.empty() ? 0 : CountCodePoints(text_.data(), text_.size()); }
  // The content as narrow (UTF-8) text, valid while the string lives unchanged.
  const char* ConvertToChar() const { return text_.c_str(); }
  const std::string& Utf8() const& { return text_; }
  // The content of a string that goes (a name handed out by value, a finished text), taken
  // over without a copy.
  std::string Utf8() && { return std::move(text_); }

  friend bool operator==(const KELUnicodeString& a, const KELUnicodeString& b) {
    return a.text_ == b.text_;
  }
  friend bool operator!=(const KELUnicodeString& a, const KELUnicodeString& b) {
    return !(a == b);
  }

 private:
  // The code points of `size` (> 0) bytes of UTF-8.
  static int CountCodePoints(const char* bytes, std::size_t size) noexcept;
  std::string text_;
};

// A new string: the narrow text followed by the string.
KELPLATFORM_API KELUnicodeString operator+(const char* text, const KELUnicodeString& string);

#endif
