// x9x8check: the command-line tool (KELX9X8CheckCommand.h).
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "KELX9X8CheckCommand.h"
#include "KELX9X8Output.h"

int main(int argc, char** argv) {
  // A reader that goes away is seen as EPIPE on the next write, and the command stops quietly
  // with exit code 141.
  ::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  KELX9X8AddCatalogDirectories(KELX9X8ExecutablePath());
  KELX9X8CommandSettings settings;
  settings.progressTerminal = ::isatty(STDERR_FILENO) != 0;
  settings.executable = KELX9X8ExecutablePath();
  settings.endWhenReaderGone = true;
  const std::vector<std::string> args(argv + 1, argv + argc);
  KELX9X8FdStreamBuf standardOutput(STDOUT_FILENO);
  std::ostream out(&standardOutput);
  int code = KELX9X8CheckCommand(args, out, std::cerr, settings);
  out.flush();
  if (!out && code != 141 && code != 2) {
    if (KELX9X8StreamReaderGone(out)) return 141;
    std::cerr << "x9x8check: standard output: cannot write: " << KELX9X8StreamErrorReason(out) << "\n";
    code = 2;
  }
  return code;
}
