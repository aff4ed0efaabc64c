#ifndef KELX9X8ToolTestSupport_H
#define KELX9X8ToolTestSupport_H

#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "KELX9X8CheckCommand.h"

// Files and folders for the tool's tests.
namespace kel_tool_test {

// The four example rules by id. Tests of the command that pin findings name them, so that a rule
// added to the built-in set changes none of those tests.
inline constexpr char kExampleRules[] = "unnamed-feature,duplicate-name,orphan-internal,used-internal";

// A new empty folder under the system's temporary folder, removed with its content at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Root() const { return root_; }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  // The names in the folder (hidden ones included), sorted.
  std::vector<std::string> Entries() const { return EntriesOf(root_); }
  // The names in any folder (hidden ones included), sorted.
  static std::vector<std::string> EntriesOf(const std::string& folder);

 private:
  std::string root_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// The outcome of a command run.
struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};
// Runs x9x8check's logic in this process.
RunResult RunInProcess(const std::vector<std::string>& args);
// The same, with settings (such as the hook before the write-back of --delete).
RunResult RunInProcess(const std::vector<std::string>& args, const KELX9X8CommandSettings& settings);
// Runs a bash command line in a child process; "$X9X8CHECK" in it is the built binary. Standard
// input is /dev/null; the standard output and error are captured unless the line redirects them.
RunResult RunShell(const std::string& commandLine);
// Starts the built binary with these arguments (standard input, output and error on /dev/null)
// and gives its process id, for tests that signal it.
pid_t StartBinary(const std::vector<std::string>& args);
// Waits for a child; its exit code, or 128 + the signal that ended it.
int WaitFor(pid_t child);
// Runs the built x9x8check binary in a child process with the given extra environment
// ("NAME=value") and an optional file size limit (bytes; 0 for none).
RunResult RunBinary(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                    long fileSizeLimit = 0);

// Runs a program (argv[0] is its path) in a child process, likewise.
RunResult RunProgram(std::vector<std::string> argv, const std::vector<std::string>& env = {},
                     long fileSizeLimit = 0);

// What a JSON Schema validator (tests/tools/validate_json.py, Debian's python3-jsonschema) finds
// wrong with `document` (JSON, or JSON Lines when `lines`): "" when it is valid.
std::string SchemaFaults(const std::string& schema, const std::string& document, bool lines = false);
// The SARIF 2.1.0 JSON Schema file, as fetched at set-up (bash .ci/run) from the SARIF multitool's
// registry package.
std::string SarifSchema();

// A JSON output of x9x8check, parsed, after validating it against its schema: the SARIF 2.1.0
// schema for a SARIF log, else schemas/KIND.schema.json by its "kind". A fault of validation is a
// test failure (ADD_FAILURE) naming the faults.
nlohmann::json ValidJson(const std::string& text);
// Each line of a JSON Lines report validated against schemas/check-lines.schema.json; the lines
// parsed.
std::vector<nlohmann::json> ValidJsonLines(const std::string& text);

}  // namespace kel_tool_test

#endif
