// Loading a model file: the reader (read, parse, check, build the model: KELX9X8LoadModelFile)
// against the bare load (KELX9X8BareLoad.h) in the same run, on generated models of 10,000,
// 100,000 and 1,000,000 elements (the settings of bench/tools: depth 8, 30% visible, 1 link).
//
// BM_LoadWithoutLimits is the reader with its limits lifted, to show what they cost.
//
// Counters: ns_per_element (CPU time per element), ratio_to_bare (the reader's time over the bare
// load's at the same size, measured just before in this run: the bare benchmarks run first) and
// peak_MiB (maximum resident set of a fresh process that loads the model once the same way, so
// that neither the benchmark nor the other sizes count).
//
// `x9x8_load_bench --load-once reader|bare FILE` is that process.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <string>

#include "KELX9X8AtomicFile.h"
#include "KELX9X8BareLoad.h"
#include "KELX9X8BenchModels.h"
#include "KELX9X8BenchSpawner.h"
#include "KELX9X8ModelFile.h"
#include "KELX9X8ModelGenerator.h"

namespace {


std::size_t LoadOnce(const std::string& kind, const std::string& path) {
  if (kind == "bare") return KELX9X8BareLoad(path).elements.size();
  return static_cast<std::size_t>(KELX9X8LoadModelFile(path).model->Size());
}

double PeakMiB(const std::string& kind, const std::string& path) {
  KELX9X8SpawnResult result;
  if (!KELX9X8BenchSpawner::Instance().Run({"/proc/self/exe", "--load-once", kind, path},
                                           "/dev/null", {}, result) ||
      result.exitCode != 0) {
    return -1;
  }
  return static_cast<double>(result.peakKiB) / 1024.0;
}

std::map<int, double>& BareSeconds() {
  static std::map<int, double> seconds;
  return seconds;
}

void Report(benchmark::State& state, int elements, const std::string& kind, const std::string& path) {
  state.counters["elements"] = elements;
  state.counters["ns_per_element"] = benchmark::Counter(
      static_cast<double>(elements) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["peak_MiB"] = PeakMiB(kind, path);
}

void BM_BareLoad(benchmark::State& state) {
  const int elements = static_cast<int>(state.range(0));
  const std::string& path = KELX9X8BenchModelFile(elements);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::clock();
    KELX9X8BareModel model = KELX9X8BareLoad(path);
    seconds += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    benchmark::DoNotOptimize(model.elements.data());
    state.PauseTiming();
    model = KELX9X8BareModel();
    state.ResumeTiming();
  }
  BareSeconds()[elements] = seconds / static_cast<double>(state.iterations());
  Report(state, elements, "bare", path);
}

// The reader with its limits (file size, string length) or without them (as high as they go), to
// show what the checks cost.
void Load(benchmark::State& state, bool limits) {
  const int elements = static_cast<int>(state.range(0));
  const std::string& path = KELX9X8BenchModelFile(elements);
  KELX9X8ReadOptions options;
  if (!limits) {
    options.limits.maxFileBytes = UINT64_MAX;
    options.limits.maxStringBytes = UINT64_MAX;
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::clock();
    KELX9X8LoadedModel loaded = KELX9X8LoadModelFile(path, options);
    seconds += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    benchmark::DoNotOptimize(loaded.model.get());
    state.PauseTiming();
    loaded = KELX9X8LoadedModel();
    state.ResumeTiming();
  }
  const double own = seconds / static_cast<double>(state.iterations());
  const auto bare = BareSeconds().find(elements);
  state.counters["ratio_to_bare"] = bare != BareSeconds().end() ? own / bare->second : -1;
  Report(state, elements, "reader", path);
}
void BM_Load(benchmark::State& state) { Load(state, true); }
void BM_LoadWithoutLimits(benchmark::State& state) { Load(state, false); }

BENCHMARK(BM_BareLoad)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadWithoutLimits)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--load-once") == 0) {
    try {
      return LoadOnce(argv[2], argv[3]) > 0 ? 0 : 1;
    } catch (const std::exception& error) {
      std::cerr << error.what() << "\n";
      return 1;
    }
  }
  return KELX9X8SpawningBenchmarkMain(argc, argv);
}
