#ifndef KELX9X8CheckCommand_H
#define KELX9X8CheckCommand_H

#include <ostream>
#include <string>
#include <vector>

// x9x8check, the command: its whole logic, callable in-process (the tests run it so) and from
// main.
//
//   x9x8check [--format text|json|sarif] [--rules ID,...] [--delete | --dry-run] [-o FILE] MODEL.json
//   x9x8check --list-rules [--format text|json]
//   x9x8check infos [--format text|json] MODEL.json [ID...]
//   x9x8check generate --elements N [--depth D] [--visible-share S] [--links L] [--seed X] -o FILE
//
// Exit codes: 0 no findings, 1 findings, 2 usage or input error (nothing written then).

struct KELX9X8CommandSettings {
  // Standard error is a terminal: a progress line is shown when the work takes over a second.
  bool progressTerminal = false;
};

// args: the arguments after the program name.
int KELX9X8CheckCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                        const KELX9X8CommandSettings& settings = {});

// Adds the catalog folders that lie beside an installed or built executable to the message
// catalogs' search path: <exe folder>/../share/X9toX8IntegrationBase/catalogs (install tree) and
// <exe folder>/../catalogs (build tree), those that exist.
void KELX9X8AddCatalogDirectories(const std::string& executablePath);
// The path of the running executable (/proc/self/exe), or "" when it cannot be had.
std::string KELX9X8ExecutablePath();

#endif
