// KELUnicodeString and KELString.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "KELString.h"
#include "KELUnicodeString.h"

namespace {

TEST(UnicodeStringTest, LengthCountsCodePointsOfUtf8) {
  struct Case {
    const char* name;
    const char* text;
    int length;
  };
  // The length counts characters and not bytes. In "mixed", an a, two bytes, a z, four bytes and a
  // ! make 9 bytes but 5 characters. In the row across a block end, seven letters put the two
  // bytes of the last character at offsets 7 and 8, on both sides of the first block's end.
  const Case cases[] = {
      {"empty", "", 0},
      {"one ASCII", "a", 1},
      {"ASCII", "Title_PlusOthers", 16},
      {"blanks and controls", " \t\n", 3},
      {"two-byte", "\xC3\xA9", 1},                       // e with acute
      {"three-byte", "\xE6\x97\xA5\xE6\x9C\xAC", 2},      // two CJK characters
      {"four-byte", "\xF0\x9F\x98\x80", 1},               // an emoji outside the basic plane
      {"mixed", "a\xC3\xA9z\xF0\x9F\x98\x80!", 5},
      // Longer than a machine word: counted in blocks of eight bytes and a tail.
      {"long ASCII", "/Generated/Point.6/Pad.9/Line.40", 32},
      {"a character across a block end", "abcdefg\xC3\xA9", 8},
      {"long mixed", "abcdefgh\xC3\xA9ijklmno\xE6\x97\xA5pq\xF0\x9F\x98\x80rstu", 24},
      {"two-byte characters only", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 5},
      // Not well-formed: continuation bytes that follow no first byte are a character each, so
      // that no string but the empty one counts as none.
      {"stray continuation bytes only", "\x80\xBF", 2},
      {"stray continuation bytes, then a character", "\x80\x80\x80\x80\x80\x80\x80\x80\x80\xC3\xA9", 10},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const KELUnicodeString s(row.text);
    EXPECT_EQ(s.GetLengthInChar(), row.length);
    // The bytes come back as they were given, also in the rows that are not well-formed.
    EXPECT_STREQ(s.ConvertToChar(), row.text);
  }
  EXPECT_EQ(KELUnicodeString().GetLengthInChar(), 0);
  EXPECT_STREQ(KELUnicodeString().ConvertToChar(), "");
  // A null pointer counts as empty text. The cast gives it the type of a character pointer, which
  // selects that constructor.
  EXPECT_EQ(KELUnicodeString(static_cast<const char*>(nullptr)).GetLengthInChar(), 0);
}

TEST(UnicodeStringTest, AppendAndPlusEqualAddAtTheEndAndReturnTheString) {
  KELUnicodeString s("ab");
  KELUnicodeString& r1 = s.Append(KELUnicodeString("cd"));
  // The result must be the string itself: if it were a copy, the later calls in a chain would
  // change a temporary and not s.
  EXPECT_EQ(&r1, &s);
  KELUnicodeString& r2 = (s += KELUnicodeString("\xC3\xA9"));
  EXPECT_EQ(&r2, &s);
  EXPECT_STREQ(s.ConvertToChar(), "abcd\xC3\xA9");
  // Four letters and one two-byte character: 6 bytes, 5 characters.
  EXPECT_EQ(s.GetLengthInChar(), 5);
  // The calls run from left to right on s, and adding empty text in any of the three forms changes
  // nothing.
  s.Append("").Append(KELUnicodeString()) += "";
  EXPECT_STREQ(s.ConvertToChar(), "abcd\xC3\xA9");
  s.Append("x") += "y";
  EXPECT_STREQ(s.ConvertToChar(), "abcd\xC3\xA9xy");
}

TEST(UnicodeStringTest, AppendingItself) {
  KELUnicodeString s("ab");
  // The argument is the very string that grows, so its old text has to stay readable until it has
  // been copied behind itself. The length goes from 2 to 4 and then to 8.
  s.Append(s);
  EXPECT_STREQ(s.ConvertToChar(), "abab");
  s += s;
  EXPECT_STREQ(s.ConvertToChar(), "abababab");
}

TEST(UnicodeStringTest, PlusMakesANewString) {
  struct Case {
    const char* text;
    const char* string;
    const char* expected;
  };
  const Case cases[] = {{"+ ", "Internal", "+ Internal"}, {"", "x", "x"}, {"x", "", "x"}, {"", "", ""}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.expected);
    const KELUnicodeString string(row.string);
    const KELUnicodeString sum = row.text + string;
    EXPECT_STREQ(sum.ConvertToChar(), row.expected);
    EXPECT_STREQ(string.ConvertToChar(), row.string) << "the operand is unchanged";
  }
  // A null pointer on the left adds nothing, so the sum is just the right operand.
  const KELUnicodeString fromNull = static_cast<const char*>(nullptr) + KELUnicodeString("z");
  EXPECT_STREQ(fromNull.ConvertToChar(), "z");
}

TEST(UnicodeStringTest, AssignmentReplacesTheContent) {
  KELUnicodeString s("old");
  s = "new";
  EXPECT_STREQ(s.ConvertToChar(), "new");
  // Assigning null empties the string; it does not leave the old content in place.
  s = static_cast<const char*>(nullptr);
  EXPECT_STREQ(s.ConvertToChar(), "");
  EXPECT_EQ(s.GetLengthInChar(), 0);
  KELUnicodeString value("value");
  s = value;
  EXPECT_TRUE(s == value);
  s = KELUnicodeString("moved");
  EXPECT_STREQ(s.ConvertToChar(), "moved");
  // From here on s is not read any more; the test asks only that the text has arrived in target.
  KELUnicodeString target(std::move(s));
  EXPECT_STREQ(target.ConvertToChar(), "moved");
  // The content must survive being assigned to itself, which it would not if the old text were
  // dropped first.
  target = target;
  EXPECT_STREQ(target.ConvertToChar(), "moved");
  EXPECT_TRUE(KELUnicodeString("a") != KELUnicodeString("b"));
}

TEST(UnicodeStringTest, ConvertToCharStaysValidWhileTheStringIsUnchanged) {
  const KELUnicodeString s(std::string(1000, 'q'));
  const char* text = s.ConvertToChar();
  const KELUnicodeString copy(s);  // copying does not touch the source
  // This compares addresses, not text: a second call has to return the same buffer, even after a
  // copy was made in between.
  EXPECT_EQ(text, s.ConvertToChar());
  // Reads through the pointer taken before the copy, to show that it still leads to the whole
  // text.
  EXPECT_EQ(std::string(text), std::string(1000, 'q'));
}

TEST(StringTest, NarrowText) {
  const KELString name("KELX9X8CheckerEntryBasic");
  EXPECT_STREQ(name.CastToCharPtr(), "KELX9X8CheckerEntryBasic");
  EXPECT_EQ(name.GetLengthInChar(), 24);
  // Null and default construction both give an empty text and not a null pointer, so the result
  // can go straight to functions that expect a C string.
  EXPECT_STREQ(KELString(nullptr).CastToCharPtr(), "");
  EXPECT_STREQ(KELString().CastToCharPtr(), "");
}

}  // namespace
