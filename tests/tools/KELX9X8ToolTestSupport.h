#ifndef KELX9X8ToolTestSupport_H
#define KELX9X8ToolTestSupport_H

#include <string>
#include <vector>

// Files and folders for the tool's tests.
namespace kel_tool_test {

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
  std::vector<std::string> Entries() const;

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

}  // namespace kel_tool_test

#endif
