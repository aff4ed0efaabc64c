// A plugin of rules for the tests, built in several ways (see CMakeLists.txt).
#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "KELError.h"
#include "KELX9X8Plugin.h"

namespace {

// Each visible element whose class is Pad (a long id, for the width of --list-rules).
class VisiblePadRule : public KELX9X8Rule {
 public:
  const KELX9X8RuleInfo& Info() const override { return info_; }
  KELX9X8ElementFilter Filter() const override { return KELX9X8ElementFilter::Visible().OfClass("Pad"); }
  void Examine(KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer&) override {
    run.ReportElements(index);
  }

 private:
  const KELX9X8RuleInfo info_{"test-plugin-visible-pad-of-the-model", KELX9X8Severity::Note,
                              "Visible pad", "A test rule: every visible pad."};
};

// Raises a platform error on its second element.
class RaisingRule : public KELX9X8Rule {
 public:
  const KELX9X8RuleInfo& Info() const override { return info_; }
  void Start(KELX9X8RuleRun&) override { seen_ = 0; }
  void Examine(KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer&) override {
    run.ReportElements(index);
    if (++seen_ == 2) KELError::Raise("TestPluginFault", "the plugin's rule gave up");
  }

 private:
  const KELX9X8RuleInfo info_{"test-plugin-raises", KELX9X8Severity::Warning, "Raises", "A test rule."};
  int seen_ = 0;
};

// Takes the id of a built-in rule.
class TakenIdRule : public KELX9X8Rule {
 public:
  const KELX9X8RuleInfo& Info() const override { return info_; }
  void Examine(KELX9X8RuleRun&, int, const KELX9X8InfosAnswer&) override {}

 private:
  const KELX9X8RuleInfo info_{"unnamed-feature", KELX9X8Severity::Note, "Taken", "A test rule."};
};

// Edits a file while the check runs, as somebody saving the model meanwhile would: when it starts,
// it changes the file named by X9X8_TEST_EDIT_FILE the way X9X8_TEST_EDIT_HOW says ("append": a
// line added; "same-size": one byte changed, size and times kept; "replace": another file renamed
// over it, a line added). Reports nothing.
class EditsFileRule : public KELX9X8Rule {
 public:
  const KELX9X8RuleInfo& Info() const override { return info_; }
  void Start(KELX9X8RuleRun&) override {
    const char* path = std::getenv("X9X8_TEST_EDIT_FILE");
    const char* how = std::getenv("X9X8_TEST_EDIT_HOW");
    if (path == nullptr || how == nullptr) return;
    std::string text;
    {
      std::ifstream in(path, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string edit = how;
    struct stat before {};
    ::stat(path, &before);
    if (edit == "append") {
      std::ofstream(path, std::ios::binary | std::ios::app) << "\n";
    } else if (edit == "same-size" && !text.empty()) {
      text[text.size() / 2] = text[text.size() / 2] == ' ' ? '\t' : ' ';
      std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
      const struct timespec times[2] = {before.st_atim, before.st_mtim};
      ::utimensat(AT_FDCWD, path, times, 0);
    } else if (edit == "replace") {
      const std::string other = std::string(path) + ".other";
      std::ofstream(other, std::ios::binary) << text << "\n";
      std::rename(other.c_str(), path);
    }
  }
  void Examine(KELX9X8RuleRun&, int, const KELX9X8InfosAnswer&) override {}

 private:
  const KELX9X8RuleInfo info_{"test-plugin-edits-file", KELX9X8Severity::Note, "Edits a file", "A test rule."};
};

// Its Info() throws a standard exception.
class InfoThrowsRule : public KELX9X8Rule {
 public:
  const KELX9X8RuleInfo& Info() const override { throw std::runtime_error("no information today"); }
  void Examine(KELX9X8RuleRun&, int, const KELX9X8InfosAnswer&) override {}
};

// Its constructor raises a platform error.
class ConstructorRaisesRule : public KELX9X8Rule {
 public:
  ConstructorRaisesRule() { KELError::Raise("TestPluginFault", "the rule cannot be made"); }
  const KELX9X8RuleInfo& Info() const override { return info_; }
  void Examine(KELX9X8RuleRun&, int, const KELX9X8InfosAnswer&) override {}

 private:
  const KELX9X8RuleInfo info_{"test-plugin-never-made", KELX9X8Severity::Note, "Never made", "A test rule."};
};

// Its constructor throws what is no std::exception.
class ConstructorThrowsOtherRule : public KELX9X8Rule {
 public:
  ConstructorThrowsOtherRule() { throw 42; }
  const KELX9X8RuleInfo& Info() const override { return info_; }
  void Examine(KELX9X8RuleRun&, int, const KELX9X8InfosAnswer&) override {}

 private:
  const KELX9X8RuleInfo info_{"test-plugin-never-made", KELX9X8Severity::Note, "Never made", "A test rule."};
};

// An id that can never be selected, or that would put raw control bytes on a terminal.
#if defined(TEST_PLUGIN_ID_EMPTY)
constexpr const char kBadId[] = "";
#elif defined(TEST_PLUGIN_ID_COMMA)
constexpr const char kBadId[] = "pad,pocket";
#else
constexpr const char kBadId[] = "red\x1b[31m";
#endif
class BadIdRule : public KELX9X8Rule {
 public:
  const KELX9X8RuleInfo& Info() const override { return info_; }
  void Examine(KELX9X8RuleRun&, int, const KELX9X8InfosAnswer&) override {}

 private:
  const KELX9X8RuleInfo info_{kBadId, KELX9X8Severity::Note, "Bad id", "A test rule."};
};

// Every visible pad, with an entry whose deletion throws a standard exception.
class DeletionThrowsRule : public KELX9X8Rule {
 public:
  class Entry : public KELX9X8RuleEntry {
   public:
    using KELX9X8RuleEntry::KELX9X8RuleEntry;
    HRESULT DeleteData() override { throw std::runtime_error("the disk is on fire"); }
  };
  const KELX9X8RuleInfo& Info() const override { return info_; }
  KELX9X8ElementFilter Filter() const override { return KELX9X8ElementFilter::Visible().OfClass("Pad"); }
  void Examine(KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer&) override {
    KELListValKELBaseUnknown_var data;
    data.Append(run.Element(index));
    run.Report<Entry>(data);
  }

 private:
  const KELX9X8RuleInfo info_{"test-plugin-deletion-throws", KELX9X8Severity::Warning, "Deletion throws",
                              "A test rule."};
};

// A rule whose fault ends the process: on the first visible pad, the signal a wild pointer gives
// (sent, so that it comes the same way under a sanitizer).
class CrashesRule : public KELX9X8Rule {
 public:
  const KELX9X8RuleInfo& Info() const override { return info_; }
  KELX9X8ElementFilter Filter() const override { return KELX9X8ElementFilter::Visible().OfClass("Pad"); }
  void Examine(KELX9X8RuleRun&, int, const KELX9X8InfosAnswer&) override { std::raise(SIGSEGV); }

 private:
  const KELX9X8RuleInfo info_{"test-plugin-crashes", KELX9X8Severity::Note, "Crashes", "A test rule."};
};

}  // namespace

#if defined(TEST_PLUGIN_GOOD)
X9X8_RULE_PLUGIN("test-plugin", VisiblePadRule, RaisingRule)
#elif defined(TEST_PLUGIN_EDITS_FILE)
X9X8_RULE_PLUGIN("test-plugin-edits", EditsFileRule)
#elif defined(TEST_PLUGIN_DUPLICATE_ID)
X9X8_RULE_PLUGIN("test-plugin-duplicate", VisiblePadRule, TakenIdRule)
#elif defined(TEST_PLUGIN_INFO_THROWS)
X9X8_RULE_PLUGIN("test-plugin-info-throws", VisiblePadRule, InfoThrowsRule)
#elif defined(TEST_PLUGIN_CONSTRUCTOR_RAISES)
X9X8_RULE_PLUGIN("test-plugin-constructor-raises", VisiblePadRule, ConstructorRaisesRule)
#elif defined(TEST_PLUGIN_CONSTRUCTOR_THROWS_OTHER)
X9X8_RULE_PLUGIN("test-plugin-constructor-throws-other", VisiblePadRule, ConstructorThrowsOtherRule)
#elif defined(TEST_PLUGIN_ID_EMPTY) || defined(TEST_PLUGIN_ID_COMMA) || defined(TEST_PLUGIN_ID_ESCAPE)
X9X8_RULE_PLUGIN("test-plugin-bad-id", VisiblePadRule, BadIdRule)
#elif defined(TEST_PLUGIN_DELETION_THROWS)
X9X8_RULE_PLUGIN("test-plugin-deletion-throws", DeletionThrowsRule)
#elif defined(TEST_PLUGIN_OTHER_SDK)
X9X8_RULE_PLUGIN("test-plugin-other-sdk", VisiblePadRule)
#elif defined(TEST_PLUGIN_CRASHES)
X9X8_RULE_PLUGIN("test-plugin-crashes", CrashesRule)
#elif defined(TEST_PLUGIN_ENTRY_POINT_RAISES)
extern "C" __attribute__((visibility("default"))) const KELX9X8PluginDescriptor* X9X8RulePlugin() {
  KELError::Raise("TestPluginFault", "the entry point gave up");
}
#elif defined(TEST_PLUGIN_OTHER_VERSION)
extern "C" __attribute__((visibility("default"))) const KELX9X8PluginDescriptor* X9X8RulePlugin() {
  static const KELX9X8PluginDescriptor descriptor{X9X8_RULE_SDK_INTERFACE_VERSION + 1, "future",
                                                  &KELX9X8MakePluginRules<VisiblePadRule>};
  return &descriptor;
}
#else
// No entry point: a library like any other.
extern "C" __attribute__((visibility("default"))) int X9X8TestLibraryFunction() {
  std::vector<std::unique_ptr<KELX9X8Rule>> rules;
  KELX9X8MakePluginRules<VisiblePadRule, RaisingRule, TakenIdRule, InfoThrowsRule, ConstructorRaisesRule,
                         ConstructorThrowsOtherRule, BadIdRule, DeletionThrowsRule, CrashesRule>(rules);
  return static_cast<int>(rules.size());
}
#endif
