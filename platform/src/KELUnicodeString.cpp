#include "KELUnicodeString.h"

#include <cstdint>
#include <cstring>

KELUnicodeString::KELUnicodeString(const char* text) : text_(text != nullptr ? text : "") {}

int KELUnicodeString::CountCodePoints(const char* bytes, std::size_t size) noexcept {
  // Every byte that is not a UTF-8 continuation byte (10xxxxxx) starts a code point. Eight bytes
  // at a time: a byte is a continuation byte when its top bit is set and the next one is clear.
  constexpr std::uint64_t kTopBits = 0x8080808080808080ull;
  constexpr std::uint64_t kLowBits = 0x0101010101010101ull;
  std::size_t continuations = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    const std::uint64_t marks = (word & ~(word << 1)) & kTopBits;
    // One bit per marked byte, summed into the top byte.
    continuations += static_cast<std::size_t>(((marks >> 7) * kLowBits) >> 56);
  }
  for (; i < size; ++i) {
    if ((static_cast<unsigned char>(bytes[i]) & 0xC0u) == 0x80u) ++continuations;
  }
  // Continuation bytes before any first byte of a sequence (text that is not well-formed) are a
  // character each, as a decoder's replacement characters would be: so that a string that is not
  // empty never counts as none.
  for (std::size_t j = 0; j < size && (static_cast<unsigned char>(bytes[j]) & 0xC0u) == 0x80u; ++j) {
    --continuations;
  }
  return static_cast<int>(size - continuations);
}

KELUnicodeString operator+(const char* text, const KELUnicodeString& string) {
  KELUnicodeString result(text);
  result.Append(string);
  return result;
}
