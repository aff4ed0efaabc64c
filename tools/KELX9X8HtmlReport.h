#ifndef KELX9X8HtmlReport_H
#define KELX9X8HtmlReport_H

#include <memory>
#include <ostream>

#include "KELX9X8Report.h"

// The HTML report: one self-contained page (no network, no file beside it) that shows where in
// the model the findings are. The page is written as the findings come: its head, one line of
// data per finding, then the part of the feature tree that holds findings (elements with a
// finding in their subtree, with their ancestors) and, with a deletion, its outcome. The page's
// script renders only what is on screen, so it stays usable with hundreds of thousands of
// findings: a tree that folds, with finding counts per subtree by severity, the findings listed
// with filters by rule and severity and a search by element id, name or title; a finding leads
// to its elements in the tree, a tree element to its findings.
//
// The page also takes its state from the URL fragment, so that a link (or a test) opens it
// filtered: #rule=ID&severity=error,warning&search=TEXT&select=ELEMENT-ID&finding=N, then
// click=SELECTOR (repeatable) clicks on what the page shows, in order.
std::unique_ptr<KELX9X8ReportWriter> KELX9X8MakeHtmlWriter(std::ostream& out);

#endif
