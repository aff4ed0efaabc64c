// The progress line of x9x8check as a person sees it: the binary runs in a terminal (tmux), and
// the screen is read as it is drawn.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "KELX9X8ToolTestSupport.h"

namespace {

using kel_tool_test::RunBinary;
using kel_tool_test::RunResult;
using kel_tool_test::RunShell;
using kel_tool_test::ScratchDir;

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// A terminal of its own (a tmux server on a socket in the scratch folder), 150 columns wide,
// running a bash script in which $X9X8CHECK is the built binary.
class Terminal {
 public:
  explicit Terminal(const ScratchDir& dir) : dir_(dir), socket_(dir.Path("tmux.sock")) {}
  ~Terminal() { RunShell("tmux -S " + Quote(socket_) + " kill-server 2>/dev/null"); }
  // Runs the script once everything written to the terminal is also being recorded (Written).
  bool Start(const std::string& script) {
    const std::string path = dir_.Path("script.sh");
    const std::string ready = dir_.Path("recording");
    kel_tool_test::WriteFile(path, "X9X8CHECK=" + Quote(X9X8CHECK_BINARY) + "\nwhile [ ! -e " + Quote(ready) +
                                       " ]; do sleep 0.05; done\n" + script + "\n");
    return RunShell("tmux -S " + Quote(socket_) + " -f /dev/null new-session -d -x 150 -y 40 " +
                    Quote("bash " + path) + " && tmux -S " + Quote(socket_) + " pipe-pane -o " +
                    Quote("cat >> " + Quote(dir_.Path("written.log"))) + " && touch " + Quote(ready))
               .code == 0;
  }
  // The screen as shown, one line per row.
  std::string Screen() const { return RunShell("tmux -S " + Quote(socket_) + " capture-pane -p").out; }
  // Every byte written to the terminal so far.
  std::string Written() const { return kel_tool_test::ReadFile(dir_.Path("written.log")); }

 private:
  const ScratchDir& dir_;
  std::string socket_;
};

// Watches the screen until `done` appears on it; every distinct screen seen, in order.
std::vector<std::string> Watch(const Terminal& terminal, const std::string& done) {
  std::vector<std::string> screens;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string screen = terminal.Screen();
    if (screens.empty() || screens.back() != screen) screens.push_back(screen);
    if (screen.find(done) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return screens;
}

bool AnyShows(const std::vector<std::string>& screens, const std::string& text) {
  for (const std::string& screen : screens) {
    if (screen.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(ProgressLine, ShowsLoadingAndCheckingThenIsWiped) {
  if (RunShell("command -v tmux").code != 0) GTEST_SKIP() << "no tmux";
  ScratchDir dir;
  const std::string model = dir.Path("big.json");
  ASSERT_EQ(RunBinary({"generate", "--elements", "400000", "--seed", "2", "-o", model}).code, 0);

  // The report goes to a file: the terminal shows only the progress line, wiped at the end. The
  // model comes through a pipe that stalls half-way, so that the reading is seen too.
  {
    Terminal terminal(dir);
    // Two stalls: the line shown after the first second stays on the screen during the second.
    ASSERT_TRUE(terminal.Start("{ head -c 20000000 " + Quote(model) + "; sleep 1.5; tail -c +20000001 " +
                               Quote(model) + " | head -c 8000000; sleep 2; tail -c +28000001 " + Quote(model) +
                               "; } | \"$X9X8CHECK\" -o " + Quote(dir.Path("report.txt")) +
                               " -; echo \"EXIT=${PIPESTATUS[1]}\"; sleep 600"));
    const std::vector<std::string> screens = Watch(terminal, "EXIT=");
    ASSERT_FALSE(screens.empty());
    EXPECT_TRUE(AnyShows(screens, "reading (MiB): 2"));  // 20 to 28 MB read, then the pipe stalls
    // Parsing is not stalled by the pipe: on a loaded machine it may be over between two looks at
    // the screen, so it counts as shown when it was drawn on the terminal.
    EXPECT_TRUE(AnyShows(screens, "parsing (MiB): ") ||
                terminal.Written().find("parsing (MiB): ") != std::string::npos);
    EXPECT_TRUE(AnyShows(screens, "checking rule "));
    EXPECT_TRUE(AnyShows(screens, "/400000"));
    // Wiped: the line the progress was on holds only what came after it.
    EXPECT_EQ(screens.back().substr(0, screens.back().find('\n')), "EXIT=1") << screens.back();
  }
  // The report goes to the same terminal: no report line carries a piece of the progress line.
  {
    Terminal terminal(dir);
    ASSERT_TRUE(terminal.Start("\"$X9X8CHECK\" --rules unnamed-feature " + Quote(model) +
                               " | tail -3; echo \"EXIT=${PIPESTATUS[0]}\"; sleep 600"));
    const std::vector<std::string> screens = Watch(terminal, "EXIT=");
    ASSERT_FALSE(screens.empty());
    const std::string& last = screens.back();
    EXPECT_NE(last.find("findings: 0 errors, "), std::string::npos) << last;
    EXPECT_EQ(last.find("checking"), std::string::npos) << last;
    EXPECT_EQ(last.find("MiB"), std::string::npos) << last;
  }
}

// With -j the line counts the models done as each is done, not only as each process ends, and is
// drawn from the first second on. Two processes each check a model at once and then wait for a
// second one, a FIFO fed a few seconds later: meanwhile the line shows 2 of 4 models done.
TEST(ProgressLine, WithJobsCountsEachModelDone) {
  if (RunShell("command -v tmux").code != 0) GTEST_SKIP() << "no tmux";
  ScratchDir dir;
  for (const char* name : {"a.json", "b.json"}) {
    ASSERT_EQ(RunShell("cp " + Quote(X9X8_EXAMPLE_MODEL) + " " + Quote(dir.Path(name))).code, 0);
  }
  ASSERT_EQ(RunShell("cd " + Quote(dir.Root()) + " && mkfifo f1 f2").code, 0);
  Terminal terminal(dir);
  // The FIFOs are held open to write (and closed in the check's processes), so that each model
  // ends when its FIFO is closed here.
  ASSERT_TRUE(terminal.Start("cd " + Quote(dir.Root()) + "; exec 3<>f1 4<>f2; \"$X9X8CHECK\" -j 2 -o report.txt " +
                             "a.json f1 b.json f2 3>&- 4>&- & sleep 4; touch fed; cat a.json >&3; exec 3>&-; "
                             "cat a.json >&4; exec 4>&-; wait $!; echo \"EXIT=$?\"; sleep 600"));
  // Looked at until the line shows 2 of 4 or the run is over; whether the FIFOs were fed by then.
  bool shown = false;
  bool fedBefore = false;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       !shown && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    fedBefore = RunShell("test -e " + Quote(dir.Path("fed"))).code == 0;
    const std::string screen = terminal.Screen();
    shown = screen.find("checking models: 2/4") != std::string::npos;
    if (screen.find("EXIT=") != std::string::npos) break;
  }
  EXPECT_TRUE(shown && !fedBefore) << terminal.Written();
  const std::vector<std::string> screens = Watch(terminal, "EXIT=");
  ASSERT_FALSE(screens.empty());
  EXPECT_EQ(screens.back().substr(0, screens.back().find('\n')), "EXIT=1") << screens.back();
  std::string models;
  const std::string report = kel_tool_test::ReadFile(dir.Path("report.txt"));
  for (std::size_t at = report.find(": model Bracket\n"); at != std::string::npos;
       at = report.find(": model Bracket\n", at + 1)) {
    models += report.substr(report.rfind('\n', at) + 1, at - report.rfind('\n', at) - 1) + " ";
  }
  EXPECT_EQ(models, "a.json f1 b.json f2 ");
}

// What a program wrote to a terminal, with the progress line's draws ("\r" phase ... "\033[K") and
// wipes ("\r\033[K") taken out and the terminal's "\r\n" made "\n" again, and what is wrong with
// how the line was drawn: over a line of other output not ended, or left standing when other
// output came.
struct TerminalOutput {
  std::string text;
  int draws = 0;
  std::string faults;
};

TerminalOutput ReadTerminal(const std::string& raw) {
  TerminalOutput seen;
  const auto context = [&raw](std::size_t at) {
    const std::size_t from = at > 40 ? at - 40 : 0;
    std::string shown;
    for (const char c : raw.substr(from, 80)) shown += c == '\r' ? std::string("\\r") : c == '\033' ? std::string("\\e") : std::string(1, c);
    return " [" + shown + "]\n";
  };
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] == '\r') {
      const bool lineStart = seen.text.empty() || seen.text.back() == '\n';
      if (raw.compare(i, 4, "\r\033[K") == 0) {
        if (!lineStart) seen.faults += "wiped over a line of output" + context(i);
        i += 4;
        continue;
      }
      bool draw = false;
      for (const char* phase : {"checking", "reading", "parsing", "writing"}) {
        draw = draw || raw.compare(i + 1, std::string(phase).size(), phase) == 0;
      }
      const std::size_t end = draw ? raw.find("\033[K", i) : std::string::npos;
      if (end != std::string::npos) {
        ++seen.draws;
        if (!lineStart) seen.faults += "drawn over a line of output" + context(i);
        i = end + 3;
        if (i < raw.size() && raw[i] != '\r') seen.faults += "output written after the line, not wiped" + context(i);
        continue;
      }
      if (raw.compare(i, 2, "\r\n") == 0) {
        ++i;
        continue;
      }
    }
    seen.text += raw[i++];
  }
  return seen;
}

// Where two long texts first differ, for a failure message.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  if (at == a.size() && at == b.size()) return "";
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at " +
         std::to_string(at) + ": [" + a.substr(at, 60) + "] vs [" + b.substr(at, 60) + "]";
}

// The report and the progress line on one terminal, by whatever name the report reaches it, in
// turn or with -j (whose children's messages reach it too): the line is drawn only at the start of
// a line and wiped before any other output, and the output is all there as it would be in a file.
// The first model comes through a FIFO that stalls after its first megabytes, so that every run
// outlasts the line's first second however fast the machine is, and from then on the line is
// redrawn between the report's lines as the check goes.
TEST(ProgressLine, NeverDrawnOverOutputOnTheSameTerminal) {
  if (RunShell("command -v script").code != 0) GTEST_SKIP() << "no script";
  // Large enough that the check, once the line is up, is redrawn many times; the sanitizers'
  // build runs several times slower, so there a smaller model does (and keeps the test within its
  // time).
#if defined(__SANITIZE_ADDRESS__)
  const char* const elements = "60000";
#else
  const char* const elements = "250000";
#endif
  ScratchDir dir;
  const std::string model = dir.Path("big.json");
  ASSERT_EQ(RunBinary({"generate", "--elements", elements, "--seed", "3", "-o", model}).code, 0);
  kel_tool_test::WriteFile(dir.Path("bad.json"), "{");
  const std::string big = Quote(model);
  const std::string slow = Quote(dir.Path("slow.json"));
  ASSERT_EQ(RunShell("mkfifo " + slow).code, 0);
  // Started before each run: writes the model into the FIFO with a stall, and gives up after a
  // minute should the run never open it.
  const std::string feed = "timeout 60 sh -c " +
                           Quote("{ head -c 2000000 \"$1\"; sleep 1.5; tail -c +2000001 \"$1\"; } > \"$2\"") +
                           " feed " + big + " " + slow + " & ";
  struct Case {
    std::string onTerminal;  // the arguments, the report on the terminal
    std::string inFile;      // the arguments giving the same output to a file
  };
  const Case cases[] = {
      {slow, slow},
      {"-o /dev/tty " + slow, slow},
      {"-o /dev/stdout " + slow, slow},
      {"-j 2 " + slow + " " + Quote(dir.Path("bad.json")) + " " + big,
       "-j 2 " + slow + " " + Quote(dir.Path("bad.json")) + " " + big},
  };
  std::map<std::string, std::string> inFiles;  // the output to a file, once per command
  for (const Case& c : cases) {
    SCOPED_TRACE(c.onTerminal);
    const std::string raw = dir.Path("raw");
    RunShell(feed + "script -qc " + Quote("\"$X9X8CHECK\" " + c.onTerminal) + " /dev/null > " + Quote(raw) + "; wait");
    if (inFiles.count(c.inFile) == 0) {
      inFiles[c.inFile] = RunShell(feed + "\"$X9X8CHECK\" " + c.inFile + " 2>&1; wait").out;
    }
    const TerminalOutput seen = ReadTerminal(kel_tool_test::ReadFile(raw));
    EXPECT_GT(seen.draws, 0);
    EXPECT_EQ(seen.faults.substr(0, 2000), "");
    EXPECT_EQ(FirstDifference(seen.text, inFiles[c.inFile]), "");
  }
}

}  // namespace
