#include "KELX9X8HtmlReport.h"

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "KELModel.h"
#include "KELX9X8Version.h"

namespace {

using Json = nlohmann::json;

// JSON text that may stand inside a <script> element: "<" (which could close it or open a
// comment) written as \u003c, and the line separators that end a JavaScript line escaped.
std::string ScriptSafe(const Json& value) {
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string HtmlText(const std::string& text) {
  std::string out;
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

int SeverityCode(KELX9X8Severity severity) {
  switch (severity) {
    case KELX9X8Severity::Error: return 0;
    case KELX9X8Severity::Warning: return 1;
    case KELX9X8Severity::Note: return 2;
  }
  return 0;
}

std::string NameOf(const KELModelElementDesc& desc) {
  if (desc.alias) return *desc.alias;
  if (desc.featureName) return *desc.featureName;
  return desc.className;
}

extern const char kStyle[];
extern const char kScript[];

class HtmlWriter : public KELX9X8ReportWriter {
 public:
  using KELX9X8ReportWriter::KELX9X8ReportWriter;

  void Begin(const KELX9X8ReportHeader& header) override {
    header_ = header;
    if (header.model != nullptr) {
      marked_.assign(static_cast<std::size_t>(header.model->Size()), 0);
    }
    Json rules = Json::array();
    for (const KELX9X8RuleInfo* rule : header.rules) {
      rules.push_back(Json::array({rule->id, KELX9X8SeverityName(rule->severity), rule->summary}));
    }
    const Json meta{{"model", header.modelName},   {"file", header.file},
                    {"tool", KELX9X8_VERSION},     {"elements", header.elementCount},
                    {"rules", std::move(rules)},   {"baseline", header.againstBaseline}};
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
      const int index = header_.model != nullptr && !element.id.empty() ? header_.model->IndexOf(element.id) : -1;
      elements.push_back(index);
      if (index >= 0) marked_[static_cast<std::size_t>(index)] = 1;
    }
    int rule = -1;
    for (std::size_t r = 0; r < header_.rules.size(); ++r) {
      if (header_.rules[r]->id == finding.ruleId) rule = static_cast<int>(r);
    }
    const std::string& text = finding.ruleFailed ? finding.description : finding.title;
    out_ << ScriptSafe(Json::array({rule, SeverityCode(finding.severity), text, std::move(elements),
                                    finding.canBeDeleted ? 1 : 0, finding.ruleFailed ? 1 : 0}))
         << "\n";
  }

  void End(const KELX9X8ReportFooter& footer) override {
    out_ << "</script>\n<script type=\"text/plain\" id=\"tree\">\n";
    WriteTree();
    out_ << "</script>\n";
    if (footer.deletion != nullptr) WriteDeletion(footer);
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
    if (model == nullptr) return;
    const int size = model->Size();
    std::vector<int> parents(static_cast<std::size_t>(size), -1);
    for (int i = 0; i < size; ++i) {
      const std::string& parent = model->Desc(i).parent;
      parents[static_cast<std::size_t>(i)] = parent.empty() ? -1 : model->IndexOf(parent);
    }
    for (int i = 0; i < size; ++i) {
      if (marked_[static_cast<std::size_t>(i)] != 1) continue;
      for (int up = parents[static_cast<std::size_t>(i)]; up >= 0 && marked_[static_cast<std::size_t>(up)] == 0;
           up = parents[static_cast<std::size_t>(up)]) {
        marked_[static_cast<std::size_t>(up)] = 2;
      }
    }
    for (int i = 0; i < size; ++i) {
      if (marked_[static_cast<std::size_t>(i)] == 0) continue;
      const KELModelElementDesc& desc = model->Desc(i);
      out_ << ScriptSafe(Json::array({i, parents[static_cast<std::size_t>(i)], NameOf(desc), desc.id,
                                      desc.visible ? 1 : 0}))
           << "\n";
    }
  }

  void WriteDeletion(const KELX9X8ReportFooter& footer) {
    const KELX9X8DeletionResult& deletion = *footer.deletion;
    out_ << "<section id=\"deletion\"><h2>"
         << (footer.dryRun ? "Deletion (dry run, nothing written)" : "Deletion") << "</h2>\n"
         << "<table><thead><tr><th>Finding</th><th>Rule</th><th>Outcome</th></tr></thead><tbody>\n";
    for (const KELX9X8DeletionResult::Finding& outcome : deletion.findings) {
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
    if (footer.after != nullptr) {
      out_ << "<p>" << (footer.dryRun ? "What would remain: " : "After the deletion: ")
           << footer.after->findings.size() << " findings.</p>\n";
    }
    out_ << "</section>\n";
  }

  KELX9X8ReportHeader header_;
  // By model index: 1 named by a finding, 2 an ancestor of one, 0 neither.
  std::vector<unsigned char> marked_;
};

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
  const ROW = 22;
  const SEV = ["error", "warning", "note"];
  const meta = JSON.parse(document.getElementById("meta").textContent);
  const summary = JSON.parse(document.getElementById("summary").textContent);
  const lines = (id) => document.getElementById(id).textContent.split("\n").filter((l) => l.length > 0).map((l) => JSON.parse(l));
  // A finding: [rule, severity, text, element indices, deletable, failed].
  const findings = lines("findings");
  // A tree node: [index, parent, name, id, visible].
  const nodes = new Map();
  for (const [index, parent, name, id, visible] of lines("tree")) {
    nodes.set(index, { index, parent, name, id, visible, children: [], open: false, counts: [0, 0, 0], findings: [] });
  }
  const roots = [];
  for (const node of nodes.values()) {
    const parent = nodes.get(node.parent);
    (parent ? parent.children : roots).push(node);
  }
  findings.forEach((f, n) => { for (const e of f[3]) { const node = nodes.get(e); if (node) node.findings.push(n); } });

  // ---- the controls -------------------------------------------------------------------------
  const el = (tag, attrs, ...children) => {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) { if (k === "class") e.className = v; else e.setAttribute(k, v); }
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
  let scope = null;     // a tree node: only the findings of its subtree
  let selected = null;  // the tree node picked
  let picked = -1;      // the finding picked
  const nameOf = (e) => { const n = nodes.get(e); return n ? n.id + " " + n.name : ""; };
  const passes = (f) => {
    if (ruleSelect.value !== "" && f[0] !== Number(ruleSelect.value)) return false;
    if (!sevBoxes[f[1]].checked) return false;
    const q = search.value.trim().toLowerCase();
    if (q !== "" && !f[2].toLowerCase().includes(q) && !f[3].some((e) => nameOf(e).toLowerCase().includes(q))) return false;
    return true;
  };
  const inScope = (f) => {
    if (!scope) return true;
    return f[3].some((e) => { for (let n = nodes.get(e); n; n = nodes.get(n.parent)) if (n === scope) return true; return false; });
  };
  function refilter() {
    for (const n of nodes.values()) n.counts = [0, 0, 0];
    shown = [];
    findings.forEach((f, i) => {
      if (!passes(f)) return;
      const seen = new Set();
      for (const e of f[3]) for (let n = nodes.get(e); n && !seen.has(n); n = nodes.get(n.parent)) { seen.add(n); n.counts[f[1]]++; }
      if (inScope(f)) shown.push(i);
    });
    listTitle.textContent = "Findings: " + shown.length + (scope ? " in " + scope.id : "") + " of " + findings.length;
    listScroll.firstChild ? null : null;
    flatten();
    render();
  }

  // ---- the tree, flattened to its open rows ---------------------------------------------------
  let rows = [];
  const total = (n) => n.counts[0] + n.counts[1] + n.counts[2];
  function flatten() {
    rows = [];
    const walk = (list, depth) => {
      for (const n of list) {
        if (total(n) === 0) continue;
        rows.push([n, depth]);
        if (n.open) walk(n.children, depth + 1);
      }
    };
    walk(roots, 0);
  }
  const spacer = (scroll) => { let s = scroll.querySelector(".spacer"); if (!s) { s = el("div", { class: "spacer" }); scroll.append(s); } return s; };
  function renderList(scroll, count, make) {
    spacer(scroll).style.height = count * ROW + "px";
    for (const old of scroll.querySelectorAll(".row")) old.remove();
    const first = Math.max(0, Math.floor(scroll.scrollTop / ROW) - 5);
    const last = Math.min(count, first + Math.ceil((scroll.clientHeight || 600) / ROW) + 10);
    for (let i = first; i < last; i++) { const r = make(i); r.style.top = i * ROW + "px"; scroll.append(r); }
  }
  function treeRow(i) {
    const [n, depth] = rows[i];
    const row = el("div", { class: "row" + (n === selected ? " selected" : ""), role: "treeitem", "data-id": n.id });
    row.style.paddingLeft = 4 + depth * 16 + "px";
    const toggle = el("span", { class: "toggle" }, n.children.some((c) => total(c) > 0) ? (n.open ? "\u25be" : "\u25b8") : "");
    toggle.addEventListener("click", (ev) => { ev.stopPropagation(); n.open = !n.open; flatten(); render(); });
    row.append(toggle, el("span", { class: n.visible ? "" : "internal" }, n.name + " "), el("small", {}, "(" + n.id + ")"));
    n.counts.forEach((c, s) => { if (c > 0) row.append(el("span", { class: "badge sev-" + s, title: c + " " + SEV[s] }, String(c))); });
    row.addEventListener("click", () => selectNode(n, true));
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
  function reveal(n) {
    for (let up = nodes.get(n.parent); up; up = nodes.get(up.parent)) up.open = true;
    flatten();
    const at = rows.findIndex((r) => r[0] === n);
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
    for (const e of f[3]) {
      const node = nodes.get(e);
      list.append(el("li", {}, node ? link(node.name + " (" + node.id + ")" + (node.visible ? "" : " internal"), () => selectNode(node, false)) : "(not in the model)"));
    }
    details.append(el("p", {}, "Elements:"), list);
    if (f[3].length > 0 && nodes.get(f[3][0])) { selected = nodes.get(f[3][0]); reveal(selected); }
    render();
  }
  function selectNode(n, narrow) {
    selected = n;
    n.open = true;
    if (narrow) scope = n;
    details.replaceChildren(el("h3", { id: "detail-title" }, n.name + " (" + n.id + ")"),
      el("p", {}, (n.visible ? "visible" : "internal") + " element; in its subtree: " + n.counts.map((c, s) => c + " " + SEV[s]).join(", ")));
    const list = el("ul", { id: "detail-findings" });
    for (const k of n.findings.slice(0, 200)) list.append(el("li", {}, link("[" + (k + 1) + "] " + (meta.rules[findings[k][0]] || ["?"])[0] + ": " + findings[k][2], () => pickFinding(k))));
    details.append(el("p", {}, "Its own findings: " + n.findings.length), list);
    if (scope) details.append(link("show the findings of every element", () => { scope = null; refilter(); }));
    reveal(n);
    refilter();
  }
  ruleSelect.addEventListener("change", refilter);
  sevBoxes.forEach((b) => b.addEventListener("change", refilter));
  search.addEventListener("input", refilter);
  expandAll.addEventListener("click", () => { for (const n of nodes.values()) n.open = true; flatten(); render(); });
  collapseAll.addEventListener("click", () => { for (const n of nodes.values()) n.open = false; flatten(); render(); });

  // ---- state from the URL fragment ------------------------------------------------------------
  const state = new URLSearchParams(location.hash.slice(1));
  if (state.has("rule")) { const i = meta.rules.findIndex((r) => r[0] === state.get("rule")); ruleSelect.value = i >= 0 ? String(i) : ""; }
  if (state.has("severity")) { const wanted = state.get("severity").split(","); sevBoxes.forEach((b, i) => { b.checked = wanted.includes(SEV[i]); }); }
  if (state.has("search")) search.value = state.get("search");
  for (const n of roots) n.open = roots.length <= 20;
  refilter();
  if (state.has("select")) { for (const n of nodes.values()) if (n.id === state.get("select")) { selectNode(n, true); break; } }
  if (state.has("finding")) { const k = Number(state.get("finding")) - 1; if (findings[k]) pickFinding(k); }
  // Clicks, in order, on what the page shows (CSS selectors): a link can open the page as a
  // person left it.
  for (const selector of state.getAll("click")) { const target = document.querySelector(selector); if (target) target.click(); }
  const status = document.getElementById("status");
  status.textContent = meta.file + ": " + findings.length + " findings on " + meta.elements + " elements, " + meta.rules.length + " rules" +
    (summary.baseline ? "; baseline " + summary.baseline.file + ": " + summary.baseline.known + " known not shown, " + summary.baseline.gone + " gone" : "") +
    "; x9x8check " + meta.tool;
  document.body.setAttribute("data-ready", "1");
})();
)JS";

}  // namespace

std::unique_ptr<KELX9X8ReportWriter> KELX9X8MakeHtmlWriter(std::ostream& out) {
  return std::make_unique<HtmlWriter>(out);
}
