#ifndef KELX9X8Completion_H
#define KELX9X8Completion_H

#include <string>
#include <vector>

namespace CLI {
class App;
}

// The bash completion script of x9x8check, made from the options the command defines (the one
// source that --help and the man page come from too): option names per subcommand, the values
// of options that take one of a set (from their checks), the rule ids for --rules, files for the
// others, model files (*.json) and folders for the positionals.
std::string KELX9X8BashCompletion(const CLI::App& app, const std::vector<std::string>& ruleIds);

#endif
