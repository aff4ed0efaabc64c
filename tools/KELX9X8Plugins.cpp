#include "KELX9X8Plugins.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <unordered_map>
#include <utility>

#include "KELError.h"
#include "KELX9X8ExampleRules.h"
#include "KELX9X8ModelFile.h"
#include "KELX9X8Plugin.h"
#include "KELX9X8Version.h"

// A loaded library, unloaded when it goes.
struct KELX9X8RuleSet::Plugin {
  explicit Plugin(void* libraryHandle) : handle(libraryHandle) {}
  ~Plugin() {
    if (handle != nullptr) dlclose(handle);
  }
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
  void* handle;
};

namespace {

// A rule run as it is, with its information but for the severity.
class SeverityOverride : public KELX9X8Rule {
 public:
  SeverityOverride(KELX9X8Rule& rule, KELX9X8Severity severity) : rule_(rule), info_(rule.Info()) {
    info_.severity = severity;
  }
  const KELX9X8RuleInfo& Info() const override { return info_; }
  KELX9X8ElementFilter Filter() const override { return rule_.Filter(); }
  void Start(KELX9X8RuleRun& run) override { rule_.Start(run); }
  KELIX9X8CheckerInfos_var CheckerInfosFor(KELX9X8RuleRun& run, int index) override {
    return rule_.CheckerInfosFor(run, index);
  }
  void Examine(KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer& answer) override {
    rule_.Examine(run, index, answer);
  }
  void Finish(KELX9X8RuleRun& run) override { rule_.Finish(run); }

 private:
  KELX9X8Rule& rule_;
  KELX9X8RuleInfo info_;
};

// What the exception being handled is, for a message: "<id>: <message>" of a platform error
// (which is disposed of), what() of a standard exception. Called inside a catch block only.
std::string CurrentFault() {
  try {
    throw;
  } catch (KELError::ThrowSmartPtr& raised) {
    KELError* error = raised.Detach();
    const std::string text =
        error != nullptr ? error->GetId() + std::string(": ") + error->GetMessageText() : std::string("a platform error");
    Flush(error);
    return text;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an exception of a type not derived from std::exception";
  }
}

// The libraries of the SDK, by the names their files have without the major version.
constexpr const char* kSDKLibraries[] = {"libX9X8RuleSDK.so", "libX9toX8IntegrationBase.so", "libKELPlatform.so"};

// The name this program's own copy of the SDK library `other` (one of kSDKLibraries with another
// major version) has: the same name with this project's major version, as its SONAME.
std::string SDKLibraryName(const std::string& other) {
  const std::string version = KELX9X8_VERSION;
  const std::string major = version.substr(0, version.find('.'));
  return other.substr(0, other.find(".so.") + 4) + major;
}

// A library of the SDK of another major version that loading the plugin brought into the process
// ("libKELPlatform.so.2"), or "". Its symbols would not be the ones the plugin was built against
// (the program's copy is found first), and its module, context and registry would be a second
// set beside the program's: such a plugin could load and then crash or find nothing.
std::string OtherSDKLibrary(void* handle) {
  struct link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return std::string();
  while (map->l_prev != nullptr) map = map->l_prev;
  for (; map != nullptr; map = map->l_next) {
    if (map->l_name == nullptr) continue;
    std::string name = map->l_name;
    name = name.substr(name.rfind('/') + 1);
    for (const char* library : kSDKLibraries) {
      const std::string stem = std::string(library) + ".";
      if (name.compare(0, stem.size(), stem) == 0 && name != SDKLibraryName(name)) return name;
    }
  }
  return std::string();
}

// The text in quotes, safe to show on a terminal.
std::string Quoted(const std::string& text) { return "\"" + KELX9X8PrintableText(text) + "\""; }

}  // namespace

void KELX9X8RuleSet::SetSeverity(const std::string& id, KELX9X8Severity severity) {
  for (Entry& entry : entries_) {
    if (entry.rule->Info().id != id) continue;
    owned_.push_back(std::make_unique<SeverityOverride>(*entry.rule, severity));
    entry.rule = owned_.back().get();
    return;
  }
}

KELX9X8RuleSet::KELX9X8RuleSet(bool builtIns) {
  if (!builtIns) return;
  owned_ = KELX9X8ExampleRules();
  for (const auto& rule : owned_) entries_.push_back(Entry{rule.get(), "", ""});
}

KELX9X8RuleSet::~KELX9X8RuleSet() {
  entries_.clear();
  // The latest first: a severity override goes before the rule it runs.
  while (!owned_.empty()) owned_.pop_back();
  plugins_.clear();
}

const KELX9X8RuleSet::Entry* KELX9X8RuleSet::Find(const std::string& id) const {
  for (const Entry& entry : entries_) {
    if (entry.rule->Info().id == id) return &entry;
  }
  return nullptr;
}

void KELX9X8RuleSet::LoadPlugin(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) {
    throw KELX9X8PluginError(path + ": cannot load the plugin: " + std::strerror(errno));
  }
  if (!S_ISREG(status.st_mode)) {
    throw KELX9X8PluginError(path + ": cannot load the plugin: not a regular file");
  }
  // A name without a slash would be looked for on the library path: the file given is meant.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  dlerror();
  auto plugin = std::make_unique<Plugin>(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (plugin->handle == nullptr) {
    const char* why = dlerror();
    throw KELX9X8PluginError(path + ": not a plugin of rules: " + (why != nullptr ? why : "cannot be loaded"));
  }
  const std::string otherSDK = OtherSDKLibrary(plugin->handle);
  if (!otherSDK.empty()) {
    throw KELX9X8PluginError(path + ": built against another major version of the rule SDK: it needs " + otherSDK +
                             ", and this x9x8check uses " + SDKLibraryName(otherSDK) +
                             "; rebuild the plugin against this SDK");
  }
  void* symbol = dlsym(plugin->handle, X9X8_RULE_PLUGIN_ENTRY_POINT);
  if (symbol == nullptr) {
    throw KELX9X8PluginError(path + ": not a plugin of rules: it has no entry point " +
                             X9X8_RULE_PLUGIN_ENTRY_POINT + " (see X9X8_RULE_PLUGIN)");
  }
  const auto entryPoint = reinterpret_cast<KELX9X8PluginEntryPoint>(symbol);
  const KELX9X8PluginDescriptor* descriptor = nullptr;
  try {
    descriptor = entryPoint();
  } catch (...) {
    throw KELX9X8PluginError(path + ": the plugin's entry point " + X9X8_RULE_PLUGIN_ENTRY_POINT +
                             " failed: " + CurrentFault());
  }
  if (descriptor == nullptr) {
    throw KELX9X8PluginError(path + ": not a plugin of rules: its entry point gave no descriptor");
  }
  if (descriptor->interfaceVersion != X9X8_RULE_SDK_INTERFACE_VERSION) {
    throw KELX9X8PluginError(path + ": built for rule SDK interface version " +
                             std::to_string(descriptor->interfaceVersion) + "; this x9x8check has version " +
                             std::to_string(X9X8_RULE_SDK_INTERFACE_VERSION) +
                             ": rebuild the plugin against this SDK");
  }
  const std::string name = descriptor->name != nullptr ? descriptor->name : "";
  std::vector<std::unique_ptr<KELX9X8Rule>> rules;
  try {
    if (descriptor->makeRules != nullptr) descriptor->makeRules(rules);
  } catch (...) {
    const std::string fault = CurrentFault();
    rules.clear();
    throw KELX9X8PluginError(path + ": the plugin failed to make its rules: " + fault);
  }
  std::unordered_map<std::string, int> seen;
  for (const auto& rule : rules) {
    if (!rule) {
      rules.clear();
      throw KELX9X8PluginError(path + ": the plugin made a null rule");
    }
    std::string id;
    try {
      id = rule->Info().id;
    } catch (...) {
      const std::string fault = CurrentFault();
      rules.clear();
      throw KELX9X8PluginError(path + ": a rule of the plugin failed to give its information (Info): " + fault);
    }
    if (!KELX9X8IsRuleId(id)) {
      rules.clear();
      throw KELX9X8PluginError(path + ": a rule of the plugin has the id " + Quoted(id) +
                               ", which is no rule id: " + KELX9X8RuleIdForm);
    }
    const Entry* other = Find(id);
    if (other != nullptr || ++seen[id] > 1) {
      const std::string where =
          other == nullptr ? "this plugin"
                           : (other->pluginPath.empty() ? "a built-in rule" : "plugin " + other->pluginPath);
      rules.clear();
      throw KELX9X8PluginError(path + ": rule id \"" + id + "\" is already taken by " + where +
                               "; rule ids must be unique");
    }
  }
  for (auto& rule : rules) {
    entries_.push_back(Entry{rule.get(), name, path});
    owned_.push_back(std::move(rule));
  }
  plugins_.push_back(std::move(plugin));
}
