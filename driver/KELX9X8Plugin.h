#ifndef KELX9X8Plugin_H
#define KELX9X8Plugin_H

#include <memory>
#include <vector>

#include "KELX9X8Rule.h"

// A plugin of rules: a shared library, built against the installed rule SDK, that x9x8check
// loads with --plugin PATH (or from its configuration file) and whose rules it runs beside its
// own. One line registers the rules:
//
//   #include "KELX9X8Plugin.h"
//   class PocketDepthRule : public KELX9X8Rule { ... };
//   class PadOnPlaneRule : public KELX9X8Rule { ... };
//   X9X8_RULE_PLUGIN("bracket-rules", PocketDepthRule, PadOnPlaneRule)
//
// The macro defines the plugin's one entry point, X9X8RulePlugin, with plain linkage. It hands
// the program a descriptor that carries the SDK interface version the plugin was built with;
// the program reads nothing else of a descriptor of another version. Each rule class needs a
// default constructor; the program makes one of each, runs them and destroys them before it
// unloads the plugin.

// The interface version: changes whenever a plugin built against an older SDK could not run
// with this one (the rule base, the rule run, the descriptor).
#define X9X8_RULE_SDK_INTERFACE_VERSION 1

struct KELX9X8PluginDescriptor {
  int interfaceVersion;  // X9X8_RULE_SDK_INTERFACE_VERSION of the SDK the plugin was built with
  const char* name;      // the plugin's name, shown by x9x8check --list-rules
  // Appends new rules, owned by the caller.
  void (*makeRules)(std::vector<std::unique_ptr<KELX9X8Rule>>& rules);
};

// The entry point's name and type.
#define X9X8_RULE_PLUGIN_ENTRY_POINT "X9X8RulePlugin"
using KELX9X8PluginEntryPoint = const KELX9X8PluginDescriptor* (*)();

template <class... Rules>
void KELX9X8MakePluginRules(std::vector<std::unique_ptr<KELX9X8Rule>>& rules) {
  (rules.push_back(std::make_unique<Rules>()), ...);
}

#define X9X8_RULE_PLUGIN(pluginName, ...)                                                   \
  extern "C" __attribute__((visibility("default"))) const KELX9X8PluginDescriptor*          \
  X9X8RulePlugin() {                                                                        \
    static const KELX9X8PluginDescriptor descriptor{X9X8_RULE_SDK_INTERFACE_VERSION,       \
                                                    pluginName,                             \
                                                    &KELX9X8MakePluginRules<__VA_ARGS__>}; \
    return &descriptor;                                                                     \
  }

#endif
