/*
 * Gives the tests their scratch folders, small file helpers, several ways to run the tool, and
 * JSON checks. A run either calls the command function in this process with string streams, or
 * forks a child whose standard output and error go to files in a scratch folder, read back once
 * the child has ended. The schema checks build on the same path: they write the document to a
 * scratch file, run a Python validator on it as a child, and turn what it prints into test
 * failures. Nothing is shared between calls except the process itself, its environment and its
 * children.
 */
#include "KELX9X8ToolTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "KELX9X8CheckCommand.h"

namespace kel_tool_test {

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/x9x8check-test-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable buffer ending in a null byte; the
  // name it made is then read back from that buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = name.data();
}

ScratchDir::~ScratchDir() {
  // With an error_code, a failed removal is not thrown as a filesystem_error, which would end the
  // test program if it left a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

// A folder that cannot be opened gives an empty list, the same as an empty one. readdir promises
// no order, hence the sort before tests compare lists.
std::vector<std::string> ScratchDir::EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened reads as "", so a caller cannot tell it from an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

RunResult RunInProcess(const std::vector<std::string>& args) {
  return RunInProcess(args, KELX9X8CommandSettings{});
}

RunResult RunInProcess(const std::vector<std::string>& args, const KELX9X8CommandSettings& settings) {
  std::ostringstream out;
  std::ostringstream err;
  RunResult result;
  result.code = KELX9X8CheckCommand(args, out, err, settings);
  result.out = out.str();
  result.err = err.str();
  return result;
}

RunResult RunBinary(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    long fileSizeLimit) {
  std::vector<std::string> argvText{X9X8CHECK_BINARY};
  argvText.insert(argvText.end(), args.begin(), args.end());
  return RunProgram(argvText, env, fileSizeLimit);
}

// argvText is taken by value because execv wants writable char pointers: argv points into this
// copy, which must not change once the pointers are taken.
RunResult RunProgram(std::vector<std::string> argvText, const std::vector<std::string>& env,
                     long fileSizeLimit) {
  ScratchDir capture;
  const std::string outPath = capture.Path("out");
  const std::string errPath = capture.Path("err");
  std::vector<char*> argv;
  for (std::string& text : argvText) argv.push_back(text.data());
  argv.push_back(nullptr);

  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // putenv keeps the pointer rather than a copy; the strings stay alive in the child's memory
    // until execv. Being in the child, the change never reaches the test process.
    for (const std::string& assignment : env) ::putenv(const_cast<char*>(assignment.c_str()));
    // Only the soft limit is lowered. It also covers the captured out and err files, since those
    // are regular files the child writes. SIGXFSZ goes back to its default first because an
    // ignored signal stays ignored across execv.
    if (fileSizeLimit > 0) {
      ::signal(SIGXFSZ, SIG_DFL);
      struct rlimit limit;
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = static_cast<rlim_t>(fileSizeLimit);
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  RunResult result;
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by SIGKILL (9) gives 137. A program that could not be started gives 127, from
  // the _exit after execv.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

std::string SchemaFaults(const std::string& schema, const std::string& document, bool lines) {
  ScratchDir dir;
  const std::string path = dir.Path("document.json");
  WriteFile(path, document);
  std::vector<std::string> argv{"/usr/bin/python3", X9X8_JSON_VALIDATOR};
  if (lines) argv.push_back("--lines");
  argv.push_back(schema);
  argv.push_back(path);
  const RunResult result = RunProgram(argv);
  // Valid means exit code 0 and silence on both streams; a validator that prints a warning but
  // exits 0 counts as a fault.
  if (result.code == 0 && result.out.empty() && result.err.empty()) return std::string();
  std::string faults = result.out + result.err;
  // Keeps a failure from looking like "": exit code 1 with no output becomes "validator exit code
  // 1".
  if (result.code == 0 || faults.empty()) faults += "validator exit code " + std::to_string(result.code);
  return faults;
}

std::string SarifSchema() { return X9X8_SARIF_SCHEMA; }

// A signal that interrupts the wait only restarts it. Any other failure, such as a child already
// waited for, gives -1.
int WaitFor(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// SIGPIPE is reset because bash passes an inherited ignore on to its commands; with the default, a
// writer whose reader has gone ends with 128 + 13 = 141.
RunResult RunShell(const std::string& commandLine) {
  ScratchDir capture;
  const std::string outPath = capture.Path("out");
  const std::string errPath = capture.Path("err");
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::setenv("X9X8CHECK", X9X8CHECK_BINARY, 1);
    ::signal(SIGPIPE, SIG_DFL);
    ::execl("/bin/bash", "bash", "-c", commandLine.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  RunResult result;
  result.code = WaitFor(child);
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

// The caller must wait for the returned child, or it stays a zombie. The argument strings may go
// when this returns, as the child has its own copy of the memory.
pid_t StartBinary(const std::vector<std::string>& args) {
  std::vector<std::string> argvText{X9X8CHECK_BINARY};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& text : argvText) argv.push_back(text.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return child;
}

// Text that does not parse throws here, before any schema is chosen. A schema fault is only
// recorded, and the parsed value is still returned.
nlohmann::json ValidJson(const std::string& text) {
  nlohmann::json json = nlohmann::json::parse(text);
  std::string schema;
  if (json.is_object() && json.value("version", "") == "2.1.0" && json.contains("runs")) {
    schema = SarifSchema();
  } else if (json.is_object() && json.contains("kind") && json["kind"].is_string()) {
    schema = std::string(X9X8_SCHEMA_DIR) + "/" + json["kind"].get<std::string>() + ".schema.json";
  } else {
    ADD_FAILURE() << "a JSON output with neither a kind nor a SARIF version";
    return json;
  }
  const std::string faults = SchemaFaults(schema, text);
  if (!faults.empty()) ADD_FAILURE() << "not valid against " << schema << ":\n" << faults;
  return json;
}

// Validation comes first so that its faults are recorded even if a malformed or blank line then
// makes the parse throw. A final newline adds no extra line: "{}\n{}\n" gives two values.
std::vector<nlohmann::json> ValidJsonLines(const std::string& text) {
  const std::string schema = std::string(X9X8_SCHEMA_DIR) + "/check-lines.schema.json";
  const std::string faults = SchemaFaults(schema, text, true);
  if (!faults.empty()) ADD_FAILURE() << "not valid against " << schema << ":\n" << faults;
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

}  // namespace kel_tool_test
