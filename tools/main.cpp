// x9x8check: the command-line tool (KELX9X8CheckCommand.h).
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "KELX9X8CheckCommand.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  KELX9X8AddCatalogDirectories(KELX9X8ExecutablePath());
  KELX9X8CommandSettings settings;
  settings.progressTerminal = ::isatty(STDERR_FILENO) != 0;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int code = KELX9X8CheckCommand(args, std::cout, std::cerr, settings);
  std::cout.flush();
  return code;
}
