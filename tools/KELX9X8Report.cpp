#include "KELX9X8Report.h"

#include <cstdio>
#include <functional>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

constexpr const char kToolName[] = "x9x8check";
constexpr const char kToolVersion[] = "1.0.0";

struct Counts {
  int errors = 0;
  int warnings = 0;
  int notes = 0;
  int failed = 0;
};
Counts CountOf(const KELX9X8CheckResult& check) {
  Counts counts;
  for (const KELX9X8Finding& finding : check.findings) {
    switch (finding.severity) {
      case KELX9X8Severity::Error: ++counts.errors; break;
      case KELX9X8Severity::Warning: ++counts.warnings; break;
      case KELX9X8Severity::Note: ++counts.notes; break;
    }
    if (finding.ruleFailed) ++counts.failed;
  }
  return counts;
}

std::string Plural(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Every line of a text but the first indented.
std::string Indented(const std::string& text, const std::string& indent) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

std::string ElementList(const std::vector<KELX9X8FindingElement>& elements) {
  std::string text;
  for (const KELX9X8FindingElement& element : elements) {
    if (!text.empty()) text += ", ";
    text += element.id.empty() ? std::string("(not in the model)") : element.id;
    text += element.visible ? " (visible)" : " (internal)";
  }
  return text.empty() ? std::string("(none)") : text;
}

const KELX9X8RuleInfo* RuleOf(const KELX9X8ReportInput& input, const std::string& id) {
  for (const KELX9X8RuleInfo* rule : input.rules) {
    if (rule->id == id) return rule;
  }
  return nullptr;
}

void WriteFindings(std::ostream& out, const KELX9X8ReportInput& input,
                   const KELX9X8CheckResult& check) {
  int number = 0;
  for (const KELX9X8Finding& finding : check.findings) {
    const KELX9X8RuleInfo* rule = RuleOf(input, finding.ruleId);
    out << "\n[" << ++number << "] " << KELX9X8SeverityName(finding.severity) << " "
        << finding.ruleId << ": "
        << (finding.ruleFailed ? std::string("rule failed") : (rule ? rule->summary : "")) << "\n";
    if (!finding.ruleFailed) {
      out << "    title:       " << (finding.title.empty() ? "(none)" : finding.title) << "\n";
      out << "    main path:   " << (finding.hasMainPath ? finding.mainPath : "(none)") << "\n";
    }
    out << "    elements:    " << ElementList(finding.elements) << "\n";
    if (!finding.ruleFailed) {
      out << "    deletable:   " << (finding.canBeDeleted ? "yes" : "no") << "\n";
    }
    out << "    description: "
        << (finding.description.empty() ? std::string("(none)")
                                        : Indented(finding.description, "                 "))
        << "\n";
  }
}

Json FindingJson(const KELX9X8Finding& finding) {
  Json json;
  json["rule"] = finding.ruleId;
  json["severity"] = KELX9X8SeverityName(finding.severity);
  json["title"] = finding.title;
  json["description"] = finding.description;
  json["mainPath"] = finding.hasMainPath ? Json(finding.mainPath) : Json(nullptr);
  Json elements = Json::array();
  for (const KELX9X8FindingElement& element : finding.elements) {
    elements.push_back(Json{{"id", element.id}, {"visible", element.visible}});
  }
  json["elements"] = std::move(elements);
  json["canBeDeleted"] = finding.canBeDeleted;
  json["ruleFailed"] = finding.ruleFailed;
  if (finding.ruleFailed) {
    json["error"] = Json{{"id", finding.errorId}, {"message", finding.errorMessage}};
  }
  return json;
}

Json SummaryJson(const KELX9X8CheckResult& check) {
  const Counts counts = CountOf(check);
  return Json{{"findings", check.findings.size()},
              {"errors", counts.errors},
              {"warnings", counts.warnings},
              {"notes", counts.notes},
              {"rulesFailed", counts.failed}};
}

const char* SarifLevel(KELX9X8Severity severity) {
  switch (severity) {
    case KELX9X8Severity::Error: return "error";
    case KELX9X8Severity::Warning: return "warning";
    case KELX9X8Severity::Note: return "note";
  }
  return "error";
}

}  // namespace

std::string KELX9X8ResultCodeName(HRESULT code) {
  if (code == S_OK) return "S_OK";
  if (code == E_FAIL) return "E_FAIL";
  if (code == E_INVALIDARG) return "E_INVALIDARG";
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

std::string KELX9X8SummaryLine(const KELX9X8CheckResult& check, std::size_t ruleCount) {
  const Counts counts = CountOf(check);
  const std::string scope = "(" + Plural(static_cast<int>(ruleCount), "rule", "rules") + ", " +
                            Plural(check.elementCount, "element", "elements") + ")";
  if (check.findings.empty()) return "no findings " + scope;
  std::string line = Plural(static_cast<int>(check.findings.size()), "finding", "findings") + ": " +
                     Plural(counts.errors, "error", "errors") + ", " +
                     Plural(counts.warnings, "warning", "warnings") + ", " +
                     Plural(counts.notes, "note", "notes");
  if (counts.failed > 0) line += "; " + Plural(counts.failed, "rule failed", "rules failed");
  return line + " " + scope;
}

void KELX9X8WriteTextReport(std::ostream& out, const KELX9X8ReportInput& input) {
  out << input.file << ": model " << input.modelName << "\n";
  WriteFindings(out, input, *input.check);
  out << "\n" << KELX9X8SummaryLine(*input.check, input.rules.size()) << "\n";
  if (input.deletion == nullptr) return;

  const KELX9X8DeletionResult& deletion = *input.deletion;
  out << "\n" << (input.dryRun ? "deletion (dry run, nothing written):" : "deletion:") << "\n";
  for (const KELX9X8DeletionResult::Finding& outcome : deletion.findings) {
    const KELX9X8Finding& finding = input.check->findings[outcome.finding];
    out << "  [" << outcome.finding + 1 << "] " << finding.ruleId << ": "
        << KELX9X8FindingDeletionName(outcome.outcome);
    if (outcome.outcome == KELX9X8FindingDeletion::Failed) {
      out << " (" << KELX9X8ResultCodeName(outcome.result) << ")";
    }
    if (!outcome.error.empty()) out << " - " << outcome.error;
    out << "\n";
  }
  out << "elements:\n";
  for (const KELX9X8DeletionResult::Element& element : deletion.elements) {
    out << "  " << element.id << ": " << KELX9X8ElementDeletionName(element.outcome) << "\n";
  }
  if (deletion.elements.empty()) out << "  (none)\n";
  if (!input.dryRun) {
    out << (input.written ? "model file replaced: " : "model file unchanged: ") << input.file << "\n";
  }
  if (input.after != nullptr) {
    out << "\n" << (input.dryRun ? "what would remain:" : "after deletion:") << "\n";
    WriteFindings(out, input, *input.after);
    out << "\n" << KELX9X8SummaryLine(*input.after, input.rules.size()) << "\n";
  }
}

// The JSON report is written piece by piece, one finding per line, so that a report of a
// million findings never exists as one JSON tree.
std::string KELX9X8JsonReport(const KELX9X8ReportInput& input) {
  std::string out;
  out.reserve(256 + input.check->findings.size() * 320);
  const auto field = [&out](const char* indent, const char* key, const Json& value, bool last) {
    out += indent;
    out += '"';
    out += key;
    out += "\": ";
    out += value.dump();
    out += last ? "\n" : ",\n";
  };
  // "key": [ one line per item ]
  const auto list = [&out](const char* indent, const char* key, std::size_t count,
                           const std::function<Json(std::size_t)>& item, bool last) {
    out += indent;
    out += '"';
    out += key;
    out += "\": [";
    for (std::size_t i = 0; i < count; ++i) {
      out += i == 0 ? "\n" : ",\n";
      out += indent;
      out += "  ";
      out += item(i).dump();
    }
    if (count > 0) {
      out += "\n";
      out += indent;
    }
    out += last ? "]\n" : "],\n";
  };
  const auto check = [&](const char* indent, const KELX9X8CheckResult& result, bool last) {
    list(indent, "findings", result.findings.size(),
         [&](std::size_t i) { return FindingJson(result.findings[i]); }, false);
    field(indent, "summary", SummaryJson(result), last);
  };

  out += "{\n";
  field("  ", "tool", Json{{"name", kToolName}, {"version", kToolVersion}}, false);
  field("  ", "model",
        Json{{"file", input.file}, {"name", input.modelName}, {"elements", input.check->elementCount}},
        false);
  list("  ", "rules", input.rules.size(),
       [&](std::size_t r) {
         const KELX9X8RuleInfo& rule = *input.rules[r];
         Json entry{{"id", rule.id}, {"severity", KELX9X8SeverityName(rule.severity)},
                    {"summary", rule.summary}, {"findings", 0}, {"failed", false}};
         for (const KELX9X8RuleOutcome& outcome : input.check->rules) {
           if (outcome.ruleId == rule.id) {
             entry["findings"] = outcome.findings;
             entry["failed"] = outcome.failed;
           }
         }
         return entry;
       },
       false);
  check("  ", *input.check, input.deletion == nullptr);
  if (input.deletion != nullptr) {
    const KELX9X8DeletionResult& deletion = *input.deletion;
    out += "  \"deletion\": {\n";
    field("    ", "dryRun", Json(input.dryRun), false);
    field("    ", "written", Json(input.written), false);
    list("    ", "findings", deletion.findings.size(),
         [&](std::size_t i) {
           const KELX9X8DeletionResult::Finding& outcome = deletion.findings[i];
           Json entry{{"finding", outcome.finding},
                      {"rule", input.check->findings[outcome.finding].ruleId},
                      {"outcome", KELX9X8FindingDeletionName(outcome.outcome)}};
           if (outcome.outcome == KELX9X8FindingDeletion::Deleted ||
               outcome.outcome == KELX9X8FindingDeletion::Failed) {
             entry["result"] = KELX9X8ResultCodeName(outcome.result);
           }
           if (!outcome.error.empty()) entry["error"] = outcome.error;
           return entry;
         },
         false);
    list("    ", "elements", deletion.elements.size(),
         [&](std::size_t i) {
           return Json{{"id", deletion.elements[i].id},
                       {"outcome", KELX9X8ElementDeletionName(deletion.elements[i].outcome)}};
         },
         true);
    out += input.after != nullptr ? "  },\n" : "  }\n";
    if (input.after != nullptr) {
      out += "  \"after\": {\n";
      check("    ", *input.after, true);
      out += "  }\n";
    }
  }
  out += "}\n";
  return out;
}

std::string KELX9X8SarifReport(const KELX9X8ReportInput& input) {
  const KELX9X8CheckResult& check =
      (input.after != nullptr && !input.dryRun) ? *input.after : *input.check;
  Json rules = Json::array();
  for (const KELX9X8RuleInfo* rule : input.rules) {
    rules.push_back(Json{{"id", rule->id},
                         {"shortDescription", Json{{"text", rule->summary}}},
                         {"fullDescription", Json{{"text", rule->help}}},
                         {"defaultConfiguration", Json{{"level", SarifLevel(rule->severity)}}}});
  }
  // One result per line, written as it is made: a log of a million results never exists as one
  // JSON tree.
  const auto resultOf = [&](const KELX9X8Finding& finding) {
    int ruleIndex = -1;
    for (std::size_t r = 0; r < input.rules.size(); ++r) {
      if (input.rules[r]->id == finding.ruleId) ruleIndex = static_cast<int>(r);
    }
    std::string text = finding.ruleFailed ? "rule failed: " + finding.description : finding.title;
    if (text.empty() && ruleIndex >= 0) text = input.rules[static_cast<std::size_t>(ruleIndex)]->summary;
    Json logical = Json::array();
    if (finding.hasMainPath) {
      logical.push_back(Json{{"fullyQualifiedName", finding.mainPath}, {"kind", "element"}});
    }
    for (const KELX9X8FindingElement& element : finding.elements) {
      logical.push_back(Json{{"name", element.id}, {"fullyQualifiedName", element.id},
                             {"kind", "element"}});
    }
    Json location{{"physicalLocation",
                   Json{{"artifactLocation", Json{{"uri", input.file}, {"index", 0}}}}}};
    if (!logical.empty()) location["logicalLocations"] = std::move(logical);
    Json result{{"ruleId", finding.ruleId}};
    if (ruleIndex >= 0) result["ruleIndex"] = ruleIndex;
    result["level"] = SarifLevel(finding.severity);
    result["message"] = Json{{"text", text}};
    result["locations"] = Json::array({std::move(location)});
    Json elements = Json::array();
    for (const KELX9X8FindingElement& element : finding.elements) {
      elements.push_back(Json{{"id", element.id}, {"visible", element.visible}});
    }
    result["properties"] = Json{{"title", finding.title}, {"description", finding.description},
                                {"elements", std::move(elements)},
                                {"canBeDeleted", finding.canBeDeleted},
                                {"ruleFailed", finding.ruleFailed}};
    return result;
  };
  Json run{{"tool", Json{{"driver", Json{{"name", kToolName}, {"version", kToolVersion},
                                         {"rules", std::move(rules)}}}}},
           {"invocations", Json::array({Json{{"executionSuccessful", true}}})},
           {"artifacts", Json::array({Json{{"location", Json{{"uri", input.file}}}}})}};
  std::string out = "{\n  \"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\",\n"
                    "  \"version\": \"2.1.0\",\n  \"runs\": [\n    {\n";
  for (const auto& item : run.items()) {
    out += "      \"" + item.key() + "\": " + item.value().dump() + ",\n";
  }
  out += "      \"results\": [";
  for (std::size_t i = 0; i < check.findings.size(); ++i) {
    out += i == 0 ? "\n        " : ",\n        ";
    out += resultOf(check.findings[i]).dump();
  }
  out += check.findings.empty() ? "]\n" : "\n      ]\n";
  out += "    }\n  ]\n}\n";
  return out;
}
