#ifndef KELX9X8Report_H
#define KELX9X8Report_H

#include <ostream>
#include <string>
#include <vector>

#include "KELX9X8CheckDriver.h"

// The three forms of x9x8check's report: text for people, JSON for programs, SARIF 2.1.0 for the
// tools that read static-analysis logs.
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
};

// "S_OK", "E_FAIL", "E_INVALIDARG", or 0x%08X.
std::string KELX9X8ResultCodeName(HRESULT code);

void KELX9X8WriteTextReport(std::ostream& out, const KELX9X8ReportInput& input);
// The summary line: "N findings: E errors, W warnings, O notes (R rules, M elements)", or
// "no findings (R rules, M elements)".
std::string KELX9X8SummaryLine(const KELX9X8CheckResult& check, std::size_t ruleCount);
std::string KELX9X8JsonReport(const KELX9X8ReportInput& input);
std::string KELX9X8SarifReport(const KELX9X8ReportInput& input);

#endif
