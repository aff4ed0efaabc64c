/*
 * Finds the configuration file that governs a model, reads it as TOML and applies it to a rule
 * set. The text is read whole under a size limit, scanned for excessive nesting, and only then
 * given to toml++ and converted key by key into a KELX9X8Config. Values keep their line and
 * column, so a fault found later can still point into the file. Parsing does not know the rules:
 * ids are looked up in KELX9X8ApplyConfig, and KELX9X8ConfigRuleIds does no lookup, so apply first
 * if unknown ids must be refused. Faults in the content are thrown as KELX9X8ConfigError, while a
 * search that finds nothing returns "".
 */
#include "KELX9X8Config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <toml++/toml.h>

#include "KELX9X8AtomicFile.h"

namespace {

// stat follows symbolic links, so a link to a regular file counts; a failed stat counts as no
// file.
bool IsRegularFile(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

KELX9X8Config::Place PlaceOf(const std::string& key, const toml::node& node) {
  KELX9X8Config::Place place;
  place.key = key;
  place.line = static_cast<int>(node.source().begin.line);
  place.column = static_cast<int>(node.source().begin.column);
  return place;
}

// An array of strings.
std::vector<KELX9X8Config::Item> Strings(const KELX9X8Config& config, const std::string& key,
                                         const toml::node& node) {
  const toml::array* array = node.as_array();
  if (array == nullptr) {
    throw KELX9X8ConfigError(config.Where(PlaceOf(key, node)) + "must be an array of strings");
  }
  std::vector<KELX9X8Config::Item> items;
  for (std::size_t i = 0; i < array->size(); ++i) {
    const toml::node& element = *array->get(i);
    // Elements are named from zero in messages: the second entry of rules is reported as rules[1].
    const std::string elementKey = key + "[" + std::to_string(i) + "]";
    const std::optional<std::string> text = element.value<std::string>();
    if (!element.is_string() || !text) {
      throw KELX9X8ConfigError(config.Where(PlaceOf(elementKey, element)) + "must be a string");
    }
    // An empty plugin path would otherwise be joined to the configuration's folder and name the
    // folder itself.
    if (text->empty()) {
      throw KELX9X8ConfigError(config.Where(PlaceOf(elementKey, element)) + "must not be empty");
    }
    items.push_back(KELX9X8Config::Item{*text, PlaceOf(elementKey, element)});
  }
  return items;
}

// The whole text of a configuration file: a regular file, or a pipe or FIFO (such as <(...)),
// of at most kKELX9X8ConfigMaxBytes. Anything else (a folder, a device) and a larger file are
// refused with the system's reason or the limit, before more than the limit is read.
std::string ReadConfigText(const std::string& path) {
  const auto fault = [&path](const std::string& what) {
    return KELX9X8ConfigError(path + ": cannot read the configuration file: " + what);
  };
  struct stat info {};
  const int fd = KELX9X8OpenInput(path, info);
  // A negative descriptor with errno 0 means the file was refused for its type, which info then
  // describes; any other errno is the system's reason.
  if (fd < 0 && errno != 0) throw fault(std::strerror(errno));
  if (fd < 0) {
    throw fault(S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device, not a file"
                                                                : "not a regular file, pipe or FIFO");
  }
  // Closes the descriptor on every way out, including the throws below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const std::string limit = "larger than the limit of " + std::to_string(kKELX9X8ConfigMaxBytes) + " bytes";
  // A regular file tells its size, so it is refused before reading; a pipe is caught only by the
  // count after the loop.
  if (S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) > kKELX9X8ConfigMaxBytes) {
    throw fault(std::to_string(info.st_size) + " bytes, " + limit);
  }
  // One byte more than the limit, so that a text of exactly the limit passes and a longer one
  // shows itself by filling the extra byte.
  std::string text(kKELX9X8ConfigMaxBytes + 1, '\0');
  std::size_t size = 0;
  while (size < text.size()) {
    const ssize_t got = ::read(fd, &text[size], text.size() - size);
    // A signal interrupted the read before any data came; try again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw fault(std::strerror(errno));
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  if (size > kKELX9X8ConfigMaxBytes) throw fault(limit);
  text.resize(size);
  return text;
}

// How deep a configuration file may nest its keys (the parts of a dotted key or a table header)
// and, apart, its values (arrays and inline tables). Ours needs two levels; toml++ builds the tree
// of a dotted key of any length and walks it recursively, so a long one would overflow the stack.
constexpr int kMaxNesting = 32;

// The place of the first key or value nested deeper than kMaxNesting, found by a scan of the TOML
// text that skips strings and comments, with the fault in `fault`; line 0 when there is none.
// Columns count code points, as toml++'s do.
KELX9X8Config::Place FindTooDeep(const std::string& text, std::string& fault) {
  KELX9X8Config::Place at;
  int line = 1;
  int column = 0;
  std::size_t i = 0;
  // All advances go through here to keep line and column in step with i. UTF-8 continuation bytes
  // (10xxxxxx) do not count, so a two-byte letter moves column by one. column is the number of
  // characters already passed on the line, hence the + 1 where a place is recorded.
  const auto step = [&] {  // past text[i]
    const auto c = static_cast<unsigned char>(text[i++]);
    if (c == '\n') {
      ++line;
      column = 0;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  };
  const auto startsWith = [&](const char* token) { return text.compare(i, std::strlen(token), token) == 0; };
  const auto bare = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '+' || c == ':';
  };
  int depth = 0;  // open arrays and inline tables
  int parts = 0;  // parts of the dotted key (or number) being read; 0 between them
  bool afterDot = false;
  int runLine = 0;
  int runColumn = 0;
  // A part of a key begins at text[i]: true when it is one too many.
  const auto part = [&] {
    // Without a dot before it, this part starts a new key, whose place is remembered: a fault
    // points to the start of the key, not to its 33rd part. In a.b.c the dots carry parts from 1
    // to 3.
    if (!afterDot) {
      parts = 0;
      runLine = line;
      runColumn = column + 1;
    }
    ++parts;
    afterDot = false;
    if (parts <= kMaxNesting) return false;
    at.line = runLine;
    at.column = runColumn;
    fault = "keys nested deeper than " + std::to_string(kMaxNesting) + " levels (dotted keys and tables)";
    return true;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') step();
      parts = 0;
      afterDot = false;
    } else if (startsWith("\"\"\"") || startsWith("'''")) {
      // Triple quotes must be tested before single ones, or the opening would read as an empty
      // string followed by an open one.
      const char close[] = {c, c, c, '\0'};
      for (int k = 0; k < 3; ++k) step();
      while (i < text.size() && !startsWith(close)) {
        // Only double-quoted strings have escapes; stepping past the backslash first keeps an
        // escaped quote from ending the string.
        if (c == '"' && text[i] == '\\' && i + 1 < text.size()) step();
        step();
      }
      while (i < text.size() && text[i] == c) step();  // the close, and up to two quotes before it
      parts = 0;
      afterDot = false;
    } else if (c == '"' || c == '\'') {
      // A quoted string may be a part of a key, and the scan does not tell keys from values, so it
      // counts as one either way.
      if (part()) return at;
      step();
      // A string of this kind ends with its line; one left open is for toml++ to report.
      while (i < text.size() && text[i] != c && text[i] != '\n') {
        if (c == '"' && text[i] == '\\' && i + 1 < text.size()) step();
        step();
      }
      if (i < text.size() && text[i] == c) step();
    } else if (bare(c)) {
      if (part()) return at;
      while (i < text.size() && bare(text[i])) step();
    } else if (c == '.') {
      // A dot continues a key only after a part. A number such as 1.5 counts as two parts, which
      // is harmless.
      afterDot = parts > 0;
      step();
    } else if (c == ' ' || c == '\t') {
      step();  // white space may stand around the dots of a key
    } else {
      if (c == '[' || c == '{') {
        // The brackets of a table header count too, but close again at its end. 32 open brackets
        // pass; the 33rd is reported at its own place.
        if (++depth > kMaxNesting) {
          at.line = line;
          at.column = column + 1;
          fault = "values nested deeper than " + std::to_string(kMaxNesting) + " levels (arrays and inline tables)";
          return at;
        }
      } else if ((c == ']' || c == '}') && depth > 0) {
        --depth;
      }
      // Any other character, such as =, a comma or a newline, ends the key, so the next part
      // counts from 1.
      parts = 0;
      afterDot = false;
      step();
    }
  }
  return at;
}

}  // namespace

std::string KELX9X8Config::Where(const Place& place) const {
  std::string where = file;
  if (place.line > 0) where += ":" + std::to_string(place.line) + ":" + std::to_string(place.column);
  where += ": ";
  if (!place.key.empty()) where += "key \"" + place.key + "\": ";
  return where;
}

// The nearest file wins: for /work/models/a.json the folders tried are /work/models, /work and /.
// An empty model or "-" starts from the current folder. Returns "" when there is none or the start
// cannot be determined.
std::string KELX9X8FindConfig(const std::string& model) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path start = model.empty() || model == "-" ? fs::current_path(error) : fs::absolute(model, error);
  if (error) return std::string();
  struct stat status;
  if (model.empty() || model == "-" || (::stat(start.c_str(), &status) == 0 && S_ISDIR(status.st_mode))) {
    // A folder of models: its own file first.
  } else {
    // A path that does not exist is treated like a file, so the search starts in the folder it
    // would be in.
    start = start.parent_path();
  }
  for (fs::path folder = start.lexically_normal();; folder = folder.parent_path()) {
    const fs::path candidate = folder / kKELX9X8ConfigName;
    if (IsRegularFile(candidate.string())) return candidate.string();
    // The parent of the root is the root itself, so the loop has to stop here.
    if (folder == folder.root_path() || folder.empty()) break;
  }
  return std::string();
}

std::string KELX9X8ReadConfigText(const std::string& path) { return ReadConfigText(path); }

KELX9X8Config KELX9X8ReadConfig(const std::string& path) { return KELX9X8ParseConfig(KELX9X8ReadConfigText(path), path); }

KELX9X8Config KELX9X8ParseConfig(const std::string& text, const std::string& path) {
  KELX9X8Config config;
  // Set first, because Where puts it before every message thrown below.
  config.file = path;
  std::string tooDeep;
  const KELX9X8Config::Place deep = FindTooDeep(text, tooDeep);
  if (deep.line > 0) throw KELX9X8ConfigError(config.Where(deep) + tooDeep);
  toml::table table;
  try {
    table = toml::parse(text, path);
  } catch (const toml::parse_error& error) {
    KELX9X8Config::Place place;
    place.line = static_cast<int>(error.source().begin.line);
    place.column = static_cast<int>(error.source().begin.column);
    throw KELX9X8ConfigError(config.Where(place) + "not valid TOML: " + std::string(error.description()));
  }
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(path).parent_path();
  for (const auto& [name, node] : table) {
    const std::string key(name.str());
    if (key == "plugins") {
      for (KELX9X8Config::Item& item : Strings(config, key, node)) {
        // Relative plugins are resolved against the configuration's folder, not the current one:
        // ../p/a.so in /work/conf becomes /work/p/a.so.
        if (fs::path(item.value).is_relative()) item.value = (folder / item.value).lexically_normal().string();
        config.plugins.push_back(std::move(item));
      }
    } else if (key == "rules") {
      // An empty array still sets rules, which differs from leaving the key out:
      // KELX9X8ConfigRuleIds then returns an empty list instead of nullopt.
      config.rules = Strings(config, key, node);
    } else if (key == "exclude") {
      config.exclude = Strings(config, key, node);
    } else if (key == "severity") {
      const toml::table* severities = node.as_table();
      if (severities == nullptr) {
        throw KELX9X8ConfigError(config.Where(PlaceOf(key, node)) +
                                 "must be a table of rule ids and severities ([severity])");
      }
      for (const auto& [ruleName, value] : *severities) {
        // A rule id with a dot must be quoted in the file; unquoted, TOML makes it a nested table,
        // which is refused below as not a string.
        const std::string ruleKey = "severity." + std::string(ruleName.str());
        const std::optional<std::string> level = value.value<std::string>();
        KELX9X8Severity severity = KELX9X8Severity::Error;
        if (!value.is_string() || !level ||
            (*level != "error" && *level != "warning" && *level != "note")) {
          throw KELX9X8ConfigError(config.Where(PlaceOf(ruleKey, value)) +
                                   "must be \"error\", \"warning\" or \"note\"");
        }
        severity = *level == "warning" ? KELX9X8Severity::Warning
                                       : (*level == "note" ? KELX9X8Severity::Note : KELX9X8Severity::Error);
        config.severities.push_back(
            KELX9X8Config::Severity{std::string(ruleName.str()), severity, PlaceOf(ruleKey, value)});
      }
    } else {
      // Points to the key itself, where PlaceOf would point to its value.
      KELX9X8Config::Place place;
      place.key = key;
      place.line = static_cast<int>(name.source().begin.line);
      place.column = static_cast<int>(name.source().begin.column);
      throw KELX9X8ConfigError(config.Where(place) +
                               "unknown key; the keys are plugins, rules, exclude and [severity]");
    }
  }
  return config;
}

// The ids are looked up in rules as it stands, so it must already hold every rule the
// configuration names. The rules and exclude lists are checked in full before any severity
// changes; severities are checked and set one by one, so a throw there leaves the earlier ones
// set.
void KELX9X8ApplyConfig(const KELX9X8Config& config, KELX9X8RuleSet& rules) {
  const auto known = [&](const KELX9X8Config::Item& item) {
    if (rules.Find(item.value) == nullptr) {
      throw KELX9X8ConfigError(config.Where(item.place) + "no rule \"" + item.value + "\"");
    }
  };
  if (config.rules) {
    for (const KELX9X8Config::Item& item : *config.rules) known(item);
  }
  for (const KELX9X8Config::Item& item : config.exclude) known(item);
  for (const KELX9X8Config::Severity& severity : config.severities) {
    known(KELX9X8Config::Item{severity.ruleId, severity.place});
    rules.SetSeverity(severity.ruleId, severity.severity);
  }
}

std::optional<std::vector<std::string>> KELX9X8ConfigRuleIds(const KELX9X8Config& config,
                                                             const KELX9X8RuleSet& rules) {
  // nullopt means the configuration makes no choice of rules, unlike an empty list, which means
  // none are left.
  if (!config.rules && config.exclude.empty()) return std::nullopt;
  std::vector<std::string> ids;
  if (config.rules) {
    for (const KELX9X8Config::Item& item : *config.rules) ids.push_back(item.value);
  } else {
    for (const KELX9X8RuleSet::Entry& entry : rules.Rules()) ids.push_back(entry.rule->Info().id);
  }
  // Exclusion wins over selection: rules A, B, C with exclude B leaves A, C, in the same order.
  ids.erase(std::remove_if(ids.begin(), ids.end(),
                           [&](const std::string& id) {
                             return std::any_of(config.exclude.begin(), config.exclude.end(),
                                                [&](const KELX9X8Config::Item& item) { return item.value == id; });
                           }),
            ids.end());
  return ids;
}
