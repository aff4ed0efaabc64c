// The real x9x8check binary on input made to hurt: each gets one clear line, exit code 2, within a
// bounded time and memory, and the model file is left as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "KELX9X8ToolTestSupport.h"

namespace {

using kel_tool_test::kExampleRules;

using kel_tool_test::ReadFile;
using kel_tool_test::ScratchDir;
using kel_tool_test::WriteFile;

// What one run of the tool left behind, filled in by RunTool(). `code` is the exit status, or 128
// plus the signal number if the child was killed, so the default -1 is no value a finished run
// gives.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
  long peakKiB = 0;
  double seconds = 0;
};

// Runs the binary with `input` as its standard input; the child is killed (SIGALRM) after 60 s.
Outcome RunTool(const std::vector<std::string>& args, const std::string& input = "/dev/null") {
  // The captured streams get a scratch directory of their own, so a test that lists its own
  // directory sees just its model file. Both are read back before this function returns.
  ScratchDir capture;
  const std::string outPath = capture.Path("out");
  const std::string errPath = capture.Path("err");
  // Owns the texts that `argv` points into. It must stay alive, and must not grow once the
  // pointers are taken, until the child has called execv(). The arguments are built before the
  // fork, which leaves little but system calls for the child.
  std::vector<std::string> argvText{X9X8CHECK_BINARY};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& text : argvText) argv.push_back(text.data());
  // execv() finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    // Opening a FIFO for reading waits for a writer, and the alarm is not set yet at this point;
    // O_NONBLOCK makes the open return at once.
    const int in = ::open(input.c_str(), O_RDONLY | O_NONBLOCK);
    // The flag belongs to the open file, not to the descriptor, so it would pass through dup2()
    // and execv() to the tool. It is cleared so that the tool gets ordinary blocking input.
    if (in >= 0) ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::alarm(60);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Outcome outcome;
  int status = 0;
  // wait4() fills this for this one child. RUSAGE_CHILDREN would give the largest peak of all
  // children waited for so far, so one big run would spoil the later ones.
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  outcome.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A run stopped by the alarm gives 128 + 14 = 142 on Linux and a failed execv() gives 127, so
  // neither can pass for the expected 2.
  outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.out = ReadFile(outPath);
  outcome.err = ReadFile(errPath);
  outcome.peakKiB = usage.ru_maxrss;
  return outcome;
}

// One line, "x9x8check: " first, nothing that acts on a terminal.
void ExpectOnePrintableLine(const std::string& err) {
  // Has to stop here on an empty text: size() - 1 below would wrap around to npos, which is also
  // what find() answers when there is no newline. The assertion leaves this helper only, not the
  // calling test.
  ASSERT_FALSE(err.empty());
  // With start position 0, rfind() can match only at the very beginning, which makes it a prefix
  // test.
  EXPECT_EQ(err.rfind("x9x8check: ", 0), 0u) << err;
  // The first newline must also be the last byte, so the message is one line and is ended.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  // Stops before the last byte, the newline already checked.
  for (std::size_t i = 0; i + 1 < err.size(); ++i) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fail the comparison
    // with 0x20.
    const auto c = static_cast<unsigned char>(err[i]);
    EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "byte " << int{c} << " at " << i << " in " << err;
  }
  EXPECT_LT(err.size(), 400u) << err;
}

// Bounded: each is refused without reading much, well within the alarm and 256 MiB.
void ExpectBounded(const Outcome& outcome) {
  EXPECT_LT(outcome.seconds, 20.0);
  EXPECT_LT(outcome.peakKiB, 256L * 1024);
}

TEST(KELX9X8HostileInput, EachFileGetsOneLineAndExitTwoAndStaysAsItWas) {
  const std::string blankLines = std::string(4096, '\n') + "x\n";
  // The opening {"name": " takes 10 bytes, so the input ends after byte 30010 and the fault is at
  // column 30011. The string counts 30001 bytes with its quote; the message keeps the first 40 and
  // the last 16.
  const std::string unterminated = "{\"name\": \"" + std::string(30000, 'a');
  const std::string escapes = "{\"name\": \"P\", \"\\u001b[2J\\u001b]0;pwned\\u0007\": 1}";
  const std::string invalidUtf8 = "{\"name\": \"\xff\xfe\xc3\", \"elements\": []}";
  // The model takes 29 bytes, which puts the NUL at column 30. It is added as a std::string, since
  // a literal converted to one ends at its first NUL.
  const std::string nulAndJunk =
      std::string("{\"name\": \"P\", \"elements\": []}") + std::string(1, '\0') + "\x1b[2Jjunk";
  // The length is given because the text would otherwise end at the NUL. Reading stops there, at
  // column 12.
  const std::string nulInside = std::string("{\"name\": \"P\0\", \"elements\": []}", 29);
  const struct {
    const char* name;
    std::string content;
    std::string error;  // after "x9x8check: FILE"
  } cases[] = {
      {"4,000 blank lines before a typo", blankLines,
       ":4097:1: malformed JSON: syntax error while parsing value - invalid literal; last read: "
       "'<U+000A><U+000A><U+000A><U+000A><U+000A>...<U+000A><U+000A>x (32769 bytes)'"},
      {"a 30,000-character unterminated string", unterminated,
       ":1:30011: malformed JSON: syntax error while parsing value - invalid string: missing "
       "closing quote; last read: '\"" + std::string(39, 'a') + "..." + std::string(16, 'a') +
           " (30001 bytes)'"},
      {"terminal escapes in a field name", escapes,
       ": /\\x1b[2J\\x1b]0;pwned\\x07: unknown field \"\\x1b[2J\\x1b]0;pwned\\x07\""},
      {"invalid UTF-8", invalidUtf8,
       ":1:11: malformed JSON: syntax error while parsing value - invalid string: ill-formed "
       "UTF-8 byte; last read: '\"\\xff'"},
      {"a NUL byte and junk after the model", nulAndJunk,
       ":1:30: malformed JSON: a NUL byte after the model; expected end of input"},
      {"a NUL byte in a string", nulInside,
       ":1:12: malformed JSON: syntax error while parsing value - invalid string: control "
       "character U+0000 (NUL) must be escaped to \\u0000; last read: '\"P<U+0000>'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.Path("m.json");
    WriteFile(path, c.content);
    // Both modes run on the same file in turn, so the second also sees what the first left.
    for (const char* mode : {"--format=text", "--delete"}) {
      SCOPED_TRACE(mode);
      const Outcome outcome = RunTool({mode, path});
      EXPECT_EQ(outcome.code, 2);
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err, "x9x8check: " + path + c.error + "\n");
      ExpectOnePrintableLine(outcome.err);
      ExpectBounded(outcome);
      EXPECT_EQ(ReadFile(path), c.content);
      // Nothing may stay beside the model, such as a temporary file from a write that was begun.
      EXPECT_EQ(dir.Entries(), std::vector<std::string>{"m.json"});
    }
  }
}

TEST(KELX9X8HostileInput, FilesThatAreNoModelAreRefusedWithTheReason) {
  ScratchDir dir;
  const std::string sparse = dir.Path("sparse.json");
  {
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // The size is 2^31 bytes, twice the limit of 2^30 named in the message.
    ASSERT_EQ(::ftruncate(fd, 2147483648L), 0);  // 2 GiB of nothing, no disk space
    ::close(fd);
  }
  const std::string fifo = dir.Path("fifo.json");
  // No process opens the writing end, so a tool that simply opened this path for reading would
  // hang until the alarm.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string path;
    std::string error;  // after "x9x8check: PATH"
  } cases[] = {
      {"endless zeros", "/dev/zero", ": (file): cannot be read: a device, not a model file"},
      {"a FIFO with no writer", fifo,
       ": (file): no data (a pipe or FIFO closed or without a writer)"},
      {"a 2 GiB sparse file", sparse,
       ": (file): 2147483648 bytes, larger than the limit of 1073741824 bytes"},
      {"a missing file", dir.Path("missing.json"),
       ": (file): cannot be read: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = RunTool({c.path});
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "x9x8check: " + c.path + c.error + "\n");
    ExpectBounded(outcome);
  }
  struct stat info {};
  ASSERT_EQ(::stat(sparse.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 2147483648L);
  // If lstat() fails the mode counts as 0, which is no FIFO, so a path that is gone fails the
  // check too.
  EXPECT_TRUE(S_ISFIFO(::lstat(fifo.c_str(), &info) == 0 ? info.st_mode : 0));
}

// The argument "-" stands for standard input, and messages then name the input as "-". The
// descriptor is opened by RunTool(), so the device has to be recognised without its path.
TEST(KELX9X8HostileInput, StandardInputIsReadAndADeviceThereRefused) {
  ScratchDir dir;
  const std::string path = dir.Path("m.json");
  WriteFile(path, "{\"name\": \"S\", \"elements\": [{\"id\": \"a\", \"alias\": \"A\", \"visible\": true}]}");
  const Outcome good = RunTool({"--rules", kExampleRules, "-"}, path);
  EXPECT_EQ(good.code, 0) << good.err;
  EXPECT_NE(good.out.find("model S"), std::string::npos) << good.out;
  const Outcome zeros = RunTool({"--rules", kExampleRules, "-"}, "/dev/zero");
  EXPECT_EQ(zeros.code, 2);
  EXPECT_EQ(zeros.err, "x9x8check: -: (file): cannot be read: a device, not a model file\n");
  ExpectBounded(zeros);
}

}  // namespace
