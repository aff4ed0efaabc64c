#ifndef KELX9X8Report_H
#define KELX9X8Report_H

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "KELX9X8CheckDriver.h"

// The forms of x9x8check's report: text for people, JSON and JSON Lines for programs, SARIF 2.1.0
// for the tools that read static-analysis logs.
//
// Each form is a streaming writer: Begin writes the head of the report, Add one finding at a
// time as the check gives them, End the rest. A writer keeps no report text and no finding; it
// writes each piece to its stream at once, so that a report of a million findings never exists
// in memory.

// What is known before the first finding.
struct KELX9X8ReportHeader {
  std::string file;  // the model file, as given on the command line
  std::string modelName;
  int elementCount = 0;  // the elements the check examines
  std::vector<const KELX9X8RuleInfo*> rules;  // the rules that run, in order
  bool deleting = false;  // --delete or --dry-run: the footer brings the deletion
  // The model checked (borrowed; may be null): the HTML report draws its feature tree.
  const KELModel* model = nullptr;
  // The findings are those not in a baseline: each is marked as new (baselineState).
  bool againstBaseline = false;
  // The absolute folder that relative paths start from (the working folder); SARIF names the
  // model file relative to it when the file lies under it.
  std::string workingFolder;
  // Where an element (by id) starts in the model file, 1-based; false when it is not known.
  std::function<bool(const std::string& id, int& line, int& column)> positionOf;
};

// How a check compared with a baseline.
struct KELX9X8BaselineSummary {
  std::string file;
  long known = 0;  // findings in the baseline too: not reported
  long gone = 0;   // findings of the baseline not found any more
};

// What is known after the last finding.
struct KELX9X8ReportFooter {
  const KELX9X8BaselineSummary* baseline = nullptr;
  // The check: its element count and rules' outcomes; its findings are needed only with a
  // deletion (which names them by index).
  const KELX9X8CheckResult* check = nullptr;
  // With --delete or --dry-run: what the deletion did and the check run again afterwards.
  const KELX9X8DeletionResult* deletion = nullptr;
  const KELX9X8CheckResult* after = nullptr;
  bool dryRun = false;
  bool written = false;  // the model file was replaced
};

class KELX9X8ReportWriter {
 public:
  explicit KELX9X8ReportWriter(std::ostream& out) : out_(out) {}
  virtual ~KELX9X8ReportWriter() = default;
  KELX9X8ReportWriter(const KELX9X8ReportWriter&) = delete;
  KELX9X8ReportWriter& operator=(const KELX9X8ReportWriter&) = delete;

  virtual void Begin(const KELX9X8ReportHeader& header) = 0;
  virtual void Add(const KELX9X8Finding& finding) = 0;
  virtual void End(const KELX9X8ReportFooter& footer) = 0;
  // With a deletion that wrote the model: true when the findings to Add are those that remain
  // after it (the check run again), false when they are those of the first check.
  virtual bool ReportsRemaining() const { return false; }

 protected:
  std::ostream& out_;
};

// "text", "json", "jsonl", "sarif" or "html"; null for another name.
std::unique_ptr<KELX9X8ReportWriter> KELX9X8MakeReportWriter(const std::string& format,
                                                             std::ostream& out);

// A whole report from finished checks, for callers that hold them.
struct KELX9X8ReportInput {
  std::string file;       // the model file, as given on the command line
  std::string modelName;
  std::vector<const KELX9X8RuleInfo*> rules;  // the rules that ran, in order
  const KELX9X8CheckResult* check = nullptr;
  // With --delete or --dry-run: what the deletion did and the check run again afterwards.
  const KELX9X8DeletionResult* deletion = nullptr;
  const KELX9X8CheckResult* after = nullptr;
  bool dryRun = false;
  bool written = false;  // the model file was replaced
  std::string workingFolder;  // as in KELX9X8ReportHeader
  const KELModel* model = nullptr;
  std::function<bool(const std::string& id, int& line, int& column)> positionOf;
};
// Begin, Add for each finding the writer reports, End.
void KELX9X8WriteReport(KELX9X8ReportWriter& writer, const KELX9X8ReportInput& input);

// The version of the layout of every JSON output (schemas/): raised when a field changes meaning
// or goes; fields may be added within a version.
#define KELX9X8_JSON_FORMAT_VERSION 1
// The head that every JSON output of x9x8check begins with: {"formatVersion": 1, "kind": KIND,
// "tool": {"name", "version", "informationUri"}}. KIND: "check", "deletion", "infos", "rules".
nlohmann::ordered_json KELX9X8JsonEnvelope(const char* kind);

// Text from outside (a file name, a plugin's rule text, a system message) as well-formed UTF-8:
// each byte that is no part of a well-formed UTF-8 sequence (no overlong forms, no UTF-16
// surrogates, nothing beyond U+10FFFF) replaced by U+FFFD; well-formed text as it is.
std::string KELX9X8WellFormedUtf8(const std::string& text);

// VALUE appended to OUT as a JSON string, with the bytes nlohmann::json's dump() gives for
// KELX9X8WellFormedUtf8(VALUE): '"' and '\\' escaped, control characters as \b \f \n \r \t or
// \u00xx (lower-case hex), every other byte, DEL and UTF-8 included, as it is, and each byte that
// is no part of well-formed UTF-8 as U+FFFD. It never throws for what VALUE holds.
void KELX9X8AppendJsonString(std::string& out, const std::string& value);

// VALUE as JSON text, as dump(indent) writes it, with every string and key made well-formed
// first (KELX9X8WellFormedUtf8): never nlohmann::json's error for ill-formed UTF-8.
std::string KELX9X8JsonText(const nlohmann::json& value, int indent = -1);
std::string KELX9X8JsonText(const nlohmann::ordered_json& value, int indent = -1);

// Where people read about a rule: the information URI and the anchor of the rule's README section,
// for the tool's own rules. Empty for any other id (a plugin's rule): the README has no section
// for it, and a link to one would lead nowhere.
std::string KELX9X8RuleHelpUri(const std::string& ruleId);

// A finding's fingerprint: 16 hexadecimal digits of the 64-bit FNV-1a hash of its rule id and
// its elements' ids, in order, each followed by a NUL byte. It stays the same when unrelated
// parts of the model change and differs between findings of other rules or other elements.
std::string KELX9X8FindingFingerprint(const KELX9X8Finding& finding);

// A path as a URI reference: each byte but the unreserved ones (letters, digits, "-._~") and
// "/" percent-encoded.
std::string KELX9X8PercentEncoded(const std::string& path);
// An absolute path as a file: URI ("file:///..." ).
std::string KELX9X8FileUri(const std::string& absolutePath);

// "S_OK", "E_FAIL", "E_INVALIDARG", or 0x%08X.
std::string KELX9X8ResultCodeName(HRESULT code);

// The summary line: "N findings: E errors, W warnings, O notes (R rules, M elements)", or
// "no findings (R rules, M elements)".
std::string KELX9X8SummaryLine(const KELX9X8CheckResult& check, std::size_t ruleCount);

// The whole report as text, through the writers.
void KELX9X8WriteTextReport(std::ostream& out, const KELX9X8ReportInput& input);
std::string KELX9X8JsonReport(const KELX9X8ReportInput& input);
std::string KELX9X8SarifReport(const KELX9X8ReportInput& input);

#endif
