// The progress line of x9x8check as a person sees it: the binary runs in a terminal (tmux), and
// the screen is read as it is drawn.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "KELX9X8ToolTestSupport.h"

namespace {

using kel_tool_test::RunBinary;
using kel_tool_test::RunShell;
using kel_tool_test::ScratchDir;

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// A terminal of its own (a tmux server on a socket in the scratch folder), 150 columns wide,
// running a bash script in which $X9X8CHECK is the built binary.
class Terminal {
 public:
  explicit Terminal(const ScratchDir& dir) : dir_(dir), socket_(dir.Path("tmux.sock")) {}
  ~Terminal() { RunShell("tmux -S " + Quote(socket_) + " kill-server 2>/dev/null"); }
  bool Start(const std::string& script) {
    const std::string path = dir_.Path("script.sh");
    kel_tool_test::WriteFile(path, "X9X8CHECK=" + Quote(X9X8CHECK_BINARY) + "\n" + script + "\n");
    return RunShell("tmux -S " + Quote(socket_) + " -f /dev/null new-session -d -x 150 -y 40 " +
                    Quote("bash " + path))
               .code == 0;
  }
  // The screen as shown, one line per row.
  std::string Screen() const { return RunShell("tmux -S " + Quote(socket_) + " capture-pane -p").out; }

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
    EXPECT_TRUE(AnyShows(screens, "parsing (MiB): "));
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

}  // namespace
