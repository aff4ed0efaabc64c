/*
 * Generates a plugin project for a new rule from text templates held as raw string literals.
 * KELX9X8NewRule first checks the id and the target folder, then derives the target name and class
 * name from the id, has Fill put them into each template, and only then touches the disk. The
 * templates name each other's files, targets and class, so a path or name changed in one has to
 * change in the others and in the file list. KELX9X8InstalledPrefix works apart from this and
 * gives a prefix that can be passed in for the README's commands.
 */
#include "KELX9X8Scaffold.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "KELX9X8ModelFile.h"
#include "KELX9X8Plugins.h"
#include "KELX9X8ExampleRules.h"

namespace {

// One generated file, held whole in memory until it is written out.
struct File {
  std::string path;  // relative to the project folder
  std::string text;
};

// Every "@KEY@" of the template replaced.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  // Keys are applied in list order, each over the text the earlier ones left, so a marker inside
  // an inserted value is still replaced if its key comes later.
  for (const auto& [key, value] : values) {
    const std::string marker = "@" + key + "@";
    // The search goes on behind the inserted value, so a value that contains its own marker cannot
    // loop for ever. The closing "@" belongs to the marker, which keeps "@PREFIX@" from matching
    // inside "@PREFIX_NOTE@".
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
      text.replace(at, marker.size(), value);
    }
  }
  return text;
}

// CMake's own ${...} references pass through Fill untouched, since it looks only for "@KEY@".
// Position-independent code is on because the static rule library is linked into a loadable
// module. LIBRARY_OUTPUT_DIRECTORY puts the plugin directly in the build folder, where the
// README's command expects it.
constexpr const char kCMakeLists[] = R"(# @ID@: a rule for x9x8check, as a plugin built against the installed X9toX8IntegrationBase.
cmake_minimum_required(VERSION 3.25)
project(@NAME@ LANGUAGES CXX)

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

find_package(X9toX8IntegrationBase 1.0 REQUIRED)   # -DCMAKE_PREFIX_PATH=<its prefix>
find_package(GTest REQUIRED)

# The rule, shared by the plugin and the tests.
add_library(@NAME@_rule STATIC src/@CLASS@.cpp)
target_include_directories(@NAME@_rule PUBLIC src)
target_link_libraries(@NAME@_rule PUBLIC X9toX8IntegrationBase::RuleSDK)
target_compile_options(@NAME@_rule PRIVATE -Wall -Wextra -Wpedantic)

# The plugin: x9x8check --plugin build/lib@NAME@.so MODEL.json
add_library(@NAME@ MODULE src/Plugin.cpp)
target_link_libraries(@NAME@ PRIVATE @NAME@_rule)
set_target_properties(@NAME@ PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The rule's cases, through the rule tester.
enable_testing()
include(GoogleTest)
add_executable(@NAME@_tests tests/@CLASS@Test.cpp)
target_compile_options(@NAME@_tests PRIVATE -Wall -Wextra -Wpedantic)
target_link_libraries(@NAME@_tests PRIVATE @NAME@_rule GTest::gtest_main)
gtest_discover_tests(@NAME@_tests)
)";

constexpr const char kRuleHeader[] = R"(#ifndef @CLASS@_H
#define @CLASS@_H

#include "KELX9X8Rule.h"

// @ID@: a visible element that points at internal elements. (Say here what your rule finds.)
class @CLASS@ : public KELX9X8Rule {
 public:
  const KELX9X8RuleInfo& Info() const override;
  // Only visible elements are handed to Examine.
  KELX9X8ElementFilter Filter() const override;
  void Examine(KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer& answer) override;
};

#endif
)";

// The cases in kTest pin what this rule reports: a visible pad pointing at an internal sketch and
// plane gives one finding, pad, sketch, plane, in that order. Change the two templates together,
// or a fresh project fails its own tests.
constexpr const char kRuleSource[] = R"(#include "@CLASS@.h"

const KELX9X8RuleInfo& @CLASS@::Info() const {
  static const KELX9X8RuleInfo info{
      "@ID@", KELX9X8Severity::Warning, "Visible element that points at internal elements",
      "The internal elements go over with the visible element that uses them. Check that it needs "
      "them."};
  return info;
}

KELX9X8ElementFilter @CLASS@::Filter() const { return KELX9X8ElementFilter::Visible(); }

// One finding per visible element: the element, then the internal elements it points at.
void @CLASS@::Examine(KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer&) {
  KELListValKELBaseUnknown_var internals;
  for (int target : run.PointsAt(index)) {
    if (!run.IsVisible(target)) internals.Append(run.Element(target));
  }
  if (internals.Size() > 0) run.ReportElements(index, internals);
}
)";

constexpr const char kPlugin[] = R"(// The plugin's one entry point: the rules x9x8check --plugin loads from it.
#include "@CLASS@.h"
#include "KELX9X8Plugin.h"

X9X8_RULE_PLUGIN("@ID@", @CLASS@)
)";

// The delimiter TEMPLATE is needed because the text holds raw strings of its own: with a plain R"(
// the literal would end at the first inner )" after a model.
constexpr const char kTest[] = R"TEMPLATE(// @ID@ on small models: each case a model (its elements) and the findings expected, each
// written as the ids of its elements. A failing case prints what it found, ready to paste.
#include <vector>

#include "@CLASS@.h"
#include "KELX9X8RuleTesterGTest.h"

TEST(@CLASS@, Cases) {
  @CLASS@ rule;
  X9X8_EXPECT_RULE_CASES(rule, (std::vector<KELX9X8RuleCase>{
      {"a visible pad on an internal sketch and plane",
       R"([{"id": "pad", "featureName": "Pad.1", "visible": true, "pointsAt": ["sketch", "plane"]},
           {"id": "sketch", "featureName": "Sketch.1"},
           {"id": "plane", "featureName": "Plane.1"}])",
       {{"pad", "sketch", "plane"}}},
      {"a visible pad on a visible sketch",
       R"([{"id": "pad", "featureName": "Pad.1", "visible": true, "pointsAt": ["sketch"]},
           {"id": "sketch", "featureName": "Sketch.1", "visible": true}])"},
      {"an internal element pointing at an internal one",
       R"([{"id": "a", "featureName": "A", "pointsAt": ["b"]}, {"id": "b", "featureName": "B"}])"},
  }));
}
)TEMPLATE";

constexpr const char kReadme[] = R"(# @ID@

A rule for `x9x8check`, built as a plugin against the installed X9toX8IntegrationBase@PREFIX_NOTE@.
The rule is `src/@CLASS@.cpp`, its cases `tests/@CLASS@Test.cpp`.

Configure, build and test:

    cmake -S . -B build -DCMAKE_PREFIX_PATH=@PREFIX@
    cmake --build build
    ctest --test-dir build

Then run it on a model: `@PREFIX@/bin/x9x8check --plugin build/lib@NAME@.so MODEL.json`
(or name it in `plugins` of an `x9x8check.toml`). No model at hand?
`@PREFIX@/bin/x9x8check generate --elements 1000 -o model.json` writes one.
)";

// Turns a rule id into a C++ class name: hyphens go and the letter after each becomes upper case,
// so "no-2d-part" gives "No2dPartRule".
std::string ClassName(const std::string& id) {
  std::string name;
  bool upper = true;
  for (const char c : id) {
    if (c == '-') {
      upper = true;
      continue;
    }
    // The conditional covers the whole right-hand side. A digit after a hyphen uses up the
    // capital: in "2d" the d stays lower case.
    name += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  // An identifier cannot begin with a digit: "3d-pad" becomes "R3dPadRule".
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) name = "R" + name;
  return name + "Rule";
}

}  // namespace

// Works from the path's text and the folders beside it: for /opt/x9x8/bin/x9x8check it takes
// /opt/x9x8 and accepts it if one of the library folders there holds the CMake package.
std::string KELX9X8InstalledPrefix(const std::string& executablePath) {
  namespace fs = std::filesystem;
  if (executablePath.empty()) return std::string();
  std::error_code error;
  const fs::path bin = fs::path(executablePath).parent_path();
  if (bin.filename() != "bin") return std::string();
  const fs::path prefix = bin.parent_path();
  for (const char* libdir : {X9X8_INSTALL_LIBDIR, "lib", "lib64"}) {
    // With the error_code overload a folder that cannot be examined counts as absent instead of
    // throwing.
    if (fs::is_directory(prefix / libdir / "cmake" / "X9toX8IntegrationBase", error)) return prefix.string();
  }
  return std::string();
}

int KELX9X8NewRule(const std::string& ruleId, const std::string& dir, const std::string& prefix,
                   std::ostream& out, std::ostream& err) {
  namespace fs = std::filesystem;
  if (!KELX9X8IsRuleId(ruleId)) {
    err << "x9x8check: new-rule: \"" << KELX9X8PrintableText(ruleId) << "\" is no rule id: " << KELX9X8RuleIdForm
        << "\n";
    return 2;
  }
  // x9x8check refuses a plugin whose rule takes the id of a built-in rule: no project for one.
  for (const std::unique_ptr<KELX9X8Rule>& builtIn : KELX9X8ExampleRules()) {
    if (builtIn->Info().id == ruleId) {
      err << "x9x8check: new-rule: rule id \"" << ruleId
          << "\" is taken by a built-in rule; choose another; nothing written\n";
      return 2;
    }
  }
  std::error_code error;
  // symlink_status does not follow a link, so a dangling link counts as existing and is refused,
  // while a link to an empty folder is accepted. If the folder cannot be read, is_empty gives
  // false and it is refused too.
  if (fs::exists(fs::symlink_status(dir, error)) && !(fs::is_directory(dir, error) && fs::is_empty(dir, error))) {
    err << "x9x8check: new-rule: " << KELX9X8PrintableText(dir) << ": exists and is not an empty folder; nothing written\n";
    return 2;
  }
  // The name for CMake targets and the library file: "no-2d-part" gives no_2d_part, and so the
  // plugin libno_2d_part.so.
  std::string name = ruleId;
  for (char& c : name) c = c == '-' ? '_' : c;
  const std::string className = ClassName(ruleId);
  const std::vector<std::pair<std::string, std::string>> values = {
      {"ID", ruleId},
      {"NAME", name},
      {"CLASS", className},
      {"PREFIX", prefix.empty() ? "/opt/x9x8" : prefix},
      {"PREFIX_NOTE", prefix.empty() ? " (its prefix is written /opt/x9x8 here: put yours)" : ""}};
  const std::vector<File> files = {
      {"CMakeLists.txt", Fill(kCMakeLists, values)},
      {"README.md", Fill(kReadme, values)},
      {"src/" + className + ".h", Fill(kRuleHeader, values)},
      {"src/" + className + ".cpp", Fill(kRuleSource, values)},
      {"src/Plugin.cpp", Fill(kPlugin, values)},
      {"tests/" + className + "Test.cpp", Fill(kTest, values)},
  };
  fs::create_directories(fs::path(dir) / "src", error);
  // Skipped after a failure, since a second call would overwrite the first error before it is
  // reported.
  if (!error) fs::create_directories(fs::path(dir) / "tests", error);
  if (error) {
    err << "x9x8check: new-rule: " << KELX9X8PrintableText(dir) << ": " << error.message() << "\n";
    return 2;
  }
  for (const File& file : files) {
    const std::string path = (fs::path(dir) / file.path).string();
    // O_EXCL makes the open fail if the file has appeared since the folder was found empty, so
    // nothing is overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    std::size_t done = 0;
    while (ok && done < file.text.size()) {
      // A write may take only part of the text: after 600 of 1000 bytes the next turn offers the
      // remaining 400. An interrupted call is repeated, and a result of 0 counts as failure so
      // that the loop ends.
      const ssize_t n = ::write(fd, file.text.data() + done, file.text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<std::size_t>(n);
    }
    const int saved = errno;
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    // Folders and files made so far stay, so another run into the same folder is refused until it
    // is emptied.
    if (!ok) {
      err << "x9x8check: new-rule: " << KELX9X8PrintableText(path) << ": cannot be written: " << std::strerror(saved) << "\n";
      return 2;
    }
    out << "wrote " << path << "\n";
  }
  out << "next: see " << (fs::path(dir) / "README.md").string() << " (configure, build, test)\n";
  return 0;
}
