// Message catalogs: files on the search path, their format, and the default message.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KELMsgCatalog.h"
#include "KELPlatformTestComponents.h"
#include "KELTestSupport.h"

namespace kel_platform_test {
namespace {

// The placeholder is there on purpose: a lookup that falls back must return this text as it
// stands, so a parameter put into a default would show up as a mismatch.
const char kDefault[] = "_default {1}";

// The catalog's search path and the files it has read are static state shared by the whole
// process, so each test must begin and end with a reset. A directory counts only once a test adds
// it or names it in the environment.
class MsgCatalogTest : public testing::Test {
 protected:
  // Runs after the members are constructed, so path_ has already cleared the variable when the
  // next lookup reads it.
  void SetUp() override { KELMsgCatalog::ResetSearchPath(); }
  void TearDown() override { KELMsgCatalog::ResetSearchPath(); }

  // Looks up one message with the last argument of BuildMessage null. An empty vector becomes a
  // null pointer with count 0, and the result is copied into a std::string before the local text
  // is destroyed.
  static std::string Message(const char* catalog, const char* key,
                             const std::vector<KELUnicodeString>& parameters = {},
                             const char* defaultMessage = kDefault) {
    const KELUnicodeString text = KELMsgCatalog::BuildMessage(
        KELString(catalog), KELString(key), parameters.empty() ? nullptr : parameters.data(),
        static_cast<int>(parameters.size()), KELUnicodeString(defaultMessage), nullptr);
    return text.ConvertToChar();
  }

  TempDir dir_;
  // The environment's search path is cleared for every test.
  kel_test::ScopedEnv path_{"KEL_MSGCATALOG_PATH", nullptr};
};

// All rows write the same file name, one after the other, and look up a single key in it.
TEST_F(MsgCatalogTest, FileFormat) {
  struct Case {
    const char* name;
    const char* content;
    const char* key;
    const char* expected;  // null: the default message
  };
  // Backslashes are doubled for C++: the "escapes" row's file holds a backslash and an n, which
  // the catalog turns into a line feed. In "escaped backslash before n" the pair of backslashes is
  // consumed first, leaving one backslash followed by a plain n. The "empty message" row expects
  // "", which differs from null: a key with no text is still found.
  const Case cases[] = {
      {"plain", "Title = A title\n", "Title", "A title"},
      {"blanks around key and message", "  Title\t=   A title  \t\n", "Title", "A title"},
      {"no blanks", "Title=A title", "Title", "A title"},
      {"comments and blank lines", "# a comment\n\n   \n  # indented comment\nTitle = t\n", "Title", "t"},
      {"commented-out key", "# Title = no\n", "Title", nullptr},
      {"line without '='", "Title\nOther = o\n", "Title", nullptr},
      {"'=' inside the message", "Title = a = b\n", "Title", "a = b"},
      {"empty message", "Title =\n", "Title", ""},
      {"empty key ignored", "= orphan\nTitle = t\n", "", nullptr},
      {"escapes", "Title = one\\ntwo\\tthree\\\\four\n", "Title", "one\ntwo\tthree\\four"},
      {"escaped backslash before n", "Title = a\\\\nb\n", "Title", "a\\nb"},
      {"unknown escape kept", "Title = a\\qb\\\n", "Title", "a\\qb\\"},
      {"last line wins", "Title = first\nTitle = second\n", "Title", "second"},
      {"CRLF line ends", "Title = t\r\nOther = o\r\n", "Other", "o"},
      {"no final line feed", "A = a\nTitle = last", "Title", "last"},
      {"UTF-8 message", "Title = \xC3\xA9l\xC3\xA9ment\n", "Title", "\xC3\xA9l\xC3\xA9ment"},
      {"byte order mark", "\xEF\xBB\xBFTitle = t\n", "Title", "t"},
      {"keys are case-sensitive", "title = t\n", "Title", nullptr},
      {"missing key", "Other = o\n", "Title", nullptr},
      {"empty file", "", "Title", nullptr},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Without this reset the catalog cached from the previous row would answer for the new
    // content.
    KELMsgCatalog::ResetSearchPath();
    dir_.Write("Format.msgcat", row.content);
    KELMsgCatalog::AddSearchDirectory(dir_.Path());
    EXPECT_EQ(Message("Format", row.key, {}, "_default"), row.expected != nullptr ? row.expected : "_default");
  }
}

TEST_F(MsgCatalogTest, DefaultMessageComesBackUnchangedWhenTheCatalogGivesNone) {
  dir_.Write("Present.msgcat", "Known = known {1}\n");
  KELMsgCatalog::AddSearchDirectory(dir_.Path());
  const std::vector<KELUnicodeString> parameters = {KELUnicodeString("P")};
  struct Case {
    const char* name;
    const char* catalog;
    const char* key;
  };
  const Case cases[] = {
      {"no such catalog", "Absent", "Known"},
      {"no such key", "Present", "Unknown"},
      {"empty catalog name", "", "Known"},
      {"empty key", "Present", ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Message(row.catalog, row.key), kDefault);
    EXPECT_EQ(Message(row.catalog, row.key, parameters), kDefault) << "parameters do not touch a default";
  }
  // Shows that the parameter does work on a catalog message, so the unchanged defaults above are
  // not due to a bad setup.
  EXPECT_EQ(Message("Present", "Known", parameters), "known P");
}

TEST_F(MsgCatalogTest, CatalogNamesThatLeadElsewhereFindNothing) {
  // Files exist at each place such a name could lead to.
  dir_.Write("sub/Inner.msgcat", "Key = inner\n");
  dir_.Write("Outer.msgcat", "Key = outer\n");
  // With the extension appended, the name "." becomes this file and ".." becomes the next one, so
  // both would be found if dots were accepted.
  dir_.Write("..msgcat", "Key = dot\n");
  dir_.Write("...msgcat", "Key = dotdot\n");
  dir_.Write("sub/.msgcat", "Key = hidden\n");
  // Both levels are searched so that relative names have a real target: "../Outer" from sub and
  // "sub/Inner" from its parent each reach an existing file.
  KELMsgCatalog::AddSearchDirectory(dir_.Path() + "/sub");
  KELMsgCatalog::AddSearchDirectory(dir_.Path());
  const char* const names[] = {"sub/Inner", "../Outer", "./Inner", "/Inner", "Inner/", ".", "..", dir_.Path().c_str()};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Message(name, "Key"), kDefault);
  }
  EXPECT_EQ(Message("Inner", "Key"), "inner") << "a plain name is found";
  EXPECT_EQ(Message("Outer", "Key"), "outer");
}

TEST_F(MsgCatalogTest, EnvironmentDirectoriesComeFirstThenAddedOnesInOrder) {
  TempDir second;
  TempDir third;
  dir_.Write("Cat.msgcat", "Key = first\n");
  second.Write("Cat.msgcat", "Key = second\nOnlySecond = s\n");
  third.Write("Cat.msgcat", "Key = third\n");
  third.Write("Other.msgcat", "Key = other\n");
  // The two leading colons give empty entries, which are dropped, while the nonexistent directory
  // stays in the path and is passed over during lookup.
  kel_test::ScopedEnv env("KEL_MSGCATALOG_PATH", ("::/nonexistent-kel-dir:" + second.Path() + ":" + dir_.Path()).c_str());
  KELMsgCatalog::ResetSearchPath();
  KELMsgCatalog::AddSearchDirectory(third.Path());
  const std::vector<std::string> expectedPath = {"/nonexistent-kel-dir", second.Path(), dir_.Path(), third.Path()};
  EXPECT_EQ(KELMsgCatalog::SearchPath(), expectedPath);
  EXPECT_EQ(Message("Cat", "Key"), "second") << "the first directory that has the file";
  // This key exists only in the second directory's file, which confirms which file was read.
  EXPECT_EQ(Message("Cat", "OnlySecond"), "s");
  EXPECT_EQ(Message("Other", "Key"), "other") << "a catalog only in an added directory";
}

// The search stops at the first matching file, not at the first matching key; catalogs of the same
// name are not merged.
TEST_F(MsgCatalogTest, TheFirstFileFoundIsTheCatalogEvenWithoutTheKey) {
  TempDir second;
  dir_.Write("Cat.msgcat", "Other = o\n");
  second.Write("Cat.msgcat", "Key = later\n");
  KELMsgCatalog::AddSearchDirectory(dir_.Path());
  KELMsgCatalog::AddSearchDirectory(second.Path());
  EXPECT_EQ(Message("Cat", "Key"), kDefault);
}

TEST_F(MsgCatalogTest, ADirectoryNamedLikeACatalogIsNoCatalog) {
  TempDir second;
  // Writing a file beneath it makes Cat.msgcat a directory, so a check for mere existence would
  // end the search here.
  dir_.Write("Cat.msgcat/placeholder", "");
  second.Write("Cat.msgcat", "Key = real\n");
  KELMsgCatalog::AddSearchDirectory(dir_.Path());
  KELMsgCatalog::AddSearchDirectory(second.Path());
  EXPECT_EQ(Message("Cat", "Key"), "real");
}

TEST_F(MsgCatalogTest, AddingADirectoryFindsACatalogMissedBefore) {
  dir_.Write("Late.msgcat", "Key = found\n");
  // This lookup records a miss first; adding a directory must not leave that miss in force.
  EXPECT_EQ(Message("Late", "Key"), kDefault);
  KELMsgCatalog::AddSearchDirectory(dir_.Path());
  EXPECT_EQ(Message("Late", "Key"), "found");
}

TEST_F(MsgCatalogTest, CatalogsAreReadOnceUntilTheSearchPathIsReset) {
  dir_.Write("Cached.msgcat", "Key = before\n");
  KELMsgCatalog::AddSearchDirectory(dir_.Path());
  EXPECT_EQ(Message("Cached", "Key"), "before");
  dir_.Write("Cached.msgcat", "Key = after\n");
  EXPECT_EQ(Message("Cached", "Key"), "before");
  KELMsgCatalog::ResetSearchPath();
  EXPECT_TRUE(KELMsgCatalog::SearchPath().empty()) << "added directories are forgotten";
  // The file still exists, but its directory has left the path.
  EXPECT_EQ(Message("Cached", "Key"), kDefault);
  KELMsgCatalog::AddSearchDirectory(dir_.Path());
  EXPECT_EQ(Message("Cached", "Key"), "after");
}

TEST_F(MsgCatalogTest, TheEnvironmentIsReadAgainAfterAReset) {
  dir_.Write("Env.msgcat", "Key = env\n");
  EXPECT_EQ(Message("Env", "Key"), kDefault);
  kel_test::ScopedEnv env("KEL_MSGCATALOG_PATH", dir_.Path().c_str());
  EXPECT_EQ(Message("Env", "Key"), kDefault) << "the environment was read at the first lookup";
  KELMsgCatalog::ResetSearchPath();
  EXPECT_EQ(Message("Env", "Key"), "env");
}

TEST_F(MsgCatalogTest, ParametersReplaceTheirPlaceholders) {
  dir_.Write("Params.msgcat",
             "Two = {1} and {2}\n"
             "Repeat = {1}{1}\n"
             "Reversed = {2} {1}\n"
             "Missing = {1} {3}\n"
             "NotPlaceholders = {0} {x} {} {12} {1\n"
             "Nine = {9}\n"
             "Braces = {{1}}\n");
  KELMsgCatalog::AddSearchDirectory(dir_.Path());
  const std::vector<KELUnicodeString> two = {KELUnicodeString("A"), KELUnicodeString("\xC3\xA9")};
  std::vector<KELUnicodeString> nine;
  // Builds p1 to p9, so {9} must pick the last element.
  for (char c = '1'; c <= '9'; ++c) nine.emplace_back(std::string("p") + c);
  struct Case {
    const char* key;
    const std::vector<KELUnicodeString>* parameters;
    const char* expected;
  };
  const std::vector<KELUnicodeString> none;
  // The first parameter looks like a placeholder itself. Inserted text is not scanned again, so
  // the result is "{2} and x" and not "x and x".
  const std::vector<KELUnicodeString> placeholderText = {KELUnicodeString("{2}"), KELUnicodeString("x")};
  // A placeholder is one digit from 1 to 9 in braces, so {0} and {12} stay as text, as does {3}
  // when only two parameters are given. Doubled braces are no escape: {{1}} keeps its outer pair
  // and becomes {A}.
  const Case cases[] = {
      {"Two", &two, "A and \xC3\xA9"},
      {"Two", &none, "{1} and {2}"},
      {"Repeat", &two, "AA"},
      {"Reversed", &two, "\xC3\xA9 A"},
      {"Missing", &two, "A {3}"},
      {"NotPlaceholders", &two, "{0} {x} {} {12} {1"},
      {"Nine", &nine, "p9"},
      {"Braces", &two, "{A}"},
      {"Two", &placeholderText, "{2} and x"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(Message("Params", row.key, *row.parameters), row.expected);
  }
  // Parameters given as null with a count are ignored.
  const KELUnicodeString text = KELMsgCatalog::BuildMessage("Params", "Two", nullptr, 2, "_d", nullptr);
  // BuildMessage is called directly because Message pairs a null pointer only with count 0.
  EXPECT_STREQ(text.ConvertToChar(), "{1} and {2}");
}

}  // namespace
}  // namespace kel_platform_test
