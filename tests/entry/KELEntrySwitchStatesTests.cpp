// The module switches. The module reads them once, at load, so each state needs a process of its
// own: the tests whose suite name begins with "Switch" expect what the switches' state in this
// process asks for, and EntrySwitchStatesTest re-runs them in a child process of this binary for
// every combination of the two switches.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KELEntryTestSupport.h"

extern char** environ;

namespace entry_test {
namespace {

// Model "Switch": A, B (features, visible), C, D (features, internal).
std::unique_ptr<KELModel> SwitchModel() {
  std::vector<KELModelElementDesc> descs;
  for (const char* id : {"A", "B", "C", "D"}) {
    KELModelElementDesc d = Desc(id);
    d.alias = id;
    d.featureName = id;
    d.visible = (id[0] == 'A' || id[0] == 'B');
    descs.push_back(d);
  }
  return KELModel::Create("Switch", descs);
}

// ---- tests that depend on the switches ----------------------------------------------------------

TEST(SwitchCanBeDeletedTest, Table) {
  auto model = SwitchModel();
  ContextScope context(*model);
  struct Case {
    const char* name;
    std::vector<std::string> data;
    KELBoolean switchOff;
    KELBoolean switchOn;
  };
  const Case cases[] = {
      {"no data", {}, 0, 0},
      {"only null handles", {"", ""}, 0, 0},
      {"one visible", {"A"}, 1, 1},
      {"visibles and null handles", {"A", "", "B"}, 1, 1},
      {"one internal", {"C"}, 0, 1},
      {"internals", {"C", "D", "C"}, 0, 1},
      {"visible and internal", {"A", "C"}, 0, 1},
      {"visibles and internals", {"D", "B", "A", "C"}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owned<ProbeEntry> entry(Elements(*model, c.data));
    EXPECT_EQ(entry->CanBeDeleted(), DeleteInternalsOn() ? c.switchOn : c.switchOff);
  }
}

TEST(SwitchCanBeDeletedTest, DefaultEntryListedOrNot) {
  DefaultEntry entry;
  EXPECT_EQ(entry->CanBeDeleted(), DeleteInternalsOn() ? 1 : 0);
  ContextScope context(ListOf({KELBaseUnknown_var(entry.get())}), KELPathElement(nullptr));
  EXPECT_EQ(entry->CanBeDeleted(), 1);
}

TEST(SwitchDeleteDataTest, InternalElementsAreDeletedWithTheVisibleOnesWhenAllowed) {
  auto model = SwitchModel();
  ContextScope context(*model);
  Owned<ProbeEntry> entry(Elements(*model, {"C", "A", "D"}));
  if (DeleteInternalsOn()) {
    EXPECT_EQ(entry->DeleteData(), S_OK);
    EXPECT_FALSE(model->Contains("A"));
    EXPECT_FALSE(model->Contains("C"));
    EXPECT_FALSE(model->Contains("D"));
  } else {
    EXPECT_EQ(entry->DeleteData(), E_FAIL);
    EXPECT_TRUE(model->Contains("A"));
    EXPECT_TRUE(model->Contains("C"));
  }
  EXPECT_TRUE(model->Contains("B"));
}

// ---- re-running them in every state -------------------------------------------------------------

// The path of this test binary.
std::string SelfPath() {
  std::vector<char> buffer(4096);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return "";
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

struct ChildRun {
  int exitStatus = -1;
  std::string output;
};

// Runs this binary on the "Switch*" tests with the two switch variables set as asked (and
// removed otherwise), its output captured.
ChildRun RunSwitchTests(bool displayInternalNames, bool deleteInternals) {
  ChildRun run;
  const std::string self = SelfPath();
  if (self.empty()) return run;

  // The environment of this process without the switches and without gtest's own variables
  // (a child must not write this process's result file).
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable(*entry);
    const std::string name = variable.substr(0, variable.find('='));
    if (name == kDisplayInternalNames || name == kDeleteInternals) continue;
    if (name.rfind("GTEST_", 0) == 0 || name == "XML_OUTPUT_FILE") continue;
    variables.push_back(variable);
  }
  if (displayInternalNames) variables.push_back(std::string(kDisplayInternalNames) + "=1");
  // Any value turns a switch on, "0" included.
  if (deleteInternals) variables.push_back(std::string(kDeleteInternals) + "=0");
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);

  char outputPath[] = "/tmp/entry_tests_switches_XXXXXX";
  const int outputFile = mkstemp(outputPath);
  if (outputFile < 0) return run;
  close(outputFile);

  std::string filter = "--gtest_filter=Switch*";
  std::string color = "--gtest_color=no";
  std::vector<char*> arguments = {const_cast<char*>(self.c_str()), filter.data(), color.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath, O_WRONLY | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, self.c_str(), &actions, nullptr, arguments.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) {
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  }
  std::ifstream in(outputPath);
  std::ostringstream text;
  text << in.rdbuf();
  run.output = text.str();
  std::remove(outputPath);
  return run;
}

TEST(EntrySwitchStatesTest, SwitchTestsPassInEveryState) {
  for (const bool display : {false, true}) {
    for (const bool deleteInternals : {false, true}) {
      SCOPED_TRACE(std::string("display-internal-names ") + (display ? "on" : "off") +
                   ", delete-internals " + (deleteInternals ? "on" : "off"));
      const ChildRun run = RunSwitchTests(display, deleteInternals);
      EXPECT_EQ(run.exitStatus, 0) << run.output;
      // The switch tests ran, and none was skipped.
      EXPECT_NE(run.output.find("[  PASSED  ]"), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("[  SKIPPED ]"), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("[  FAILED  ]"), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("SwitchCanBeDeletedTest.Table"), std::string::npos) << run.output;
    }
  }
}

}  // namespace
}  // namespace entry_test
