#include "KELUnicodeString.h"

KELUnicodeString::KELUnicodeString(const char* text) : text_(text != nullptr ? text : "") {}

KELUnicodeString& KELUnicodeString::operator=(const char* text) {
  if (text == nullptr) {
    text_.clear();
  } else {
    text_.assign(text);
  }
  return *this;
}

KELUnicodeString& KELUnicodeString::Append(const KELUnicodeString& other) {
  text_ += other.text_;
  return *this;
}

KELUnicodeString& KELUnicodeString::operator+=(const KELUnicodeString& other) { return Append(other); }

int KELUnicodeString::GetLengthInChar() const {
  // Code points: every byte that is not a UTF-8 continuation byte starts one.
  int count = 0;
  for (unsigned char c : text_) {
    if ((c & 0xC0u) != 0x80u) ++count;
  }
  return count;
}

KELUnicodeString operator+(const char* text, const KELUnicodeString& string) {
  KELUnicodeString result(text);
  result.Append(string);
  return result;
}
