/*
 * Turns the results of a check into one HTML page that loads nothing from elsewhere: style, script
 * and data all stand inside it. The writer streams the page in order, so the calls must be Begin,
 * then Add per finding, then End. Begin writes the head and the rule table and leaves a data block
 * open, Add appends a line to that block and marks the model elements the finding names, and End
 * writes the part of the model tree those marks call for. The embedded script then reads the data
 * blocks in the browser and builds the filters, tree and list from them. Rules, elements and
 * severities pass between the two sides as numbers, so the C++ and the script must agree on their
 * meaning and order.
 */
#include "KELX9X8HtmlReport.h"

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "KELModel.h"
#include "KELX9X8Report.h"
#include "KELX9X8Version.h"

namespace {

using Json = nlohmann::json;

// JSON text that may stand inside a <script> element: "<" (which could close it or open a
// comment) written as \u003c, and the line separators that end a JavaScript line escaped.
std::string ScriptSafe(const Json& value) {
  const std::string text = KELX9X8JsonText(value);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A plain char is compared with char literals such as '\xE2', so the tests below hold whether
    // char is signed or not.
    const char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // U+2028 and U+2029 are the UTF-8 bytes E2 80 A8 and E2 80 A9, which differ in the last byte
      // alone. The bound i + 2 < size in the condition keeps the look ahead inside the text; a
      // lone E2 near the end is copied as it is.
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Together with the loop's own ++i this passes over all three bytes of the separator.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Text as HTML text: well-formed UTF-8 (each ill-formed byte as U+FFFD, as in the JSON the page
// holds), markup characters as entities.
std::string HtmlText(const std::string& raw) {
  const std::string text = KELX9X8WellFormedUtf8(raw);
  std::string out;
  // Going byte by byte is enough: the bytes of a multi-byte UTF-8 character are all above 0x7F, so
  // none can be taken for a markup character, and they are copied unchanged.
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The number is an index on the page: into the script's SEV list, into the three counters it keeps
// per tree node, and into the style classes sev-0 to sev-2. A new severity or another order has to
// be changed in all of these together.
int SeverityCode(KELX9X8Severity severity) {
  switch (severity) {
    case KELX9X8Severity::Error: return 0;
    case KELX9X8Severity::Warning: return 1;
    case KELX9X8Severity::Note: return 2;
  }
  // Reached for a value outside the enumeration, which is then shown as an error.
  return 0;
}

// The alias wins over the feature name, and the class name stands in when neither is set. An alias
// that is set but empty still wins; the script shows "?" for an empty name.
std::string NameOf(const KELModelElementDesc& desc) {
  if (desc.alias) return *desc.alias;
  if (desc.featureName) return *desc.featureName;
  return desc.className;
}

// Declared here so that the class can stream them while the long texts stand below it. Their size
// is unknown at this point, so they can be used as NUL-terminated text but not with sizeof.
extern const char kStyle[];
extern const char kScript[];

// Output goes out as the calls come in, and what is kept between calls is the header and one mark
// per model element. The findings themselves are not stored, which is why the tree, which depends
// on all of them, comes after them in the page.
class HtmlWriter : public KELX9X8ReportWriter {
 public:
  using KELX9X8ReportWriter::KELX9X8ReportWriter;

  void Begin(const KELX9X8ReportHeader& header) override {
    // The copy still holds pointers to the model and the rules. Add and End follow them, so both
    // must outlive the writer's last call, and the model must keep its size and numbering until
    // then.
    header_ = header;
    if (header.model != nullptr) {
      // One mark per element, all 0 at first. Without a model the list stays empty, and Add then
      // gives every element index -1 and touches no mark.
      marked_.assign(static_cast<std::size_t>(header.model->Size()), 0);
    }
    Json rules = Json::array();
    for (const KELX9X8RuleInfo* rule : header.rules) {
      // The position in this array is the rule number that Add writes, so header.rules must not be
      // reordered in between. The script reads id, severity and summary by position 0, 1 and 2.
      rules.push_back(Json::array({rule->id, KELX9X8SeverityName(rule->severity), rule->summary}));
    }
    // A brace list made up of pairs that start with a string becomes a JSON object, so the keys
    // here are the names the script reads as meta.rules, meta.file and so on.
    const Json meta{{"model", header.modelName},   {"file", header.file},
                    {"tool", KELX9X8_VERSION},     {"elements", header.elementCount},
                    {"rules", std::move(rules)},   {"baseline", header.againstBaseline}};
    // The content policy blocks all outside loads and allows inline style and script, which the
    // page depends on; a linked style sheet or script added later would not load. The status line
    // says "loading" until the script has run to its end and replaces it. The last element opened,
    // "findings", stays open for the lines of Add, and End closes it. Its type text/plain makes
    // the browser keep it as data and not run it.
    out_ << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
            "style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:\">\n"
         << "<title>x9x8check: " << HtmlText(header.modelName) << "</title>\n<style>" << kStyle
         << "</style>\n</head>\n<body>\n<header><h1>x9x8check report: model <span id=\"model\">"
         << HtmlText(header.modelName) << "</span></h1><p id=\"file\">" << HtmlText(header.file)
         << "</p><p id=\"status\">loading&hellip;</p></header>\n"
         << "<script type=\"application/json\" id=\"meta\">" << ScriptSafe(meta) << "</script>\n"
         << "<script type=\"text/plain\" id=\"findings\">\n";
  }

  void Add(const KELX9X8Finding& finding) override {
    Json elements = Json::array();
    for (const KELX9X8FindingElement& element : finding.elements) {
      // The lookup is skipped for an empty id or a missing model. A negative index is still
      // written, so the finding keeps its full list of elements and the page shows "(not in the
      // model)" in that place.
      const int index = header_.model != nullptr && !element.id.empty() ? header_.model->IndexOf(element.id) : -1;
      elements.push_back(index);
      // The mark 1 makes WriteTree put this element and its ancestors into the tree. An element
      // named by several findings is just marked again.
      if (index >= 0) marked_[static_cast<std::size_t>(index)] = 1;
    }
    // Stays -1 when the finding's rule is not in the header; the page then shows "?" for the rule.
    // The loop runs to the end, so of two rules with the same id the last would count.
    int rule = -1;
    for (std::size_t r = 0; r < header_.rules.size(); ++r) {
      if (header_.rules[r]->id == finding.ruleId) rule = static_cast<int>(r);
    }
    // For a failed rule the description takes the place of the title, and the page puts "rule
    // failed: " before it.
    const std::string& text = finding.ruleFailed ? finding.description : finding.title;
    // The script joins the lines with commas and parses them as one array, so a finding must take
    // exactly one line, with no raw line break in it. The order of the six values is fixed by the
    // script, which reads them as f[0] to f[5]: a line such as [2,1,"Unused sketch",[14],1,0] is
    // rule 2, a warning, on model element 14, deletable, from a rule that did not fail.
    out_ << ScriptSafe(Json::array({rule, SeverityCode(finding.severity), text, std::move(elements),
                                    finding.canBeDeleted ? 1 : 0, finding.ruleFailed ? 1 : 0}))
         << "\n";
  }

  // The order matters: the tree can be written once the last Add has set its marks, and the script
  // must come last because it looks up the data blocks by id as soon as it runs. It inserts its
  // panes right after the page header, so the deletion section ends up below them.
  void End(const KELX9X8ReportFooter& footer) override {
    out_ << "</script>\n<script type=\"text/plain\" id=\"tree\">\n";
    WriteTree();
    out_ << "</script>\n";
    if (footer.deletion != nullptr) WriteDeletion(footer);
    // Starts as an empty object and is written even without a baseline. A default Json would be
    // null, and the script's reading of summary.baseline would then throw and stop the page.
    Json summary = Json::object();
    if (footer.baseline != nullptr) {
      summary["baseline"] = Json{{"file", footer.baseline->file}, {"known", footer.baseline->known},
                                 {"gone", footer.baseline->gone}};
    }
    out_ << "<script type=\"application/json\" id=\"summary\">" << ScriptSafe(summary)
         << "</script>\n<script>" << kScript << "</script>\n</body>\n</html>\n";
  }

 private:
  // The elements that findings name, with their ancestors, one line each in model order:
  // [index, parent index or -1, name, id, visible].
  void WriteTree() {
    const KELModel* model = header_.model;
    // Without a model the tree block stays empty, which the script takes as a list of no nodes.
    if (model == nullptr) return;
    const int size = model->Size();
    std::vector<int> parents(static_cast<std::size_t>(size), -1);
    for (int i = 0; i < size; ++i) {
      const std::string& parent = model->Desc(i).parent;
      // Parent ids are turned into indices once, so the walks below need no lookups. An element
      // without a parent gets -1 and is a root of the tree.
      parents[static_cast<std::size_t>(i)] = parent.empty() ? -1 : model->IndexOf(parent);
    }
    // Marks the ancestors of the named elements. A walk may stop at the first marked element: a 2
    // was left by a walk that went on upwards, and a 1 gets a walk of its own in this loop. With
    // parents 5 to 3 to 0 and findings on 5 and 3, the walk from 3 marks 0, and the walk from 5
    // stops at once at 3. An element is thus marked at most once, however many findings lie below
    // it.
    for (int i = 0; i < size; ++i) {
      if (marked_[static_cast<std::size_t>(i)] != 1) continue;
      for (int up = parents[static_cast<std::size_t>(i)]; up >= 0 && marked_[static_cast<std::size_t>(up)] == 0;
           up = parents[static_cast<std::size_t>(up)]) {
        marked_[static_cast<std::size_t>(up)] = 2;
      }
    }
    // A separate pass, since an ancestor may come later in the model than its descendant and its
    // mark is complete just now. Parents of written elements are written too, so the script can
    // link them, and the order of the lines becomes the order of siblings on the page.
    for (int i = 0; i < size; ++i) {
      if (marked_[static_cast<std::size_t>(i)] == 0) continue;
      const KELModelElementDesc& desc = model->Desc(i);
      out_ << ScriptSafe(Json::array({i, parents[static_cast<std::size_t>(i)], NameOf(desc), desc.id,
                                      desc.visible ? 1 : 0}))
           << "\n";
    }
  }

  // Plain HTML that does not depend on the script. It needs footer.deletion to be set, and
  // footer.check as well when there are outcomes, for the rule ids.
  void WriteDeletion(const KELX9X8ReportFooter& footer) {
    const KELX9X8DeletionResult& deletion = *footer.deletion;
    out_ << "<section id=\"deletion\"><h2>"
         << (footer.dryRun ? "Deletion (dry run, nothing written)" : "Deletion") << "</h2>\n"
         << "<table><thead><tr><th>Finding</th><th>Rule</th><th>Outcome</th></tr></thead><tbody>\n";
    for (const KELX9X8DeletionResult::Finding& outcome : deletion.findings) {
      // outcome.finding counts from 0 into the check's findings and is shown from 1, as the script
      // numbers its list: index 0 appears as 1 here and as [1] there. The two agree as long as the
      // findings were added in the order of the check.
      out_ << "<tr><td>" << outcome.finding + 1 << "</td><td>"
           << HtmlText(footer.check->findings[outcome.finding].ruleId) << "</td><td>"
           << HtmlText(KELX9X8FindingDeletionName(outcome.outcome))
           << (outcome.error.empty() ? "" : " - " + HtmlText(outcome.error)) << "</td></tr>\n";
    }
    out_ << "</tbody></table>\n<table><thead><tr><th>Element</th><th>Outcome</th></tr></thead><tbody>\n";
    for (const KELX9X8DeletionResult::Element& element : deletion.elements) {
      out_ << "<tr><td>" << HtmlText(element.id) << "</td><td>"
           << HtmlText(KELX9X8ElementDeletionName(element.outcome)) << "</td></tr>\n";
    }
    out_ << "</tbody></table>\n";
    // The count of a check after the deletion, or of what a dry run would leave; without such a
    // result the sentence is left out.
    if (footer.after != nullptr) {
      out_ << "<p>" << (footer.dryRun ? "What would remain: " : "After the deletion: ")
           << footer.after->findings.size() << " findings.</p>\n";
    }
    out_ << "</section>\n";
  }

  // Kept from Begin because Add needs the rules and the model, and End the model.
  KELX9X8ReportHeader header_;
  // By model index: 1 named by a finding, 2 an ancestor of one, 0 neither.
  std::vector<unsigned char> marked_;
};

// The row height of 22px must equal ROW in the script, which places rows by multiplying it; the
// rows are absolute within .scroll for the same reason. The text goes into the page unescaped, so
// it must not contain the closing tag of a style element.
const char kStyle[] = R"CSS(
:root { --error: #c62828; --warning: #ef6c00; --note: #1565c0; --line: #ddd; font-family: system-ui, sans-serif; font-size: 14px; }
body { margin: 0; display: flex; flex-direction: column; height: 100vh; }
header { padding: 6px 12px; border-bottom: 1px solid var(--line); }
header h1 { font-size: 18px; margin: 0; } header p { margin: 2px 0; color: #555; }
#bar { display: flex; gap: 12px; align-items: center; padding: 6px 12px; border-bottom: 1px solid var(--line); flex-wrap: wrap; }
#main { flex: 1; display: flex; min-height: 0; }
.pane { flex: 1; display: flex; flex-direction: column; min-width: 0; border-right: 1px solid var(--line); }
.pane h2 { font-size: 15px; margin: 0; padding: 4px 8px; background: #f5f5f5; }
.scroll { flex: 1; overflow: auto; position: relative; }
.row { position: absolute; left: 0; right: 0; height: 22px; line-height: 22px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; cursor: pointer; padding-right: 8px; }
.row:hover { background: #f0f4ff; } .row.selected { background: #dbe6ff; }
.toggle { display: inline-block; width: 16px; text-align: center; color: #666; }
.badge { display: inline-block; min-width: 18px; padding: 0 5px; margin-left: 4px; border-radius: 9px; color: #fff; font-size: 11px; line-height: 16px; text-align: center; }
.sev-0 { background: var(--error); } .sev-1 { background: var(--warning); } .sev-2 { background: var(--note); }
.internal { color: #777; font-style: italic; }
#details { flex: 0 0 30%; overflow: auto; padding: 8px; }
#details h3 { margin: 0 0 6px; font-size: 15px; }
#details a { cursor: pointer; color: #1a4fd6; text-decoration: underline; }
#deletion { padding: 6px 12px; border-top: 1px solid var(--line); max-height: 25vh; overflow: auto; }
#deletion table { border-collapse: collapse; margin: 4px 0; } #deletion td, #deletion th { border: 1px solid var(--line); padding: 1px 6px; }
)CSS";

const char kScript[] = R"JS(
"use strict";
(function () {
  const started = performance.now();
  const ROW = 22;
  const SEV = ["error", "warning", "note"];
  const meta = JSON.parse(document.getElementById("meta").textContent);
  const summary = JSON.parse(document.getElementById("summary").textContent);
  // A block of lines, one JSON array each, parsed at once (no line holds a raw line break).
  const block = (id) => { const t = document.getElementById(id).textContent.trim(); return t === "" ? [] : JSON.parse("[" + t.replace(/\n/g, ",") + "]"); };
  // A finding: [rule, severity, text, element indices, deletable, failed].
  const findings = block("findings");
  // The tree, by node number k: model index, parent node (-1 for none), name, id, visible.
  const treeLines = block("tree");
  const N = treeLines.length;
  const modelIndex = new Int32Array(N), parentOf = new Int32Array(N), visibleOf = new Uint8Array(N);
  const nameOf = new Array(N), idOf = new Array(N);
  const nodeOfIndex = new Map();
  for (let k = 0; k < N; k++) { const t = treeLines[k]; modelIndex[k] = t[0]; nameOf[k] = t[2] === "" ? "?" : t[2]; idOf[k] = t[3]; visibleOf[k] = t[4]; nodeOfIndex.set(t[0], k); }
  for (let k = 0; k < N; k++) { const p = nodeOfIndex.get(treeLines[k][1]); parentOf[k] = p === undefined ? -1 : p; }
  // Children in model order: counts, offsets, one list.
  const childStart = new Int32Array(N + 1), childList = new Int32Array(N);
  const roots = [];
  for (let k = 0; k < N; k++) if (parentOf[k] >= 0) childStart[parentOf[k] + 1]++; else roots.push(k);
  for (let k = 0; k < N; k++) childStart[k + 1] += childStart[k];
  { const fill = childStart.slice(0, N); for (let k = 0; k < N; k++) if (parentOf[k] >= 0) childList[fill[parentOf[k]]++] = k; }
  // Each finding's elements as node numbers (-1 for an element not in the tree).
  const elementsOf = findings.map((f) => f[3].map((e) => { const k = nodeOfIndex.get(e); return k === undefined ? -1 : k; }));
  const open = new Uint8Array(N);
  const counts = new Int32Array(3 * N);
  const stamp = new Int32Array(N).fill(-1);
  const total = (k) => counts[3 * k] + counts[3 * k + 1] + counts[3 * k + 2];

  // ---- the controls -------------------------------------------------------------------------
  const el = (tag, attrs, ...children) => {
    const e = document.createElement(tag);
    for (const [key, v] of Object.entries(attrs || {})) { if (key === "class") e.className = v; else e.setAttribute(key, v); }
    for (const c of children) e.append(c);
    return e;
  };
  const bar = el("div", { id: "bar" });
  const ruleSelect = el("select", { id: "rule", "aria-label": "Rule" }, el("option", { value: "" }, "all rules"));
  meta.rules.forEach((r, i) => ruleSelect.append(el("option", { value: String(i) }, r[0] + " (" + r[1] + ")")));
  bar.append(el("label", {}, "Rule ", ruleSelect));
  const sevBoxes = SEV.map((s, i) => {
    const box = el("input", { type: "checkbox", id: "sev-" + s });
    box.checked = true;
    bar.append(el("label", {}, box, " ", el("span", { class: "badge sev-" + i }, s)));
    return box;
  });
  const search = el("input", { type: "search", id: "search", placeholder: "element id, name or title", size: "30" });
  bar.append(el("label", {}, "Search ", search));
  const expandAll = el("button", { id: "expand" }, "Expand all");
  const collapseAll = el("button", { id: "collapse" }, "Collapse all");
  bar.append(expandAll, collapseAll);
  const main = el("div", { id: "main" });
  const treePane = el("div", { class: "pane" }, el("h2", {}, "Feature tree (findings per subtree)"));
  const treeScroll = el("div", { class: "scroll", id: "tree-view", role: "tree" });
  treePane.append(treeScroll);
  const listPane = el("div", { class: "pane" });
  const listTitle = el("h2", { id: "list-title" }, "Findings");
  const listScroll = el("div", { class: "scroll", id: "finding-list" });
  listPane.append(listTitle, listScroll);
  const details = el("div", { id: "details" }, el("p", {}, "Pick a finding or an element."));
  main.append(treePane, listPane, details);
  document.querySelector("header").after(bar, main);

  // ---- filtering ----------------------------------------------------------------------------
  let shown = [];       // finding numbers that pass the filters
  let scope = -1;       // a tree node: only the findings of its subtree
  let selected = -1;    // the tree node picked
  let picked = -1;      // the finding picked
  const under = (k, top) => { for (let n = k; n >= 0; n = parentOf[n]) if (n === top) return true; return false; };
  function refilter() {
    counts.fill(0);
    stamp.fill(-1);
    shown = [];
    const rule = ruleSelect.value === "" ? -1 : Number(ruleSelect.value);
    const sev = sevBoxes.map((b) => b.checked);
    const q = search.value.trim().toLowerCase();
    for (let i = 0; i < findings.length; i++) {
      const f = findings[i];
      if ((rule >= 0 && f[0] !== rule) || !sev[f[1]]) continue;
      const ks = elementsOf[i];
      if (q !== "" && !f[2].toLowerCase().includes(q) &&
          !ks.some((k) => k >= 0 && (idOf[k].toLowerCase().includes(q) || nameOf[k].toLowerCase().includes(q)))) continue;
      let inScope = scope < 0;
      for (const k of ks) {
        for (let n = k; n >= 0 && stamp[n] !== i; n = parentOf[n]) { stamp[n] = i; counts[3 * n + f[1]]++; if (n === scope) inScope = true; }
        if (!inScope && k >= 0 && scope >= 0 && under(k, scope)) inScope = true;
      }
      if (inScope) shown.push(i);
    }
    listTitle.textContent = "Findings: " + shown.length + (scope >= 0 ? " in " + idOf[scope] : "") + " of " + findings.length;
    flatten();
    render();
  }

  // ---- the tree, flattened to its open rows ---------------------------------------------------
  let rows = [], depths = [];
  function flatten() {
    rows = []; depths = [];
    const stack = [];
    for (let r = roots.length - 1; r >= 0; r--) stack.push(roots[r], 0);
    while (stack.length > 0) {
      const depth = stack.pop(), k = stack.pop();
      if (total(k) === 0) continue;
      rows.push(k); depths.push(depth);
      if (open[k]) for (let c = childStart[k + 1] - 1; c >= childStart[k]; c--) stack.push(childList[c], depth + 1);
    }
  }
  const hasChildren = (k) => { for (let c = childStart[k]; c < childStart[k + 1]; c++) if (total(childList[c]) > 0) return true; return false; };
  const spacer = (scroll) => { let s = scroll.querySelector(".spacer"); if (!s) { s = el("div", { class: "spacer" }); scroll.append(s); } return s; };
  function renderList(scroll, count, make) {
    spacer(scroll).style.height = count * ROW + "px";
    for (const old of scroll.querySelectorAll(".row")) old.remove();
    const first = Math.max(0, Math.floor(scroll.scrollTop / ROW) - 5);
    const last = Math.min(count, first + Math.ceil((scroll.clientHeight || 600) / ROW) + 10);
    for (let i = first; i < last; i++) { const r = make(i); r.style.top = i * ROW + "px"; scroll.append(r); }
  }
  function treeRow(i) {
    const k = rows[i];
    const row = el("div", { class: "row" + (k === selected ? " selected" : ""), role: "treeitem", "data-id": idOf[k] });
    row.style.paddingLeft = 4 + depths[i] * 16 + "px";
    const toggle = el("span", { class: "toggle" }, hasChildren(k) ? (open[k] ? "\u25be" : "\u25b8") : "");
    toggle.addEventListener("click", (ev) => { ev.stopPropagation(); open[k] = open[k] ? 0 : 1; flatten(); render(); });
    row.append(toggle, el("span", { class: visibleOf[k] ? "" : "internal" }, nameOf[k] + " "), el("small", {}, "(" + idOf[k] + ")"));
    for (let s = 0; s < 3; s++) { const c = counts[3 * k + s]; if (c > 0) row.append(el("span", { class: "badge sev-" + s, title: c + " " + SEV[s] }, String(c))); }
    row.addEventListener("click", () => selectNode(k, true));
    return row;
  }
  function findingRow(i) {
    const n = shown[i];
    const f = findings[n];
    const rule = meta.rules[f[0]] ? meta.rules[f[0]][0] : "?";
    const row = el("div", { class: "row" + (n === picked ? " selected" : ""), "data-finding": String(n + 1) },
      el("span", { class: "badge sev-" + f[1] }, SEV[f[1]]), " [" + (n + 1) + "] " + rule + ": " + (f[5] ? "rule failed: " : "") + (f[2] || (meta.rules[f[0]] || [])[2] || ""));
    row.addEventListener("click", () => pickFinding(n));
    return row;
  }
  function render() {
    renderList(treeScroll, rows.length, treeRow);
    renderList(listScroll, shown.length, findingRow);
  }
  treeScroll.addEventListener("scroll", () => renderList(treeScroll, rows.length, treeRow));
  listScroll.addEventListener("scroll", () => renderList(listScroll, shown.length, findingRow));
  window.addEventListener("resize", render);

  // ---- from a finding to its elements and back -------------------------------------------------
  const link = (text, action) => { const a = el("a", {}, text); a.addEventListener("click", action); return a; };
  function reveal(k) {
    for (let up = parentOf[k]; up >= 0; up = parentOf[up]) open[up] = 1;
    flatten();
    const at = rows.indexOf(k);
    if (at >= 0) treeScroll.scrollTop = Math.max(0, at * ROW - treeScroll.clientHeight / 2);
  }
  function pickFinding(n) {
    picked = n;
    const f = findings[n];
    const rule = meta.rules[f[0]] || ["?", "", ""];
    details.replaceChildren(el("h3", { id: "detail-title" }, "[" + (n + 1) + "] " + rule[0] + " (" + SEV[f[1]] + ")"),
      el("p", {}, rule[2]), el("p", { id: "detail-text" }, (f[5] ? "rule failed: " : "") + (f[2] || "(no title)")),
      el("p", {}, f[4] ? "deletable" : "not deletable"));
    const list = el("ul", { id: "detail-elements" });
    for (const k of elementsOf[n]) {
      list.append(el("li", {}, k >= 0 ? link(nameOf[k] + " (" + idOf[k] + ")" + (visibleOf[k] ? "" : " internal"), () => selectNode(k, false)) : "(not in the model)"));
    }
    details.append(el("p", {}, "Elements:"), list);
    if (elementsOf[n].length > 0 && elementsOf[n][0] >= 0) { selected = elementsOf[n][0]; reveal(selected); }
    render();
  }
  function selectNode(k, narrow) {
    selected = k;
    open[k] = 1;
    if (narrow) scope = k;
    const own = [];
    for (let i = 0; i < findings.length && own.length < 200; i++) if (elementsOf[i].includes(k)) own.push(i);
    details.replaceChildren(el("h3", { id: "detail-title" }, nameOf[k] + " (" + idOf[k] + ")"),
      el("p", {}, (visibleOf[k] ? "visible" : "internal") + " element; in its subtree: " + [0, 1, 2].map((s) => counts[3 * k + s] + " " + SEV[s]).join(", ")));
    const list = el("ul", { id: "detail-findings" });
    for (const i of own) list.append(el("li", {}, link("[" + (i + 1) + "] " + (meta.rules[findings[i][0]] || ["?"])[0] + ": " + findings[i][2], () => pickFinding(i))));
    details.append(el("p", {}, "Its own findings: " + own.length + (own.length === 200 ? " (the first 200)" : "")), list);
    if (scope >= 0) details.append(link("show the findings of every element", () => { scope = -1; refilter(); }));
    reveal(k);
    refilter();
  }
  ruleSelect.addEventListener("change", refilter);
  sevBoxes.forEach((b) => b.addEventListener("change", refilter));
  search.addEventListener("input", refilter);
  expandAll.addEventListener("click", () => { open.fill(1); flatten(); render(); });
  collapseAll.addEventListener("click", () => { open.fill(0); flatten(); render(); });

  // ---- state from the URL fragment ------------------------------------------------------------
  const state = new URLSearchParams(location.hash.slice(1));
  if (state.has("rule")) { const i = meta.rules.findIndex((r) => r[0] === state.get("rule")); ruleSelect.value = i >= 0 ? String(i) : ""; }
  if (state.has("severity")) { const wanted = state.get("severity").split(","); sevBoxes.forEach((b, i) => { b.checked = wanted.includes(SEV[i]); }); }
  if (state.has("search")) search.value = state.get("search");
  if (roots.length <= 20) for (const k of roots) open[k] = 1;
  refilter();
  if (state.has("select")) { const k = idOf.indexOf(state.get("select")); if (k >= 0) selectNode(k, true); }
  if (state.has("finding")) { const n = Number(state.get("finding")) - 1; if (findings[n]) pickFinding(n); }
  // Clicks, in order, on what the page shows (CSS selectors): a link can open the page as a
  // person left it.
  for (const selector of state.getAll("click")) { const target = document.querySelector(selector); if (target) target.click(); }
  const status = document.getElementById("status");
  status.textContent = meta.file + ": " + findings.length + " findings on " + meta.elements + " elements, " + meta.rules.length + " rules" +
    (summary.baseline ? "; baseline " + summary.baseline.file + ": " + summary.baseline.known + " known not shown, " + summary.baseline.gone + " gone" : "") +
    "; x9x8check " + meta.tool;
  document.body.setAttribute("data-ready", "1");
  document.body.setAttribute("data-script-ms", String(Math.round(performance.now() - started)));
})();
)JS";

}  // namespace

// The class is local to this source, so the writer is obtained here and used through its base. The
// caller owns it and must keep the stream alive until End has returned, since the page is written
// to that stream directly.
std::unique_ptr<KELX9X8ReportWriter> KELX9X8MakeHtmlWriter(std::ostream& out) {
  return std::make_unique<HtmlWriter>(out);
}
