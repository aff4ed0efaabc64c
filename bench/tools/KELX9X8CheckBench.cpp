// x9x8check on generated models of 10,000, 100,000 and 1,000,000 elements: loading (read, parse,
// build the model), the check (the four example rules, one run each), the report (text, JSON,
// SARIF), each timed apart; and the whole binary in a child process, with its peak memory.
//
// Counters: ns_per_element (CPU time of one iteration divided by the number of elements; wall
// time for the whole binary) and, for the whole binary, peak_rss_MiB (the child's maximum
// resident set).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "KELMsgCatalog.h"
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


std::vector<KELX9X8Rule*> Pointers(const std::vector<std::unique_ptr<KELX9X8Rule>>& rules) {
  std::vector<KELX9X8Rule*> pointers;
  for (const auto& rule : rules) pointers.push_back(rule.get());
  return pointers;
}

void SetPerElement(benchmark::State& state, int elements) {
  state.counters["elements"] = elements;
  state.counters["ns_per_element"] = benchmark::Counter(
      static_cast<double>(elements) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Load(benchmark::State& state) {
  const int elements = static_cast<int>(state.range(0));
  const std::string& path = KELX9X8BenchModelFile(elements);
  for (auto _ : state) {
    KELX9X8LoadedModel loaded = KELX9X8BuildModel(KELX9X8ReadModelFile(path), path);
    benchmark::DoNotOptimize(loaded.model.get());
    state.PauseTiming();
    loaded.model.reset();
    state.ResumeTiming();
  }
  SetPerElement(state, elements);
}

void BM_Check(benchmark::State& state) {
  const int elements = static_cast<int>(state.range(0));
  const std::string& path = KELX9X8BenchModelFile(elements);
  KELX9X8LoadedModel loaded = KELX9X8BuildModel(KELX9X8ReadModelFile(path), path);
  const auto rules = KELX9X8ExampleRules();
  KELX9X8CheckDriver driver;
  std::size_t findings = 0;
  for (auto _ : state) {
    KELX9X8CheckResult result = driver.Check(*loaded.model, Pointers(rules));
    findings = result.findings.size();
    state.PauseTiming();
    result = KELX9X8CheckResult();
    state.ResumeTiming();
  }
  SetPerElement(state, elements);
  state.counters["findings"] = static_cast<double>(findings);
}

// One example rule alone (range 1: its index in KELX9X8ExampleRules), to see where the check's
// time goes.
void BM_CheckOneRule(benchmark::State& state) {
  const int elements = static_cast<int>(state.range(0));
  const std::string& path = KELX9X8BenchModelFile(elements);
  KELX9X8LoadedModel loaded = KELX9X8BuildModel(KELX9X8ReadModelFile(path), path);
  const auto rules = KELX9X8ExampleRules();
  KELX9X8Rule* rule = rules.at(static_cast<std::size_t>(state.range(1))).get();
  KELX9X8CheckDriver driver;
  for (auto _ : state) {
    KELX9X8CheckResult result = driver.Check(*loaded.model, {rule});
    state.PauseTiming();
    result = KELX9X8CheckResult();
    state.ResumeTiming();
  }
  SetPerElement(state, elements);
  state.SetLabel(rule->Info().id);
}

void BM_Report(benchmark::State& state) {
  const int elements = static_cast<int>(state.range(0));
  const std::string& path = KELX9X8BenchModelFile(elements);
  KELX9X8LoadedModel loaded = KELX9X8BuildModel(KELX9X8ReadModelFile(path), path);
  const auto rules = KELX9X8ExampleRules();
  KELX9X8CheckDriver driver;
  const KELX9X8CheckResult result = driver.Check(*loaded.model, Pointers(rules));
  KELX9X8ReportInput input;
  input.file = path;
  input.modelName = loaded.model->Name();
  for (const auto& rule : rules) input.rules.push_back(&rule->Info());
  input.check = &result;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream text;
    KELX9X8WriteTextReport(text, input);
    const std::string json = KELX9X8JsonReport(input);
    const std::string sarif = KELX9X8SarifReport(input);
    bytes = text.str().size() + json.size() + sarif.size();
    benchmark::DoNotOptimize(bytes);
  }
  SetPerElement(state, elements);
  state.counters["report_MiB"] = static_cast<double>(bytes) / (1 << 20);
}

// The binary as people run it: x9x8check --format json MODEL.json > /dev/null.
void BM_WholeTool(benchmark::State& state) {
  const int elements = static_cast<int>(state.range(0));
  const std::string& path = KELX9X8BenchModelFile(elements);
  long peakKiB = 0;
  for (auto _ : state) {
    KELX9X8SpawnResult run;
    if (!KELX9X8BenchSpawner::Instance().Run({X9X8CHECK_BINARY, "--format", "json", path}, "/dev/null",
                                             {}, run) ||
        run.exitCode > 1) {
      state.SkipWithError("x9x8check failed");
      break;
    }
    peakKiB = std::max(peakKiB, run.peakKiB);
  }
  SetPerElement(state, elements);
  state.counters["peak_rss_MiB"] = static_cast<double>(peakKiB) / 1024.0;
}

// Load and report run on this thread, the check on the driver's worker thread: all are timed by
// the process's CPU time, which other work on the machine disturbs less than the wall clock
// (the rate counters follow it). The whole binary runs in a child: wall clock.
void Sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
}
void WallSizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_Load)->Apply(Sizes);
BENCHMARK(BM_Check)->Apply(Sizes);
BENCHMARK(BM_CheckOneRule)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_Report)->Apply(Sizes);
BENCHMARK(BM_WholeTool)->Apply(WallSizes);

int main(int argc, char** argv) {
  KELX9X8AddCatalogDirectories(KELX9X8ExecutablePath());
  return KELX9X8SpawningBenchmarkMain(argc, argv);
}
