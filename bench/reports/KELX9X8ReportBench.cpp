// The report formats written as they are made, each against the JSON report measured in the
// same iteration, on generated models of 10,000, 100,000 and 1,000,000 elements.
//
//   BM_WholeTool/F/N  `x9x8check --format F MODEL` and `x9x8check --format json MODEL`, one after
//                     the other, each run from the helper forked at start-up (so that its peak
//                     memory is its own), standard output to /dev/null. Counters: seconds and
//                     json_seconds (wall), time_ratio (F / json), peak_MiB, json_peak_MiB and
//                     peak_ratio (maximum resident set, F / json).
//   BM_Writer/F/N     the writer alone, in this process: the findings of one check handed to the
//                     format's writer and to the JSON writer, each writing to a stream that
//                     drops the bytes. Counters: ms, json_ms, time_ratio, MiB_written.
//
// F (range 0): 0 jsonl, 1 sarif, 2 html, 3 text.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "KELX9X8AtomicFile.h"
#include "KELX9X8BenchModels.h"
#include "KELX9X8BenchSpawner.h"
#include "KELX9X8CheckCommand.h"
#include "KELX9X8CheckDriver.h"
#include "KELX9X8ExampleRules.h"
#include "KELX9X8ModelFile.h"
#include "KELX9X8ModelGenerator.h"
#include "KELX9X8Report.h"

namespace {

const char* const kFormats[] = {"jsonl", "sarif", "html", "text"};


void BM_WholeTool(benchmark::State& state) {
  const char* format = kFormats[state.range(0)];
  const int elements = static_cast<int>(state.range(1));
  const std::string& path = KELX9X8BenchModelFile(elements);
  double seconds = 0, jsonSeconds = 0;
  long peak = 0, jsonPeak = 0;
  for (auto _ : state) {
    KELX9X8SpawnResult json;
    KELX9X8SpawnResult run;
    if (!KELX9X8BenchSpawner::Instance().Run({X9X8CHECK_BINARY, "--format", "json", path}, "/dev/null", {}, json) ||
        json.exitCode > 1 ||
        !KELX9X8BenchSpawner::Instance().Run({X9X8CHECK_BINARY, "--format", format, path}, "/dev/null", {}, run) ||
        run.exitCode > 1) {
      state.SkipWithError("x9x8check failed");
      break;
    }
    state.SetIterationTime(run.wallSeconds);
    seconds += run.wallSeconds;
    jsonSeconds += json.wallSeconds;
    peak = std::max(peak, run.peakKiB);
    jsonPeak = std::max(jsonPeak, json.peakKiB);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["seconds"] = seconds / n;
  state.counters["json_seconds"] = jsonSeconds / n;
  state.counters["time_ratio"] = jsonSeconds > 0 ? seconds / jsonSeconds : 0;
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
  state.counters["json_peak_MiB"] = static_cast<double>(jsonPeak) / 1024.0;
  state.counters["peak_ratio"] = jsonPeak > 0 ? static_cast<double>(peak) / static_cast<double>(jsonPeak) : 0;
  state.SetLabel(format);
}

// Counts the bytes and drops them.
class NullBuffer : public std::streambuf {
 public:
  long long written = 0;

 protected:
  int_type overflow(int_type c) override {
    ++written;
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char*, std::streamsize size) override {
    written += size;
    return size;
  }
};

// A model and its check, kept for every writer run of that size.
struct Checked {
  KELX9X8LoadedModel loaded;
  std::vector<std::unique_ptr<KELX9X8Rule>> rules = KELX9X8ExampleRules();
  std::vector<const KELX9X8RuleInfo*> infos;
  KELX9X8CheckResult check;
};
Checked& CheckedModel(int elements) {
  static std::map<int, std::unique_ptr<Checked>> all;
  auto found = all.find(elements);
  if (found != all.end()) return *found->second;
  all.clear();  // one at a time: the largest holds its million elements alone
  auto checked = std::make_unique<Checked>();
  const std::string& path = KELX9X8BenchModelFile(elements);
  checked->loaded = KELX9X8BuildModel(KELX9X8ReadModelFile(path), path);
  std::vector<KELX9X8Rule*> rules;
  for (auto& rule : checked->rules) {
    rules.push_back(rule.get());
    checked->infos.push_back(&rule->Info());
  }
  KELX9X8CheckDriver driver;
  checked->check = driver.Check(*checked->loaded.model, rules);
  return *all.emplace(elements, std::move(checked)).first->second;
}

double WriteSeconds(const char* format, const Checked& checked, long long& bytes) {
  NullBuffer buffer;
  std::ostream out(&buffer);
  KELX9X8ReportInput input;
  input.file = "model.json";
  input.modelName = checked.loaded.model->Name();
  input.rules = checked.infos;
  input.check = &checked.check;
  input.workingFolder = "/";
  input.model = checked.loaded.model.get();
  const KELX9X8LoadedModel& loaded = checked.loaded;
  input.positionOf = [&loaded](const std::string& id, int& line, int& column) {
    const int index = loaded.model->IndexOf(id);
    if (index < 0 || static_cast<std::size_t>(index) >= loaded.positions.size()) return false;
    line = static_cast<int>(loaded.positions[static_cast<std::size_t>(index)].line);
    column = static_cast<int>(loaded.positions[static_cast<std::size_t>(index)].column);
    return true;
  };
  const auto start = std::chrono::steady_clock::now();
  KELX9X8WriteReport(*KELX9X8MakeReportWriter(format, out), input);
  bytes = buffer.written;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Writer(benchmark::State& state) {
  const char* format = kFormats[state.range(0)];
  const Checked& checked = CheckedModel(static_cast<int>(state.range(1)));
  double seconds = 0, jsonSeconds = 0;
  long long bytes = 0;
  for (auto _ : state) {
    long long jsonBytes = 0;
    jsonSeconds += WriteSeconds("json", checked, jsonBytes);
    const double s = WriteSeconds(format, checked, bytes);
    seconds += s;
    state.SetIterationTime(s);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms"] = seconds / n * 1e3;
  state.counters["json_ms"] = jsonSeconds / n * 1e3;
  state.counters["time_ratio"] = jsonSeconds > 0 ? seconds / jsonSeconds : 0;
  state.counters["MiB_written"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.SetLabel(format);
}

}  // namespace

BENCHMARK(BM_Writer)
    ->ArgsProduct({{0, 1, 2, 3}, {10000, 100000, 1000000}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeTool)
    ->ArgsProduct({{0, 1, 2, 3}, {10000, 100000, 1000000}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  KELX9X8AddCatalogDirectories(KELX9X8ExecutablePath());
  return KELX9X8SpawningBenchmarkMain(argc, argv);
}
