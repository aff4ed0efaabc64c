// KELGetEnvValue and the severe-error log.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "KELGetEnvValue.h"
#include "KELPlatformTestComponents.h"
#include "KELSysLogAbend.h"
#include "KELTestSupport.h"

namespace kel_platform_test {
namespace {

const char kVariable[] = "KEL_PLATFORM_TEST_VARIABLE";

// Zero means that the variable is defined, even with an empty value. The values also include an
// equals sign and bytes outside ASCII, which must come back unchanged.
TEST(GetEnvValueTest, DefinedWhateverTheValue) {
  const char* const values[] = {"x", "", "0", "1", "with = equals", "\xC3\xA9"};
  for (const char* value : values) {
    SCOPED_TRACE(std::string("value \"") + value + "\"");
    kel_test::ScopedEnv env(kVariable, value);
    // A null output pointer only asks whether the variable is defined.
    EXPECT_EQ(KELGetEnvValue(kVariable, nullptr), 0);
    char* copy = reinterpret_cast<char*>(&copy);  // a non-null value, to see it replaced
    EXPECT_EQ(KELGetEnvValue(kVariable, &copy), 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, value);
    // The value handed out belongs to the caller, who gives it back with free.
    std::free(copy);
  }
}

// ScopedEnv with a null value removes the variable for its scope. A failing call answers nonzero
// and still sets the output to null; a null or empty name counts as undefined.
TEST(GetEnvValueTest, UndefinedGivesNonzeroAndNoValue) {
  kel_test::ScopedEnv env(kVariable, nullptr);
  EXPECT_NE(KELGetEnvValue(kVariable, nullptr), 0);
  char* value = reinterpret_cast<char*>(&value);
  EXPECT_NE(KELGetEnvValue(kVariable, &value), 0);
  EXPECT_EQ(value, nullptr);
  value = reinterpret_cast<char*>(&value);
  EXPECT_NE(KELGetEnvValue(nullptr, &value), 0);
  EXPECT_EQ(value, nullptr);
  EXPECT_NE(KELGetEnvValue("", nullptr), 0);
}

TEST(GetEnvValueTest, TheValueIsACopy) {
  char* value = nullptr;
  {
    kel_test::ScopedEnv env(kVariable, "before");
    ASSERT_EQ(KELGetEnvValue(kVariable, &value), 0);
    // Changes the variable while the value is held. A pointer into the environment could change or
    // become invalid here; the copy must still read "before".
    setenv(kVariable, "after", 1);
    EXPECT_STREQ(value, "before");
  }
  EXPECT_STREQ(value, "before") << "the copy outlives the variable";
  std::free(value);
}

TEST(GetEnvValueTest, NameIsMatchedExactly) {
  kel_test::ScopedEnv env(kVariable, "v");
  // The name without its last character. It is removed from the environment below, so only a wrong
  // partial match could find it; the longer name ending in "X" tests the other direction.
  const std::string prefix(kVariable, std::strlen(kVariable) - 1);
  kel_test::ScopedEnv noPrefix(prefix.c_str(), nullptr);
  EXPECT_NE(KELGetEnvValue(prefix.c_str(), nullptr), 0);
  EXPECT_NE(KELGetEnvValue((std::string(kVariable) + "X").c_str(), nullptr), 0);
}

// ---- severe-error log -----------------------------------------------------------------------

class SysLogTest : public testing::Test {
 protected:
  // Removes the setting for the length of each test, so that a value from the surrounding
  // environment cannot redirect the log. Tests that need a file set their own on top.
  kel_test::ScopedEnv file_{"KEL_SYSLOG_FILE", nullptr};
};

// A sink gets the bare text, without the prefix or the closing line feed that the other
// destinations add. Null arrives as an empty text, and a line feed inside a text does not split
// it.
TEST_F(SysLogTest, SinkReceivesEachTextAlone) {
  kel_test::SysLogCapture capture;
  KELSysLogAbend("first line");
  KELSysLogAbend("");
  KELSysLogAbend(nullptr);
  KELSysLogAbend("with\nline feed");
  const std::vector<std::string> expected = {"first line", "", "", "with\nline feed"};
  EXPECT_EQ(capture.Lines(), expected);
}

TEST_F(SysLogTest, DefaultDestinationIsStandardError) {
  testing::internal::CaptureStderr();
  KELSysLogAbend("to standard error");
  KELSysLogAbend(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "KEL-ABEND: to standard error\nKEL-ABEND: \n");
}

// The file starts with one line, which must survive: each call adds its prefixed line at the end,
// and standard error stays empty.
TEST_F(SysLogTest, FileNamedByTheSettingIsAppendedTo) {
  TempDir dir;
  const std::string path = dir.Write("abend.log", "earlier\n");
  kel_test::ScopedEnv env("KEL_SYSLOG_FILE", path.c_str());
  testing::internal::CaptureStderr();
  KELSysLogAbend("one");
  KELSysLogAbend("two");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing on standard error";
  EXPECT_EQ(dir.Read("abend.log"), "earlier\nKEL-ABEND: one\nKEL-ABEND: two\n");
}

TEST_F(SysLogTest, UnusableFileSettingFallsBackToStandardError) {
  TempDir dir;
  // Three settings that cannot be opened as a log file: an empty name, a file in a directory that
  // does not exist, and a directory itself.
  const std::string settings[] = {"", dir.Path() + "/no/such/dir/abend.log", dir.Path()};
  for (const std::string& setting : settings) {
    SCOPED_TRACE("KEL_SYSLOG_FILE=\"" + setting + "\"");
    kel_test::ScopedEnv env("KEL_SYSLOG_FILE", setting.c_str());
    testing::internal::CaptureStderr();
    KELSysLogAbend("fallback");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "KEL-ABEND: fallback\n");
  }
}

// With a file and a sink both set, the sink gets the text and the file stays empty. When the
// capture ends, the setting still holds, so the next text goes to the file.
TEST_F(SysLogTest, SinkTakesPrecedenceAndNullRestoresTheDefault) {
  TempDir dir;
  const std::string path = dir.Write("abend.log", "");
  kel_test::ScopedEnv env("KEL_SYSLOG_FILE", path.c_str());
  {
    kel_test::SysLogCapture capture;
    testing::internal::CaptureStderr();
    KELSysLogAbend("captured");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"captured"});
  }
  EXPECT_EQ(dir.Read("abend.log"), "") << "the sink had the line";
  KELSysLogAbend("to the file again");
  EXPECT_EQ(dir.Read("abend.log"), "KEL-ABEND: to the file again\n");
}

TEST_F(SysLogTest, SinkContextIsPassedThrough) {
  struct Seen {
    int calls = 0;
    std::string last;
  } seen;
  // The lambda captures nothing, so that it can serve as a plain function pointer; its state
  // reaches it through the context pointer.
  KELSysLogSetSink(
      [](const char* text, void* context) {
        Seen* s = static_cast<Seen*>(context);
        ++s->calls;
        s->last = text;
      },
      &seen);
  KELSysLogAbend("ctx");
  // The sink points at a local, so it must be removed before that local ends. A null function
  // restores the default destination even when a context is given with it.
  KELSysLogSetSink(nullptr, &seen);
  testing::internal::CaptureStderr();
  KELSysLogAbend("after");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "KEL-ABEND: after\n");
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.last, "ctx");
}

}  // namespace
}  // namespace kel_platform_test
