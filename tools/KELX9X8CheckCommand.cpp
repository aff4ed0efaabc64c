#include "KELX9X8CheckCommand.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>
#include <utility>
#include <unordered_map>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "KELMsgCatalog.h"
#include "KELX9X8AtomicFile.h"
#include "KELX9X8Baseline.h"
#include "KELX9X8CheckDriver.h"
#include "KELX9X8Completion.h"
#include "KELX9X8Config.h"
#include "KELX9X8Plugins.h"
#include "KELX9X8Scaffold.h"
#include "KELX9X8ModelFile.h"
#include "KELX9X8ModelGenerator.h"
#include "KELX9X8CrashNote.h"
#include "KELX9X8Output.h"
#include "KELX9X8Parallel.h"
#include "KELX9X8Report.h"
#include "KELX9X8Version.h"

// The command in five parts: the options of each subcommand (one Define... function each, the
// one source of --help, the man page and the completion script), the check of one model, the
// check of several (in turn, or in parallel processes), the other subcommands, and the parse
// that dispatches to them.

namespace {

constexpr int kExitClean = 0;
constexpr int kExitFindings = 1;
constexpr int kExitError = 2;
// The reader of the output went away: the work stops quietly, with the exit code of a process
// ended by SIGPIPE.
constexpr int kExitReaderGone = 141;

// Every line x9x8check writes to standard error starts with "x9x8check: ", and is one line safe
// for a terminal: what the user typed or a file gave (names, ids, keys) may hold line breaks and
// escape sequences, which are shown escaped. Text escaped before passes unchanged.
void Say(std::ostream& err, const std::string& text) {
  err << "x9x8check: " << KELX9X8PrintableText(text) << "\n" << std::flush;
}

// A progress line on standard error, when it is a terminal and the work has taken over a second;
// rewritten at most ten times a second and wiped when the work is done.
class ProgressLine {
 public:
  // `report` (may be null) is where the report goes: when it writes to the same terminal as
  // standard error (by any name: /dev/stdout, /dev/tty, -o of the terminal's device), the line is
  // drawn only when the report's last byte there ended a line (complete lines are flushed first),
  // and wiped before any byte of the report reaches the terminal.
  ProgressLine(std::ostream& err, bool enabled, std::ostream* report = nullptr)
      : err_(err), enabled_(enabled), start_(Clock::now()), last_(start_) {
    auto* buffer = report != nullptr ? dynamic_cast<KELX9X8FdStreamBuf*>(report->rdbuf()) : nullptr;
    if (enabled_ && buffer != nullptr && SameTerminal(buffer->Fd(), STDERR_FILENO)) {
      shared_ = buffer;
      previous_ = shared_->ExchangeBeforeWrite([this] { Clear(); });
    }
  }
  ~ProgressLine() {
    Clear();
    if (shared_ != nullptr) shared_->ExchangeBeforeWrite(std::move(previous_));
  }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Show(const KELX9X8Progress& progress) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (now - start_ < std::chrono::seconds(1) || (shown_ && now - last_ < std::chrono::milliseconds(100))) {
      return;
    }
    if (shared_ != nullptr) {
      shared_->FlushLines();
      if (!shared_->AtLineStart()) return;  // the report's line is not done: not drawn over
    }
    last_ = now;
    shown_ = true;
    KELX9X8SetCrashNoteLineShown(true);
    err_ << "\r" << progress.phase;
    if (progress.ruleCount > 0 && !progress.ruleId.empty()) {
      err_ << " rule " << progress.ruleIndex << "/" << progress.ruleCount << " " << progress.ruleId;
    }
    if (progress.total > 0) {
      err_ << ": " << progress.done << "/" << progress.total;
    } else if (progress.done > 0) {
      err_ << ": " << progress.done;  // a stream of unknown length
    }
    err_ << "\033[K" << std::flush;
  }
  void Clear() {
    if (shown_) err_ << "\r\033[K" << std::flush;
    if (shown_) KELX9X8SetCrashNoteLineShown(false);
    shown_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  // Whether the report's descriptor writes to the terminal standard error is: the same device,
  // or /dev/tty (the controlling terminal, by its own device number) when standard error is the
  // controlling terminal of this process's session.
  static bool SameTerminal(int report, int err) {
    struct stat first;
    struct stat second;
    if (::fstat(report, &first) != 0 || ::fstat(err, &second) != 0 || !S_ISCHR(first.st_mode) ||
        !S_ISCHR(second.st_mode) || ::isatty(report) == 0 || ::isatty(err) == 0) {
      return false;
    }
    if (first.st_rdev == second.st_rdev) return true;
    const bool controlling = major(first.st_rdev) == 5 && minor(first.st_rdev) == 0;
    return controlling && ::tcgetsid(err) == ::getsid(0);
  }
  std::ostream& err_;
  bool enabled_;
  KELX9X8FdStreamBuf* shared_ = nullptr;  // the report's buffer, on the same terminal
  std::function<void()> previous_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point last_;
};

// The crash note of one model's check (KELX9X8CrashNote.h): while a plugin's rule runs, that
// rule; once the check is over, the plugins whose rules ran, for the model's release, where a
// reference a rule gave back too many is found. Cleared once the model is gone.
class CrashNote {
 public:
  explicit CrashNote(const KELX9X8RuleSet& rules) : rules_(rules) {}
  ~CrashNote() {
    std::string plugins;
    for (const std::string& path : ran_) plugins += (plugins.empty() ? "" : ", ") + KELX9X8PrintableText(path);
    KELX9X8SetCrashNote(plugins.empty() ? std::string()
                                        : "as the model was freed, after the rules of plugin " + plugins +
                                              " had run on it");
  }
  CrashNote(const CrashNote&) = delete;
  CrashNote& operator=(const CrashNote&) = delete;
  // The rule whose run the driver tells of.
  void Running(const std::string& ruleId) {
    if (ruleId == rule_) return;
    rule_ = ruleId;
    const KELX9X8RuleSet::Entry* entry = rules_.Find(ruleId);
    if (entry == nullptr || entry->pluginPath.empty()) {
      KELX9X8SetCrashNote(std::string());
      return;
    }
    if (std::find(ran_.begin(), ran_.end(), entry->pluginPath) == ran_.end()) ran_.push_back(entry->pluginPath);
    KELX9X8SetCrashNote("during the run of rule \"" + KELX9X8PrintableText(ruleId) + "\" of plugin " +
                        KELX9X8PrintableText(entry->pluginPath));
  }

 private:
  const KELX9X8RuleSet& rules_;
  std::string rule_;
  std::vector<std::string> ran_;
};

// Keeps a report that is written while the work goes on flowing: flushes it at most ten times a
// second, so that a reader sees the findings as they come, and notices a reader that has gone.
class OutputPulse {
 public:
  OutputPulse(std::ostream& out, ProgressLine& progress, bool endWhenReaderGone)
      : out_(out), progress_(progress), end_(endWhenReaderGone), last_(Clock::now()) {}
  // Called now and then from the work (any thread, one at a time).
  void Beat(bool force = false) {
    const Clock::time_point now = Clock::now();
    if (!force && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    out_.flush();
    auto* buffer = dynamic_cast<KELX9X8FdStreamBuf*>(out_.rdbuf());
    if (end_ && buffer != nullptr && buffer->ReaderGone()) {
      progress_.Clear();
      ::signal(SIGPIPE, SIG_DFL);
      ::raise(SIGPIPE);
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream& out_;
  ProgressLine& progress_;
  bool end_;
  Clock::time_point last_;
};

// ---- options ------------------------------------------------------------------------------------

struct CheckOptions {
  std::vector<std::string> models;  // files, folders, "-"
  std::string format = "text";
  std::string ruleList;
  std::vector<std::string> rules;
  std::vector<std::string> plugins;
  std::string config;  // --config FILE
  bool noConfig = false;
  bool listRules = false;
  bool remove = false;
  bool dryRun = false;
  std::string output;
  int jobs = 1;
  bool quiet = false;
  std::string minSeverity = "note";
  std::string baseline;       // report only findings not in this JSON report
  std::string writeBaseline;  // also write the JSON report of every finding here
  // Set in a child started by -j: the models it checks, in order (the models given are ignored).
  std::vector<std::string> childModels;
  // Set in a child started by -j whose parent read a configuration file: a descriptor (inherited)
  // holding the text the parent read, and the file's name. A child reads no other configuration.
  int childConfigFd = -1;
  std::string childConfigName;
  // Set in a child started by -j: its parent's process id (the child ends when the parent does).
  long childParent = 0;
  // Set in a child started by -j: a pipe (inherited) on which it tells its parent each model
  // done, a byte each, for the progress line.
  int childProgressFd = -1;
};

struct InfosOptions {
  std::string model;
  std::vector<std::string> ids;
  std::string format = "text";
  std::string output;
};

struct GenerateOptions {
  KELX9X8GeneratorSettings settings;
  std::string output;
};

constexpr const char kFooter[] = R"(Models: files, folders (searched for *.json, sorted), or - for standard input.
An id or file name that begins with - goes after --: x9x8check infos m.json -- -odd-id

Exit codes:
  0    no findings (infos: every search answered; generate, --list-rules: written)
  1    findings (with --delete: findings remain after the deletion)
  2    usage error, a model file that cannot be read or is not valid, output that
       could not be written, a model changed on disk before --delete wrote it back;
       with several models, the worst of them
  141  the reader of the output went away (a closed pipe): stopped quietly

Environment:
  X9X8CHECKER_DBG_DISPLAY_INTERNAL_FEATURES_NAME  set: texts name internal elements
  X9X8CHECKER_RUXDEBUG_ENABLE_DELETE_INTERNALS  set: internal elements can be deleted
  KEL_MSGCATALOG_PATH  folders (separated by :) searched first for message catalogs
  KEL_SYSLOG_FILE      file the platform's severe-error lines are appended to
  TMPDIR               folder of the temporary files of -j, and of the findings a
                       rule's run holds beyond 8 MiB
  X9X8CHECK_HUGE_PAGES  0: do not ask for transparent huge pages for the heap)";

// An option that names a file or rules, given an empty value (an unset shell variable, as in
// --baseline "$BASELINE"), names none: refused, not taken for the option left out (which would
// write the report to standard output, or no baseline at all, and say nothing).
CLI::Validator NamesSomething(const char* fault, bool commasOnly = false) {
  return CLI::Validator(
      [fault, commasOnly](std::string& value) {
        const bool none = commasOnly ? value.find_first_not_of(',') == std::string::npos : value.empty();
        return none ? std::string(fault) : std::string();
      },
      "");
}

void DefineCheckOptions(CLI::App& app, CheckOptions& options) {
  app.add_option("models", options.models, "Model files (JSON), folders searched for *.json, - for standard input");
  app.add_option("--format", options.format, "Report format (--list-rules: text or json)")
      ->check(CLI::IsMember({"text", "json", "jsonl", "sarif", "html"}));
  app.add_option("--rules", options.ruleList, "Rules to run, by id, separated by commas (default: all)")
      ->check(NamesSomething("names no rule", true));
  app.add_flag("--list-rules", options.listRules, "List the rules and exit");
  app.add_option("--plugin", options.plugins, "Load this plugin of rules too (repeatable)")
      ->allow_extra_args(false);
  auto* config = app.add_option("--config", options.config,
                                "Read this configuration file (default: x9x8check.toml beside the model or above)")
                     ->check(NamesSomething("names no file"));
  app.add_flag("--no-config", options.noConfig, "Read no configuration file")->excludes(config);
  auto* remove = app.add_flag("--delete", options.remove,
                              "Delete the data of the findings that can be deleted and write the model back");
  app.add_flag("--dry-run", options.dryRun, "Show what --delete would delete; write nothing")->excludes(remove);
  app.add_option("-o,--output", options.output,
                 "Write the report to this file instead of standard output (- for standard output)")
      ->check(NamesSomething("names no file (- for standard output)"));
  app.add_option("-j,--jobs", options.jobs, "Check this many models at once, in parallel processes")
      ->check(CLI::Range(1, 1024));
  app.add_flag("-q,--quiet", options.quiet,
               "No progress line; in the text format nothing for a model without findings");
  app.add_option("--min-severity", options.minSeverity,
                 "Report only findings of this severity or worse: note (all), warning, error")
      ->check(CLI::IsMember({"note", "warning", "error"}));
  app.add_option("--baseline", options.baseline,
                 "Report only the findings that are not in this JSON report of an earlier run")
      ->check(NamesSomething("names no file"));
  app.add_option("--write-baseline", options.writeBaseline,
                 "Also write the JSON report of every finding to this file, as a baseline")
      ->check(NamesSomething("names no file"));
  app.add_option("--x9x8check-child", options.childModels)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->group("");
  app.add_option("--x9x8check-config-fd", options.childConfigFd)->group("");
  app.add_option("--x9x8check-config-name", options.childConfigName)->group("");
  app.add_option("--x9x8check-parent", options.childParent)->group("");
  app.add_option("--x9x8check-progress-fd", options.childProgressFd)->group("");
}

CLI::App* DefineInfosCommand(CLI::App& app, InfosOptions& options) {
  CLI::App* infos = app.add_subcommand("infos", "Show what each element's checker infos answer");
  infos->add_option("model", options.model, "The model file (JSON), - for standard input")->required();
  infos->add_option("ids", options.ids, "Elements to ask, by id, in this order (default: all)");
  infos->add_option("--format", options.format, "Output format")->check(CLI::IsMember({"text", "json"}));
  infos->add_option("-o,--output", options.output, "Write to this file instead of standard output")
      ->check(NamesSomething("names no file (- for standard output)"));
  return infos;
}

CLI::App* DefineGenerateCommand(CLI::App& app, GenerateOptions& options) {
  CLI::App* generate = app.add_subcommand("generate", "Write a generated model file");
  KELX9X8GeneratorSettings& settings = options.settings;
  generate->add_option("--elements", settings.elements, "Number of elements")->required();
  generate->add_option("--depth", settings.depth, "Depth of the feature tree")->capture_default_str();
  generate->add_option("--visible-share", settings.visibleShare, "Share of visible elements")->capture_default_str();
  generate->add_option("--links", settings.links, "Pointing links per element, on average")->capture_default_str();
  generate->add_option("--seed", settings.seed, "Seed of the random choices")->capture_default_str();
  generate->add_option("--infos-share", settings.infosShare, "Share of elements with checker infos")->capture_default_str();
  generate->add_option("--unnamed-share", settings.unnamedShare, "Share of features without a name")->capture_default_str();
  generate->add_option("--duplicate-share", settings.duplicateShare,
                       "Share of features named like an earlier one")->capture_default_str();
  generate->add_option("--top-share", settings.topShare,
                       "Share of elements that start a tree of their own (internal)")->capture_default_str();
  generate->add_option("--name", settings.name, "Model name")->capture_default_str();
  generate->add_option("-o,--output", options.output, "The model file to write (- for standard output)")
      ->required()
      ->check(NamesSomething("names no file (- for standard output)"));
  return generate;
}

// ---- rules ----------------------------------------------------------------------------------------

struct Rules {
  KELX9X8RuleSet set;
  std::vector<KELX9X8Rule*> selected;
  std::vector<const KELX9X8RuleInfo*> infos;
  // The configuration file read, if any: its name and its text as read (what -j hands to its
  // processes, so that they never read it again).
  bool configured = false;
  std::string configFile;
  std::string configText;
};

// Loads the plugins; false with a message for one that cannot be loaded.
bool LoadPlugins(Rules& rules, const std::vector<std::string>& plugins, std::ostream& err) {
  for (const std::string& plugin : plugins) {
    try {
      rules.set.LoadPlugin(plugin);
    } catch (const KELX9X8PluginError& error) {
      Say(err, error.what());
      return false;
    }
  }
  return true;
}

// The configuration file: --config, else the one found from the first model (or the current
// folder); none with --no-config. In a child of -j, exactly what its parent read. False with a
// message for a bad file.
bool ReadConfig(const CheckOptions& options, Rules& rules, KELX9X8Config& config, std::ostream& err) {
  std::string path;
  std::string text;
  if (!options.childModels.empty()) {
    if (options.childConfigFd < 0) return true;
    path = options.childConfigName;
    if (!KELX9X8ReadWholeDescriptor(options.childConfigFd, text)) {
      Say(err, path + ": cannot read the configuration handed over by the parent process: " + std::strerror(errno));
      return false;
    }
    ::close(options.childConfigFd);
  } else {
    if (options.noConfig) return true;
    path = options.config;
    if (path.empty()) path = KELX9X8FindConfig(options.models.empty() ? std::string() : options.models.front());
    if (path.empty()) return true;
  }
  try {
    if (options.childModels.empty()) text = KELX9X8ReadConfigText(path);
    config = KELX9X8ParseConfig(text, path);
  } catch (const KELX9X8ConfigError& error) {
    Say(err, error.what());
    return false;
  }
  rules.configured = true;
  rules.configFile = path;
  rules.configText = std::move(text);
  return true;
}

bool SelectRules(Rules& rules, const std::vector<std::string>& ids, std::ostream& err);

// The rules to run: the configuration file's plugins, then those of --plugin (a file named by
// both is loaded once), the file's severities, and the rules --rules names, else the file's.
bool PrepareRules(const CheckOptions& options, Rules& rules, std::ostream& err) {
  KELX9X8Config config;
  if (!ReadConfig(options, rules, config, err)) return false;
  std::vector<std::string> loaded;
  const auto same = [&](const std::string& path) {
    struct stat a, b;
    for (const std::string& other : loaded) {
      if (other == path || (::stat(other.c_str(), &a) == 0 && ::stat(path.c_str(), &b) == 0 &&
                            a.st_dev == b.st_dev && a.st_ino == b.st_ino)) {
        return true;
      }
    }
    return false;
  };
  for (const KELX9X8Config::Item& plugin : config.plugins) {
    if (same(plugin.value)) continue;
    try {
      rules.set.LoadPlugin(plugin.value);
    } catch (const KELX9X8PluginError& error) {
      Say(err, config.Where(plugin.place) + error.what());
      return false;
    }
    loaded.push_back(plugin.value);
  }
  for (const std::string& plugin : options.plugins) {
    if (same(plugin)) continue;
    if (!LoadPlugins(rules, {plugin}, err)) return false;
    loaded.push_back(plugin);
  }
  std::vector<std::string> ids = options.rules;
  try {
    KELX9X8ApplyConfig(config, rules.set);
  } catch (const KELX9X8ConfigError& error) {
    Say(err, error.what());
    return false;
  }
  if (ids.empty()) {
    const std::optional<std::vector<std::string>> chosen = KELX9X8ConfigRuleIds(config, rules.set);
    if (chosen && chosen->empty()) {
      Say(err, config.file + ": the configuration leaves no rule to run");
      return false;
    }
    if (chosen) ids = *chosen;
  }
  return SelectRules(rules, ids, err);
}

// Selects the rules named (all when none); false with a message for an unknown id.
bool SelectRules(Rules& rules, const std::vector<std::string>& ids, std::ostream& err) {
  if (ids.empty()) {
    for (const auto& entry : rules.set.Rules()) rules.selected.push_back(entry.rule);
  }
  for (const std::string& id : ids) {
    const KELX9X8RuleSet::Entry* found = rules.set.Find(id);
    if (found == nullptr) {
      std::string known;
      for (const auto& entry : rules.set.Rules()) known += " " + entry.rule->Info().id;
      Say(err, "unknown rule \"" + id + "\"; the rules are:" + known);
      return false;
    }
    if (std::find(rules.selected.begin(), rules.selected.end(), found->rule) == rules.selected.end()) {
      rules.selected.push_back(found->rule);
    }
  }
  for (KELX9X8Rule* rule : rules.selected) rules.infos.push_back(&rule->Info());
  return true;
}

// The rules, one per line in columns as wide as their longest entry: id, severity, where the
// rule comes from ("built-in" or the plugin's name), summary.
// A rule's help page for --list-rules: null for a rule that has none (a plugin's).
nlohmann::ordered_json HelpUriOrNull(const std::string& ruleId) {
  const std::string uri = KELX9X8RuleHelpUri(ruleId);
  if (uri.empty()) return nullptr;
  return uri;
}

void ListRules(const Rules& rules, const std::string& format, std::ostream& out) {
  const std::vector<KELX9X8RuleSet::Entry>& all = rules.set.Rules();
  if (format == "json") {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& entry : all) {
      const KELX9X8RuleInfo& info = entry.rule->Info();
      nlohmann::ordered_json plugin = nullptr;
      if (!entry.pluginPath.empty()) plugin = {{"name", entry.plugin}, {"path", entry.pluginPath}};
      list.push_back({{"id", info.id}, {"severity", KELX9X8SeverityName(info.severity)},
                      {"summary", info.summary}, {"help", info.help},
                      {"helpUri", HelpUriOrNull(info.id)}, {"plugin", plugin}});
    }
    nlohmann::ordered_json json = KELX9X8JsonEnvelope("rules");
    json["rules"] = std::move(list);
    out << KELX9X8JsonText(json, 2) << "\n";
    return;
  }
  const auto from = [](const KELX9X8RuleSet::Entry& entry) {
    return entry.pluginPath.empty() ? std::string("built-in") : entry.plugin;
  };
  std::size_t idWidth = 0;
  std::size_t severityWidth = 0;
  std::size_t fromWidth = 0;
  for (const auto& entry : all) {
    idWidth = std::max(idWidth, entry.rule->Info().id.size());
    severityWidth = std::max(severityWidth, std::strlen(KELX9X8SeverityName(entry.rule->Info().severity)));
    fromWidth = std::max(fromWidth, from(entry).size());
  }
  for (const auto& entry : all) {
    const KELX9X8RuleInfo& info = entry.rule->Info();
    std::string id = info.id;
    id.resize(idWidth + 2, ' ');
    std::string severity = KELX9X8SeverityName(info.severity);
    severity.resize(severityWidth + 2, ' ');
    std::string origin = from(entry);
    origin.resize(fromWidth + 2, ' ');
    out << id << severity << origin << info.summary << "\n";
  }
}

// ---- input and output -----------------------------------------------------------------------------

// Loads a model file; prints the error and returns false on bad input.
// The progress line (may be null) follows the reading and the parsing, in MiB.
bool Load(const std::string& model, KELX9X8LoadedModel& loaded, std::ostream& err,
          ProgressLine* progress = nullptr) {
  try {
    KELX9X8ReadOptions read;
    if (progress != nullptr) {
      read.progress = [progress](const KELX9X8LoadProgress& state) {
        KELX9X8Progress shown;
        shown.phase = state.phase == KELX9X8LoadProgress::Phase::Reading ? "reading (MiB)" : "parsing (MiB)";
        shown.done = static_cast<long>(state.done >> 20);
        shown.total = static_cast<long>(state.total >> 20);
        progress->Show(shown);
      };
    }
    loaded = KELX9X8LoadModelFile(model, read);  // "-" is standard input
    return true;
  } catch (const KELX9X8ModelFileError& error) {
    if (progress != nullptr) progress->Clear();
    Say(err, error.what());
    return false;
  }
}

// The file a model or baseline is read from: standard input's for "-".
KELX9X8FileKey ReadFrom(const std::string& path) {
  return path == "-" ? KELX9X8KeyOfDescriptor(STDIN_FILENO) : KELX9X8KeyOfPath(path);
}
bool IsStandardOutput(const std::string& destination) { return destination.empty() || destination == "-"; }
// The file a destination writes: standard output's for "-" (or none given).
KELX9X8FileKey WrittenTo(const std::string& destination) {
  return IsStandardOutput(destination) ? KELX9X8KeyOfDescriptor(STDOUT_FILENO) : KELX9X8KeyOfPath(destination);
}
// True when writing `destination` would overwrite what is read from `source`: the same regular
// file or FIFO (a terminal or a socket is read and written without harm).
bool Overwrites(const std::string& destination, const std::string& source) {
  const KELX9X8FileKey written = WrittenTo(destination);
  return written.exists && written.SameFile(ReadFrom(source)) &&
         (S_ISREG(written.mode) || S_ISFIFO(written.mode));
}
// True when two destinations would write into each other: both standard output, or one file
// (existing or not) other than the null device.
bool WriteIntoEachOther(const std::string& first, const std::string& second) {
  if (IsStandardOutput(first) && IsStandardOutput(second)) return true;
  const KELX9X8FileKey key = WrittenTo(first);
  const bool null = key.exists && S_ISCHR(key.mode) && key.specialDevice == makedev(1, 3);
  return !null && key.SameFile(WrittenTo(second));
}

// The absolute working folder, or "" when it cannot be had.
std::string WorkingFolder() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

// Writes the report of one model in the chosen format.
void WriteReport(std::ostream& out, const KELX9X8ReportInput& input, const std::string& format) {
  KELX9X8WriteReport(*KELX9X8MakeReportWriter(format, out), input);
}

int Rank(KELX9X8Severity severity) {
  switch (severity) {
    case KELX9X8Severity::Error: return 2;
    case KELX9X8Severity::Warning: return 1;
    case KELX9X8Severity::Note: return 0;
  }
  return 0;
}
int RankOf(const std::string& name) { return name == "error" ? 2 : (name == "warning" ? 1 : 0); }

// Drops the findings below the minimum severity (rule failures are errors, always kept).
void KeepAtLeast(KELX9X8CheckResult& result, int minimum) {
  if (minimum == 0) return;
  std::vector<KELX9X8Finding> kept;
  std::unordered_map<std::string, int> counts;
  for (KELX9X8Finding& finding : result.findings) {
    if (Rank(finding.severity) < minimum) continue;
    ++counts[finding.ruleId];
    kept.push_back(std::move(finding));
  }
  result.findings = std::move(kept);
  for (KELX9X8RuleOutcome& rule : result.rules) rule.findings = counts[rule.ruleId];
}

// The worst of two exit codes: an error over findings over clean.
int Worst(int a, int b) {
  const auto rank = [](int code) { return code == kExitError ? 3 : (code == kExitReaderGone ? 2 : code); };
  return rank(a) >= rank(b) ? a : b;
}

// ---- the check of one model ----------------------------------------------------------------------

struct CheckRun {
  const CheckOptions& options;
  Rules& rules;
  std::ostream& report;  // where the report goes
  std::ostream& standardOutput;
  std::ostream& err;
  const KELX9X8CommandSettings& settings;
  std::vector<std::string>& replaced;  // the models --delete has written back, in order
};

// Once the report is lost, the model files --delete has replaced all the same, each named: the
// run's failure is no sign that nothing was done.
void SayReplaced(std::ostream& err, const std::vector<std::string>& replaced) {
  for (const std::string& model : replaced) {
    Say(err, model + ": the model file was replaced by --delete, but its report was lost; check it again");
  }
}

// What tells that a model file has been written since: where it lies, its size and times.
struct ModelStamp {
  std::string model;
  bool known = false;
  struct stat info {};
  bool ChangedSince() const {
    struct stat now;
    if (!known || ::stat(model.c_str(), &now) != 0) return false;
    const auto same = [](const struct timespec& a, const struct timespec& b) {
      return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return now.st_dev != info.st_dev || now.st_ino != info.st_ino || now.st_size != info.st_size ||
           !same(now.st_mtim, info.st_mtim) || !same(now.st_ctim, info.st_ctim);
  }
};

// Checks one model and writes its report; the exit code.
int CheckModel(const CheckRun& run, const std::string& model) {
  const CheckOptions& options = run.options;
  std::ostream& err = run.err;
  // --delete replaces only a regular file, and says so before anything runs; the new file is
  // made at once, so that a read-only file or folder is told before the check too.
  std::unique_ptr<KELX9X8NewFile> writeBack;
  KELX9X8FileVersion version;
  std::string target;
  if (options.remove) {
    if (model == "-") {
      Say(err, "--delete needs a model file, not standard input");
      return kExitError;
    }
    try {
      target = KELX9X8ResolveLinks(model);
      struct stat info;
      if (::stat(target.c_str(), &info) != 0) {
        throw KELX9X8FileError(model + ": cannot be read: " + std::strerror(errno));
      }
      if (!S_ISREG(info.st_mode)) {
        throw KELX9X8FileError(model + ": not a regular file; --delete replaces only regular files");
      }
      // A descriptor's name (/dev/fd/N) is followed as the text of its link, which is not always
      // the file it is open on (a deleted file's "NAME (deleted)"): the write-back replaces only
      // the very file read.
      struct stat read;
      if (::stat(model.c_str(), &read) != 0 || read.st_dev != info.st_dev || read.st_ino != info.st_ino) {
        throw KELX9X8FileError(model + ": the file it is open on is not " + target +
                               " (deleted or renamed?); --delete needs the model file's own name");
      }
      writeBack = std::make_unique<KELX9X8NewFile>(target, KELX9X8NewFile::Options{true});
      version = KELX9X8ReadFileVersion(target);
    } catch (const KELX9X8FileError& error) {
      Say(err, std::string(error.what()) + (std::string(error.what()).find("nothing written") == std::string::npos
                                                 ? "; nothing written" : ""));
      return kExitError;
    }
  }

  ProgressLine progress(err, run.settings.progressTerminal && !options.quiet, &run.report);
  OutputPulse pulse(run.report, progress, run.settings.endWhenReaderGone);
  KELX9X8LoadedModel loaded;
  if (!Load(model, loaded, err, &progress)) return kExitError;

  KELX9X8CheckDriver driver;
  // A crash in a plugin's rule names the rule and its plugin.
  CrashNote crashNote(run.rules.set);
  driver.SetProgress([&](const KELX9X8Progress& state) {
    crashNote.Running(state.ruleId);
    progress.Show(state);
    pulse.Beat();
  });
  KELX9X8ReportInput input;
  input.file = model;
  input.modelName = loaded.model->Name();
  input.rules = run.rules.infos;
  input.workingFolder = WorkingFolder();
  input.model = loaded.model.get();
  input.positionOf = [&loaded](const std::string& id, int& line, int& column) {
    const int index = loaded.model->IndexOf(id);
    if (index < 0 || static_cast<std::size_t>(index) >= loaded.positions.size()) return false;
    line = static_cast<int>(loaded.positions[static_cast<std::size_t>(index)].line);
    column = static_cast<int>(loaded.positions[static_cast<std::size_t>(index)].column);
    return line > 0;
  };
  const int minimum = RankOf(options.minSeverity);
  const bool deleting = options.remove || options.dryRun;
  // Without a deletion the report is written as the findings come.
  if (!deleting) {
    std::unique_ptr<KELX9X8Baseline> baseline;
    if (!options.baseline.empty()) {
      try {
        baseline = std::make_unique<KELX9X8Baseline>(KELX9X8Baseline::Read(options.baseline, input.modelName));
      } catch (const KELX9X8BaselineError& error) {
        progress.Clear();
        Say(err, error.what());
        return kExitError;
      }
    }
    // --write-baseline: the JSON report of every finding (before the baseline's filter) as well.
    std::unique_ptr<KELX9X8Output> baselineOutput;
    std::unique_ptr<KELX9X8ReportWriter> baselineWriter;
    if (!options.writeBaseline.empty()) {
      try {
        baselineOutput = std::make_unique<KELX9X8Output>(options.writeBaseline, run.standardOutput);
      } catch (const KELX9X8FileError& error) {
        Say(err, error.what());
        return kExitError;
      }
      baselineWriter = KELX9X8MakeReportWriter("json", baselineOutput->Stream());
    }
    // Its head at once (unless --quiet leaves out a clean model's report), each finding when
    // its rule is done.
    const std::unique_ptr<KELX9X8ReportWriter> writer = KELX9X8MakeReportWriter(options.format, run.report);
    KELX9X8ReportHeader header;
    header.file = input.file;
    header.modelName = input.modelName;
    header.elementCount = loaded.model->Size();
    header.rules = input.rules;
    header.workingFolder = input.workingFolder;
    header.positionOf = input.positionOf;
    header.model = loaded.model.get();
    if (baselineWriter) baselineWriter->Begin(header);
    header.againstBaseline = baseline != nullptr;
    bool begun = false;
    const auto begin = [&] {
      if (begun) return;
      begun = true;
      if (&run.report == &run.standardOutput) progress.Clear();
      writer->Begin(header);
      pulse.Beat(true);
    };
    const bool quietText = options.quiet && options.format == "text";
    if (!quietText) begin();
    std::unordered_map<std::string, int> kept;      // by rule: reported
    std::unordered_map<std::string, int> baselined;  // by rule: in the baseline written
    long reported = 0;
    const KELX9X8CheckResult check =
        driver.Check(*loaded.model, run.rules.selected, [&](KELX9X8Finding&& finding) {
          if (Rank(finding.severity) < minimum) return;
          if (baselineWriter) {
            ++baselined[finding.ruleId];
            baselineWriter->Add(finding);
          }
          // A rule that failed is reported as failed again, whatever the baseline holds.
          if (baseline && !finding.ruleFailed && baseline->Known(finding)) return;
          ++kept[finding.ruleId];
          ++reported;
          begin();
          if (&run.report == &run.standardOutput) progress.Clear();
          writer->Add(finding);
          pulse.Beat();
        });
    if (baselineWriter) {
      KELX9X8CheckResult all = check;
      for (KELX9X8RuleOutcome& rule : all.rules) rule.findings = baselined[rule.ruleId];
      KELX9X8ReportFooter footer;
      footer.check = &all;
      baselineWriter->End(footer);
      try {
        baselineOutput->Finish();
      } catch (const KELX9X8FileError& error) {
        progress.Clear();
        Say(err, std::string(error.what()) + "; the baseline file is as it was");
        return kExitError;
      }
    }
    if (quietText && reported == 0) return kExitClean;
    begin();
    KELX9X8CheckResult counted = check;
    for (KELX9X8RuleOutcome& rule : counted.rules) rule.findings = kept[rule.ruleId];
    KELX9X8ReportFooter footer;
    footer.check = &counted;
    KELX9X8BaselineSummary summary;
    if (baseline) {
      summary.file = baseline->File();
      summary.known = baseline->KnownCount();
      summary.gone = baseline->GoneCount();
      footer.baseline = &summary;
    }
    writer->End(footer);
    progress.Clear();
    return reported == 0 ? kExitClean : kExitFindings;
  }

  KELX9X8CheckResult check = driver.Check(*loaded.model, run.rules.selected);
  KeepAtLeast(check, minimum);
  input.check = &check;

  KELX9X8DeletionResult deletion;
  KELX9X8CheckResult after;
  if (deleting) {
    deletion = driver.Delete(*loaded.model, check);
    // The entries have done their work; the report needs only what their findings tell.
    for (KELX9X8Finding& finding : check.findings) finding.entry = KELIX9X8CheckerEntry_var();
    input.deletion = &deletion;
    input.after = &after;
    input.dryRun = options.dryRun;
    const bool changed = std::any_of(deletion.elements.begin(), deletion.elements.end(), [](const auto& e) {
      return e.outcome == KELX9X8ElementDeletion::Deleted ||
             e.outcome == KELX9X8ElementDeletion::RemovedAlong;
    });
    if (options.remove && changed) {
      progress.Clear();
      if (run.settings.beforeWriteBack) run.settings.beforeWriteBack(model);
      try {
        if (KELX9X8ReadFileVersion(target) != version) {
          Say(err, model + ": changed on disk since it was read; not overwritten, nothing written "
                           "(check it again)");
          return kExitError;
        }
        const std::string text = KELX9X8ModelFileText(KELX9X8RemainingModelFile(loaded));
        writeBack->Write(text.data(), text.size());
        writeBack->Commit();
        input.written = true;
        run.replaced.push_back(model);
        input.positionOf = nullptr;  // the places of the old file are no places in the new one
      } catch (const KELX9X8FileError& error) {
        Say(err, std::string(error.what()) + (writeBack->PartWritten() ? "" : "; the model file is as it was"));
        return kExitError;
      }
    }
    // What remains, once the model file holds it. Nothing is deleted again: the findings come
    // without their entries, each released as soon as it is described.
    std::vector<KELX9X8Finding> remaining;
    after = driver.Check(*loaded.model, run.rules.selected,
                         [&remaining](KELX9X8Finding&& finding) { remaining.push_back(std::move(finding)); });
    after.findings = std::move(remaining);
    KeepAtLeast(after, minimum);
  }
  const KELX9X8CheckResult& standing = (deleting && !options.dryRun) ? after : check;
  const int code = standing.findings.empty() ? kExitClean : kExitFindings;
  if (options.quiet && options.format == "text" && code == kExitClean && !input.written) return code;
  KELX9X8Progress reporting;
  reporting.phase = "writing the report";
  progress.Show(reporting);
  if (&run.report == &run.standardOutput) progress.Clear();  // the report may go to the same terminal
  WriteReport(run.report, input, options.format);
  progress.Clear();
  return code;
}

// ---- several models ---------------------------------------------------------------------------------

// The models named: files as given, folders searched (sub-folders too, each once) for *.json in
// sorted order; hidden names (".x") are left out of the search. A *.json name found that cannot
// be looked at is kept, for its reading to tell why.
bool ExpandModels(const std::vector<std::string>& given, std::vector<std::string>& models, std::ostream& err) {
  bool ok = true;
  std::vector<std::pair<dev_t, ino_t>> seen;
  const std::function<void(const std::string&)> search = [&](const std::string& folder) {
    struct stat self;
    if (::stat(folder.c_str(), &self) == 0) {
      const std::pair<dev_t, ino_t> key{self.st_dev, self.st_ino};
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) return;  // a link back up
      seen.push_back(key);
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
      Say(err, folder + ": cannot be read: " + std::strerror(errno));
      ok = false;
      return;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name[0] != '.') names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    for (const std::string& name : names) {
      const std::string path = prefix + name;
      const bool modelName = name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0;
      struct stat info;
      if (::stat(path.c_str(), &info) != 0) {
        // A model name that cannot be looked at (a link to nothing, a loop of links) is a model
        // that cannot be read, told as such when it is read, not one skipped in silence.
        if (modelName) models.push_back(path);
        continue;
      }
      if (S_ISDIR(info.st_mode)) {
        search(path);
      } else if (modelName) {
        models.push_back(path);
      }
    }
  };
  for (const std::string& path : given) {
    struct stat info;
    if (path != "-" && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      search(path);
    } else {
      models.push_back(path);
    }
  }
  return ok;
}

// The configuration as a -j parent hands it to its children: the text in an unnamed file in
// memory, inherited by the children, named by options after which they read nothing else.
struct HandedConfig {
  int fd = -1;
  std::vector<std::string> args;
  HandedConfig() = default;
  HandedConfig(const HandedConfig&) = delete;
  HandedConfig& operator=(const HandedConfig&) = delete;
  ~HandedConfig() {
    if (fd >= 0) ::close(fd);
  }
};

bool HandConfig(const Rules& rules, HandedConfig& handed, std::ostream& err) {
  // Not closed on exec: each child started gets it.
  handed.fd = ::memfd_create("x9x8check-config", 0);
  if (handed.fd < 0 || !KELX9X8WriteWhole(handed.fd, rules.configText)) {
    Say(err, rules.configFile + ": cannot hand the configuration to the processes of -j: " + std::strerror(errno));
    return false;
  }
  handed.args = {"--x9x8check-config-fd=" + std::to_string(handed.fd),
                 "--x9x8check-config-name=" + rules.configFile};
  return true;
}

// The size in bytes of each model file, 0 where it is not a regular file (standard input, a pipe,
// one that cannot be read): what splitting the models between processes balances.
std::vector<std::uint64_t> ModelSizes(const std::vector<std::string>& models) {
  std::vector<std::uint64_t> sizes;
  sizes.reserve(models.size());
  for (const std::string& model : models) {
    struct stat info;
    const bool regular = model != "-" && ::stat(model.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    sizes.push_back(regular ? static_cast<std::uint64_t>(info.st_size) : 0);
  }
  return sizes;
}

// For each model, the index of the first model that is the same file (by any name: a link, a
// hard link, a path of another spelling), its own index for a file named once or not found.
std::vector<std::size_t> SameModelFiles(const std::vector<std::string>& models) {
  std::vector<std::size_t> sameAs(models.size());
  std::map<std::pair<dev_t, ino_t>, std::size_t> first;
  for (std::size_t i = 0; i < models.size(); ++i) {
    sameAs[i] = i;
    struct stat info;
    if (models[i] == "-" || ::stat(models[i].c_str(), &info) != 0) continue;
    sameAs[i] = first.emplace(std::make_pair(info.st_dev, info.st_ino), i).first->second;
  }
  return sameAs;
}

int RunCheck(const CheckOptions& options, const std::vector<std::string>& args, std::ostream& out,
             std::ostream& err, const KELX9X8CommandSettings& settings) {
  if (!options.childModels.empty()) KELX9X8EndWithParent(options.childParent);
  Rules rules;
  if (!PrepareRules(options, rules, err)) return kExitError;
  if (options.listRules) {
    if (!options.models.empty() || options.remove || options.dryRun || options.jobs != 1 ||
        options.minSeverity != "note" || !options.rules.empty() || options.quiet ||
        !options.baseline.empty() || !options.writeBaseline.empty()) {
      Say(err, "--list-rules takes only --format (text or json), --plugin, --config and -o; see --help");
      return kExitError;
    }
    if (options.format == "sarif" || options.format == "jsonl" || options.format == "html") {
      Say(err, "--list-rules writes text or json, not " + options.format);
      return kExitError;
    }
  }
  std::vector<std::string> models;
  if (!options.childModels.empty()) {
    models = options.childModels;
  } else if (!options.listRules) {
    if (options.models.empty()) {
      Say(err, "a model file is needed (x9x8check MODEL.json); see --help");
      return kExitError;
    }
    if (!ExpandModels(options.models, models, err)) return kExitError;
    if (models.empty()) {
      // Every name given is a folder (a file given is kept as it is): each is named.
      std::string folders;
      for (const std::string& folder : options.models) {
        folders += (folders.empty() ? "" : ", ") + KELX9X8PrintableText(folder);
      }
      Say(err, std::string("no *.json model file found in the folder") + (options.models.size() > 1 ? "s " : " ") +
                   folders);
      return kExitError;
    }
    if (std::count(models.begin(), models.end(), "-") > 1) {
      Say(err, "standard input (-) can be given once only");
      return kExitError;
    }
    if ((!options.baseline.empty() || !options.writeBaseline.empty()) &&
        (models.size() > 1 || options.remove || options.dryRun)) {
      Say(err, "--baseline and --write-baseline take one model and no --delete or --dry-run");
      return kExitError;
    }
    if (models.size() > 1 && (options.format == "sarif" || options.format == "html")) {
      Say(err, "--format " + options.format + " takes one model per call");
      return kExitError;
    }
  }

  // The report's destination is opened before any work, so that it cannot fail at the end; it
  // is never one of the models.
  // Nor the baseline read, and the report and the baseline written go to two places.
  const std::string outputPath = options.childModels.empty() ? options.output : std::string();
  if (options.childModels.empty()) {
    const std::string reportGoes = IsStandardOutput(outputPath) ? "standard output" : "the output file (-o)";
    for (const std::string& model : models) {
      const std::string name = model == "-" ? "standard input (-)" : model;
      if (Overwrites(outputPath, model)) {
        Say(err, name + ": is also " + reportGoes + "; refused, nothing written");
        return kExitError;
      }
      if (!options.writeBaseline.empty() && Overwrites(options.writeBaseline, model)) {
        Say(err, name + ": is also the --write-baseline file; refused, nothing written");
        return kExitError;
      }
    }
    // A new baseline may replace the one read: that one is read whole before anything is written.
    if (!options.baseline.empty() && Overwrites(outputPath, options.baseline)) {
      Say(err, "baseline " + options.baseline + ": is also " + reportGoes + "; refused, nothing written");
      return kExitError;
    }
    if (!options.writeBaseline.empty() && WriteIntoEachOther(outputPath, options.writeBaseline)) {
      Say(err, "--write-baseline " + options.writeBaseline + ": is also where the report goes (" +
                   (IsStandardOutput(outputPath) ? std::string("standard output") : "-o " + outputPath) +
                   "); refused, nothing written");
      return kExitError;
    }
  }
  if (settings.standardOutputClosed && IsStandardOutput(outputPath)) {
    Say(err, "standard output: cannot be written: " + std::string(std::strerror(EBADF)) + "; nothing written");
    return kExitError;
  }
  std::unique_ptr<KELX9X8Output> output;
  try {
    output = std::make_unique<KELX9X8Output>(outputPath, out);
  } catch (const KELX9X8FileError& error) {
    Say(err, error.what());
    return kExitError;
  }
  const std::string outputTarget = output->Target();

  int code = kExitClean;
  bool reported = false;  // a model's report was made
  std::vector<std::string> replaced;  // by --delete, in this process
  std::vector<ModelStamp> stamps;     // with -j and --delete: the models as they were before
  try {
    if (options.listRules) {
      ListRules(rules, options.format, output->Stream());
    } else if (models.size() > 1 && options.jobs > 1 && options.childModels.empty() &&
               !settings.executable.empty()) {
      // Each child checks a run of neighbouring models, so that the output keeps the models'
      // order and a process starts (and warms its heap) once per run, not once per model.
      // The configuration read here is handed to every child as it was read (a pipe, such as
      // --config <(...) or /dev/stdin, can be read once only; a file may change meanwhile).
      HandedConfig handed;
      if (rules.configured && !HandConfig(rules, handed, err)) return kExitError;
      std::vector<KELX9X8ChildJob> jobs;
      std::vector<KELX9X8ModelRun> batches = KELX9X8SplitModels(ModelSizes(models), options.jobs);
      // A model file named twice is deleted from once, then checked again as the deletion left it.
      if (options.remove) batches = KELX9X8JoinRunsOfOneFile(batches, SameModelFiles(models));
      for (const KELX9X8ModelRun& batch : batches) {
        KELX9X8ChildJob job;
        job.args = handed.args;
        job.args.push_back("--x9x8check-parent=" + std::to_string(static_cast<long>(::getpid())));
        job.name = KELX9X8JobName(models, batch.begin, batch.end);
        for (std::size_t i = batch.begin; i < batch.end; ++i) {
          job.args.push_back("--x9x8check-child");
          job.args.push_back(models[i]);
          job.standardInput = job.standardInput || models[i] == "-";
        }
        job.args.insert(job.args.end(), args.begin(), args.end());
        job.models = static_cast<int>(batch.end - batch.begin);
        jobs.push_back(std::move(job));
      }
      // The processes' write-backs are told by the files, should their reports be lost.
      if (options.remove) {
        for (const std::string& model : models) {
          ModelStamp stamp;
          stamp.model = model;
          stamp.known = model != "-" && ::stat(model.c_str(), &stamp.info) == 0;
          stamps.push_back(std::move(stamp));
        }
      }
      ProgressLine progress(err, settings.progressTerminal && !options.quiet, &output->Stream());
      const std::vector<int> codes = KELX9X8RunChildren(
          settings.executable, jobs, options.jobs, output->Stream(), err, [&](int done, int total) {
            KELX9X8Progress state;
            state.phase = "checking models";
            state.done = done;
            state.total = total;
            progress.Show(state);
          },
          [&] { progress.Clear(); });
      progress.Clear();
      for (int child : codes) {
        code = Worst(code, child < 0 ? kExitError : child);
        reported = reported || (child >= 0 && child != kExitError);
      }
    } else {
      CheckRun run{options, rules, output->Stream(), out, err, settings, replaced};
      for (const std::string& model : models) {
        int one = kExitError;
        try {
          one = CheckModel(run, model);
        } catch (const std::system_error& error) {
          // The check could not run (no thread could be started for it, the findings it held in
          // a temporary file could not be read back): what its report holds so far is no report,
          // and the run ends here. A process of -j has its report left out by its parent.
          Say(err, model + ": cannot be checked: " + error.what() +
                       (options.childModels.empty()
                            ? "; the run is stopped"
                            : "; the report of the process checking " + KELX9X8JobName(models, 0, models.size()) +
                                  " is left out"));
          return options.childModels.empty() ? kExitError : kKELX9X8ChildReportLost;
        }
        KELX9X8SetCrashNote(std::string());  // the model is gone
        if (options.childProgressFd >= 0) {
          // A parent gone or a pipe full (a progress line behind) is no fault of the check.
          const ssize_t told = ::write(options.childProgressFd, "+", 1);
          static_cast<void>(told);
        }
        code = Worst(code, one);
        reported = reported || one != kExitError;
        output->ThrowIfLost();
      }
    }
    // A report file is not written when its one model failed (exit 2, nothing written); with
    // several models it keeps the reports of the others, and is left as it was when every one
    // of them failed.
    if (code != kExitError || (models.size() > 1 && (reported || output->Written()))) output->Finish();
  } catch (const KELX9X8ReaderGone&) {
    return kExitReaderGone;
  } catch (const KELX9X8FileError& error) {
    if (!options.childModels.empty() && !output->Stream()) {
      // A process of -j writes its report into a temporary file of its parent's, which leaves
      // the report out when told so.
      Say(err, "-j: the process checking " + KELX9X8JobName(models, 0, models.size()) +
                   " could not keep its report in a temporary file in " + KELX9X8TemporaryFolderName() + ": " +
                   KELX9X8StreamErrorReason(output->Stream()) + "; its report is left out");
      SayReplaced(err, replaced);
      return kKELX9X8ChildReportLost;
    }
    Say(err, std::string(error.what()) + (output->Replaces() && !output->PartWritten() ? "; the file is as it was" : ""));
    for (const ModelStamp& stamp : stamps) {
      // A model given twice is named once.
      if (stamp.ChangedSince() && std::find(replaced.begin(), replaced.end(), stamp.model) == replaced.end()) {
        replaced.push_back(stamp.model);
      }
    }
    SayReplaced(err, replaced);
    return kExitError;
  }
  return code;
}

// ---- infos and generate ----------------------------------------------------------------------------

int RunInfos(const InfosOptions& options, std::ostream& out, std::ostream& err,
             const KELX9X8CommandSettings& settings) {
  if (Overwrites(options.output, options.model)) {
    Say(err, (options.model == "-" ? std::string("standard input (-)") : options.model) + ": is also " +
                 (IsStandardOutput(options.output) ? "standard output" : "the output file (-o)") +
                 "; refused, nothing written");
    return kExitError;
  }
  std::unique_ptr<KELX9X8Output> output;
  try {
    output = std::make_unique<KELX9X8Output>(options.output, out);
  } catch (const KELX9X8FileError& error) {
    Say(err, error.what());
    return kExitError;
  }
  ProgressLine progress(err, settings.progressTerminal, &output->Stream());
  KELX9X8LoadedModel loaded;
  if (!Load(options.model, loaded, err, &progress)) return kExitError;
  std::vector<int> indices;
  if (options.ids.empty()) {
    for (int i = 0; i < loaded.model->Size(); ++i) indices.push_back(i);
  }
  for (const std::string& id : options.ids) {
    const int index = loaded.model->IndexOf(id);
    if (index < 0) {
      Say(err, options.model + ": no element \"" + id + "\"");
      return kExitError;
    }
    indices.push_back(index);
  }
  KELX9X8CheckDriver driver;
  driver.SetProgress([&](const KELX9X8Progress& state) { progress.Show(state); });
  std::vector<KELX9X8InfosReport> reports;
  try {
    reports = driver.AskInfos(*loaded.model, indices);
  } catch (const std::system_error& error) {  // no thread could be started for the searches
    progress.Clear();
    Say(err, options.model + ": cannot be asked: " + error.what() + "; nothing written");
    return kExitError;
  }
  progress.Clear();
  bool raised = false;
  std::ostream& stream = output->Stream();
  if (options.format == "json") {
    nlohmann::ordered_json elements = nlohmann::ordered_json::array();
    for (const KELX9X8InfosReport& report : reports) {
      nlohmann::ordered_json entry{{"id", report.id},
                                   {"ownInfos", report.ownInfos},
                                   {"code", KELX9X8ResultCodeName(report.code)},
                                   {"visibles", report.ids}};
      if (!report.error.empty()) {
        entry["error"] = report.error;
        raised = true;
      }
      elements.push_back(std::move(entry));
    }
    nlohmann::ordered_json json = KELX9X8JsonEnvelope("infos");
    json["model"] = {{"file", options.model}, {"name", loaded.model->Name()}, {"elements", loaded.model->Size()}};
    json["elements"] = std::move(elements);
    stream << KELX9X8JsonText(json, 2) << "\n";
  } else {
    // Names from the model shown escaped (no control character reaches the terminal).
    const auto shown = [](const std::string& text) { return KELX9X8PrintableText(text); };
    stream << shown(options.model) << ": checker infos of model " << shown(loaded.model->Name()) << "\n";
    for (const KELX9X8InfosReport& report : reports) {
      stream << shown(report.id) << (report.ownInfos ? " (own infos)" : " (default search)") << ": "
             << KELX9X8ResultCodeName(report.code);
      if (!report.ids.empty()) {
        stream << " ->";
        for (const std::string& id : report.ids) stream << " " << (id.empty() ? "(not in the model)" : shown(id));
      }
      if (!report.error.empty()) {
        stream << " - " << shown(report.error);
        raised = true;
      }
      stream << "\n";
    }
  }
  try {
    output->Finish();
  } catch (const KELX9X8ReaderGone&) {
    return kExitReaderGone;
  } catch (const KELX9X8FileError& error) {
    Say(err, error.what());
    return kExitError;
  }
  if (raised) {
    Say(err, options.model + ": a search raised an error (see the output)");
    return kExitError;
  }
  return kExitClean;
}

int RunGenerate(const GenerateOptions& options, std::ostream& out, std::ostream& err) {
  std::string text;
  try {
    text = KELX9X8ModelFileText(KELX9X8GenerateModel(options.settings));
  } catch (const std::invalid_argument& error) {
    Say(err, std::string("generate: ") + error.what());
    return kExitError;
  }
  try {
    KELX9X8Output output(options.output, out);
    output.Stream() << text;
    output.Finish();
  } catch (const KELX9X8ReaderGone&) {
    return kExitReaderGone;
  } catch (const KELX9X8FileError& error) {
    Say(err, std::string("generate: ") + error.what());
    return kExitError;
  }
  return kExitClean;
}

// Writes a text to standard output: the exit code.
int Print(const std::string& text, std::ostream& out, std::ostream& err) {
  out << text << std::flush;
  if (out) return kExitClean;
  if (KELX9X8StreamReaderGone(out)) return kExitReaderGone;
  Say(err, "standard output: cannot write: " + KELX9X8StreamErrorReason(out));
  return kExitError;
}

// The help of --help-all, laid out so that help2man makes of it a man page in which each
// subcommand is a heading of its own: a blank line after the list's heading, each subcommand's
// name as "NAME:" and a blank line after its description.
class HelpAllFormatter : public CLI::Formatter {
 public:
  std::string make_expanded(const CLI::App* sub) const override {
    const std::string text = CLI::Formatter::make_expanded(sub);  // NAME, then indented lines
    const std::size_t nameEnd = text.find('\n');
    if (nameEnd == std::string::npos || sub->get_name().empty()) return text;
    const std::string description = make_description(sub);
    std::size_t descriptionEnd = nameEnd;
    for (std::size_t lines = std::count(description.begin(), description.end(), '\n'); lines > 0; --lines) {
      descriptionEnd = text.find('\n', descriptionEnd + 1);
      if (descriptionEnd == std::string::npos) return text;
    }
    const CLI::App* parent = sub->get_parent();
    const bool first = parent != nullptr && sub == FirstNamed(parent->get_subcommands({}));
    std::string laidOut = first ? "\n" : "";
    laidOut += text.substr(0, nameEnd) + ":" + text.substr(nameEnd, descriptionEnd - nameEnd);
    if (descriptionEnd + 1 < text.size()) laidOut += "\n";
    return laidOut + text.substr(descriptionEnd);
  }

 private:
  static const CLI::App* FirstNamed(const std::vector<const CLI::App*>& subcommands) {
    for (const CLI::App* sub : subcommands) {
      if (!sub->get_name().empty()) return sub;
    }
    return nullptr;
  }
};

// The options of `app` given on the command line (counted), by their first name.
std::vector<std::string> GivenOptions(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    if (option->count() > 0 && !option->get_lnames().empty()) names.push_back("--" + option->get_lnames()[0]);
    else if (option->count() > 0 && !option->get_snames().empty()) names.push_back("-" + option->get_snames()[0]);
    else if (option->count() > 0 && option->get_positional()) names.push_back(option->get_name());
  }
  return names;
}

}  // namespace

int KELX9X8CheckCommand(const std::vector<std::string>& commandLine, std::ostream& out, std::ostream& err,
                        const KELX9X8CommandSettings& settings) {
  // A process of -j is handed its arguments in a file.
  std::vector<std::string> args;
  if (!KELX9X8HandedArguments(commandLine, args)) {
    Say(err, std::string("-j: cannot read the arguments handed over by the parent process: ") + std::strerror(errno));
    return kExitError;
  }
  CLI::App app{"Checks model files with the example rules of the X9 to X8 checker.", "x9x8check"};
  app.require_subcommand(0, 1);
  app.set_version_flag("--version", "x9x8check " KELX9X8_VERSION);
  app.set_help_all_flag("--help-all", "Print this help and that of every subcommand, and exit");
  app.formatter(std::make_shared<HelpAllFormatter>());  // before the subcommands, which take it
  bool completion = false;
  app.add_flag("--x9x8check-bash-completion", completion)->group("");  // the build makes the script with it
  app.footer(kFooter);
  CheckOptions check;
  DefineCheckOptions(app, check);
  InfosOptions infosOptions;
  CLI::App* infos = DefineInfosCommand(app, infosOptions);
  GenerateOptions generateOptions;
  CLI::App* generate = DefineGenerateCommand(app, generateOptions);
  std::string newRuleId;
  std::string newRuleDir;
  CLI::App* newRule = app.add_subcommand("new-rule", "Write a plugin project for a new rule into DIR");
  newRule->add_option("id", newRuleId, "The rule's id (pocket-depth)")->required();
  newRule->add_option("dir", newRuleDir, "The folder to write (new, or empty)")->required();

  // "--output=" is an option given an empty value. CLI11 would take the argument after it for the
  // value instead (--output= m.json would write the report over m.json): it is handed over as
  // the option and an empty value, which the option refuses or takes as such.
  std::vector<std::string> split;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      split.insert(split.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    if (arg == "--x9x8check-child" && i + 1 < args.size()) {  // a model a -j parent hands over
      split.push_back(arg);
      split.push_back(args[++i]);
      continue;
    }
    if (arg.size() > 3 && arg.compare(0, 2, "--") == 0 && arg.back() == '=' && arg.find('=') == arg.size() - 1) {
      split.push_back(arg.substr(0, arg.size() - 1));
      split.emplace_back();
    } else {
      split.push_back(arg);
    }
  }
  std::vector<std::string> reversed(split.rbegin(), split.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return Print(app.help(), out, err);
  } catch (const CLI::CallForAllHelp&) {
    return Print(app.help("", CLI::AppFormatMode::All), out, err);
  } catch (const CLI::CallForVersion& version) {
    return Print(std::string(version.what()) + "\n", out, err);
  } catch (const CLI::ParseError& error) {
    Say(err, std::string(error.what()) + "; see --help");
    return kExitError;
  }
  if (completion) {
    Rules rules;
    std::vector<std::string> ids;
    for (const auto& entry : rules.set.Rules()) ids.push_back(entry.rule->Info().id);
    return Print(KELX9X8BashCompletion(app, ids), out, err);
  }
  if (infos->parsed() || generate->parsed()) {
    const std::vector<std::string> given = GivenOptions(app);
    if (!given.empty()) {
      Say(err, given[0] + " does not apply to " + (infos->parsed() ? "infos" : "generate") + "; see --help");
      return kExitError;
    }
  }
  for (std::size_t start = 0; start < check.ruleList.size();) {
    const std::size_t comma = std::min(check.ruleList.find(',', start), check.ruleList.size());
    if (comma > start) check.rules.push_back(check.ruleList.substr(start, comma - start));
    start = comma + 1;
  }
  if (newRule->parsed()) {
    const std::vector<std::string> given = GivenOptions(app);
    if (!given.empty()) {
      Say(err, given[0] + " does not apply to new-rule; see --help");
      return kExitError;
    }
    return KELX9X8NewRule(newRuleId, newRuleDir, KELX9X8InstalledPrefix(settings.executable), out, err);
  }
  if (infos->parsed()) return RunInfos(infosOptions, out, err, settings);
  if (generate->parsed()) return RunGenerate(generateOptions, out, err);
  return RunCheck(check, args, out, err, settings);
}

void KELX9X8AddCatalogDirectories(const std::string& executablePath) {
  const std::size_t slash = executablePath.rfind('/');
  if (slash == std::string::npos) return;
  const std::string folder = executablePath.substr(0, slash);
  for (const char* relative : {"/../share/X9toX8IntegrationBase/catalogs", "/../catalogs"}) {
    const std::string candidate = folder + relative;
    struct stat info;
    if (::stat(candidate.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      KELMsgCatalog::AddSearchDirectory(candidate);
    }
  }
}

std::string KELX9X8ExecutablePath() {
  std::vector<char> buffer(4096);
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return std::string();
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}
