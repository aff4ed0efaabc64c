#ifndef KELX9X8Plugins_H
#define KELX9X8Plugins_H

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "KELX9X8Rule.h"

// The rules x9x8check can run: its built-in rules and those of the plugins it loads
// (KELX9X8Plugin.h). Owns the plugins: destroys their rules before it unloads them.

// A plugin that cannot be loaded, or rules that cannot stand together: what() says which and
// why ("PATH: ...").
class KELX9X8PluginError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class KELX9X8RuleSet {
 public:
  struct Entry {
    KELX9X8Rule* rule;
    std::string plugin;      // the plugin's name; "" for a built-in rule
    std::string pluginPath;  // the file it was loaded from; "" for a built-in rule
  };

  // With the built-in example rules, or none.
  explicit KELX9X8RuleSet(bool builtIns = true);
  ~KELX9X8RuleSet();
  KELX9X8RuleSet(const KELX9X8RuleSet&) = delete;
  KELX9X8RuleSet& operator=(const KELX9X8RuleSet&) = delete;

  // Loads the plugin and adds its rules after those there are. Raises KELX9X8PluginError, with
  // nothing added, for a file that does not exist, a library that is no plugin, a plugin built
  // for another interface version, an entry point, rule constructor or Info() that throws
  // (anything: a platform error, a standard exception or other), a rule whose id is no rule id
  // (KELX9X8IsRuleId), or a rule whose id another rule has.
  void LoadPlugin(const std::string& path);

  // Runs the rule with another severity: its findings and its listing carry that one (a rule
  // failure stays an error). The id must be one of Rules().
  void SetSeverity(const std::string& id, KELX9X8Severity severity);

  // Every rule, built-in ones first, then each plugin's in the order loaded.
  const std::vector<Entry>& Rules() const { return entries_; }
  // The entry of a rule id, or null.
  const Entry* Find(const std::string& id) const;

 private:
  struct Plugin;
  std::vector<std::unique_ptr<KELX9X8Rule>> owned_;  // destroyed before plugins_
  std::vector<Entry> entries_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

#endif
