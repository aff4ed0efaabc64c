#include "KELX9X8CheckCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <unordered_map>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "KELMsgCatalog.h"
#include "KELX9X8AtomicFile.h"
#include "KELX9X8CheckDriver.h"
#include "KELX9X8ExampleRules.h"
#include "KELX9X8ModelFile.h"
#include "KELX9X8ModelGenerator.h"
#include "KELX9X8Report.h"

namespace {

constexpr int kExitClean = 0;
constexpr int kExitFindings = 1;
constexpr int kExitError = 2;

// A progress line on standard error, when it is a terminal and the work has taken over a second;
// rewritten at most ten times a second and wiped when the work is done.
class ProgressLine {
 public:
  ProgressLine(std::ostream& err, bool enabled)
      : err_(err), enabled_(enabled), start_(Clock::now()), last_(start_) {}
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Show(const KELX9X8Progress& progress) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (now - start_ < std::chrono::seconds(1) || (shown_ && now - last_ < std::chrono::milliseconds(100))) {
      return;
    }
    last_ = now;
    shown_ = true;
    err_ << "\r" << progress.phase;
    if (progress.ruleCount > 0 && !progress.ruleId.empty()) {
      err_ << " rule " << progress.ruleIndex << "/" << progress.ruleCount << " " << progress.ruleId;
    }
    if (progress.total > 0) err_ << ": " << progress.done << "/" << progress.total;
    err_ << "\033[K" << std::flush;
  }
  void Clear() {
    if (shown_) err_ << "\r\033[K" << std::flush;
    shown_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream& err_;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point last_;
};

struct Rules {
  std::vector<std::unique_ptr<KELX9X8Rule>> all = KELX9X8ExampleRules();
  std::vector<KELX9X8Rule*> selected;
  std::vector<const KELX9X8RuleInfo*> infos;
};

// Selects the rules named (all when none); false with a message for an unknown id.
bool SelectRules(Rules& rules, const std::vector<std::string>& ids, std::ostream& err) {
  if (ids.empty()) {
    for (auto& rule : rules.all) rules.selected.push_back(rule.get());
  }
  for (const std::string& id : ids) {
    auto found = std::find_if(rules.all.begin(), rules.all.end(),
                              [&](const auto& rule) { return rule->Info().id == id; });
    if (found == rules.all.end()) {
      err << "x9x8check: unknown rule \"" << id << "\"; the rules are:";
      for (auto& rule : rules.all) err << " " << rule->Info().id;
      err << "\n";
      return false;
    }
    if (std::find(rules.selected.begin(), rules.selected.end(), found->get()) == rules.selected.end()) {
      rules.selected.push_back(found->get());
    }
  }
  for (KELX9X8Rule* rule : rules.selected) rules.infos.push_back(&rule->Info());
  return true;
}

int ListRules(const Rules& rules, const std::string& format, std::ostream& out) {
  if (format == "json") {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& rule : rules.all) {
      const KELX9X8RuleInfo& info = rule->Info();
      list.push_back({{"id", info.id}, {"severity", KELX9X8SeverityName(info.severity)},
                      {"summary", info.summary}, {"help", info.help}});
    }
    out << list.dump(2) << "\n";
    return kExitClean;
  }
  for (const auto& rule : rules.all) {
    const KELX9X8RuleInfo& info = rule->Info();
    std::string id = info.id;
    id.resize(std::max<std::size_t>(id.size(), 17), ' ');
    std::string severity = KELX9X8SeverityName(info.severity);
    severity.resize(9, ' ');
    out << id << severity << info.summary << "\n";
  }
  return kExitClean;
}

// Loads a model file; prints the error and returns false on bad input.
bool Load(const std::string& path, KELX9X8LoadedModel& loaded, std::ostream& err) {
  try {
    loaded = KELX9X8BuildModel(KELX9X8ReadModelFile(path), path);
    return true;
  } catch (const KELX9X8ModelFileError& error) {
    err << "x9x8check: " << error.what() << "\n";
    return false;
  }
}

// Writes the report to the named file, or to `out` when none is named: `write` gets the stream
// the report goes to.
bool Emit(const std::function<void(std::ostream&)>& write, const std::string& outputFile,
          std::ostream& out, std::ostream& err) {
  if (outputFile.empty()) {
    write(out);
    return true;
  }
  std::ostringstream text;
  write(text);
  try {
    KELX9X8ReplaceFile(outputFile, text.str());
    return true;
  } catch (const KELX9X8FileError& error) {
    err << "x9x8check: " << error.what() << "\n";
    return false;
  }
}

struct CheckOptions {
  std::string model;
  std::string format = "text";
  std::vector<std::string> rules;
  bool listRules = false;
  bool remove = false;
  bool dryRun = false;
  std::string output;
};

int RunCheck(const CheckOptions& options, std::ostream& out, std::ostream& err,
             const KELX9X8CommandSettings& settings) {
  Rules rules;
  if (!SelectRules(rules, options.rules, err)) return kExitError;
  if (options.listRules) return ListRules(rules, options.format, out);
  if (options.model.empty()) {
    err << "x9x8check: a model file is needed (x9x8check MODEL.json); see --help\n";
    return kExitError;
  }
  ProgressLine progress(err, settings.progressTerminal);
  KELX9X8LoadedModel loaded;
  if (!Load(options.model, loaded, err)) return kExitError;

  KELX9X8CheckDriver driver;
  driver.SetProgress([&](const KELX9X8Progress& state) { progress.Show(state); });
  KELX9X8ReportInput input;
  input.file = options.model;
  input.modelName = loaded.model->Name();
  input.rules = rules.infos;
  const KELX9X8CheckResult check = driver.Check(*loaded.model, rules.selected);
  input.check = &check;

  KELX9X8DeletionResult deletion;
  KELX9X8CheckResult after;
  const bool deleting = options.remove || options.dryRun;
  if (deleting) {
    deletion = driver.Delete(*loaded.model, check);
    after = driver.Check(*loaded.model, rules.selected);
    input.deletion = &deletion;
    input.after = &after;
    input.dryRun = options.dryRun;
    const bool changed = std::any_of(deletion.elements.begin(), deletion.elements.end(), [](const auto& e) {
      return e.outcome == KELX9X8ElementDeletion::Deleted ||
             e.outcome == KELX9X8ElementDeletion::RemovedAlong;
    });
    if (!options.dryRun && changed) {
      try {
        KELX9X8ReplaceFile(options.model, KELX9X8ModelFileText(KELX9X8RemainingModelFile(loaded)));
        input.written = true;
      } catch (const KELX9X8FileError& error) {
        progress.Clear();
        err << "x9x8check: " << error.what() << "\n";
        return kExitError;
      }
    }
  }
  KELX9X8Progress reporting;
  reporting.phase = "writing the report";
  progress.Show(reporting);
  if (options.output.empty()) progress.Clear();  // the report may go to the same terminal
  const bool emitted = Emit(
      [&](std::ostream& stream) {
        KELX9X8WriteReport(*KELX9X8MakeReportWriter(options.format, stream), input);
      },
      options.output, out, err);
  progress.Clear();
  if (!emitted) return kExitError;
  const KELX9X8CheckResult& standing = (deleting && !options.dryRun) ? after : check;
  return standing.findings.empty() ? kExitClean : kExitFindings;
}

int RunInfos(const std::string& model, const std::vector<std::string>& ids,
             const std::string& format, std::ostream& out, std::ostream& err,
             const KELX9X8CommandSettings& settings) {
  ProgressLine progress(err, settings.progressTerminal);
  KELX9X8LoadedModel loaded;
  if (!Load(model, loaded, err)) return kExitError;
  std::vector<int> indices;
  if (ids.empty()) {
    for (int i = 0; i < loaded.model->Size(); ++i) indices.push_back(i);
  }
  for (const std::string& id : ids) {
    const int index = loaded.model->IndexOf(id);
    if (index < 0) {
      err << "x9x8check: " << model << ": no element \"" << id << "\"\n";
      return kExitError;
    }
    indices.push_back(index);
  }
  KELX9X8CheckDriver driver;
  driver.SetProgress([&](const KELX9X8Progress& state) { progress.Show(state); });
  const std::vector<KELX9X8InfosReport> reports = driver.AskInfos(*loaded.model, indices);
  progress.Clear();
  if (format == "json") {
    nlohmann::ordered_json elements = nlohmann::ordered_json::array();
    for (const KELX9X8InfosReport& report : reports) {
      nlohmann::ordered_json entry{{"id", report.id},
                                   {"ownInfos", report.ownInfos},
                                   {"code", KELX9X8ResultCodeName(report.code)},
                                   {"visibles", report.ids}};
      if (!report.error.empty()) entry["error"] = report.error;
      elements.push_back(std::move(entry));
    }
    nlohmann::ordered_json json{
        {"model", {{"file", model}, {"name", loaded.model->Name()}, {"elements", loaded.model->Size()}}},
        {"elements", std::move(elements)}};
    out << json.dump(2) << "\n";
    return kExitClean;
  }
  out << model << ": checker infos of model " << loaded.model->Name() << "\n";
  for (const KELX9X8InfosReport& report : reports) {
    out << report.id << (report.ownInfos ? " (own infos)" : " (default search)") << ": "
        << KELX9X8ResultCodeName(report.code);
    if (!report.ids.empty()) {
      out << " ->";
      for (const std::string& id : report.ids) out << " " << (id.empty() ? "(not in the model)" : id);
    }
    if (!report.error.empty()) out << " - " << report.error;
    out << "\n";
  }
  return kExitClean;
}

int RunGenerate(const KELX9X8GeneratorSettings& generator, const std::string& output,
                std::ostream& out, std::ostream& err) {
  std::string text;
  try {
    text = KELX9X8ModelFileText(KELX9X8GenerateModel(generator));
  } catch (const std::invalid_argument& error) {
    err << "x9x8check generate: " << error.what() << "\n";
    return kExitError;
  }
  if (output == "-") {
    out << text;
    return kExitClean;
  }
  try {
    KELX9X8ReplaceFile(output, text);
  } catch (const KELX9X8FileError& error) {
    err << "x9x8check generate: " << error.what() << "\n";
    return kExitError;
  }
  return kExitClean;
}

}  // namespace

int KELX9X8CheckCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                        const KELX9X8CommandSettings& settings) {
  CLI::App app{"Checks model files with the example rules of the X9 to X8 checker.", "x9x8check"};
  app.require_subcommand(0, 1);
  CheckOptions check;
  app.add_option("model", check.model, "The model file (JSON)");
  app.add_option("--format", check.format, "Report format")
      ->check(CLI::IsMember({"text", "json", "sarif"}));
  std::string ruleList;
  app.add_option("--rules", ruleList, "Rules to run, by id, separated by commas (default: all)");
  app.add_flag("--list-rules", check.listRules, "List the rules and exit");
  auto* remove = app.add_flag("--delete", check.remove,
                              "Delete the data of the findings that can be deleted and write the model back");
  app.add_flag("--dry-run", check.dryRun, "Show what --delete would delete; write nothing")
      ->excludes(remove);
  app.add_option("-o,--output", check.output, "Write the report to this file instead of standard output");

  CLI::App* infos = app.add_subcommand("infos", "Show what each element's checker infos answer");
  std::string infosModel;
  std::vector<std::string> infosIds;
  std::string infosFormat = "text";
  infos->add_option("model", infosModel, "The model file (JSON)")->required();
  infos->add_option("ids", infosIds, "Elements to ask, by id, in this order (default: all)");
  infos->add_option("--format", infosFormat, "Output format")->check(CLI::IsMember({"text", "json"}));

  CLI::App* generate = app.add_subcommand("generate", "Write a generated model file");
  KELX9X8GeneratorSettings generator;
  std::string generateOutput;
  generate->add_option("--elements", generator.elements, "Number of elements")->required();
  generate->add_option("--depth", generator.depth, "Depth of the feature tree")->capture_default_str();
  generate->add_option("--visible-share", generator.visibleShare, "Share of visible elements")->capture_default_str();
  generate->add_option("--links", generator.links, "Pointing links per element, on average")->capture_default_str();
  generate->add_option("--seed", generator.seed, "Seed of the random choices")->capture_default_str();
  generate->add_option("--infos-share", generator.infosShare, "Share of elements with checker infos")->capture_default_str();
  generate->add_option("--unnamed-share", generator.unnamedShare, "Share of features without a name")->capture_default_str();
  generate->add_option("--duplicate-share", generator.duplicateShare,
                       "Share of features named like an earlier one")->capture_default_str();
  generate->add_option("--top-share", generator.topShare,
                       "Share of elements that start a tree of their own (internal)")->capture_default_str();
  generate->add_option("--name", generator.name, "Model name")->capture_default_str();
  generate->add_option("-o,--output", generateOutput, "The model file to write (- for standard output)")
      ->required();

  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error, out, err);
    return code == 0 ? kExitClean : kExitError;
  }
  for (std::size_t start = 0; start < ruleList.size();) {
    const std::size_t comma = std::min(ruleList.find(',', start), ruleList.size());
    if (comma > start) check.rules.push_back(ruleList.substr(start, comma - start));
    start = comma + 1;
  }
  if (infos->parsed()) return RunInfos(infosModel, infosIds, infosFormat, out, err, settings);
  if (generate->parsed()) return RunGenerate(generator, generateOutput, out, err);
  return RunCheck(check, out, err, settings);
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
