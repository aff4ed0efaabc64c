// x9x8check: the command-line tool (KELX9X8CheckCommand.h).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "KELX9X8CheckCommand.h"
#include "KELX9X8CrashNote.h"
#include "KELX9X8Output.h"
#include "KELX9X8Parallel.h"

namespace {

// A large model's heap is served much faster from transparent huge pages (about half the page
// faults, a fifth less time at 100,000 elements). Where the system gives them on request only
// ("madvise"), glibc's allocator asks for them when the glibc.malloc.hugetlb tunable is set, and
// tunables are read at start-up alone: so the tool starts itself again, once, with it added to
// the caller's tunables, and X9X8CHECK_HUGE_PAGES=asked so that it never does so twice. Not when
// X9X8CHECK_HUGE_PAGES is set (0 turns this off), when the caller's GLIBC_TUNABLES already names
// the tunable, or when the system gives huge pages always or never. Nothing else changes: the
// same process, arguments and descriptors. On any failure the run simply goes on as it is.
void StartOnHugePages(char** argv) {
  if (std::getenv("X9X8CHECK_HUGE_PAGES") != nullptr) return;
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables != nullptr && std::strstr(tunables, "glibc.malloc.hugetlb") != nullptr) return;
  // Read and closed before the exec: a descriptor left open would be the started program's, and
  // with the standard input closed it would be descriptor 0, read as "-".
  std::string mode;
  {
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    mode.assign(std::istreambuf_iterator<char>(setting), std::istreambuf_iterator<char>());
  }
  if (mode.find("[madvise]") == std::string::npos) return;
  const std::string caller = tunables != nullptr ? tunables : "";
  const std::string value = (caller.empty() ? "" : caller + ":") + "glibc.malloc.hugetlb=1";
  if (::setenv("X9X8CHECK_HUGE_PAGES", "asked", 1) != 0) return;
  if (::setenv("GLIBC_TUNABLES", value.c_str(), 1) == 0) ::execv("/proc/self/exe", argv);
  // Not started again: go on without, and leave the environment as it was.
  if (tunables != nullptr) {
    ::setenv("GLIBC_TUNABLES", caller.c_str(), 1);
  } else {
    ::unsetenv("GLIBC_TUNABLES");
  }
  ::unsetenv("X9X8CHECK_HUGE_PAGES");
}

// A standard descriptor the caller closed (`<&-`, `>&-`, `2>&-`) is held by the wrong end of a
// pipe of its own (the other end closed), so that every use of it still fails as on a closed
// descriptor (EBADF) while no file the tool opens later gets its number: else the report file or
// a model written back would take the messages meant for standard error, or the report meant for
// standard output. True when standard output was closed.
bool HoldClosedStandardDescriptors() {
  bool outputClosed = false;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) outputClosed = true;
    int ends[2];
    if (::pipe(ends) != 0) continue;
    // Standard input keeps the end that cannot be read; the others the end that cannot be written.
    const int kept = fd == STDIN_FILENO ? ends[1] : ends[0];
    const int other = fd == STDIN_FILENO ? ends[0] : ends[1];
    if (kept != fd) {
      ::dup2(kept, fd);
      ::close(kept);
    }
    if (other != fd) ::close(other);
  }
  return outputClosed;
}

}  // namespace

int main(int argc, char** argv) {
  // After the start on huge pages, which runs the program again with the caller's descriptors.
  StartOnHugePages(argv);
  KELX9X8InstallCrashNote();
  const bool outputClosed = HoldClosedStandardDescriptors();
  // A reader that goes away is seen as EPIPE on the next write, and the command stops quietly
  // with exit code 141.
  ::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  KELX9X8AddCatalogDirectories(KELX9X8ExecutablePath());
  KELX9X8CommandSettings settings;
  settings.progressTerminal = ::isatty(STDERR_FILENO) != 0;
  settings.executable = KELX9X8ExecutablePath();
  settings.endWhenReaderGone = true;
  settings.standardOutputClosed = outputClosed;
  const std::vector<std::string> args(argv + 1, argv + argc);
  KELX9X8FdStreamBuf standardOutput(STDOUT_FILENO);
  std::ostream out(&standardOutput);
  int code = KELX9X8CheckCommand(args, out, std::cerr, settings);
  out.flush();
  if (!out && code != 141 && code != 2 && code != kKELX9X8ChildReportLost) {
    if (KELX9X8StreamReaderGone(out)) return 141;
    std::cerr << "x9x8check: standard output: cannot write: " << KELX9X8StreamErrorReason(out) << "\n";
    code = 2;
  }
  return code;
}
