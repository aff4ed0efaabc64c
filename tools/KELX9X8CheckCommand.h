#ifndef KELX9X8CheckCommand_H
#define KELX9X8CheckCommand_H

#include <functional>
#include <ostream>
#include <string>
#include <vector>

// x9x8check, the command: its whole logic, callable in-process (the tests run it so) and from
// main.
//
//   x9x8check [OPTIONS] MODEL... (files, folders searched for *.json, - for standard input)
//   x9x8check --list-rules [--format text|json] [-o FILE]
//   x9x8check infos [--format text|json] [-o FILE] MODEL [ID...]
//   x9x8check generate --elements N [...] -o FILE
//
// Exit codes: 0 no findings, 1 findings, 2 usage, input or output error, the worst of all the
// models checked; 141 when the reader of the output went away (the work stops quietly).

struct KELX9X8CommandSettings {
  // Standard error is a terminal: a progress line is shown when the work takes over a second.
  bool progressTerminal = false;
  // The x9x8check executable, which -j N starts once per model; "" checks them in turn in this
  // process.
  std::string executable;
  // Called between the check of a model and the write-back of --delete (a seam for tests that
  // change the file in that window).
  std::function<void(const std::string& model)> beforeWriteBack;
  // The process may end itself, quietly as SIGPIPE would, as soon as the reader of the report
  // (a pipe on standard output, a FIFO) has gone, instead of finishing work nobody reads. For
  // the executable; the in-process command then goes on and returns 141 at the end.
  bool endWhenReaderGone = false;
  // `out` is a standard output the caller closed: a command whose report goes there is refused
  // before any work (a --delete would otherwise rewrite the model and then lose its report).
  bool standardOutputClosed = false;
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
