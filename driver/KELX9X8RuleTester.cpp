/*
 * Runs one rule on a small model written as JSON text and compares what it reports with what a
 * case expects. The text is completed, parsed and built into a model, a check driver runs the
 * rule, and the findings are matched in order. Component and reference-error counts taken before
 * and after the check show whether anything was left alive or released too often. Faults are
 * gathered as message text, and a case passes exactly when that text stays empty. The notation
 * helpers print findings in the form in which cases are written.
 */
#include "KELX9X8RuleTester.h"

#include <exception>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "KELComponentAccounting.h"
#include "KELError.h"
#include "KELX9X8ModelFile.h"
#include "internal/KELX9X8CurrentFault.h"

namespace {

// A C++ string literal of the text.
std::string Literal(const std::string& text) {
  // Works character by character, so the backslashes it adds are not escaped again. Characters
  // other than the four handled here are copied unchanged.
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// Gives {"a", "b"}, or {} for no ids.
std::string IdsNotation(const std::vector<std::string>& ids) {
  std::string out = "{";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += Literal(ids[i]);
  }
  return out + "}";
}

std::vector<std::string> IdsOf(const KELX9X8Finding& finding) {
  std::vector<std::string> ids;
  for (const KELX9X8FindingElement& element : finding.elements) {
    // The placeholder keeps one id per element, so positions still line up in the comparison and
    // the message shows that a component outside the model was reported.
    ids.push_back(element.id.empty() ? std::string("(not in the model)") : element.id);
  }
  return ids;
}

std::string ExpectedNotation(const std::vector<KELX9X8ExpectedFinding>& findings) {
  std::string out = "{";
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const KELX9X8ExpectedFinding& finding = findings[i];
    if (i > 0) out += ", ";
    // The short form is enough when only ids are expected; a title or severity needs the
    // KELX9X8Finds form, since braces alone cannot carry them.
    if (!finding.title && !finding.severity) {
      out += IdsNotation(finding.elements);
      continue;
    }
    out += "KELX9X8Finds(" + IdsNotation(finding.elements) + ")";
    if (finding.title) out += ".Title(" + Literal(*finding.title) + ")";
    if (finding.severity) out += ".Severity(" + Literal(*finding.severity) + ")";
  }
  return out + "}";
}

// Ids must agree in order and number: {"a", "b"} does not match {"b", "a"}. A title or severity
// the case leaves unset is not compared.
bool Matches(const KELX9X8ExpectedFinding& expected, const KELX9X8Finding& got) {
  if (expected.elements != IdsOf(got)) return false;
  if (expected.title && *expected.title != got.title) return false;
  if (expected.severity && *expected.severity != KELX9X8SeverityName(got.severity)) return false;
  return true;
}

// One line per finding got, for the reader of a failure.
std::string Details(const std::vector<KELX9X8Finding>& findings) {
  std::ostringstream out;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const KELX9X8Finding& finding = findings[i];
    out << "    [" << (i + 1) << "] " << KELX9X8SeverityName(finding.severity) << " "
        << IdsNotation(IdsOf(finding)) << " title " << Literal(finding.title);
    // The description is added only for a failed rule, where ids and title do not tell what went
    // wrong.
    if (finding.ruleFailed) out << " - " << finding.description;
    out << "\n";
  }
  return out.str();
}

// Switches the platform's quarantine on for its lifetime, and back off after when it was off.
class QuarantineScope {
 public:
  // Remembers the earlier state so that scopes can nest: an inner one finds the quarantine on and
  // leaves it on.
  QuarantineScope() : wasOn_(KELComponentAccounting::Quarantine()) {
    if (!wasOn_) KELComponentAccounting::SetQuarantine(true);
  }
  ~QuarantineScope() {
    if (!wasOn_) KELComponentAccounting::SetQuarantine(false);
  }
  QuarantineScope(const QuarantineScope&) = delete;
  QuarantineScope& operator=(const QuarantineScope&) = delete;

 private:
  bool wasOn_;
};

// What the exception being handled is, for a message; a platform error is disposed of. Called
// inside a catch block only.
std::string CurrentFault() {
  const KELX9X8Fault fault = KELX9X8CurrentFault();
  switch (fault.kind) {
    case KELX9X8Fault::Kind::Platform:
      // A raised handle that holds no error tells nothing more.
      if (fault.id.empty() && fault.message.empty()) return "a platform error: (no error)";
      return "a platform error: " + fault.id + ": " + fault.message;
    case KELX9X8Fault::Kind::Standard:
      return "an exception: " + fault.message;
    case KELX9X8Fault::Kind::Other:
      break;
  }
  return fault.message;
}

}  // namespace

// Returns a changed copy, as Severity does, so calls can be chained on a temporary:
// KELX9X8Finds({"a"}).Title("x").Severity("note") carries both.
KELX9X8ExpectedFinding KELX9X8ExpectedFinding::Title(std::string text) const {
  KELX9X8ExpectedFinding copy(*this);
  copy.title = std::move(text);
  return copy;
}

KELX9X8ExpectedFinding KELX9X8ExpectedFinding::Severity(std::string name) const {
  KELX9X8ExpectedFinding copy(*this);
  copy.severity = std::move(name);
  return copy;
}

KELX9X8RuleTester::KELX9X8RuleTester(KELX9X8Rule& rule) : rule_(rule) {
  KELX9X8AddSDKCatalogDirectories();
}

std::string KELX9X8CompleteModelText(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  // Blank text, like text that starts with neither bracket, goes back unchanged, which leaves the
  // verdict to the model reader.
  if (first == std::string::npos) return text;
  // Whole lines kept where they are, so that the reader's LINE:COLUMN still points into the text
  // as the case wrote it.
  if (text[first] == '[') return "{\"name\": \"Model\", \"elements\": " + text + "}";
  if (text[first] != '{') return text;
  // The last argument turns parse exceptions off, so broken JSON comes back as a discarded value.
  // Such text is returned untouched, and the reader then reports the fault against what the case
  // wrote.
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  // Only a "name" at the top level counts; names inside the elements do not stop the insertion.
  if (parsed.is_discarded() || !parsed.is_object() || parsed.contains("name")) return text;
  std::string whole = text;
  // Placed directly after the opening brace: {"elements": []} becomes {"name": "Model",
  // "elements": []}.
  whole.insert(first + 1, "\"name\": \"Model\", ");
  return whole;
}

std::vector<KELX9X8Finding> KELX9X8RuleTester::Findings(const std::string& model,
                                                        const std::string& name) const {
  KELX9X8LoadedModel loaded =
      KELX9X8BuildModel(KELX9X8ParseModelText(KELX9X8CompleteModelText(model), name), name);
  // The driver and the model are local to the call, so both are gone when it returns. Run relies
  // on this when it counts the components left alive.
  KELX9X8CheckDriver driver;
  KELX9X8CheckResult result = driver.Check(*loaded.model, {&rule_});
  // The entries go with the model: the caller keeps the descriptions only.
  for (KELX9X8Finding& finding : result.findings) finding.entry = KELIX9X8CheckerEntry_var();
  // The move is written out because a member of a local object is not moved implicitly on return;
  // without it the vector would be copied.
  return std::move(result.findings);
}

KELX9X8RuleCaseResult KELX9X8RuleTester::Run(const KELX9X8RuleCase& testCase) const {
  KELX9X8RuleCaseResult result;
  // A Release too many is counted, not a touch of freed memory, whatever the test's main set.
  const QuarantineScope quarantine;
  std::string ruleId;
  bool infoRaised = false;
  // Info() is the rule's own code and may throw. It is called under its own catch so that the
  // heading can still be built and the case still runs.
  try {
    ruleId = rule_.Info().id;
  } catch (...) {
    // Keeps the substitute text from also being judged as a rule id, which would report a second,
    // misleading fault.
    infoRaised = true;
    ruleId = "(its Info() raised " + CurrentFault() + ")";
  }
  const std::string heading = "rule " + KELX9X8PrintableText(ruleId) + ", case " + Literal(testCase.name) + ": ";
  // x9x8check --plugin refuses such a rule, so its cases cannot pass.
  const std::string idFault = !infoRaised && !KELX9X8IsRuleId(ruleId)
                                  ? heading + "the rule's id \"" + KELX9X8PrintableText(ruleId) +
                                        "\" is no rule id (" + KELX9X8RuleIdForm + "): x9x8check refuses it\n"
                                  : std::string();
  // Taken after Info(), so components the rule creates there are not charged to the case, and
  // before the model is built, so everything the check creates is.
  const long liveBefore = KELComponentAccounting::Live();
  const long errorsBefore = KELComponentAccounting::ReferenceErrors();
  try {
    result.findings = Findings(testCase.model, testCase.name);
  } catch (const KELX9X8ModelFileError& error) {
    // `passed` is still false here. The early return skips the component counts, so the message
    // names only the fault that stopped the case and a bad rule id, if there is one.
    result.message = idFault + heading + "the model cannot be read: " + error.what() + "\n";
    return result;
  } catch (...) {
    result.message = idFault + heading + "the check raised " + CurrentFault() + "\n";
    return result;
  }
  std::ostringstream message;
  message << idFault;
  // Equal sizes are required first, which keeps the index valid in both vectors; the loop stops at
  // the first mismatch.
  bool same = result.findings.size() == testCase.findings.size();
  for (std::size_t i = 0; same && i < result.findings.size(); ++i) {
    same = Matches(testCase.findings[i], result.findings[i]);
  }
  if (!same) {
    bool titles = false;
    bool severities = false;
    for (const KELX9X8ExpectedFinding& expected : testCase.findings) {
      // One expected finding with a title is enough to print titles for all findings got, so the
      // two lines show the same kind of detail and can be compared or pasted.
      titles = titles || expected.title.has_value();
      severities = severities || expected.severity.has_value();
    }
    message << heading << "the findings differ\n"
            << "  expected: " << ExpectedNotation(testCase.findings) << "\n"
            << "  got:      " << KELX9X8FindingsNotation(result.findings, titles, severities) << "\n";
    if (!result.findings.empty()) message << "  found:\n" << Details(result.findings);
  }
  // Findings has returned by now, so its model, driver and entries are destroyed. With 10
  // components before and 12 now, `left` is 2; with 9 it is -1, the sign of a Release too many.
  const long left = KELComponentAccounting::Live() - liveBefore;
  const long errors = KELComponentAccounting::ReferenceErrors() - errorsBefore;
  if (left != 0) {
    message << heading << "components alive after the case: " << left
            << (left > 0 ? " more than before (a reference kept or never given back)"
                         : " fewer than before (a Release too many)")
            << "\n";
  }
  if (errors != 0) {
    message << heading << errors << " reference error(s); last: "
            << KELComponentAccounting::LastReferenceError() << "\n";
  }
  result.message = message.str();
  // The text is the only record of failure, so a new check must write to `message` to count. A bad
  // rule id thus fails the case even when the findings match.
  result.passed = result.message.empty();
  return result;
}

// Without titles or severities, findings on a and on b, c give {{"a"}, {"b", "c"}}. With
// severities, the first becomes KELX9X8Finds({"a"}).Severity("warning") if it is a warning.
std::string KELX9X8FindingsNotation(const std::vector<KELX9X8Finding>& findings, bool withTitles,
                                    bool withSeverities) {
  std::string out = "{";
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const KELX9X8Finding& finding = findings[i];
    if (i > 0) out += ", ";
    // A failed rule is always shown as one: its elements alone would read as a finding.
    const bool title = withTitles || finding.ruleFailed;
    if (!title && !withSeverities) {
      out += IdsNotation(IdsOf(finding));
      continue;
    }
    out += "KELX9X8Finds(" + IdsNotation(IdsOf(finding)) + ")";
    if (title) out += ".Title(" + Literal(finding.title) + ")";
    if (withSeverities) out += std::string(".Severity(\"") + KELX9X8SeverityName(finding.severity) + "\")";
  }
  return out + "}";
}
