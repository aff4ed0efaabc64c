#ifndef KELTestSupport_H
#define KELTestSupport_H

#include <string>
#include <utility>
#include <vector>

// Test support shared by every test binary of the project.
//
// Every test binary links the main of this folder. It switches the platform's quarantine on (so
// a Release too many is counted instead of touching freed memory) and brackets every test with
// the live-component check: a test fails when it ends with more or fewer components alive than
// when it started, or when it caused a reference error (a Release too many, a component
// destroyed while referenced).

namespace kel_test {

// Captures the severe-error log lines written while it lives.
class SysLogCapture {
 public:
  SysLogCapture();
  ~SysLogCapture();
  SysLogCapture(const SysLogCapture&) = delete;
  SysLogCapture& operator=(const SysLogCapture&) = delete;
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  static void Sink(const char* text, void* self);
  std::vector<std::string> lines_;
};

// Sets an environment variable for its lifetime and restores the previous state afterwards.
class ScopedEnv {
 public:
  // value null: the variable is removed for the lifetime of the object.
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool hadValue_;
  std::string oldValue_;
};

// The dynamic symbols a shared object defines, as `NM -D --defined-only -C` lists them: the type
// letter and the demangled name of each. A tool that cannot be run or fails is a test failure.
std::vector<std::pair<char, std::string>> DefinedDynamicSymbols(const std::string& nm,
                                                                const std::string& file);

}  // namespace kel_test

#endif
