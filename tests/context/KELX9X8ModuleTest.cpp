// The module: what its start-up sets up at load (the context's initial state, the two switches
// read from the environment once), its tear-down at unload, the marker function, and what the
// shared object exports.
//
// The start-up runs once per process, so the cases that need a given environment at load run
// this same binary again in a child process (a probe, below) and read back what it saw.

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KELComponentAccounting.h"
#include "KELIX9X8CheckerContext.h"
#include "KELX9X8CheckerDriverAccess.h"
#include "KELX9X8ContextTestUtil.h"
#include "KELTestSupport.h"
#include "KELX9X8Module.h"

extern char** environ;

namespace {

using x9x8_test::OwnedPath;

// In a probe child: the descriptor to write the report to, and what to do to the environment
// after load before reading the switches again ("define", "remove" or absent).
constexpr const char kProbeFdVariable[] = "X9X8_CONTEXT_TEST_PROBE_FD";
constexpr const char kProbeChangeVariable[] = "X9X8_CONTEXT_TEST_PROBE_CHANGE";
constexpr int kProbeFd = 100;
constexpr const char kProbeFilter[] = "--gtest_filter=ModuleStartUp.SwitchesAndInitialContextAsSetUpAtLoad";

// The probe: reports, as "key=value" lines, the state the start-up left, before anything else in
// the process touches the context.
void RunProbe(int fd) {
  std::ostringstream report;
  KELIX9X8CheckerContext* instance = x9x8::ContextInstance();
  report << "instance=" << (instance != nullptr ? 1 : 0) << "\n";
  report << "list_size=" << KELIX9X8CheckerContext::GetListOfVisibleElements().Size() << "\n";
  {
    const long live = KELComponentAccounting::Live();
    OwnedPath first(KELIX9X8CheckerContext::GetContextPathElement());
    OwnedPath second(KELIX9X8CheckerContext::GetContextPathElement());
    report << "path_objects=" << (first ? first->GetSize() : -1) << "\n";
    report << "clones_distinct=" << (first && second && first.get() != second.get() ? 1 : 0) << "\n";
    report << "clone_references=" << (first ? first->ReferenceCount() : 0) << "\n";
    first.reset();
    second.reset();
    report << "clones_released=" << (KELComponentAccounting::Live() == live ? 1 : 0) << "\n";
  }
  report << "display_at_load=" << x9x8::DisplayInternalNamesSwitch() << "\n";
  report << "delete_at_load=" << x9x8::DeleteInternalsSwitch() << "\n";
  const char* change = std::getenv(kProbeChangeVariable);
  if (change != nullptr && std::strcmp(change, "define") == 0) {
    setenv(x9x8::kDisplayInternalNamesVariable, "1", 1);
    setenv(x9x8::kDeleteInternalsVariable, "1", 1);
  } else if (change != nullptr && std::strcmp(change, "remove") == 0) {
    unsetenv(x9x8::kDisplayInternalNamesVariable);
    unsetenv(x9x8::kDeleteInternalsVariable);
  }
  report << "display_after_change=" << x9x8::DisplayInternalNamesSwitch() << "\n";
  report << "delete_after_change=" << x9x8::DeleteInternalsSwitch() << "\n";
  const std::string text = report.str();
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
}

// Runs before the first test. In a probe child it reports and ends the process; otherwise it
// resets the module-wide context so that every test of this binary starts from the reset state
// whatever ran before it, and the live-component check of each test balances.
class ContextTestEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    if (const char* fd = std::getenv(kProbeFdVariable)) {
      RunProbe(std::atoi(fd));
      std::fflush(nullptr);
      _exit(0);
    }
    KELX9X8CheckerDriverAccess::ResetContextData();
  }
};
[[maybe_unused]] testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new ContextTestEnvironment);

// Runs this binary as a probe with the given switch variables (null: not defined) and change
// after load, and gives back its report. Fails the calling test when the child does not end well.
std::map<std::string, std::string> RunProbeChild(const char* display, const char* del,
                                                  const char* change) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    if (name == x9x8::kDisplayInternalNamesVariable || name == x9x8::kDeleteInternalsVariable ||
        name == kProbeFdVariable || name == kProbeChangeVariable) {
      continue;
    }
    env.push_back(text);
  }
  if (display != nullptr) env.push_back(std::string(x9x8::kDisplayInternalNamesVariable) + "=" + display);
  if (del != nullptr) env.push_back(std::string(x9x8::kDeleteInternalsVariable) + "=" + del);
  if (change != nullptr) env.push_back(std::string(kProbeChangeVariable) + "=" + change);
  env.push_back(std::string(kProbeFdVariable) + "=" + std::to_string(kProbeFd));
  std::vector<char*> envp;
  for (std::string& text : env) envp.push_back(text.data());
  envp.push_back(nullptr);

  std::string program = "/proc/self/exe";
  std::string filter = kProbeFilter;
  char* argv[] = {program.data(), filter.data(), nullptr};

  std::map<std::string, std::string> report;
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return report;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kProbeFd);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    ADD_FAILURE() << "posix_spawn: " << std::strerror(spawned);
    return report;
  }
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe status " << status;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) report[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return report;
}

// Each row is a process started with that environment. Only whether a variable is defined counts,
// whatever its value ("0" and the empty value included); changes after load are ignored.
TEST(ModuleStartUp, SwitchesAndInitialContextAsSetUpAtLoad) {
  ASSERT_EQ(std::getenv(kProbeFdVariable), nullptr) << "a probe child must not run the tests";
  struct Case {
    const char* name;
    const char* display;  // value of the display-internal-names variable, null: not defined
    const char* del;      // value of the delete-internals variable, null: not defined
    const char* change;   // change of the environment after load
    const char* expectDisplay;
    const char* expectDelete;
  };
  const Case cases[] = {
      {"neither variable defined", nullptr, nullptr, nullptr, "0", "0"},
      {"both defined as 0", "0", "0", nullptr, "1", "1"},
      {"display defined as 1 only", "1", nullptr, nullptr, "1", "0"},
      {"display defined empty only", "", nullptr, nullptr, "1", "0"},
      {"delete defined as text only", nullptr, "no thanks", nullptr, "0", "1"},
      {"both defined after load", nullptr, nullptr, "define", "0", "0"},
      {"both removed after load", "yes", "0", "remove", "1", "1"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::map<std::string, std::string> seen = RunProbeChild(row.display, row.del, row.change);
    const auto value = [&seen](const char* key) {
      const auto it = seen.find(key);
      return it == seen.end() ? std::string("<missing>") : it->second;
    };
    EXPECT_EQ(value("display_at_load"), row.expectDisplay);
    EXPECT_EQ(value("delete_at_load"), row.expectDelete);
    EXPECT_EQ(value("display_after_change"), row.expectDisplay);
    EXPECT_EQ(value("delete_after_change"), row.expectDelete);
    // The initial state of the context, whatever the switches.
    EXPECT_EQ(value("instance"), "1");
    EXPECT_EQ(value("list_size"), "0");
    EXPECT_EQ(value("path_objects"), "0") << "an empty path, not null";
    EXPECT_EQ(value("clones_distinct"), "1");
    EXPECT_EQ(value("clone_references"), "1");
    EXPECT_EQ(value("clones_released"), "1");
  }
}

// The shared object, loaded on its own: its start-up makes the module-wide instance (whose empty
// path is a live component), the marker answers 1 without changing anything, and its tear-down
// at unload releases the path.
TEST(SharedObject, MarkerIsExportedUndecoratedAndLoadAndUnloadBalance) {
  const long live = KELComponentAccounting::Live();
  void* module = dlopen(X9X8_SHARED_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  EXPECT_EQ(KELComponentAccounting::Live(), live + 1) << "the instance's empty path, made at load";

  void* symbol = dlsym(module, "TALVERA_QUOM_INTERNAL_X9toX8IntegrationBase");
  ASSERT_NE(symbol, nullptr) << dlerror();
  int (*marker)() = nullptr;
  static_assert(sizeof marker == sizeof symbol);
  std::memcpy(&marker, &symbol, sizeof marker);
  for (int call = 1; call <= 3; ++call) EXPECT_EQ(marker(), 1) << "call " << call;
  EXPECT_EQ(KELComponentAccounting::Live(), live + 1) << "the marker changes nothing";

  ASSERT_EQ(dlclose(module), 0) << dlerror();
  EXPECT_EQ(dlopen(X9X8_SHARED_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD), nullptr)
      << "the module stayed loaded";
  EXPECT_EQ(KELComponentAccounting::Live(), live) << "the tear-down released the path";
}

TEST(SharedObject, ExportsOnlyTheThreeClassesAndTheMarker) {
  static const char* const kClasses[] = {"KELIX9X8CheckerContext", "KELIX9X8CheckerEntryAdapter",
                                         "KELIX9X8CheckerInfosAdapter"};
  const auto allowed = [](const std::string& name) {
    if (name == "TALVERA_QUOM_INTERNAL_X9toX8IntegrationBase") return true;
    for (const std::string cls : kClasses) {
      if (name.compare(0, cls.size() + 2, cls + "::") == 0) return true;
      if (name == "vtable for " + cls || name == "typeinfo for " + cls ||
          name == "typeinfo name for " + cls) {
        return true;
      }
    }
    return false;
  };
  const auto symbols = kel_test::DefinedDynamicSymbols(X9X8_NM_COMMAND, X9X8_SHARED_LIBRARY_FILE);
  ASSERT_FALSE(symbols.empty());
  std::set<std::string> names;
  for (const auto& [type, name] : symbols) {
    EXPECT_TRUE(allowed(name)) << "exported: " << type << " " << name;
    names.insert(name);
    if (name == "TALVERA_QUOM_INTERNAL_X9toX8IntegrationBase") {
      EXPECT_EQ(type, 'T') << "the marker is a function of the module's own text";
    }
  }
  // The context class is exported whole, its driver-reserved operations included; the marker is
  // found under its plain name (a decorated one would demangle with its argument list).
  const char* const required[] = {
      "TALVERA_QUOM_INTERNAL_X9toX8IntegrationBase",
      "KELIX9X8CheckerContext::KELIX9X8CheckerContext()",
      "KELIX9X8CheckerContext::KELIX9X8CheckerContext(KELIX9X8CheckerContext const&)",
      "KELIX9X8CheckerContext::~KELIX9X8CheckerContext()",
      "KELIX9X8CheckerContext::operator=(KELIX9X8CheckerContext const&)",
      "KELIX9X8CheckerContext::GetContextPathElement()",
      "KELIX9X8CheckerContext::GetListOfVisibleElements()",
      "KELIX9X8CheckerContext::SetContextData(KELListValKELBaseUnknown_var const&, KELPathElement const&)",
      "KELIX9X8CheckerContext::ResetContextData()",
  };
  for (const char* name : required) EXPECT_EQ(names.count(name), 1u) << "not exported: " << name;
}

}  // namespace
