#include "KELX9X8Completion.h"

#include <sstream>

#include <CLI/CLI.hpp>

namespace {

// The names an option is written with: --long and -s.
std::vector<std::string> NamesOf(const CLI::Option& option) {
  std::vector<std::string> names;
  for (const std::string& name : option.get_lnames()) names.push_back("--" + name);
  for (const std::string& name : option.get_snames()) names.push_back("-" + name);
  return names;
}

// The values of an option checked with IsMember: its type name reads "TEXT:{a,b,c}".
std::string ValuesOf(const CLI::Option& option) {
  const std::string type = option.get_type_name();
  const std::size_t open = type.find('{');
  const std::size_t close = type.find('}', open);
  if (open == std::string::npos || close == std::string::npos) return std::string();
  std::string values = type.substr(open + 1, close - open - 1);
  for (char& c : values) {
    if (c == ',') c = ' ';
  }
  return values;
}

std::vector<const CLI::App*> Subcommands(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App*) { return true; });
}

bool Hidden(const CLI::Option& option) { return option.get_group().empty(); }

void WriteCases(std::ostream& out, const CLI::App& app, const std::string& key,
                const std::vector<std::string>& ruleIds) {
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_positional() || option->get_type_name().empty() || Hidden(*option)) continue;
    std::string pattern;
    for (const std::string& name : NamesOf(*option)) pattern += (pattern.empty() ? "" : "|") + key + ":" + name;
    if (pattern.empty()) continue;
    const std::string values = ValuesOf(*option);
    std::string ids;
    for (const std::string& id : ruleIds) ids += (ids.empty() ? "" : " ") + id;
    out << "    " << pattern << ")\n";
    if (!values.empty()) {
      out << "      COMPREPLY=($(compgen -W '" << values << "' -- \"$cur\")); return ;;\n";
    } else if (option->check_lname("rules")) {
      out << "      local done=\"${cur%\"${cur##*,}\"}\"\n"
          << "      COMPREPLY=($(compgen -P \"$done\" -W '" << ids << "' -- \"${cur##*,}\")); return ;;\n";
    } else if (option->get_type_name().rfind("INT", 0) == 0 || option->get_type_name().rfind("FLOAT", 0) == 0 ||
               option->get_type_name().rfind("UINT", 0) == 0 || option->get_type_name().rfind("NUMBER", 0) == 0) {
      out << "      return ;;\n";
    } else {
      out << "      COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
    }
  }
}

std::string OptionWords(const CLI::App& app) {
  std::string words;
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_positional() || Hidden(*option)) continue;
    for (const std::string& name : NamesOf(*option)) words += (words.empty() ? "" : " ") + name;
  }
  return words;
}

}  // namespace

std::string KELX9X8BashCompletion(const CLI::App& app, const std::vector<std::string>& ruleIds) {
  std::ostringstream out;
  const std::string name = app.get_name();
  std::string subcommands;
  for (const CLI::App* sub : Subcommands(app)) subcommands += (subcommands.empty() ? "" : " ") + sub->get_name();
  out << "# bash completion for " << name << " (generated from its options; do not edit)\n"
      << "_" << name << "() {\n"
      << "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\" sub=\"\" i\n"
      << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      << "    case \"${COMP_WORDS[i]}\" in\n"
      << "      --) COMPREPLY=($(compgen -f -X '!*.json' -- \"$cur\") $(compgen -d -- \"$cur\")); return ;;\n";
  if (!subcommands.empty()) {
    std::string alternatives = subcommands;
    for (char& c : alternatives) {
      if (c == ' ') c = '|';
    }
    out << "      " << alternatives << ") sub=\"${COMP_WORDS[i]}\"; break ;;\n";
  }
  out << "    esac\n"
      << "  done\n"
      << "  case \"$sub:$prev\" in\n";
  WriteCases(out, app, "", ruleIds);
  for (const CLI::App* sub : Subcommands(app)) WriteCases(out, *sub, sub->get_name(), ruleIds);
  out << "  esac\n"
      << "  if [[ \"$cur\" == -* ]]; then\n"
      << "    case \"$sub\" in\n"
      << "      \"\") COMPREPLY=($(compgen -W '" << OptionWords(app) << "' -- \"$cur\")) ;;\n";
  for (const CLI::App* sub : Subcommands(app)) {
    out << "      " << sub->get_name() << ") COMPREPLY=($(compgen -W '" << OptionWords(*sub) << "' -- \"$cur\")) ;;\n";
  }
  out << "    esac\n"
      << "    return\n"
      << "  fi\n"
      << "  [[ -z \"$sub\" ]] && COMPREPLY=($(compgen -W '" << subcommands << "' -- \"$cur\"))\n"
      << "  COMPREPLY+=($(compgen -f -X '!*.json' -- \"$cur\") $(compgen -d -- \"$cur\"))\n"
      << "}\n"
      << "complete -o filenames -F _" << name << " " << name << "\n";
  return out.str();
}
