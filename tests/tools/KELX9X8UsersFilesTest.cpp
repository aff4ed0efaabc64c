// x9x8check and the users' files: -o onto links, FIFOs, devices, pipes and new files; --delete
// through links, on read-only files, on files changed meanwhile, killed at any moment; output
// that cannot be written; several models at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "KELMsgCatalog.h"
#include "KELX9X8CheckerDriverAccess.h"
#include "KELX9X8ToolTestSupport.h"
#include "KELX9X8Version.h"

namespace {

using kel_tool_test::kExampleRules;

using kel_tool_test::ReadFile;
using kel_tool_test::RunBinary;
using kel_tool_test::RunInProcess;
using kel_tool_test::RunResult;
using kel_tool_test::RunShell;
using kel_tool_test::ScratchDir;
using kel_tool_test::WriteFile;
using Json = nlohmann::json;

class ToolEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    KELMsgCatalog::AddSearchDirectory(X9X8_BUILD_CATALOGDIR);
    KELX9X8CheckerDriverAccess::ResetContextData();
  }
};
testing::Environment* const kToolEnvironment = testing::AddGlobalTestEnvironment(new ToolEnvironment);

std::string Quote(const std::string& text) { return "'" + text + "'"; }

mode_t ModeOf(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

std::string LinkOf(const std::string& path) {
  char buffer[4096];
  const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
  return length < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(length));
}

// The example model in a scratch folder, and its report.
class UsersFiles : public testing::Test {
 protected:
  UsersFiles() : model_(dir_.Path("part.json")), original_(ReadFile(X9X8_EXAMPLE_MODEL)) {
    WriteFile(model_, original_);
  }
  std::string Report() const { return RunBinary({model_}).out; }
  ScratchDir dir_;
  std::string model_;
  std::string original_;
};

// ---- -o ---------------------------------------------------------------------------------------------

TEST_F(UsersFiles, OutputThroughALinkReplacesItsTargetAndKeepsTheLink) {
  ASSERT_EQ(::mkdir(dir_.Path("reports").c_str(), 0755), 0);
  const std::string target = dir_.Path("reports/report.txt");
  WriteFile(target, "old report");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(::symlink("reports/report.txt", dir_.Path("link").c_str()), 0);
  ASSERT_EQ(::symlink("link", dir_.Path("link2").c_str()), 0);  // a chain of two links
  ASSERT_EQ(::symlink("reports/new.txt", dir_.Path("dangling").c_str()), 0);

  const RunResult result = RunBinary({"-o", dir_.Path("link2"), model_});
  EXPECT_EQ(result.code, 1) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(S_ISLNK(ModeOf(dir_.Path("link2"))));
  EXPECT_EQ(LinkOf(dir_.Path("link")), "reports/report.txt");
  EXPECT_EQ(ReadFile(target), Report());
  EXPECT_EQ(ModeOf(target) & 07777, 0640u);

  // A link to a file that does not exist yet: the file is made, the link kept.
  EXPECT_EQ(RunBinary({"-o", dir_.Path("dangling"), model_}).code, 1);
  EXPECT_EQ(LinkOf(dir_.Path("dangling")), "reports/new.txt");
  EXPECT_EQ(ReadFile(dir_.Path("reports/new.txt")), Report());
  EXPECT_EQ(ScratchDir::EntriesOf(dir_.Path("reports")), (std::vector<std::string>{"new.txt", "report.txt"}));
}

TEST_F(UsersFiles, OutputOntoAFifoIsWrittenInPlace) {
  const std::string fifo = dir_.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = ReadFile(fifo); });
  const RunResult result = RunBinary({"-o", fifo, model_});
  reader.join();
  EXPECT_EQ(result.code, 1) << result.err;
  EXPECT_EQ(received, Report());
  EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));
}

TEST_F(UsersFiles, OutputOntoACharacterDeviceIsWrittenInPlace) {
  const std::string device = dir_.Path("fakenull");
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device here (not root)";
  }
  const RunResult result = RunBinary({"-o", device, model_});
  EXPECT_EQ(result.code, 1) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(S_ISCHR(ModeOf(device)));
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"fakenull", "part.json"}));
}

TEST_F(UsersFiles, OutputIntoAProcessSubstitution) {
  const std::string gz = dir_.Path("r.gz");
  const RunResult result = RunShell("\"$X9X8CHECK\" -o >(gzip > " + Quote(gz) + ") " + Quote(model_) +
                                    "; code=$?; wait $!; exit $code");
  EXPECT_EQ(result.code, 1) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(RunShell("gzip -dc " + Quote(gz)).out, Report());
}

TEST_F(UsersFiles, NewFilesGetTheUsualModeLessTheUmask) {
  struct Case {
    const char* umask;
    mode_t mode;
  };
  const Case cases[] = {{"022", 0644}, {"027", 0640}, {"077", 0600}, {"002", 0664}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.umask);
    const std::string report = dir_.Path(std::string("report-") + c.umask);
    const std::string generated = dir_.Path(std::string("gen-") + c.umask + ".json");
    const RunResult result = RunShell(std::string("umask ") + c.umask + "; \"$X9X8CHECK\" -o " + Quote(report) +
                                      " " + Quote(model_) + "; \"$X9X8CHECK\" generate --elements 10 -o " +
                                      Quote(generated));
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(ModeOf(report) & 07777, c.mode);
    EXPECT_EQ(ModeOf(generated) & 07777, c.mode);
  }
}

TEST_F(UsersFiles, OutputOntoAReadOnlyFileIsRefused) {
  const std::string report = dir_.Path("report.txt");
  WriteFile(report, "kept");
  ASSERT_EQ(::chmod(report.c_str(), 0444), 0);
  const RunResult result = RunBinary({"-o", report, model_});
  EXPECT_EQ(result.code, 2);
  EXPECT_EQ(result.err, "x9x8check: " + report + ": the file is read-only; nothing written\n");
  EXPECT_EQ(ReadFile(report), "kept");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"part.json", "report.txt"}));
}

TEST_F(UsersFiles, OutputNamingTheModelIsRefused) {
  ASSERT_EQ(::symlink("part.json", dir_.Path("alias.json").c_str()), 0);
  const std::vector<std::vector<std::string>> runs = {
      {"-o", model_, model_},
      {"--dry-run", "-o", model_, model_},
      {"--delete", "-o", model_, model_},
      {"-o", dir_.Path("alias.json"), model_},
      {"--format", "json", "-o", model_, dir_.Path("alias.json")},
      {"infos", "-o", model_, model_},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(testing::PrintToString(args));
    const RunResult result = RunBinary(args);
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("is also the output file (-o); refused, nothing written"), std::string::npos)
        << result.err;
    EXPECT_EQ(ReadFile(model_), original_);
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"alias.json", "part.json"}));
  }
}

// What the scratch folder holds: each name with its bytes (a link's text for a link).
std::vector<std::pair<std::string, std::string>> Contents(const ScratchDir& dir) {
  std::vector<std::pair<std::string, std::string>> contents;
  for (const std::string& name : dir.Entries()) {
    const std::string path = dir.Path(name);
    contents.emplace_back(name, S_ISLNK(ModeOf(path)) ? "-> " + LinkOf(path) : ReadFile(path));
  }
  return contents;
}

// The model by any name (standard input included), the baseline read, and the two destinations
// written into each other are refused before anything is written: exit 2, the files as they were.
TEST_F(UsersFiles, DestinationsThatWouldOverwriteWhatIsReadOrEachOtherAreRefused) {
  WriteFile(dir_.Path("s.json"), original_);
  WriteFile(dir_.Path("r.json"), "old report");
  ASSERT_EQ(RunShell("cd " + Quote(dir_.Path("")) + " && \"$X9X8CHECK\" --write-baseline b.json part.json").code, 1);
  struct Case {
    const char* line;  // run in the scratch folder; standard output captured unless redirected
    const char* says;
  };
  const Case cases[] = {
      {"-o s.json - < s.json", "standard input (-): is also the output file (-o)"},
      {"infos -o s.json - < s.json", "standard input (-): is also the output file (-o)"},
      {"--write-baseline s.json - < s.json", "standard input (-): is also the --write-baseline file"},
      {"-o s.json /dev/stdin < s.json", "/dev/stdin: is also the output file (-o)"},
      {"- < s.json >> s.json", "standard input (-): is also standard output"},
      {"part.json >> part.json", "part.json: is also standard output"},
      {"--write-baseline r.json -o r.json part.json", "--write-baseline r.json: is also where the report goes (-o r.json)"},
      {"--write-baseline new.json -o ./new.json part.json",
       "--write-baseline new.json: is also where the report goes (-o ./new.json)"},
      {"--write-baseline - --format json part.json", "--write-baseline -: is also where the report goes (standard output)"},
      {"--write-baseline - -o /dev/stdout part.json | cat; exit ${PIPESTATUS[0]}",
       "--write-baseline -: is also where the report goes (-o /dev/stdout)"},
      {"--write-baseline /dev/stdout part.json | cat; exit ${PIPESTATUS[0]}",
       "--write-baseline /dev/stdout: is also where the report goes (standard output)"},
      {"--baseline b.json -o b.json part.json", "baseline b.json: is also the output file (-o)"},
  };
  const auto before = Contents(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const RunResult result = RunShell("cd " + Quote(dir_.Path("")) + " && \"$X9X8CHECK\" " + c.line);
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string("x9x8check: ") + c.says + "; refused, nothing written\n");
    EXPECT_EQ(Contents(dir_), before);
  }
}

// What is not refused: a new baseline over the one read (read whole first), both sent nowhere,
// a model read from standard input with the report in another file.
TEST_F(UsersFiles, ABaselineMayBeWrittenOverTheOneRead) {
  const std::string in = "cd " + Quote(dir_.Path("")) + " && ";
  ASSERT_EQ(RunShell(in + "\"$X9X8CHECK\" --write-baseline fresh.json part.json").code, 1);
  WriteFile(dir_.Path("b.json"), ReadFile(dir_.Path("fresh.json")));
  const RunResult again = RunShell(in + "\"$X9X8CHECK\" --baseline b.json --write-baseline b.json part.json");
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.out.find("baseline b.json: 8 known findings not shown, 0 gone"), std::string::npos) << again.out;
  EXPECT_EQ(ReadFile(dir_.Path("b.json")), ReadFile(dir_.Path("fresh.json")));
  const RunResult nowhere = RunShell(in + "\"$X9X8CHECK\" --write-baseline /dev/null part.json > /dev/null");
  EXPECT_EQ(nowhere.code, 1) << nowhere.err;
  const RunResult piped = RunShell(in + "\"$X9X8CHECK\" -o r.txt - < part.json");
  EXPECT_EQ(piped.code, 1) << piped.err;
  EXPECT_EQ(ReadFile(dir_.Path("r.txt")), "-" + Report().substr(model_.size()));
}

// A name of one of the process's descriptors is written through it, in place: appended where it
// was opened to append, onto a deleted file without making one named after it; the file it is
// open on is never replaced.
TEST_F(UsersFiles, OutputOntoOwnDescriptorsIsWrittenThroughThem) {
  const std::string report = RunShell("cd " + Quote(dir_.Path("")) + " && \"$X9X8CHECK\" part.json").out;
  ASSERT_FALSE(report.empty());
  ASSERT_EQ(::symlink("/dev/stdout", dir_.Path("out").c_str()), 0);
  struct Case {
    const char* line;  // run in the scratch folder; its standard output is compared
    std::string out;
  };
  const Case cases[] = {
      {"echo prev > log.txt; i=$(stat -c %i log.txt); \"$X9X8CHECK\" -o /dev/stdout part.json >> log.txt; "
       "[ \"$(stat -c %i log.txt)\" = \"$i\" ] && cat log.txt",
       "prev\n" + report},
      {"echo prev > log.txt; exec 7>>log.txt; \"$X9X8CHECK\" -o /dev/fd/7 part.json; exec 7>&-; cat log.txt",
       "prev\n" + report},
      {"\"$X9X8CHECK\" -o /proc/self/fd/1 part.json > log.txt; cat log.txt", report},
      {"\"$X9X8CHECK\" -o out part.json > log.txt; cat log.txt", report},
      {"\"$X9X8CHECK\" -o /dev/stdout part.json | cat; exit ${PIPESTATUS[0]}", report},
      {"exec 5>gone.txt 6<gone.txt; rm gone.txt; \"$X9X8CHECK\" -o /dev/fd/5 part.json; cat <&6; ls", report +
       "out\npart.json\n"},
      {"echo prev > log.txt; exec 5>log.txt; echo first >&5; \"$X9X8CHECK\" -o /dev/fd/5 part.json; cat log.txt",
       "first\n" + report},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const RunResult result = RunShell("cd " + Quote(dir_.Path("")) + " && rm -f log.txt && " + c.line);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
  // Another process's descriptor: the file it is open on is written in place, not replaced by the
  // name its link shows.
  const RunResult other = RunShell(
      "cd " + Quote(dir_.Path("")) + " && echo prev > held.txt; i=$(stat -c %i held.txt); sleep 30 >> held.txt & "
      "\"$X9X8CHECK\" -o /proc/$!/fd/1 part.json; code=$?; kill $!; [ \"$(stat -c %i held.txt)\" = \"$i\" ] && "
      "cat held.txt; exit $code");
  EXPECT_EQ(other.code, 1) << other.err;
  EXPECT_EQ(other.out, report);
  // A descriptor not open, or open only to read: refused, nothing made.
  for (const char* name : {"/dev/fd/9", "/dev/stdin"}) {
    SCOPED_TRACE(name);
    const RunResult closed = RunShell("cd " + Quote(dir_.Path("")) + " && \"$X9X8CHECK\" -o " + name + " part.json");
    EXPECT_EQ(closed.code, 2);
    EXPECT_EQ(closed.err, std::string("x9x8check: ") + name + ": cannot be written: Bad file descriptor\n");
  }
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"held.txt", "log.txt", "out", "part.json"}));
}

// When no model's report is made (every one failed), the report file is left as it was; when
// one is, the file holds it.
TEST_F(UsersFiles, AReportFileIsLeftAsItWasWhenEveryModelFails) {
  WriteFile(dir_.Path("bad.json"), R"({"elements": [{"name": "no id"}]})");
  WriteFile(dir_.Path("keep.txt"), "precious\n");
  const std::string in = "cd " + Quote(dir_.Path("")) + " && \"$X9X8CHECK\" ";
  const std::string one = RunShell(in + "part.json").out;
  struct Case {
    const char* args;
    int code;
    std::string kept;
  };
  const Case cases[] = {
      {"-o keep.txt bad.json nonexist.json", 2, "precious\n"},
      {"-j 2 -o keep.txt bad.json nonexist.json", 2, "precious\n"},
      {"-j 2 -o keep.txt bad.json nonexist.json bad.json", 2, "precious\n"},
      {"--format json -o keep.txt nonexist.json bad.json", 2, "precious\n"},
      {"-o keep.txt bad.json part.json", 2, one},
      {"-j 2 -o keep.txt part.json bad.json", 2, one},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    WriteFile(dir_.Path("keep.txt"), "precious\n");
    const RunResult result = RunShell(in + c.args);
    EXPECT_EQ(result.code, c.code) << result.err;
    EXPECT_EQ(ReadFile(dir_.Path("keep.txt")), c.kept);
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"bad.json", "keep.txt", "part.json"}));
  }
}

// ---- output that cannot be written -----------------------------------------------------------------

TEST_F(UsersFiles, LostOutputIsAnErrorInEverySubcommand) {
  const std::string model = Quote(model_);
  const std::vector<std::string> commands = {
      "\"$X9X8CHECK\" --rules " + std::string(kExampleRules) + " " + model,
      "\"$X9X8CHECK\" --rules " + std::string(kExampleRules) + " --format json " + model,
      "\"$X9X8CHECK\" --rules " + std::string(kExampleRules) + " --format sarif " + model,
      "\"$X9X8CHECK\" --rules " + std::string(kExampleRules) + " -o - " + model,
      "\"$X9X8CHECK\" --rules " + std::string(kExampleRules) + " --dry-run " + model,
      "\"$X9X8CHECK\" infos " + model,
      "\"$X9X8CHECK\" --list-rules",
      "\"$X9X8CHECK\" --list-rules --format json",
      "\"$X9X8CHECK\" generate --elements 5000 -o -",
      "\"$X9X8CHECK\" --version",
      "\"$X9X8CHECK\" --help",
      "\"$X9X8CHECK\" --rules " + std::string(kExampleRules) + " -j 2 " + model + " " + model,
  };
  const std::pair<const char*, const char*> sinks[] = {{">/dev/full", "No space left on device"},
                                                       {">&-", "Bad file descriptor"}};
  for (const std::string& command : commands) {
    for (const auto& sink : sinks) {
      SCOPED_TRACE(command + " " + sink.first);
      const RunResult result = RunShell(command + " " + sink.first);
      EXPECT_EQ(result.code, 2);
      EXPECT_EQ(result.err.rfind("x9x8check: ", 0), 0u) << result.err;
      EXPECT_NE(result.err.find(sink.second), std::string::npos) << result.err;
    }
  }
  // A report file on a full disk: -o /dev/full is a device, written in place.
  const RunResult full = RunBinary({"--rules", kExampleRules, "-o", "/dev/full", model_});
  EXPECT_EQ(full.code, 2);
  EXPECT_EQ(full.err, "x9x8check: /dev/full: cannot write: No space left on device\n");
}

// A standard descriptor the caller closed is never taken by a file the tool opens: messages
// never land in the report file, and a report that cannot reach a closed standard output stops
// the run before the model is rewritten or a baseline written.
TEST_F(UsersFiles, ClosedStandardDescriptorsTakeNoFilesPlace) {
  const std::string model = Quote(model_);
  const std::string report = Quote(dir_.Path("report.txt"));
  const std::string run = "\"$X9X8CHECK\" -o " + report + " " + model + " " + Quote(dir_.Path("missing.json"));
  ASSERT_EQ(RunShell(run + " 2>/dev/null").code, 2);
  const std::string expected = ReadFile(dir_.Path("report.txt"));
  EXPECT_EQ(RunShell(run + " 2>&-").code, 2);
  EXPECT_EQ(ReadFile(dir_.Path("report.txt")), expected);
  EXPECT_EQ(expected.find("x9x8check:"), std::string::npos);

  for (const std::string& options : std::vector<std::string>{"--delete", "--write-baseline " + Quote(dir_.Path("base.json"))}) {
    SCOPED_TRACE(options);
    const RunResult result = RunShell("\"$X9X8CHECK\" " + options + " " + model + " >&-");
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.err, "x9x8check: standard output: cannot be written: Bad file descriptor; nothing written\n");
    EXPECT_EQ(ReadFile(model_), original_);
  }
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"part.json", "report.txt"}));
}

// The report is written as it is made: its first line is there while the check goes on, and
// the run stops quietly (as SIGPIPE stops it) once its reader has gone.
TEST_F(UsersFiles, AReaderThatGoesAwayEndsTheRunQuietly) {
  const std::string big = dir_.Path("big.json");
  ASSERT_EQ(RunBinary({"generate", "--elements", "200000", "-o", big}).code, 0);
  for (const char* format : {"text", "sarif"}) {
    SCOPED_TRACE(format);
    const std::string fifo = dir_.Path(std::string("fifo-") + format);
    const RunResult result = RunShell(
        "mkfifo " + Quote(fifo) + "; \"$X9X8CHECK\" --format " + format + " " + Quote(big) + " > " + Quote(fifo) +
        " 2> " + Quote(dir_.Path("err")) + " & pid=$!; read -r line < " + Quote(fifo) +
        "; kill -0 $pid && echo running; echo \"$line\"; wait $pid; echo \"exit $?\"");
    EXPECT_EQ(result.out, std::string("running\n") +
                              (std::string(format) == "text" ? big + ": model Generated" : "{") + "\nexit 141\n");
    EXPECT_EQ(ReadFile(dir_.Path("err")), "");
  }
  const RunResult head = RunShell("\"$X9X8CHECK\" " + Quote(big) + " | head -1; echo \"${PIPESTATUS[0]}\"");
  EXPECT_EQ(head.out, big + ": model Generated\n141\n");
  EXPECT_EQ(head.err, "");
}

// ---- --delete ---------------------------------------------------------------------------------------

TEST_F(UsersFiles, DeleteThroughALinkReplacesTheTargetKeepingModeAndLink) {
  ASSERT_EQ(::mkdir(dir_.Path("models").c_str(), 0755), 0);
  const std::string target = dir_.Path("models/part.json");
  WriteFile(target, original_);
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  ASSERT_EQ(::symlink("models/part.json", dir_.Path("link.json").c_str()), 0);
  const RunResult result = RunBinary({"--delete", dir_.Path("link.json")});
  EXPECT_EQ(result.code, 1) << result.err;
  EXPECT_NE(result.out.find("model file replaced: " + dir_.Path("link.json")), std::string::npos);
  EXPECT_EQ(LinkOf(dir_.Path("link.json")), "models/part.json");
  const std::string written = ReadFile(target);
  EXPECT_NE(written, original_);
  EXPECT_EQ(written.find("pocketSketch"), std::string::npos);
  EXPECT_EQ(ModeOf(target) & 07777, 0604u);
  EXPECT_EQ(ScratchDir::EntriesOf(dir_.Path("models")), std::vector<std::string>{"part.json"});
}

// A model or a report with a second name (a hard link): written into, so that every name still
// shows the one file.
TEST_F(UsersFiles, OutputAndDeleteKeepAFilesOtherNames) {
  const std::string report = dir_.Path("report.txt");
  WriteFile(report, "old report");
  ASSERT_EQ(::link(report.c_str(), dir_.Path("report-too.txt").c_str()), 0);
  EXPECT_EQ(RunBinary({"-o", report, model_}).code, 1);
  EXPECT_EQ(ReadFile(dir_.Path("report-too.txt")), Report());

  ASSERT_EQ(::link(model_.c_str(), dir_.Path("part-too.json").c_str()), 0);
  const RunResult result = RunBinary({"--delete", model_});
  EXPECT_EQ(result.code, 1) << result.err;
  const std::string written = ReadFile(dir_.Path("part-too.json"));
  EXPECT_NE(written, original_);
  EXPECT_EQ(written.find("pocketSketch"), std::string::npos);
  EXPECT_EQ(ReadFile(model_), written);
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"part-too.json", "part.json", "report-too.txt", "report.txt"}));
}

// A file with a second name is written into, on a small ext2 disk (no fallocate: no room can be
// reserved ahead) that holds the hidden copy but not the whole copy into the file as well. The
// message tells the truth: the file as it was, the hidden file gone; or, the copy cut short, the
// hidden file named, which holds the whole new content.
// - A model that grows (a compact file written back indented) is left whole.
// - A report file with holes takes room where the copy fills them, and is cut short.
TEST_F(UsersFiles, ALinkedFileOnAFullDiskWithoutReservation) {
  if (::geteuid() != 0 || RunShell("command -v mkfs.ext2 && command -v unshare").code != 0) {
    GTEST_SKIP() << "mounting a small ext2 file system needs root, mkfs.ext2 and unshare";
  }
  const auto blocks = [](std::size_t bytes) { return (bytes + 1023) / 1024; };
  // The model compact (no white space), and what it is written back as.
  const std::string generated = dir_.Path("generated.json");
  ASSERT_EQ(RunBinary({"generate", "--elements", "1500", "--unnamed-share", "0.01", "--seed", "3", "-o", generated}).code, 0);
  const std::string compact = dir_.Path("compact.json");
  WriteFile(compact, Json::parse(ReadFile(generated)).dump());
  WriteFile(generated, ReadFile(compact));
  ASSERT_EQ(RunBinary({"--rules", kExampleRules, "--delete", generated}).code, 1);
  const std::string writtenBack = ReadFile(generated);
  const std::size_t oldBlocks = blocks(ReadFile(compact).size());
  const std::size_t newBlocks = blocks(writtenBack.size());
  ASSERT_GT(newBlocks, oldBlocks + 16);  // the model grows by more than the slack below
  // A report, and a file with holes only of its length.
  const std::string reported = dir_.Path("reported.json");
  ASSERT_EQ(RunBinary({"generate", "--elements", "300", "--seed", "3", "-o", reported}).code, 0);
  const std::string report = RunBinary({"--rules", kExampleRules, reported}).out;
  const std::size_t reportBlocks = blocks(report.size());
  ASSERT_GT(reportBlocks, 32u);

  const std::string mount = dir_.Path("disk");
  ASSERT_EQ(::mkdir(mount.c_str(), 0755), 0);
  const std::string model = mount + "/m.json";
  const std::string reportFile = mount + "/r.txt";
  struct Case {
    const char* what;
    std::string file;       // the file written into, with a second name FILE.2
    std::string make;       // what makes it (shell)
    std::string command;    // what writes it
    std::string content;    // what it is to hold
    std::size_t needed;     // blocks: the hidden copy
    std::size_t room;       // blocks free beside it, fewer than the copy into the file takes
    const char* asItWas;    // the message's end when the file is left as it was
    bool mustStayWhole;
  };
  const Case cases[] = {
      {"a model that grows", model, "cp " + Quote(compact) + " " + Quote(model), "--delete " + Quote(model),
       writtenBack, newBlocks, (newBlocks - oldBlocks) / 2, "the model file is as it was", true},
      {"a report file with holes", reportFile, "truncate -s " + std::to_string(report.size()) + " " + Quote(reportFile),
       "-o " + Quote(reportFile) + " " + Quote(reported), report, reportBlocks, reportBlocks * 4 / 5,
       "the file is as it was", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = dir_.Path("disk.img");
    ASSERT_EQ(RunShell("rm -f " + Quote(image) + " && truncate -s 1M " + Quote(image) +
                       " && mkfs.ext2 -q -F -m 0 -b 1024 " + Quote(image)).code, 0);
    const std::string fill = Quote(mount + "/fill");
    const std::string before = dir_.Path("before");
    const std::string hidden = dir_.Path("hidden");
    const std::string script =
        "mount -o loop " + Quote(image) + " " + Quote(mount) + " || exit 99; " + c.make + " && ln " + Quote(c.file) +
        " " + Quote(c.file + ".2") + " && cp " + Quote(c.file) + " " + Quote(before) + " && sync; dd if=/dev/zero of=" +
        fill + " bs=1k 2>/dev/null; truncate -s -" + std::to_string(c.needed + c.room) + "K " + fill +
        " && sync && echo \"free $(stat -f -c %a " + Quote(mount) + ")\"; \"$X9X8CHECK\" --rules " + kExampleRules +
        " " + c.command + " > /dev/null; code=$?; cmp -s " + Quote(c.file) + " " + Quote(before) +
        " && echo whole; [ " + Quote(c.file) + " -ef " + Quote(c.file + ".2") + " ] && echo linked; cat " +
        Quote(mount) + "/.*x9x8check-* > " + Quote(hidden) + " 2>/dev/null; echo $(ls -A " + Quote(mount) +
        " | grep -v x9x8check-); exit $code";
    const RunResult result = RunShell("unshare -m bash -c " + Quote(script));
    if (result.code == 99) GTEST_SKIP() << "no loop device here: " << result.err;
    // The disk had room for the hidden copy, not for the copy into the file as well.
    std::size_t free = 0;
    ASSERT_EQ(std::sscanf(result.out.c_str(), "free %zu", &free), 1) << result.out;
    ASSERT_GE(free, c.needed + 2);
    ASSERT_LT(free + 2, c.needed + (c.file == model ? newBlocks - oldBlocks : reportBlocks));
    EXPECT_EQ(result.code, 2);
    const std::string name = c.file.substr(c.file.rfind('/') + 1);
    const std::string kept = "fill lost+found " + name + " " + name + ".2\n";
    const std::string shown = result.out.substr(result.out.find('\n') + 1);
    const std::string cause = "x9x8check: " + c.file + ": cannot write: No space left on device; ";
    if (shown.rfind("whole\n", 0) == 0) {
      EXPECT_EQ(result.err, cause + c.asItWas + "\n");
      EXPECT_EQ(shown, "whole\nlinked\n" + kept);
      EXPECT_EQ(ReadFile(hidden), "");  // none left
    } else {
      EXPECT_FALSE(c.mustStayWhole);
      const std::string named = cause + "its new content is in " + mount + "/." + name + ".x9x8check-";
      EXPECT_EQ(result.err.rfind(named, 0), 0u) << result.err;
      EXPECT_EQ(result.err.size(), named.size() + 7) << result.err;  // XXXXXX and the end of line
      EXPECT_EQ(ReadFile(hidden), c.content);
      EXPECT_EQ(shown, "linked\n" + kept);
    }
  }
}

TEST_F(UsersFiles, DeleteKeepsOwnerAndGroupWherePermitted) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  ASSERT_EQ(::chown(model_.c_str(), 4321, 4322), 0);
  EXPECT_EQ(RunBinary({"--delete", model_}).code, 1);
  struct stat info;
  ASSERT_EQ(::stat(model_.c_str(), &info), 0);
  EXPECT_NE(ReadFile(model_), original_);
  EXPECT_EQ(info.st_uid, 4321u);
  EXPECT_EQ(info.st_gid, 4322u);
}

TEST_F(UsersFiles, DeleteOnAReadOnlyFileOrFolderWritesNothing) {
  ASSERT_EQ(::chmod(model_.c_str(), 0444), 0);
  RunResult result = RunBinary({"--delete", model_});
  EXPECT_EQ(result.code, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "x9x8check: " + model_ + ": the file is read-only; nothing written\n");
  EXPECT_EQ(ReadFile(model_), original_);
  EXPECT_EQ(ModeOf(model_) & 07777, 0444u);
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"part.json"});
  ASSERT_EQ(::chmod(model_.c_str(), 0644), 0);

  // A folder the process cannot write into, the file itself writable: root writes into any
  // folder, so root runs the binary as nobody on a file of nobody's in root's folder.
  ASSERT_EQ(::mkdir(dir_.Path("locked").c_str(), 0555), 0);
  const std::string locked = dir_.Path("locked/part.json");
  WriteFile(locked, original_);
  std::string prefix;
  if (::geteuid() == 0) {
    if (RunShell("command -v setpriv").code != 0) GTEST_SKIP() << "no setpriv to drop root";
    ASSERT_EQ(::chmod(dir_.Root().c_str(), 0755), 0);
    ASSERT_EQ(::chown(locked.c_str(), 65534, 65534), 0);
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  result = RunShell(prefix + "\"$X9X8CHECK\" --delete " + Quote(locked));
  EXPECT_EQ(result.code, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "x9x8check: " + locked +
                            ": cannot create a new file in its folder (read-only folder?): Permission denied; "
                            "nothing written\n");
  EXPECT_EQ(ReadFile(locked), original_);
  EXPECT_EQ(ScratchDir::EntriesOf(dir_.Path("locked")), std::vector<std::string>{"part.json"});
  ::chmod(dir_.Path("locked").c_str(), 0755);
}

TEST_F(UsersFiles, DeleteRefusesAModelThatIsNoRegularFileBeforeAnythingRuns) {
  const std::string fifo = dir_.Path("fifo.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& model : {fifo, std::string("/dev/null")}) {
    SCOPED_TRACE(model);
    // A FIFO without a writer would block any reader: the refusal comes before any read.
    const RunResult result = RunShell("timeout 20 \"$X9X8CHECK\" --delete " + Quote(model));
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "x9x8check: " + model + ": not a regular file; --delete replaces only regular files; nothing written\n");
  }
  EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));
}

// A model named by a descriptor (/dev/stdin, /dev/fd/N) is written back only when the name its
// link shows is the file it is open on: a deleted model's link shows "NAME (deleted)", which may
// be another file.
TEST_F(UsersFiles, DeleteThroughADescriptorReplacesOnlyTheFileRead) {
  const std::string in = "cd " + Quote(dir_.Path("")) + " && ";
  for (const char* name : {"/dev/stdin <&3", "/dev/fd/3"}) {
    SCOPED_TRACE(name);
    const std::string shown = std::string(name).substr(0, std::string(name).find(' '));
    WriteFile(dir_.Path("s.json"), original_);
    const RunResult gone = RunShell(in + "exec 3< s.json && rm s.json && echo another > 's.json (deleted)' && "
                                    "\"$X9X8CHECK\" --delete " + name);
    EXPECT_EQ(gone.code, 2);
    EXPECT_EQ(gone.out, "");
    EXPECT_EQ(gone.err, "x9x8check: " + shown + ": the file it is open on is not " + dir_.Path("s.json (deleted)") +
                            " (deleted or renamed?); --delete needs the model file's own name; nothing written\n");
    EXPECT_EQ(ReadFile(dir_.Path("s.json (deleted)")), "another\n");
    ASSERT_EQ(::unlink(dir_.Path("s.json (deleted)").c_str()), 0);
    // Renamed, the link shows the new name: that file, the one read, is replaced.
    WriteFile(dir_.Path("s.json"), original_);
    const RunResult moved = RunShell(in + "exec 3< s.json && mv s.json t.json && \"$X9X8CHECK\" --delete " + name);
    EXPECT_EQ(moved.code, 1) << moved.err;
    EXPECT_NE(ReadFile(dir_.Path("t.json")), original_);
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"part.json", "t.json"}));
    ASSERT_EQ(::unlink(dir_.Path("t.json").c_str()), 0);
  }
}

// The model file is changed between the check and the write-back: it is not overwritten.
TEST_F(UsersFiles, DeleteLeavesAModelChangedMeanwhile) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> edit;
  };
  const auto sameSizeSameTime = [](const std::string& path) {
    struct stat before;
    ::stat(path.c_str(), &before);
    std::string text = ReadFile(path);
    text[text.find("Bracket")] = 'b';
    WriteFile(path, text);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  };
  const Case cases[] = {
      {"text added", [](const std::string& path) { WriteFile(path, ReadFile(path) + "\n"); }},
      {"one byte changed, size and mtime kept", sameSizeSameTime},
      {"replaced by another file", [](const std::string& path) {
         WriteFile(path + ".new", ReadFile(path));
         std::rename((path + ".new").c_str(), path.c_str());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(model_, original_);
    std::string edited;
    KELX9X8CommandSettings settings;
    settings.beforeWriteBack = [&](const std::string& model) {
      c.edit(model);
      edited = ReadFile(model);
    };
    const RunResult result = RunInProcess({"--delete", model_}, settings);
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "x9x8check: " + model_ +
                              ": changed on disk since it was read; not overwritten, nothing written (check it again)\n");
    EXPECT_FALSE(edited.empty());
    EXPECT_EQ(ReadFile(model_), edited);
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"part.json"});
  }
  // Unchanged, the same run writes the model back.
  WriteFile(model_, original_);
  KELX9X8CommandSettings untouched;
  untouched.beforeWriteBack = [](const std::string&) {};
  EXPECT_EQ(RunInProcess({"--delete", model_}, untouched).code, 1);
  EXPECT_NE(ReadFile(model_), original_);
}

// The same through the real binary: a plugin's rule edits the model while the check runs.
TEST_F(UsersFiles, DeleteByTheToolLeavesAModelChangedMeanwhile) {
  const std::string rules = std::string(kExampleRules) + ",test-plugin-edits-file";
  for (const char* how : {"append", "same-size", "replace"}) {
    SCOPED_TRACE(how);
    WriteFile(model_, original_);
    const RunResult result = RunBinary({"--plugin", X9X8_TEST_PLUGIN_EDITS_FILE, "--rules", rules, "--delete", model_},
                                       {"X9X8_TEST_EDIT_FILE=" + model_, std::string("X9X8_TEST_EDIT_HOW=") + how});
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "x9x8check: " + model_ +
                              ": changed on disk since it was read; not overwritten, nothing written (check it again)\n");
    const std::string now = ReadFile(model_);
    EXPECT_NE(now, original_);  // the edit is there, not the tool's write-back
    EXPECT_EQ(now.size(), std::string(how) == "same-size" ? original_.size() : original_.size() + 1);
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"part.json"});
  }
  // Without an edit, the same run writes the model back.
  WriteFile(model_, original_);
  EXPECT_EQ(RunBinary({"--plugin", X9X8_TEST_PLUGIN_EDITS_FILE, "--rules", rules, "--delete", model_}).code, 1);
  EXPECT_NE(ReadFile(model_), original_);
}

// kill -9 at random moments of a --delete on a large model: each time the model file is the old
// one or the complete new one, and nothing is left beside it. One cheap rule whose every finding
// is deleted: a run is mostly loading and writing back, and the slow sanitizer build still gets
// its kills in well within the test's time.
TEST(UsersFilesKilled, DeleteKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
  ScratchDir dir;
  const std::string model = dir.Path("big.json");
  ASSERT_EQ(RunBinary({"generate", "--elements", "200000", "--seed", "5", "-o", model}).code, 0);
  const std::string old = ReadFile(model);

  // A whole run: its length, when the file changes, and the new file.
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> run = {"--rules", "unnamed-feature", "--delete", model};
  const pid_t whole = kel_tool_test::StartBinary(run);
  double changedAt = -1;
  struct stat first;
  ASSERT_EQ(::stat(model.c_str(), &first), 0);
  for (;;) {
    struct stat now;
    if (changedAt < 0 && ::stat(model.c_str(), &now) == 0 && now.st_ino != first.st_ino) {
      changedAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    int status = 0;
    if (::waitpid(whole, &status, WNOHANG) == whole) {
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_EQ(WEXITSTATUS(status), 0);  // every finding deleted
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double length = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string fresh = ReadFile(model);
  ASSERT_NE(fresh, old);
  ASSERT_GT(changedAt, 0);

  // A third of the kills spread over the whole run, the others around the write-back.
  std::mt19937 random(11);
  // About half a minute of runs to kill; at least three kills (slow sanitizer builds).
  const int kills = std::max(3, std::min(16, static_cast<int>(30 / length)));
  int sawOld = 0;
  int sawNew = 0;
  for (int k = 0; k < kills; ++k) {
    WriteFile(model, old);
    const double at = (k % 3 == 0) ? std::uniform_real_distribution<double>(0, length)(random)
                                   : std::uniform_real_distribution<double>(std::max(0.0, changedAt - 0.3),
                                                                            changedAt + 0.02)(random);
    SCOPED_TRACE("kill after " + std::to_string(at) + " s of " + std::to_string(length));
    const pid_t child = kel_tool_test::StartBinary(run);
    std::this_thread::sleep_for(std::chrono::duration<double>(at));
    ::kill(child, SIGKILL);
    kel_tool_test::WaitFor(child);
    const std::string now = ReadFile(model);
    EXPECT_TRUE(now == old || now == fresh) << now.size() << " bytes";
    (now == old ? sawOld : sawNew) += 1;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"big.json"});
  }
  RecordProperty("old", sawOld);
  RecordProperty("new", sawNew);
}

// ---- several models, standard input -----------------------------------------------------------------

constexpr const char kClean[] = R"({"name": "Clean", "elements": [
  {"id": "top", "alias": "Top", "visible": true}]})";

TEST_F(UsersFiles, SeveralModelsInOrderWithTheWorstExitCode) {
  ASSERT_EQ(::mkdir(dir_.Path("tree").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir_.Path("tree/sub").c_str(), 0755), 0);
  WriteFile(dir_.Path("tree/b.json"), kClean);
  WriteFile(dir_.Path("tree/sub/a.json"), original_);
  WriteFile(dir_.Path("tree/notes.txt"), "not a model");
  WriteFile(dir_.Path("tree/.hidden.json"), "{");
  ASSERT_EQ(::symlink("..", dir_.Path("tree/sub/up").c_str()), 0);  // a loop of folders
  WriteFile(dir_.Path("bad.json"), "{");
  WriteFile(dir_.Path("clean.json"), kClean);

  const std::string one = RunBinary({"--rules", kExampleRules, model_}).out;
  const std::string clean = RunBinary({"--rules", kExampleRules, dir_.Path("clean.json")}).out;
  const RunResult cleanOnly = RunBinary({"--rules", kExampleRules, "-j", "3", dir_.Path("clean.json"), dir_.Path("tree/b.json")});
  EXPECT_EQ(cleanOnly.code, 0);

  for (const char* jobs : {"1", "2", "8"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const RunResult findings = RunBinary({"--rules", kExampleRules, "-j", jobs, dir_.Path("clean.json"), model_, dir_.Path("clean.json")});
    EXPECT_EQ(findings.code, 1);
    EXPECT_EQ(findings.out, clean + one + clean);
    const RunResult worst = RunBinary({"--rules", kExampleRules, "-j", jobs, dir_.Path("bad.json"), model_, dir_.Path("clean.json")});
    EXPECT_EQ(worst.code, 2);
    EXPECT_EQ(worst.out, one + clean);
    EXPECT_EQ(worst.err.rfind("x9x8check: " + dir_.Path("bad.json") + ":1:2: malformed JSON", 0), 0u) << worst.err;
    // A folder is searched for *.json, sorted, sub-folders too.
    const RunResult folder = RunBinary({"--rules", kExampleRules, "-j", jobs, "--format", "json", dir_.Path("tree")});
    EXPECT_EQ(folder.code, 1) << folder.err;
    std::istringstream documents(folder.out);
    std::vector<std::string> files;
    for (Json json; documents >> std::ws && documents.peek() != EOF;) {
      documents >> json;
      kel_tool_test::ValidJson(json.dump());  // each model's report a valid JSON report
      files.push_back(json["model"]["file"]);
    }
    EXPECT_EQ(files, (std::vector<std::string>{dir_.Path("tree/b.json"), dir_.Path("tree/sub/a.json")}));
  }
}

// A *.json name in a folder searched that cannot be looked at (a link to nothing, a loop of
// links) is a model that cannot be read, told with the system's reason, not a name skipped in
// silence: the others are checked, exit 2.
TEST_F(UsersFiles, AModelNameInAFolderThatCannotBeReadIsToldNotSkipped) {
  ASSERT_EQ(::mkdir(dir_.Path("tree").c_str(), 0755), 0);
  WriteFile(dir_.Path("tree/b.json"), kClean);
  ASSERT_EQ(::symlink("nowhere.json", dir_.Path("tree/a-gone.json").c_str()), 0);
  ASSERT_EQ(::symlink("c-loop.json", dir_.Path("tree/c-loop.json").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", dir_.Path("tree/d-gone-folder").c_str()), 0);  // no model name
  const std::string clean = RunBinary({"--rules", kExampleRules, dir_.Path("tree/b.json")}).out;
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const RunResult folder = RunBinary({"--rules", kExampleRules, "-j", jobs, dir_.Path("tree")});
    EXPECT_EQ(folder.code, 2);
    EXPECT_EQ(folder.out, clean);
    EXPECT_EQ(folder.err, "x9x8check: " + dir_.Path("tree/a-gone.json") +
                              ": (file): cannot be read: No such file or directory\n"
                              "x9x8check: " + dir_.Path("tree/c-loop.json") +
                              ": (file): cannot be read: Too many levels of symbolic links\n");
  }
}

// A --delete run whose report cannot be written has still replaced the model files it deleted
// from: the messages name each one, and only those, so that its exit 2 is not taken for a run
// that changed nothing. With -j a later process may have been stopped before its write-back.
TEST_F(UsersFiles, ADeletionWhoseReportIsLostNamesTheModelsItReplaced) {
  const std::string other = dir_.Path("other.json");
  const std::string clean = dir_.Path("clean.json");
  const std::string big = dir_.Path("big.json");
  ASSERT_EQ(RunBinary({"generate", "--elements", "2000", "-o", big}).code, 0);
  const std::string bigOriginal = ReadFile(big);
  const std::string tmp = dir_.Path("tmp");
  ASSERT_EQ(::mkdir(tmp.c_str(), 0755), 0);
  const std::string run = "\"$X9X8CHECK\" --rules " + std::string(kExampleRules) + " --delete ";
  const std::string models = Quote(model_) + " " + Quote(clean) + " " + Quote(other);
  const std::string full = "x9x8check: standard output: cannot write: No space left on device\n";
  struct Case {
    const char* what;
    std::string commandLine;
    std::string lost;  // the message of the loss
  };
  std::vector<Case> cases = {
      {"standard output on a full disk", run + models + " > /dev/full", full},
      {"-o onto a full disk", run + "-o /dev/full " + models, "x9x8check: /dev/full: cannot write: No space left on device\n"},
      {"-j, standard output on a full disk", run + "-j 3 " + models + " > /dev/full", full},
  };
  // A TMPDIR that cannot hold a child's report, mounted in a mount namespace of its own where the
  // system lets one be made.
  if (RunShell("unshare -rm true").code == 0) {
    cases.push_back({"-j, a TMPDIR that cannot hold the report",
                     "exec unshare -rm bash -c " +
                         Quote("mount -t tmpfs -o size=16k x9x8check " + Quote(tmp) + " || exit 99; TMPDIR=" +
                               Quote(tmp) + " exec " + run + "-j 2 " + Quote(big) + " " + Quote(clean) + " > /dev/null"),
                     "x9x8check: -j: the process checking " + big + " could not keep its report in a temporary file in " +
                         tmp + " (TMPDIR): No space left on device; its report is left out\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(model_, original_);
    WriteFile(other, original_);
    WriteFile(clean, kClean);
    WriteFile(big, bigOriginal);
    const RunResult result = RunShell(c.commandLine);
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.err.rfind(c.lost, 0), 0u) << result.err;
    // Each model named if and only if its file was replaced; the first one with findings always is.
    std::string named;
    for (const auto& [path, before] : {std::pair<std::string, std::string>{model_, original_},
                                       {clean, kClean}, {other, original_}, {big, bigOriginal}}) {
      if (ReadFile(path) != before) {
        named += "x9x8check: " + path + ": the model file was replaced by --delete, but its report was lost; "
                 "check it again\n";
      }
    }
    EXPECT_NE(named, "");
    EXPECT_EQ(result.err, c.lost + named);
    EXPECT_EQ(ReadFile(clean), kClean);
  }
}

TEST_F(UsersFiles, DashIsStandardInputAndStandardOutput) {
  const RunResult check = RunShell("\"$X9X8CHECK\" -o - --format json - < " + Quote(model_));
  EXPECT_EQ(check.code, 1) << check.err;
  EXPECT_EQ(kel_tool_test::ValidJson(check.out)["model"]["file"], "-");
  const RunResult infos = RunShell("\"$X9X8CHECK\" infos -o - - refA < " + Quote(model_));
  EXPECT_EQ(infos.code, 0) << infos.err;
  EXPECT_EQ(infos.out, "-: checker infos of model Bracket\nrefA (default search): S_OK -> pad\n");
  const RunResult several = RunShell("\"$X9X8CHECK\" -j 2 " + Quote(model_) + " - < " + Quote(model_));
  EXPECT_EQ(several.code, 1);
  EXPECT_EQ(several.out, Report() + "-" + Report().substr(model_.size()));
  const RunResult removing = RunShell("\"$X9X8CHECK\" --delete - < " + Quote(model_));
  EXPECT_EQ(removing.code, 2);
  EXPECT_EQ(removing.err, "x9x8check: --delete needs a model file, not standard input\n");
}

// ---- the command line ---------------------------------------------------------------------------------

// Where the system gives transparent huge pages on request, the tool runs with the allocator
// asking for them: it starts itself again once with the tunable set and says so in
// X9X8CHECK_HUGE_PAGES; X9X8CHECK_HUGE_PAGES=0, or a tunable of the caller's for it, leaves the
// run as it is. (With several tunables, glibc shows only the first in /proc/PID/environ.)
TEST(CommandLine, RunsWithTheAllocatorAskingForHugePages) {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string mode;
  std::getline(setting, mode);
  if (mode.find("[madvise]") == std::string::npos) GTEST_SKIP() << "huge pages here: " << mode;
  // The tool waits for its standard input for a few seconds; its environment is read meanwhile,
  // once the process runs the tool (not yet env or the shell) and it has started again or a
  // moment has passed.
  const auto environmentOfTheRun = [](const std::string& env, bool asked) {
    const std::string polls = asked ? "60" : "6";
    const RunResult run = RunShell(
        "(sleep 5) 2>/dev/null | env " + env + " \"$X9X8CHECK\" - >/dev/null 2>&1 & pid=$!; "
        "for i in $(seq 100); do case $(readlink /proc/$pid/exe) in *x9x8check) break;; esac; sleep 0.05; done; "
        "sleep 0.2; "
        "for i in $(seq 60); do e=$(tr '\\0' '\\n' < /proc/$pid/environ | grep -E '^(GLIBC_TUNABLES|X9X8CHECK_HUGE_PAGES)=' | sort); "
        "case $e in *asked*) break;; esac; [ $i -ge " + polls + " ] && break; sleep 0.05; done; "
        "echo \"[$e]\"; kill $pid");
    return run.out;
  };
  const struct Case {
    const char* env;
    const char* seen;
  } cases[] = {
      {"-u GLIBC_TUNABLES", "[GLIBC_TUNABLES=glibc.malloc.hugetlb=1\nX9X8CHECK_HUGE_PAGES=asked]\n"},
      {"GLIBC_TUNABLES=glibc.malloc.arena_max=2",
       "[GLIBC_TUNABLES=glibc.malloc.arena_max=2\nX9X8CHECK_HUGE_PAGES=asked]\n"},
      {"GLIBC_TUNABLES=glibc.malloc.hugetlb=0", "[GLIBC_TUNABLES=glibc.malloc.hugetlb=0]\n"},
      {"-u GLIBC_TUNABLES X9X8CHECK_HUGE_PAGES=0", "[X9X8CHECK_HUGE_PAGES=0]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    EXPECT_EQ(environmentOfTheRun(c.env, std::string(c.seen).find("asked") != std::string::npos), c.seen);
  }
}

TEST(CommandLine, VersionIsTheProjectVersion) {
  const RunResult result = RunBinary({"--version"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out, std::string("x9x8check ") + KELX9X8_VERSION + "\n");
}

TEST(CommandLine, EveryErrorLineNamesTheTool) {
  const std::vector<std::vector<std::string>> runs = {
      {"--colour", "x.json"}, {"--format"}, {"--format", "xml", "x.json"}, {"-j", "0", "x.json"},
      {"--min-severity", "fatal", "x.json"}, {"infos"}, {"generate"}, {"/nonexistent/x.json"},
      {"--rules", "nope", "x.json"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(testing::PrintToString(args));
    const RunResult result = RunBinary(args);
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.out, "");
    ASSERT_FALSE(result.err.empty());
    std::istringstream lines(result.err);
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("x9x8check: ", 0), 0u) << line;
  }
}

TEST(CommandLine, OptionsThatDoNotApplyAreRefused) {
  const std::vector<std::vector<std::string>> runs = {
      {"--delete", "infos", X9X8_EXAMPLE_MODEL},
      {"--format", "json", "generate", "--elements", "3", "-o", "-"},
      {"-j", "2", "infos", X9X8_EXAMPLE_MODEL},
      {"--list-rules", "--format", "sarif"},
      {"--list-rules", "--format", "jsonl"},
      {"--list-rules", X9X8_EXAMPLE_MODEL},
      {"--list-rules", "--dry-run"},
      {"--list-rules", "--min-severity", "error"},
      {"--list-rules", "--quiet"},
      {"--list-rules", "--rules", "duplicate-name"},
      {"--list-rules", "-j", "2"},
      {"--format", "sarif", X9X8_EXAMPLE_MODEL, X9X8_EXAMPLE_MODEL},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(testing::PrintToString(args));
    const RunResult result = RunBinary(args);
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("x9x8check: ", 0), 0u) << result.err;
  }
}

TEST(CommandLine, MinimumSeverityAndQuiet) {
  ScratchDir dir;
  const std::string model = dir.Path("part.json");
  WriteFile(model, ReadFile(X9X8_EXAMPLE_MODEL));
  struct Case {
    const char* severity;
    int findings;
  };
  for (const Case& c : {Case{"note", 8}, Case{"warning", 5}, Case{"error", 3}}) {
    SCOPED_TRACE(c.severity);
    const RunResult result = RunBinary({"--rules", kExampleRules, "--min-severity", c.severity, "--format", "json", model});
    EXPECT_EQ(result.code, 1);
    const Json json = kel_tool_test::ValidJson(result.out);
    EXPECT_EQ(json["findings"].size(), static_cast<std::size_t>(c.findings));
    for (const Json& finding : json["findings"]) {
      if (std::string(c.severity) == "error") {
        EXPECT_EQ(finding["severity"], "error");
      } else if (std::string(c.severity) == "warning") {
        EXPECT_NE(finding["severity"], "note");
      }
    }
  }
  // Only notes left after the filter: none reported, exit 0.
  const std::string notes = dir.Path("notes.json");
  WriteFile(notes, R"({"name": "N", "elements": [
    {"id": "top", "alias": "Top", "visible": true},
    {"id": "user", "featureName": "U", "parent": "top", "visible": true, "pointsAt": ["in"]},
    {"id": "in", "featureName": "I", "parent": "top", "checkerInfos": true}]})");
  ASSERT_EQ(RunBinary({"--rules", kExampleRules, notes}).code, 1);
  EXPECT_EQ(RunBinary({"--rules", kExampleRules, "--min-severity", "warning", notes}).code, 0);
  // --quiet: nothing for a clean model, the report of one with findings.
  const RunResult quiet = RunBinary({"--rules", kExampleRules, "--quiet", "--min-severity", "warning", notes, model});
  EXPECT_EQ(quiet.code, 1);
  EXPECT_EQ(quiet.out.rfind(model + ": model Bracket\n", 0), 0u) << quiet.out;
}

TEST(CommandLine, InfosFailsWhenASearchRaised) {
  ScratchDir dir;
  const std::string model = dir.Path("raise.json");
  WriteFile(model, R"({"name": "F", "elements": [
    {"id": "top", "alias": "Top", "visible": true},
    {"id": "x", "featureName": "X", "faults": {"raiseOn": ["GetPointingElements"]}}]})");
  const RunResult result = RunBinary({"infos", model});
  EXPECT_EQ(result.code, 2);
  EXPECT_NE(result.out.find("x (default search): E_FAIL - ModelFault: "), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "x9x8check: " + model + ": a search raised an error (see the output)\n");
  EXPECT_EQ(RunBinary({"infos", model, "top"}).code, 0);
}

TEST(CommandLine, HelpTellsExitCodesEnvironmentAndDoubleDash) {
  const RunResult result = RunBinary({"--help"});
  EXPECT_EQ(result.code, 0);
  for (const char* part : {"Exit codes:", "141", "Environment:", "X9X8CHECKER_DBG_DISPLAY_INTERNAL_FEATURES_NAME",
                           "X9X8CHECKER_RUXDEBUG_ENABLE_DELETE_INTERNALS", "KEL_MSGCATALOG_PATH", "--min-severity",
                           "--jobs", "--quiet", "--version", "after --"}) {
    EXPECT_NE(result.out.find(part), std::string::npos) << part;
  }
  const RunResult dashed = RunBinary({"infos", X9X8_EXAMPLE_MODEL, "--", "-odd"});
  EXPECT_EQ(dashed.code, 2);
  EXPECT_EQ(dashed.err, std::string("x9x8check: ") + X9X8_EXAMPLE_MODEL + ": no element \"-odd\"\n");
}

// The completion script, run by bash as a person's TAB would run it.
TEST(CommandLine, BashCompletionOffersOptionsValuesAndModels) {
  ScratchDir dir;
  WriteFile(dir.Path("a.json"), "{}");
  WriteFile(dir.Path("notes.txt"), "");
  ASSERT_EQ(::mkdir(dir.Path("models").c_str(), 0755), 0);
  const auto complete = [&](const std::string& words) {
    const RunResult result = RunShell("cd " + Quote(dir.Root()) + " && source " + Quote(X9X8_COMPLETION_SCRIPT) +
                                      " && COMP_WORDS=(" + words + ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1))" +
                                      " && _x9x8check && printf '%s\\n' \"${COMPREPLY[@]}\" | sort");
    EXPECT_EQ(result.err, "");
    return result.out;
  };
  EXPECT_EQ(complete("x9x8check --for"), "--format\n");
  EXPECT_EQ(complete("x9x8check --format ''"), "html\njson\njsonl\nsarif\ntext\n");
  EXPECT_EQ(complete("x9x8check --min-severity w"), "warning\n");
  EXPECT_EQ(complete("x9x8check --rules unnamed-feature,dup"), "unnamed-feature,duplicate-name\n");
  EXPECT_EQ(complete("x9x8check infos --f"), "--format\n");
  EXPECT_EQ(complete("x9x8check infos --format ''"), "json\ntext\n");
  EXPECT_EQ(complete("x9x8check generate --el"), "--elements\n");
  EXPECT_EQ(complete("x9x8check ''"), "a.json\ngenerate\ninfos\nmodels\nnew-rule\n");
  EXPECT_EQ(complete("x9x8check -o ''"), "a.json\nmodels\nnotes.txt\n");
  EXPECT_EQ(complete("x9x8check -- -''"), "");  // after --, a name is never an option
  EXPECT_EQ(complete("x9x8check -- ''"), "a.json\nmodels\n");
  EXPECT_EQ(complete("x9x8check --x9x8"), "");  // the hidden options stay hidden
}

// The man page is made from the binary's own help: every option of it is in the page.
TEST(CommandLine, ManPageCoversEveryOption) {
  const std::string page = ReadFile(X9X8_MAN_PAGE);
  ASSERT_FALSE(page.empty());
  EXPECT_NE(page.find(".TH X9X8CHECK \"1\""), std::string::npos);
  EXPECT_NE(page.find(KELX9X8_VERSION), std::string::npos);
  const std::string help = RunBinary({"--help-all"}).out;
  std::istringstream lines(help);
  int options = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line.compare(start, 2, "--") != 0) continue;
    const std::string name = line.substr(start, line.find_first_of(" ,=", start) - start);
    ++options;
    std::string escaped;  // roff writes - as \-
    for (char c : name) escaped += (c == '-') ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find(escaped), std::string::npos) << name;
  }
  EXPECT_GE(options, 20);
  EXPECT_NE(page.find("Exit codes"), std::string::npos);
  EXPECT_NE(page.find("KEL_MSGCATALOG_PATH"), std::string::npos);
}

// Each subcommand is a heading of its own in the man page, and its description a paragraph of its
// own, not run into the list's heading above it or into "Positionals:" or "Options:" below it.
TEST(CommandLine, ManPageGivesEachSubcommandAHeading) {
  const std::string page = ReadFile(X9X8_MAN_PAGE);
  ASSERT_FALSE(page.empty());
  const struct {
    const char* heading;  // as help2man writes it
    const char* description;
  } subcommands[] = {
      {".SS \"infos:\"", "Show what each element's checker infos answer"},
      {".SS \"generate:\"", "Write a generated model file"},
      {".SS \"new-rule:\"", "Write a plugin project for a new rule into DIR"},
  };
  for (const auto& subcommand : subcommands) {
    const std::size_t heading = page.find(std::string(subcommand.heading) + "\n");
    ASSERT_NE(heading, std::string::npos) << subcommand.heading << " in:\n" << page;
    const std::string paragraph = std::string(".IP\n") + subcommand.description + "\n";
    const std::size_t description = page.find(paragraph, heading);
    ASSERT_NE(description, std::string::npos) << subcommand.description << " in:\n" << page;
    const std::size_t next = description + paragraph.size();
    EXPECT_EQ(page.compare(next, 1, "."), 0) << subcommand.description << " runs on into: "
                                              << page.substr(next, page.find('\n', next) - next);
  }
}

}  // namespace
