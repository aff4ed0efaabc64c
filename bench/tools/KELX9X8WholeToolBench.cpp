// x9x8check against its references, on generated models of 10,000, 100,000 and 1,000,000
// elements. Each figure is a ratio to a reference measured in the same iteration:
//
//   BM_WholeTool      `x9x8check --format json MODEL -o REPORT` against x9x8_limit (read the file,
//                     parse it with simdjson, write a report of the same size), both run from the
//                     helper forked at start-up so that their peak memory is their own. Counters:
//                     tool_s, limit_s, ratio (tool / limit, wall clock), tool_cpu_s, limit_cpu_s,
//                     cpu_ratio (the same in CPU time, user and system, which other work on the
//                     machine disturbs less), peak_B_per_element and
//                     limit_peak_B_per_element (maximum resident set per element),
//                     allocs_per_element (heap allocations of the whole run, counted by the
//                     preloaded x9x8_alloc_counter), report_MiB.
// The in-process pairs are timed in process CPU time.
//
//   BM_RuleVsBare     each example rule (range 1: its index) run by the driver, describing
//                     included, against its bare version on plain arrays (bench/limit), whose
//                     findings are first checked to be the tool's. Counters: tool_ms, bare_ms,
//                     ratio.
//   BM_ReportVsPlain  the tool's JSON report against the plain writer (bench/limit), whose bytes
//                     are first checked to be the tool's. Counters: tool_ms, plain_ms, ratio.
//   BM_DeepTree       the whole tool on models whose feature tree is one chain per 10,000,
//                     1,000 or 100 elements (range 1: the depth): per element, with its ratio
//                     to the limit.
//
// Run with --benchmark_repetitions=3 for the median and spread of three runs.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "KELMsgCatalog.h"
#include "KELX9X8AtomicFile.h"
#include "KELX9X8BareRules.h"
#include "KELX9X8BenchModels.h"
#include "KELX9X8BenchSpawner.h"
#include "KELX9X8CheckCommand.h"
#include "KELX9X8CheckDriver.h"
#include "KELX9X8ExampleRules.h"
#include "KELX9X8ModelFile.h"
#include "KELX9X8ModelGenerator.h"
#include "KELX9X8PlainReport.h"
#include "KELX9X8Report.h"

namespace {

std::string TempPath(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr ? tmp : "/tmp") + "/x9x8-toolbench-" + std::to_string(::getpid()) +
         "-" + name;
}

// Files made by this process, removed at exit.
std::vector<std::string>& TempFiles() {
  static struct Files {
    std::vector<std::string> paths;
    ~Files() {
      for (const std::string& path : paths) ::unlink(path.c_str());
    }
  } files;
  return files.paths;
}

// The generated model with its feature tree made into chains of `depth` elements: element i
// hangs under i - 1 unless it starts a chain, and a chain's first element hangs under element 0
// (the visible top). depth 0: the model as generated.
KELX9X8ModelFile Generated(int elements, int depth) {
  KELX9X8ModelFile file = KELX9X8GenerateModel(KELX9X8BenchModelSettings(elements));
  if (depth > 0) {
    for (std::size_t i = 1; i < file.elements.size(); ++i) {
      const std::size_t parent = (i - 1) % static_cast<std::size_t>(depth) == 0 ? 0 : i - 1;
      file.elements[i].parent = file.elements[parent].id;
    }
  }
  return file;
}

// One model file per size and depth, written once.
const std::string& ModelFile(int elements, int depth = 0) {
  static std::map<std::pair<int, int>, std::string> files;
  const auto key = std::make_pair(elements, depth);
  auto found = files.find(key);
  if (found != files.end()) return found->second;
  const std::string path =
      TempPath("model-" + std::to_string(elements) + "-" + std::to_string(depth) + ".json");
  KELX9X8ReplaceFile(path, KELX9X8ModelFileText(Generated(elements, depth)));
  TempFiles().push_back(path);
  return files.emplace(key, path).first->second;
}

long FileSize(const std::string& path) {
  struct stat info = {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

std::vector<KELX9X8Rule*> Pointers(const std::vector<std::unique_ptr<KELX9X8Rule>>& rules) {
  std::vector<KELX9X8Rule*> pointers;
  for (const auto& rule : rules) pointers.push_back(rule.get());
  return pointers;
}

// CPU time of this process (all its threads: the driver runs the rules on a worker thread),
// which other work on the machine disturbs less than the wall clock.
double ProcessSeconds() {
  struct timespec now = {};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What one whole-tool iteration measured.
struct WholeRun {
  KELX9X8SpawnResult tool;
  KELX9X8SpawnResult limit;
  double allocations = -1;
  long reportBytes = 0;
};

// Runs the tool, then the limit program writing as many bytes as the tool's report; false with
// `error` set when either failed.
bool RunWhole(const std::string& model, WholeRun& run, std::string& error) {
  const std::string report = TempPath("report.json");
  const std::string limitReport = TempPath("limit-report.json");
  const std::string counts = TempPath("allocations");
  static bool registered = false;
  if (!registered) {
    TempFiles().push_back(report);
    TempFiles().push_back(limitReport);
    TempFiles().push_back(counts);
    registered = true;
  }
  ::unlink(counts.c_str());
  KELX9X8BenchSpawner& spawner = KELX9X8BenchSpawner::Instance();
  if (!spawner.Run({X9X8CHECK_BINARY, "--format", "json", model, "-o", report}, "/dev/null",
                   {"LD_PRELOAD=" X9X8_ALLOC_COUNTER, "X9X8_ALLOC_COUNT_FILE=" + counts}, run.tool) ||
      run.tool.exitCode > 1) {
    error = "x9x8check failed (exit code " + std::to_string(run.tool.exitCode) + ")";
    return false;
  }
  run.reportBytes = FileSize(report);
  std::ifstream countFile(counts);
  if (!(countFile >> run.allocations)) {
    error = "x9x8check left no allocation count";
    return false;
  }
  if (!spawner.Run({X9X8_LIMIT_BINARY, model, limitReport, std::to_string(run.reportBytes)}, "/dev/null",
                   {}, run.limit) ||
      run.limit.exitCode != 0) {
    error = "x9x8_limit failed (exit code " + std::to_string(run.limit.exitCode) + ")";
    return false;
  }
  if (FileSize(limitReport) != run.reportBytes) {
    error = "x9x8_limit wrote another size";
    return false;
  }
  return true;
}

void WholeCounters(benchmark::State& state, int elements, const std::vector<WholeRun>& runs) {
  double tool = 0;
  double limit = 0;
  double toolCpu = 0;
  double limitCpu = 0;
  double allocations = 0;
  long toolPeak = 0;
  long limitPeak = 0;
  for (const WholeRun& run : runs) {
    tool += run.tool.wallSeconds;
    limit += run.limit.wallSeconds;
    toolCpu += run.tool.cpuSeconds;
    limitCpu += run.limit.cpuSeconds;
    allocations += run.allocations;
    toolPeak = std::max(toolPeak, run.tool.peakKiB);
    limitPeak = std::max(limitPeak, run.limit.peakKiB);
  }
  const double count = static_cast<double>(runs.size());
  state.counters["elements"] = elements;
  state.counters["tool_s"] = tool / count;
  state.counters["limit_s"] = limit / count;
  state.counters["ratio"] = limit > 0 ? tool / limit : 0;
  state.counters["tool_cpu_s"] = toolCpu / count;
  state.counters["limit_cpu_s"] = limitCpu / count;
  state.counters["cpu_ratio"] = limitCpu > 0 ? toolCpu / limitCpu : 0;
  state.counters["ns_per_element"] = tool / count / elements * 1e9;
  state.counters["peak_B_per_element"] = static_cast<double>(toolPeak) * 1024.0 / elements;
  state.counters["limit_peak_B_per_element"] = static_cast<double>(limitPeak) * 1024.0 / elements;
  state.counters["allocs_per_element"] = allocations / count / elements;
  state.counters["report_MiB"] =
      runs.empty() ? 0 : static_cast<double>(runs.back().reportBytes) / (1 << 20);
}

void BM_WholeTool(benchmark::State& state) {
  const int elements = static_cast<int>(state.range(0));
  const std::string& model = ModelFile(elements);
  std::vector<WholeRun> runs;
  for (auto _ : state) {
    WholeRun run;
    std::string error;
    if (!RunWhole(model, run, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(run.tool.wallSeconds);
    runs.push_back(run);
  }
  WholeCounters(state, elements, runs);
}

void BM_DeepTree(benchmark::State& state) {
  const int elements = static_cast<int>(state.range(0));
  const int depth = static_cast<int>(state.range(1));
  const std::string& model = ModelFile(elements, depth);
  std::vector<WholeRun> runs;
  for (auto _ : state) {
    WholeRun run;
    std::string error;
    if (!RunWhole(model, run, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(run.tool.wallSeconds);
    runs.push_back(run);
  }
  WholeCounters(state, elements, runs);
  state.counters["depth"] = depth;
}

// The messages the entries carry: the catalog's when the catalog is found, else the entry
// adapter's defaults, looked up as the entries look them up.
KELX9X8BareMessages CatalogMessages() {
  const auto message = [](const char* key, const char* fallback) {
    return KELMsgCatalog::BuildMessage("KELX9X8CheckerEntryBasic", key, nullptr, 0, fallback).Utf8();
  };
  return KELX9X8BareMessages{
      message("Title_PlusOthers", "_+ other(s)"), message("Title_PlusInternals", "_+ internal element(s)"),
      message("Title_Internals", "_+ Internal element(s)"),
      message("Description_InternalElements", "_Internal element(s)_Please run the Ostrafy batch")};
}

// The first difference between the tool's findings of one rule and the bare's, or "".
std::string Difference(const std::vector<KELX9X8Finding>& tool,
                       const std::vector<KELX9X8BareFinding>& bare, const KELX9X8BareModel& arrays) {
  if (tool.size() != bare.size()) {
    return "tool " + std::to_string(tool.size()) + " findings, bare " + std::to_string(bare.size());
  }
  for (std::size_t f = 0; f < tool.size(); ++f) {
    const KELX9X8Finding& t = tool[f];
    const KELX9X8BareFinding& b = bare[f];
    std::string what;
    if (t.title != b.title) what = "title \"" + t.title + "\" / \"" + b.title + "\"";
    else if (t.description != b.description) what = "description \"" + t.description + "\" / \"" + b.description + "\"";
    else if (t.hasMainPath != b.hasMainPath || t.mainPath != b.mainPath) what = "main path " + t.mainPath + " / " + b.mainPath;
    else if (t.canBeDeleted != b.canBeDeleted) what = "canBeDeleted";
    else if (t.elements.size() != b.elements.size()) what = "number of elements";
    for (std::size_t e = 0; what.empty() && e < t.elements.size(); ++e) {
      if (t.elements[e].id != arrays.Id(b.elements[e]) || t.elements[e].visible != b.visible[e]) {
        what = "element " + t.elements[e].id + " / " + std::string(arrays.Id(b.elements[e]));
      }
    }
    if (!what.empty()) return "finding " + std::to_string(f) + ": " + what;
  }
  return "";
}

void BM_RuleVsBare(benchmark::State& state) {
  const int elements = static_cast<int>(state.range(0));
  const auto ruleIndex = static_cast<std::size_t>(state.range(1));
  const std::string& path = ModelFile(elements);
  KELX9X8LoadedModel loaded = KELX9X8BuildModel(KELX9X8ReadModelFile(path), path);
  const KELX9X8BareModel arrays(KELX9X8ReadModelFile(path), CatalogMessages());
  const auto rules = KELX9X8ExampleRules();
  KELX9X8Rule* rule = rules.at(ruleIndex).get();
  state.SetLabel(rule->Info().id);
  KELX9X8CheckDriver driver;
  const std::size_t stack = KELX9X8CheckDriver::StackBytesFor(elements);
  {
    const KELX9X8CheckResult result = driver.Check(*loaded.model, {rule});
    std::vector<KELX9X8BareFinding> bare;
    KELX9X8RunWithStack(stack, [&] { bare = KELX9X8RunBareRule(arrays, static_cast<int>(ruleIndex)); });
    const std::string difference = Difference(result.findings, bare, arrays);
    if (!difference.empty()) {
      state.SkipWithError(("the bare rule finds otherwise: " + difference).c_str());
      return;
    }
  }
  double tool = 0;
  double bareTime = 0;
  for (auto _ : state) {
    const double start = ProcessSeconds();
    KELX9X8CheckResult result = driver.Check(*loaded.model, {rule});
    const double checked = ProcessSeconds();
    std::vector<KELX9X8BareFinding> bare;
    KELX9X8RunWithStack(stack, [&] { bare = KELX9X8RunBareRule(arrays, static_cast<int>(ruleIndex)); });
    const double done = ProcessSeconds();
    tool += checked - start;
    bareTime += done - checked;
    state.SetIterationTime(checked - start);
    benchmark::DoNotOptimize(bare.data());
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["tool_ms"] = tool / iterations * 1e3;
  state.counters["bare_ms"] = bareTime / iterations * 1e3;
  state.counters["ratio"] = bareTime > 0 ? tool / bareTime : 0;
}

void BM_ReportVsPlain(benchmark::State& state) {
  const int elements = static_cast<int>(state.range(0));
  const std::string& path = ModelFile(elements);
  KELX9X8LoadedModel loaded = KELX9X8BuildModel(KELX9X8ReadModelFile(path), path);
  const auto rules = KELX9X8ExampleRules();
  KELX9X8CheckDriver driver;
  const KELX9X8CheckResult result = driver.Check(*loaded.model, Pointers(rules));
  KELX9X8ReportInput input;
  input.file = path;
  input.modelName = loaded.model->Name();
  for (const auto& rule : rules) input.rules.push_back(&rule->Info());
  input.check = &result;
  {
    std::string plain;
    KELX9X8PlainJsonReport(plain, input);
    if (plain != KELX9X8JsonReport(input)) {
      state.SkipWithError("the plain writer writes other bytes than the tool");
      return;
    }
  }
  double tool = 0;
  double plainTime = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const double start = ProcessSeconds();
    const std::string json = KELX9X8JsonReport(input);
    const double written = ProcessSeconds();
    std::string plain;
    KELX9X8PlainJsonReport(plain, input);
    const double done = ProcessSeconds();
    bytes = json.size() + plain.size();
    benchmark::DoNotOptimize(bytes);
    tool += written - start;
    plainTime += done - written;
    state.SetIterationTime(written - start);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["tool_ms"] = tool / iterations * 1e3;
  state.counters["plain_ms"] = plainTime / iterations * 1e3;
  state.counters["ratio"] = plainTime > 0 ? tool / plainTime : 0;
  state.counters["report_MiB"] = static_cast<double>(bytes) / 2 / (1 << 20);
}

}  // namespace

BENCHMARK(BM_WholeTool)
    ->Arg(10000)->Arg(100000)->Arg(1000000)
    ->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_RuleVsBare)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ReportVsPlain)
    ->Arg(10000)->Arg(100000)->Arg(1000000)
    ->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_DeepTree)
    ->ArgsProduct({{10000}, {100, 1000, 10000}})
    ->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv) {
  KELX9X8AddCatalogDirectories(KELX9X8ExecutablePath());
  return KELX9X8SpawningBenchmarkMain(argc, argv);
}
