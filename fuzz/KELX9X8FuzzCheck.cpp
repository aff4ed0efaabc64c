/*
 * Reads the input text with two readers and compares their outcomes as strings, then runs the
 * check command on the same text from a scratch file. Outcome flattens a model or an error into
 * one string, whose prefix decides whether the command runs at all. RunCommand calls the command
 * in process and keeps a component count between calls, so later inputs are judged against what an
 * earlier one left alive.
 */
#include "KELX9X8FuzzCheck.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "KELComponentAccounting.h"
#include "KELX9X8AtomicFile.h"
#include "KELX9X8CheckCommand.h"
#include "KELX9X8ModelFile.h"

namespace {

[[noreturn]] void Broken(const char* property, const std::string& detail) {
  // The detail can hold bytes of the input, so it is cut to 2000 bytes and made printable before
  // it reaches the terminal.
  std::fprintf(stderr, "fuzz property broken: %s: %s\n", property,
               KELX9X8PrintableText(detail.substr(0, 2000)).c_str());
  std::abort();
}

// An error message: one line, nothing that acts on a terminal, not long.
void CheckMessage(const std::string& message) {
  if (message.size() > 1000) Broken("error message too long", message);
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) Broken("control character in an error message", message);
  }
}

// "model:" and the model's text, or "error:" and the error.
template <class Read>
std::string Outcome(Read read) {
  try {
    const KELX9X8ModelFile file = read();
    std::string positions;
    // Positions are part of the outcome, so readers that build equal models but report different
    // lines or columns still count as disagreeing.
    for (const KELX9X8SourcePosition& position : file.positions) {
      positions += std::to_string(position.line) + ":" + std::to_string(position.column) + " ";
    }
    return "model:" + KELX9X8ModelFileText(file) + positions;
  } catch (const KELX9X8ModelFileError& error) {
    CheckMessage(error.what());
    return std::string("error:") + error.what();
  }
}

// A file of this process for the command to read.
const std::string& ScratchFile() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    // The process id keeps fuzz processes that run side by side from overwriting each other's
    // file.
    return std::string(tmp != nullptr ? tmp : "/tmp") + "/x9x8-fuzz-" + std::to_string(::getpid()) +
           ".json";
  }();
  // Built after path and so destroyed before it, which keeps the name valid when the file is
  // removed at normal exit.
  static struct Cleanup {
    ~Cleanup() { ::unlink(path.c_str()); }
  } cleanup;
  return path;
}

void RunCommand(const std::vector<std::string>& args) {
  static long settled = -1;  // components alive after a run once the module context is made
  std::ostringstream out;
  std::ostringstream err;
  const int code = KELX9X8CheckCommand(args, out, err);
  std::string joined;
  for (const std::string& arg : args) joined += arg + " ";
  if (code < 0 || code > 2) Broken("unexpected exit code", joined + std::to_string(code));
  std::istringstream lines(err.str());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("x9x8check: ", 0) != 0) Broken("error line without the tool's name", line);
    CheckMessage(line);
  }
  if (code == 2 && err.str().empty()) Broken("exit code 2 without a message", joined);
  if (args.front() == "--format=text") {
    // What the text report shows of the model acts on no terminal either.
    for (const char c : out.str()) {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte < 0x20 && c != '\n') || byte == 0x7F) Broken("control character in the text report", out.str());
    }
  }
  if (KELComponentAccounting::ReferenceErrors() != 0) {
    Broken("reference error", joined + KELComponentAccounting::LastReferenceError());
  }
  const long live = KELComponentAccounting::Live();
  // The first run only sets the mark, since settled starts at -1. If it leaves 40 components
  // alive, a later run that ends with 41 aborts, while one that ends with 38 passes and the mark
  // stays at 40.
  if (settled >= 0 && live > settled) Broken("components left alive", joined);
  if (live > settled) settled = live;
}

}  // namespace

void KELX9X8FuzzCheck(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  KELX9X8ReadOptions options;
  options.limits.maxStringBytes = 256;  // small enough for the fuzzer to reach
  const std::string fast = Outcome([&] { return KELX9X8ParseModelText(text, "f.json", options); });
  const std::string slow =
      Outcome([&] { return KELX9X8ParseModelTextDiagnosing(text, "f.json", options); });
  if (fast != slow) Broken("the two readers disagree", fast + "\n---\n" + slow);
  // Both readers gave the same error here, so there is no model for the command to check.
  if (fast.rfind("model:", 0) != 0) return;

  const std::string& path = ScratchFile();
  KELX9X8ReplaceFile(path, text);
  for (const char* format : {"--format=text", "--format=json", "--format=sarif"}) {
    RunCommand({format, path});
  }
  RunCommand({"--dry-run", "--format=json", path});
  RunCommand({"infos", path});
}
