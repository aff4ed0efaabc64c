#ifndef KELX9X8Config_H
#define KELX9X8Config_H

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "KELX9X8Plugins.h"
#include "KELX9X8Rule.h"

// x9x8check's configuration file, x9x8check.toml:
//
//   plugins = ["build/libbracket_rules.so"]   # loaded before the rules are chosen; relative
//                                             # paths from the file's folder
//   rules = ["unnamed-feature", "pocket-depth"]  # the rules to run, in order (default: all)
//   exclude = ["used-internal"]                  # rules left out
//   [severity]                                   # a severity per rule id
//   unnamed-feature = "error"
//
// Found as linters find theirs: x9x8check.toml in the folder of the (first) model file, or in
// the nearest folder above it (for --list-rules, from the current folder); or named with
// --config FILE. Command-line flags win: --rules replaces rules and exclude, --plugin loads its
// plugins after the file's.

constexpr const char kKELX9X8ConfigName[] = "x9x8check.toml";
// The largest configuration file read, in bytes: far beyond any real one, and a bound on what a
// device or an endless pipe named by mistake can cost.
constexpr std::size_t kKELX9X8ConfigMaxBytes = std::size_t{1} << 20;

// A bad configuration file: what() is "FILE:LINE:COLUMN: key "KEY": FAULT" (or "FILE: FAULT"
// for a file that cannot be read).
class KELX9X8ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct KELX9X8Config {
  // Where a value stands in the file, for messages.
  struct Place {
    std::string key;
    int line = 0;
    int column = 0;
  };
  struct Item {
    std::string value;
    Place place;
  };
  std::string file;  // "" when there is none
  std::vector<Item> plugins;  // paths as resolved from the file's folder
  std::optional<std::vector<Item>> rules;
  std::vector<Item> exclude;
  struct Severity {
    std::string ruleId;
    KELX9X8Severity severity;
    Place place;
  };
  std::vector<Severity> severities;

  // "FILE:LINE:COLUMN: key "KEY": " for messages about a place of the file.
  std::string Where(const Place& place) const;
};

// The configuration file for a model path ("" or "-": from the current folder): x9x8check.toml in
// its folder or the nearest one above; "" when there is none.
std::string KELX9X8FindConfig(const std::string& model);
// Reads and checks a configuration file; raises KELX9X8ConfigError.
KELX9X8Config KELX9X8ReadConfig(const std::string& path);
// The same in two steps: the file's text (raises KELX9X8ConfigError when it cannot be read), and
// that text parsed and checked as the file at `path` (its name in messages, its folder for
// relative plugin paths), so that a configuration read once (from a pipe, say) can be parsed again
// elsewhere exactly as it was.
std::string KELX9X8ReadConfigText(const std::string& path);
KELX9X8Config KELX9X8ParseConfig(const std::string& text, const std::string& path);

// After the plugins are loaded: checks that every rule id the file names exists and sets the
// severities it gives. Raises KELX9X8ConfigError naming the file, line and key.
void KELX9X8ApplyConfig(const KELX9X8Config& config, KELX9X8RuleSet& rules);
// The rule ids to run by the file (its rules, else all, without those excluded); nothing when the
// file chooses no rules (all run).
std::optional<std::vector<std::string>> KELX9X8ConfigRuleIds(const KELX9X8Config& config,
                                                             const KELX9X8RuleSet& rules);

#endif
