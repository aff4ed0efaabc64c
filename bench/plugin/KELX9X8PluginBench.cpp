// The example rules built into x9x8check and the same rules loaded from a plugin, on generated
// models of 10,000 and 100,000 elements; and what a plugin and a configuration file cost to load.
//
//   BM_ExampleRules/<elements>/0   the check with the built-in rules
//   BM_ExampleRules/<elements>/1   the check with the plugin's rules
//   BM_PluginOverBuiltIn/<elements>  both in turn in each iteration; counter plugin_over_builtin
//                                    is the plugin's process CPU time over the built-in rules'
//                                    (1 = as fast)
//   BM_LoadPlugin                  a rule set with the plugin loaded, then unloaded
//   BM_ReadConfig                  finding and reading an x9x8check.toml of every key
//   BM_PluginAndConfig             both, as x9x8check does them before a check
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KELX9X8CheckDriver.h"
#include "KELX9X8Config.h"
#include "KELX9X8ModelFile.h"
#include "KELX9X8ModelGenerator.h"
#include "KELX9X8Plugins.h"

namespace {

// One generated model per size, built once.
const KELX9X8LoadedModel& Model(int elements) {
  static std::map<int, KELX9X8LoadedModel> models;
  auto found = models.find(elements);
  if (found != models.end()) return found->second;
  KELX9X8GeneratorSettings settings;
  settings.elements = elements;
  settings.seed = 2024;
  KELX9X8LoadedModel loaded = KELX9X8BuildModel(KELX9X8GenerateModel(settings), "generated");
  return models.emplace(elements, std::move(loaded)).first->second;
}

std::vector<KELX9X8Rule*> RulesOf(const KELX9X8RuleSet& set) {
  std::vector<KELX9X8Rule*> rules;
  for (const auto& entry : set.Rules()) rules.push_back(entry.rule);
  return rules;
}

std::unique_ptr<KELX9X8RuleSet> RuleSet(bool fromPlugin) {
  auto set = std::make_unique<KELX9X8RuleSet>(!fromPlugin);
  if (fromPlugin) set->LoadPlugin(X9X8_EXAMPLE_RULES_PLUGIN);
  return set;
}

void BM_ExampleRules(benchmark::State& state) {
  const KELX9X8LoadedModel& loaded = Model(static_cast<int>(state.range(0)));
  const auto set = RuleSet(state.range(1) != 0);
  const std::vector<KELX9X8Rule*> rules = RulesOf(*set);
  KELX9X8CheckDriver driver;
  std::size_t findings = 0;
  for (auto _ : state) {
    const KELX9X8CheckResult result = driver.Check(*loaded.model, rules);
    findings = result.findings.size();
    benchmark::DoNotOptimize(findings);
  }
  state.counters["findings"] = static_cast<double>(findings);
  state.SetLabel(state.range(1) != 0 ? "plugin" : "built in");
}
BENCHMARK(BM_ExampleRules)->ArgsProduct({{10000, 100000}, {0, 1}})->UseRealTime()->Unit(benchmark::kMillisecond);

// Both in each iteration, the order alternating, so that both meet the same machine state.
// Iteration time is the pair's.
void BM_PluginOverBuiltIn(benchmark::State& state) {
  const KELX9X8LoadedModel& loaded = Model(static_cast<int>(state.range(0)));
  const auto builtIn = RuleSet(false);
  const auto plugin = RuleSet(true);
  const std::vector<KELX9X8Rule*> builtInRules = RulesOf(*builtIn);
  const std::vector<KELX9X8Rule*> pluginRules = RulesOf(*plugin);
  KELX9X8CheckDriver driver;
  // Once each before timing: the first check of a model pays for its pages and caches.
  driver.Check(*loaded.model, builtInRules);
  driver.Check(*loaded.model, pluginRules);
  // Process CPU time: the check's worker thread included, the waits of a loaded machine not.
  const auto cpu = [] {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  };
  double builtInTime = 0;
  double pluginTime = 0;
  bool pluginFirst = false;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool usePlugin = (turn == 0) == pluginFirst;
      const double start = cpu();
      const KELX9X8CheckResult result = driver.Check(*loaded.model, usePlugin ? pluginRules : builtInRules);
      benchmark::DoNotOptimize(result.findings.data());
      (usePlugin ? pluginTime : builtInTime) += cpu() - start;
    }
    pluginFirst = !pluginFirst;
  }
  state.counters["plugin_over_builtin"] = pluginTime / builtInTime;
}
// An even number of iterations: each order as often.
BENCHMARK(BM_PluginOverBuiltIn)->Arg(10000)->Arg(100000)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LoadPlugin(benchmark::State& state) {
  for (auto _ : state) {
    KELX9X8RuleSet set(false);
    set.LoadPlugin(X9X8_EXAMPLE_RULES_PLUGIN);
    benchmark::DoNotOptimize(set.Rules().data());
  }
}
BENCHMARK(BM_LoadPlugin)->Unit(benchmark::kMicrosecond);

// A configuration file of every key, beside a model two folders down.
struct ConfigFolder {
  ConfigFolder() {
    const char* tmp = std::getenv("TMPDIR");
    root = std::string(tmp != nullptr ? tmp : "/tmp") + "/x9x8-plugin-bench-" + std::to_string(::getpid());
    std::filesystem::create_directories(root + "/a/b");
    std::ofstream(root + "/x9x8check.toml") << "plugins = []\nrules = [\"unnamed-feature\", \"orphan-internal\"]\n"
                                               "exclude = [\"orphan-internal\"]\n[severity]\nunnamed-feature = \"error\"\n";
    model = root + "/a/b/model.json";
    std::ofstream(model) << "{}";
  }
  ~ConfigFolder() {
    std::error_code error;
    std::filesystem::remove_all(root, error);
  }
  std::string root;
  std::string model;
};

void BM_ReadConfig(benchmark::State& state) {
  const ConfigFolder folder;
  for (auto _ : state) {
    const KELX9X8Config config = KELX9X8ReadConfig(KELX9X8FindConfig(folder.model));
    benchmark::DoNotOptimize(config.severities.data());
  }
}
BENCHMARK(BM_ReadConfig)->Unit(benchmark::kMicrosecond);

void BM_PluginAndConfig(benchmark::State& state) {
  const ConfigFolder folder;
  for (auto _ : state) {
    const KELX9X8Config config = KELX9X8ReadConfig(KELX9X8FindConfig(folder.model));
    KELX9X8RuleSet set(false);
    set.LoadPlugin(X9X8_EXAMPLE_RULES_PLUGIN);
    KELX9X8ApplyConfig(config, set);
    benchmark::DoNotOptimize(set.Rules().data());
  }
}
BENCHMARK(BM_PluginAndConfig)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
