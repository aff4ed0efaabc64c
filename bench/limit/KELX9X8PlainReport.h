#ifndef KELX9X8PlainReport_H
#define KELX9X8PlainReport_H

#include <cstdio>
#include <string>

#include "KELX9X8Report.h"

// A plain JSON report writer, the reference for the tool's JSON report: the same bytes as
// x9x8check --format json for a check without deletion (one finding per line), made with
// nothing but appends to a buffer and a hand-written string escape. It checks nothing: strings
// are taken to be valid UTF-8, as the tool's findings are.
//
// Appends the report to `out`.
void KELX9X8PlainJsonReport(std::string& out, const KELX9X8ReportInput& input);
// Writes the report to a file in 1 MiB pieces, never holding it whole; false when a write failed.
bool KELX9X8PlainJsonReport(std::FILE* file, const KELX9X8ReportInput& input);

#endif
