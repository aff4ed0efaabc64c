// The example rules of x9x8check as a plugin, for the benchmark that runs them once built in and
// once loaded from here. Their ids are the built-in rules' ids: load it into a rule set without
// the built-in rules.
#include "KELX9X8ExampleRules.h"
#include "KELX9X8Plugin.h"

namespace {

void MakeRules(std::vector<std::unique_ptr<KELX9X8Rule>>& rules) {
  for (auto& rule : KELX9X8ExampleRules()) rules.push_back(std::move(rule));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const KELX9X8PluginDescriptor* X9X8RulePlugin() {
  static const KELX9X8PluginDescriptor descriptor{X9X8_RULE_SDK_INTERFACE_VERSION, "example-rules",
                                                  &MakeRules};
  return &descriptor;
}
