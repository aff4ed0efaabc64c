/*
 * Turns the outcome of checking a model, and of deleting what was found, into a report in the form
 * asked for. KELX9X8WriteReport picks the findings to report and drives a writer in a fixed order:
 * Begin, Add for one finding after another, End. The writers in this file put text out as it
 * comes, so brackets opened in Begin are closed in End, and what is known last (summary, rule
 * outcomes, failed rules) stands after the findings. They copy the header in Begin because Add and
 * End still read it. Findings are written as JSON text by hand through KELX9X8AppendJsonString,
 * while the smaller parts are built as JSON values; both ways replace malformed UTF-8 alike.
 */
#include "KELX9X8Report.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "KELX9X8ExampleRules.h"
#include "KELX9X8HtmlReport.h"
#include "KELX9X8ModelFile.h"
#include "KELX9X8Version.h"

namespace {

// The length of the well-formed UTF-8 sequence that starts at p (its first byte 0x80 or above),
// of the n bytes left, or 0 when it is not one: no overlong forms, no UTF-16 surrogates, nothing
// beyond U+10FFFF, exactly what nlohmann::json's dump() accepts.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t n) noexcept {
  // The first byte decides the length and the range allowed for the second byte. n is compared
  // before p[1] and later bytes are read, so a sequence cut off at the end of the text gives 0 and
  // nothing past the end is touched.
  const unsigned char c = p[0];
  const auto tail = [p](std::size_t i) { return p[i] >= 0x80 && p[i] <= 0xBF; };
  // Two-byte forms start at 0xC2: 0xC0 and 0xC1 could only spell characters below 0x80, which have
  // a one-byte form.
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && tail(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3) return 0;
    // After 0xE0 a second byte below 0xA0 would be an overlong form of a character below U+0800.
    // After 0xED one above 0x9F would give U+D800 to U+DFFF, the surrogates: ED 9F BF is U+D7FF
    // and passes, ED A0 80 gives 0.
    const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = c == 0xED ? 0x9F : 0xBF;
    return p[1] >= low && p[1] <= high && tail(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4) return 0;
    // The same narrowing for four bytes: F0 90 80 80 is U+10000, the first character that needs
    // four, and F4 8F BF BF is U+10FFFF, the last there is.
    const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= low && p[1] <= high && tail(2) && tail(3) ? 4 : 0;
  }
  // Reached by 0x80 to 0xC1 (a continuation byte without a start, or an overlong start) and by
  // 0xF5 and above.
  return 0;
}

// Bytes that a JSON string cannot hold as they are: control characters, '"' and '\\'; and the
// first bytes of multi-byte UTF-8, which are checked.
struct SpecialBytes {
  // Indexed by the byte as an unsigned value; a plain char may be negative and must be cast first,
  // as the constructor does.
  bool special[256] = {};
  constexpr SpecialBytes() {
    for (int c = 0; c < 0x20; ++c) special[c] = true;
    special[static_cast<unsigned char>('"')] = true;
    special[static_cast<unsigned char>('\\')] = true;
    // Marking these does not mean they are escaped: the caller stops at them to check the sequence
    // and then keeps or replaces it.
    for (int c = 0x80; c < 0x100; ++c) special[c] = true;
  }
};
// Filled in at compile time, so it can be used during the initialisation of other static objects
// too.
constexpr SpecialBytes kSpecial;

// Whether any of the eight bytes of a word is special (the bit tricks of "has a zero byte" and
// "has a byte below n"), so that the long plain runs of names and descriptions are passed over a
// word at a time.
bool AnySpecial(std::uint64_t word) noexcept {
  // Multiplying a byte by kOnes repeats it in all eight places of the word; kHigh picks the top
  // bit of each place.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  // Subtracting 1 sets the top bit of a zero byte (0x00 becomes 0xFF), and ~v drops bytes that had
  // that bit before. A borrow can mark a place above a true zero byte as well, so the result
  // answers whether there is one, not where.
  const auto zeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  // The same with 0x20 in place of 1: a newline, 0x0A, becomes 0xEA and is marked, while 'a',
  // 0x61, becomes 0x41 and is not. Bytes from 0x80 up are masked out here and caught by word &
  // kHigh below.
  const std::uint64_t control = (word - 0x20 * kOnes) & ~word & kHigh;
  // The XOR turns a byte equal to the quote or the backslash into zero, which zeroByte then finds.
  // The order of the bytes in the word does not matter, since the answer is for the word as a
  // whole.
  return (control | zeroByte(word ^ ('"' * kOnes)) | zeroByte(word ^ ('\\' * kOnes)) | (word & kHigh)) != 0;
}

}  // namespace

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER, in UTF-8

// Whether the text is well-formed UTF-8 throughout.
bool WellFormed(const std::string& text) noexcept {
  // Read as unsigned bytes: with a signed char the comparison with 0x80 would hold for every byte.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    // The bytes left are passed on, not the whole size, so that a sequence broken off by the end
    // of the text counts as malformed.
    const std::size_t length = Utf8SequenceLength(bytes + i, text.size() - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// A copy of a JSON value with every string and key made well-formed UTF-8.
template <typename J>
J WellFormedCopy(const J& value) {
  // Works down through arrays and objects by calling itself. J is the plain or the ordered JSON
  // type, and the copy is of the same type, so the order of keys stays what that type makes it.
  if (value.is_string()) return J(KELX9X8WellFormedUtf8(value.template get_ref<const std::string&>()));
  if (value.is_array()) {
    J copy = J::array();
    for (const J& item : value) copy.push_back(WellFormedCopy(item));
    return copy;
  }
  if (value.is_object()) {
    J copy = J::object();
    for (auto item = value.begin(); item != value.end(); ++item) {
      // Keys are repaired like values. Two keys that become the same text by the repair end as one
      // entry holding the later value.
      copy[KELX9X8WellFormedUtf8(item.key())] = WellFormedCopy(item.value());
    }
    return copy;
  }
  // Numbers, booleans and null hold no text and are copied as they are.
  return value;
}

// Tries the plain dump first, so that the copy of the whole value is paid for only when a string
// in it is malformed. The text begun by the failed dump is lost with the exception, and the second
// dump starts afresh.
template <typename J>
std::string JsonTextOf(const J& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const nlohmann::json::type_error&) {
    // A string or key that is not well-formed UTF-8 (the only error dump() raises).
    return WellFormedCopy(value).dump(indent);
  }
}

}  // namespace

// Gives well-formed text back unchanged. Otherwise one U+FFFD stands for each byte that is no part
// of a good sequence: "a", 0xC3, "(" becomes "a", U+FFFD, "(", and a three-byte character with its
// last byte missing becomes two U+FFFD.
std::string KELX9X8WellFormedUtf8(const std::string& text) {
  if (WellFormed(text)) return text;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::string out;
  // A replacement takes three bytes for one, so the extra eight hold four of them before the
  // string has to grow.
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    if (bytes[i] < 0x80) {
      out += text[i++];
      continue;
    }
    const std::size_t length = Utf8SequenceLength(bytes + i, text.size() - i);
    if (length == 0) {
      out += kReplacement;
      // Moves on by a single byte, since the next one may start a good character that must be
      // kept.
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

// Two overloads for the two JSON types: nlohmann::json writes its keys sorted, ordered_json in the
// order they were put in.
std::string KELX9X8JsonText(const nlohmann::json& value, int indent) { return JsonTextOf(value, indent); }
std::string KELX9X8JsonText(const nlohmann::ordered_json& value, int indent) {
  return JsonTextOf(value, indent);
}

// One pass over the value: runs of plain bytes are copied whole, the bytes JSON escapes are
// written as dump() writes them, UTF-8 sequences are checked and kept, and each byte that is no
// part of one is written as U+FFFD.
void KELX9X8AppendJsonString(std::string& out, const std::string& value) {
  static const char kHex[] = "0123456789abcdef";
  const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
  const std::size_t size = value.size();
  // Throughout the loop i is the byte being looked at, and the bytes from `plain` up to i are good
  // as they are but not yet copied. For a"b the loop stops at i = 1, writes a and the escaped
  // quote, sets both to 2, and b is written after the loop.
  out += '"';
  std::size_t plain = 0;  // the first byte not yet written
  for (std::size_t i = 0;;) {
    // Passes over whole words while they hold nothing special. At the first word that does, i
    // stays at its start, and the byte loop below finds the exact place; the same loop takes the
    // last bytes, fewer than eight. memcpy is used because i may stand at any address after an
    // escape, not only an aligned one.
    for (std::uint64_t word = 0; i + sizeof word <= size; i += sizeof word) {
      std::memcpy(&word, bytes + i, sizeof word);
      if (AnySpecial(word)) break;
    }
    while (i < size && !kSpecial.special[bytes[i]]) ++i;
    // What is left between `plain` and the end is written after the loop.
    if (i == size) break;
    const unsigned char c = bytes[i];
    if (c >= 0x80) {
      const std::size_t length = Utf8SequenceLength(bytes + i, size - i);
      // For a good sequence i moves on and `plain` stays, so the sequence is copied along with the
      // plain bytes around it. A bad byte ends the run: the run is written, then the replacement,
      // and the next run starts one byte later.
      if (length == 0) {
        out.append(value, plain, i - plain);
        out += kReplacement;
        plain = ++i;
        continue;
      }
      i += length;
      continue;
    }
    // Writes the run before the byte to be escaped; it is empty when two such bytes follow each
    // other.
    out.append(value, plain, i - plain);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(escape, sizeof escape);
      }
    }
    plain = ++i;
  }
  // When the last byte was escaped or replaced, `plain` equals the size, which append accepts as a
  // start and adds nothing.
  out.append(value, plain, std::string::npos);
  out += '"';
}

namespace {

using Json = nlohmann::ordered_json;

constexpr const char kToolName[] = "x9x8check";
constexpr const char kToolVersion[] = KELX9X8_VERSION;
constexpr const char kInformationUri[] = KELX9X8_INFORMATION_URI;
// The name of the folder that relative artifact URIs in SARIF start from.
constexpr const char kUriBase[] = "SRCROOT";

// The tally behind a summary. A failed rule's finding is counted under its severity and again in
// `failed`, so the three severities add up to the number of findings and `failed` must not be
// added to them.
struct Counts {
  int errors = 0;
  int warnings = 0;
  int notes = 0;
  int failed = 0;
};
// One is the only count with the singular form: "0 errors", "1 error", "2 errors".
std::string Plural(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What the model gave, safe to show on a terminal: control characters and escape sequences
// shown escaped (KELX9X8PrintableText), so that no model name can move the cursor or clear the
// screen.
std::string Shown(const std::string& text) { return KELX9X8PrintableText(text); }

// Every line of a text shown, and all but the first indented.
std::string Indented(const std::string& text, const std::string& indent) {
  // The text is cut at its newlines before the pieces go through Shown, so the line breaks in the
  // result are the ones made here. A text that ends with a newline ends in a line of indentation
  // alone, and an empty text gives an empty result.
  std::string out;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    out += Shown(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    out += "\n" + indent;
    start = end + 1;
  }
  return out;
}

// Gives for example "A (visible), B (internal)". An element with an empty id is still listed, with
// words in place of the id, so the number of entries matches the number of elements.
std::string ElementList(const std::vector<KELX9X8FindingElement>& elements) {
  std::string text;
  for (const KELX9X8FindingElement& element : elements) {
    if (!text.empty()) text += ", ";
    text += element.id.empty() ? std::string("(not in the model)") : Shown(element.id);
    text += element.visible ? " (visible)" : " (internal)";
  }
  return text.empty() ? std::string("(none)") : text;
}

const char* SarifLevel(KELX9X8Severity severity) {
  switch (severity) {
    case KELX9X8Severity::Error: return "error";
    case KELX9X8Severity::Warning: return "warning";
    case KELX9X8Severity::Note: return "note";
  }
  // Reached by a value that is none of the enumerators; it is reported at the highest level.
  return "error";
}

// With 3 findings, one of them from a failed rule, this gives for example "3 findings: 1 error, 2
// warnings, 0 notes; 1 rule failed (5 rules, 40 elements)". The part on failed rules appears when
// there are some, and without findings the line is just "no findings" and the scope.
std::string SummaryText(const Counts& counts, std::size_t findings, std::size_t ruleCount,
                        int elementCount) {
  const std::string scope = "(" + Plural(static_cast<int>(ruleCount), "rule", "rules") + ", " +
                            Plural(elementCount, "element", "elements") + ")";
  if (findings == 0) return "no findings " + scope;
  std::string line = Plural(static_cast<int>(findings), "finding", "findings") + ": " +
                     Plural(counts.errors, "error", "errors") + ", " +
                     Plural(counts.warnings, "warning", "warnings") + ", " +
                     Plural(counts.notes, "note", "notes");
  if (counts.failed > 0) line += "; " + Plural(counts.failed, "rule failed", "rules failed");
  return line + " " + scope;
}

// To be called once for a finding put in a report; the writers and KELX9X8SummaryLine share it, so
// that their summaries agree.
void Count(Counts& counts, const KELX9X8Finding& finding) {
  switch (finding.severity) {
    case KELX9X8Severity::Error: ++counts.errors; break;
    case KELX9X8Severity::Warning: ++counts.warnings; break;
    case KELX9X8Severity::Note: ++counts.notes; break;
  }
  if (finding.ruleFailed) ++counts.failed;
}

// ---- text ---------------------------------------------------------------------------------------

class TextWriter : public KELX9X8ReportWriter {
 public:
  using KELX9X8ReportWriter::KELX9X8ReportWriter;

  void Begin(const KELX9X8ReportHeader& header) override {
    // The copy holds pointers to the rules' information, not the information itself: the rules
    // must live until End has returned.
    header_ = header;
    out_ << Shown(header.file) << ": model " << Shown(header.modelName) << "\n";
  }
  void Add(const KELX9X8Finding& finding) override {
    Count(counts_, finding);
    // Raised before use, so the numbers shown start at 1.
    WriteFinding(finding, ++number_);
  }
  void End(const KELX9X8ReportFooter& footer) override {
    // The counts come from the findings added; the number of elements comes from the check when
    // the footer has one, else from the header.
    out_ << "\n" << SummaryText(counts_, number_, header_.rules.size(),
                                footer.check ? footer.check->elementCount : header_.elementCount)
         << "\n";
    if (footer.baseline != nullptr) {
      out_ << "baseline " << Shown(footer.baseline->file) << ": "
           << Plural(static_cast<int>(footer.baseline->known), "known finding", "known findings")
           << " not shown, " << footer.baseline->gone << " gone\n";
    }
    if (footer.deletion == nullptr) return;

    const KELX9X8DeletionResult& deletion = *footer.deletion;
    out_ << "\n" << (footer.dryRun ? "deletion (dry run, nothing written):" : "deletion:") << "\n";
    for (const KELX9X8DeletionResult::Finding& outcome : deletion.findings) {
      // A footer with a deletion must have a check too: outcome.finding is an index into its
      // findings, counted from 0. One is added for the number shown, to match numbering from 1.
      const KELX9X8Finding& finding = footer.check->findings[outcome.finding];
      out_ << "  [" << outcome.finding + 1 << "] " << Shown(finding.ruleId) << ": "
           << KELX9X8FindingDeletionName(outcome.outcome);
      if (outcome.outcome == KELX9X8FindingDeletion::Failed) {
        out_ << " (" << KELX9X8ResultCodeName(outcome.result) << ")";
      }
      if (!outcome.error.empty()) out_ << " - " << Shown(outcome.error);
      out_ << "\n";
    }
    out_ << "elements:\n";
    for (const KELX9X8DeletionResult::Element& element : deletion.elements) {
      out_ << "  " << Shown(element.id) << ": " << KELX9X8ElementDeletionName(element.outcome) << "\n";
    }
    if (deletion.elements.empty()) out_ << "  (none)\n";
    // A dry run leaves the file alone, so nothing is said about it.
    if (!footer.dryRun) {
      out_ << (footer.written ? "model file replaced: " : "model file unchanged: ")
           << Shown(header_.file) << "\n";
    }
    if (footer.after != nullptr) {
      out_ << "\n" << (footer.dryRun ? "what would remain:" : "after deletion:") << "\n";
      // The findings that remain get a tally and numbers of their own, starting at 1 again, so
      // that the summary above is not mixed with this one.
      Counts after;
      int number = 0;
      for (const KELX9X8Finding& finding : footer.after->findings) {
        Count(after, finding);
        WriteFinding(finding, ++number);
      }
      out_ << "\n" << SummaryText(after, footer.after->findings.size(), header_.rules.size(),
                                  footer.after->elementCount)
           << "\n";
    }
  }

 private:
  // Null when the id is not among the rules of the header; WriteFinding then leaves the summary
  // empty.
  const KELX9X8RuleInfo* RuleOf(const std::string& id) const {
    for (const KELX9X8RuleInfo* rule : header_.rules) {
      if (rule->id == id) return rule;
    }
    return nullptr;
  }
  // Serves both the findings added and those that remain after a deletion, so the number is passed
  // in and number_ is not touched. For a failed rule the title, the main path and whether it is
  // deletable are left out, and the description is still given.
  void WriteFinding(const KELX9X8Finding& finding, int number) {
    const KELX9X8RuleInfo* rule = RuleOf(finding.ruleId);
    out_ << "\n[" << number << "] " << KELX9X8SeverityName(finding.severity) << " "
         << Shown(finding.ruleId) << ": "
         << (finding.ruleFailed ? std::string("rule failed") : (rule ? Shown(rule->summary) : ""))
         << "\n";
    if (!finding.ruleFailed) {
      out_ << "    title:       " << (finding.title.empty() ? "(none)" : Indented(finding.title, "                 "))
           << "\n";
      out_ << "    main path:   " << (finding.hasMainPath ? Shown(finding.mainPath) : "(none)") << "\n";
    }
    out_ << "    elements:    " << ElementList(finding.elements) << "\n";
    if (!finding.ruleFailed) {
      out_ << "    deletable:   " << (finding.canBeDeleted ? "yes" : "no") << "\n";
    }
    // The indentation is as wide as the label, so that further lines of a description stand under
    // its first.
    out_ << "    description: "
         << (finding.description.empty() ? std::string("(none)")
                                         : Indented(finding.description, "                 "))
         << "\n";
  }

  KELX9X8ReportHeader header_;
  Counts counts_;
  int number_ = 0;
};

// ---- JSON ---------------------------------------------------------------------------------------

// `,"elements":[{"id":ID,"visible":BOOL},...` of a finding, as compact JSON text, without the
// closing bracket (the JSON and SARIF writers close it with what follows).
void AppendElementsField(std::string& o, const std::vector<KELX9X8FindingElement>& elements) {
  o += ",\"elements\":[";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    o += i == 0 ? "{\"id\":" : ",{\"id\":";
    KELX9X8AppendJsonString(o, elements[i].id);
    o += elements[i].visible ? ",\"visible\":true}" : ",\"visible\":false}";
  }
}

// A finding as one JSON object, written straight as compact JSON text (the bytes nlohmann::json's
// dump() gives for the same object), so that a report of a million findings builds no JSON value
// for each. Its fields: rule, severity, title, description, mainPath (null without one), elements,
// canBeDeleted, ruleFailed, error (when the rule failed), fingerprint, baselineState (when
// checked against a baseline). A string that is not well-formed UTF-8 is written as
// KELX9X8WellFormedUtf8 makes it.
void AppendFindingRecord(std::string& o, const KELX9X8Finding& finding,
                         bool againstBaseline = false) {
  const auto text = [&o](const std::string& value) { KELX9X8AppendJsonString(o, value); };
  o += "{\"rule\":";
  text(finding.ruleId);
  o += ",\"severity\":";
  text(KELX9X8SeverityName(finding.severity));
  o += ",\"title\":";
  text(finding.title);
  o += ",\"description\":";
  text(finding.description);
  o += ",\"mainPath\":";
  // null tells a finding without a main path from one whose path is an empty string.
  if (finding.hasMainPath) {
    text(finding.mainPath);
  } else {
    o += "null";
  }
  AppendElementsField(o, finding.elements);
  // The bracket at the front closes the array that AppendElementsField left open.
  o += finding.canBeDeleted ? "],\"canBeDeleted\":true" : "],\"canBeDeleted\":false";
  o += finding.ruleFailed ? ",\"ruleFailed\":true" : ",\"ruleFailed\":false";
  if (finding.ruleFailed) {
    o += ",\"error\":{\"id\":";
    text(finding.errorId);
    o += ",\"message\":";
    text(finding.errorMessage);
    o += '}';
  }
  // Hex digits only: nothing in it needs escaping.
  o += ",\"fingerprint\":\"";
  o += KELX9X8FindingFingerprint(finding);
  o += '"';
  // Findings known to the baseline are not shown in a report, so one that is written is new.
  // Callers that write the findings remaining after a deletion leave the argument at false.
  if (againstBaseline) o += ",\"baselineState\":\"new\"";
  o += '}';
}

// Takes the summary by value, adds to that copy and returns it; without a baseline it comes back
// as it was, with no "baseline" key.
Json SummaryWithBaseline(Json summary, const KELX9X8BaselineSummary* baseline) {
  if (baseline != nullptr) {
    summary["baseline"] = Json{{"file", baseline->file}, {"known", baseline->known},
                               {"gone", baseline->gone}};
  }
  return summary;
}

Json SummaryOf(const Counts& counts, std::size_t findings) {
  // A brace list in which each item is a pair led by a string becomes a JSON object, here and in
  // the functions below. Json is the ordered type, so the keys are written in the order given.
  return Json{{"findings", findings},
              {"errors", counts.errors},
              {"warnings", counts.warnings},
              {"notes", counts.notes},
              {"rulesFailed", counts.failed}};
}

Json ModelOf(const KELX9X8ReportHeader& header) {
  return Json{{"file", header.file}, {"name", header.modelName}, {"elements", header.elementCount}};
}

// The rules that ran with their outcomes (0 findings, not failed, for a rule without one).
Json RulesOf(const KELX9X8ReportHeader& header, const KELX9X8CheckResult* check, std::size_t r) {
  // r must be below the number of rules in the header.
  const KELX9X8RuleInfo& rule = *header.rules[r];
  Json entry{{"id", rule.id}, {"severity", KELX9X8SeverityName(rule.severity)},
             {"summary", rule.summary}, {"findings", 0}, {"failed", false}};
  if (check != nullptr) {
    // Outcomes are matched to rules by id, not by position, so the two lists may differ in order
    // and length. Without a check the zeros set above stand.
    for (const KELX9X8RuleOutcome& outcome : check->rules) {
      if (outcome.ruleId == rule.id) {
        entry["findings"] = outcome.findings;
        entry["failed"] = outcome.failed;
      }
    }
  }
  return entry;
}

// "finding" is the index counted from 0, as in the JSON findings array, where the text report
// shows it plus one. footer.check must be set, since the rule id is looked up in its findings.
Json DeletionOf(const KELX9X8ReportFooter& footer, std::size_t i) {
  const KELX9X8DeletionResult::Finding& outcome = footer.deletion->findings[i];
  Json entry{{"finding", outcome.finding},
             {"rule", footer.check->findings[outcome.finding].ruleId},
             {"outcome", KELX9X8FindingDeletionName(outcome.outcome)}};
  // A result code is given for an attempted deletion only, whether it worked or not; for the other
  // outcomes the key is left out.
  if (outcome.outcome == KELX9X8FindingDeletion::Deleted ||
      outcome.outcome == KELX9X8FindingDeletion::Failed) {
    entry["result"] = KELX9X8ResultCodeName(outcome.result);
  }
  if (!outcome.error.empty()) entry["error"] = outcome.error;
  return entry;
}

Json ElementDeletionOf(const KELX9X8ReportFooter& footer, std::size_t i) {
  const KELX9X8DeletionResult::Element& element = footer.deletion->elements[i];
  return Json{{"id", element.id}, {"outcome", KELX9X8ElementDeletionName(element.outcome)}};
}

// One JSON document, written piece by piece: one finding, rule or deletion outcome per line.
class JsonWriter : public KELX9X8ReportWriter {
 public:
  using KELX9X8ReportWriter::KELX9X8ReportWriter;

  void Begin(const KELX9X8ReportHeader& header) override {
    header_ = header;
    out_ << "{\n";
    const Json envelope = KELX9X8JsonEnvelope(header.deleting ? "deletion" : "check");
    // The fields of the envelope go straight into the top level of the document, before "model".
    for (const auto& item : envelope.items()) {
      Field("  ", item.key().c_str(), item.value(), false);
    }
    Field("  ", "model", ModelOf(header), false);
    // The array stays open until End, so that findings can be written as they come without being
    // kept.
    out_ << "  \"findings\": [";
  }
  void Add(const KELX9X8Finding& finding) override {
    Count(counts_, finding);
    line_.clear();
    // The comma goes in front of a finding, from the second on, because Add cannot know whether
    // another will follow.
    line_ += number_++ == 0 ? "\n    " : ",\n    ";
    AppendFindingRecord(line_, finding, header_.againstBaseline);
    out_ << line_;
  }
  void End(const KELX9X8ReportFooter& footer) override {
    // Without findings the bracket closes right after it was opened: "findings": [].
    if (number_ > 0) out_ << "\n  ";
    out_ << "],\n";
    List("  ", "rules", header_.rules.size(),
         [&](std::size_t r) { return KELX9X8JsonText(RulesOf(header_, footer.check, r)); }, false);
    // The summary is the last field when there is no deletion, and a comma after it would then
    // make the document invalid JSON. The same care is taken for "deletion", which ends with a
    // comma just when "after" follows.
    Field("  ", "summary", SummaryWithBaseline(SummaryOf(counts_, number_), footer.baseline),
          footer.deletion == nullptr);
    if (footer.deletion == nullptr) {
      out_ << "}\n";
      return;
    }
    const KELX9X8DeletionResult& deletion = *footer.deletion;
    out_ << "  \"deletion\": {\n";
    Field("    ", "dryRun", Json(footer.dryRun), false);
    Field("    ", "written", Json(footer.written), false);
    List("    ", "findings", deletion.findings.size(),
         [&](std::size_t i) { return KELX9X8JsonText(DeletionOf(footer, i)); }, false);
    List("    ", "elements", deletion.elements.size(),
         [&](std::size_t i) { return KELX9X8JsonText(ElementDeletionOf(footer, i)); }, true);
    out_ << (footer.after != nullptr ? "  },\n" : "  }\n");
    if (footer.after != nullptr) {
      const KELX9X8CheckResult& after = *footer.after;
      out_ << "  \"after\": {\n";
      List("    ", "findings", after.findings.size(),
           [&](std::size_t i) {
             std::string record;
             AppendFindingRecord(record, after.findings[i]);
             return record;
           },
           false);
      // Counted anew: counts_ holds the findings passed to Add.
      Counts counts;
      for (const KELX9X8Finding& finding : after.findings) Count(counts, finding);
      Field("    ", "summary", SummaryOf(counts, after.findings.size()), true);
      out_ << "  }\n";
    }
    out_ << "}\n";
  }

 private:
  // The key is written without escaping, so it must hold nothing that JSON escapes. `last` leaves
  // out the comma after the field.
  void Field(const char* indent, const char* key, const Json& value, bool last) {
    out_ << indent << '"' << key << "\": " << KELX9X8JsonText(value) << (last ? "\n" : ",\n");
  }
  // "key": [ one line per item, each item given as JSON text ]
  void List(const char* indent, const char* key, std::size_t count,
            const std::function<std::string(std::size_t)>& item, bool last) {
    // No items give an empty pair of brackets on one line. `item` is called once for each index in
    // order, and its text must be complete JSON without a line break to keep one item to a line.
    out_ << indent << '"' << key << "\": [";
    for (std::size_t i = 0; i < count; ++i) {
      out_ << (i == 0 ? "\n" : ",\n") << indent << "  " << item(i);
    }
    if (count > 0) out_ << "\n" << indent;
    out_ << (last ? "]\n" : "],\n");
  }

  KELX9X8ReportHeader header_;
  Counts counts_;
  std::size_t number_ = 0;
  std::string line_;  // the finding being written, kept to reuse its buffer
};

// JSON Lines: one JSON object per line, each with its "record": a header, one line per finding
// ({"record": "finding", "finding": {...}}), the summary; with a deletion its outcome, the
// findings that remain ("afterFinding") and their summary ("afterSummary").
class JsonLinesWriter : public KELX9X8ReportWriter {
 public:
  using KELX9X8ReportWriter::KELX9X8ReportWriter;

  void Begin(const KELX9X8ReportHeader& header) override {
    header_ = header;
    Json line{{"record", "header"}};
    // "record" was put in first and the ordered type keeps it there, so a reader finds the kind of
    // a line at its start; the envelope's fields follow it.
    line.update(KELX9X8JsonEnvelope(header.deleting ? "deletion" : "check"));
    line["model"] = ModelOf(header);
    out_ << KELX9X8JsonText(line) << "\n";
  }
  void Add(const KELX9X8Finding& finding) override {
    Count(counts_, finding);
    ++number_;
    Line("finding", finding, header_.againstBaseline);
  }
  void End(const KELX9X8ReportFooter& footer) override {
    Json rules = Json::array();
    // The rules are told here and not in the header line, since their outcomes come with the
    // footer.
    for (std::size_t r = 0; r < header_.rules.size(); ++r) {
      rules.push_back(RulesOf(header_, footer.check, r));
    }
    out_ << KELX9X8JsonText(Json{{"record", "summary"}, {"rules", std::move(rules)},
                 {"summary", SummaryWithBaseline(SummaryOf(counts_, number_), footer.baseline)}})
         << "\n";
    // Remaining findings are written only along with a deletion: this return passes over `after`
    // as well.
    if (footer.deletion == nullptr) return;
    Json findings = Json::array();
    for (std::size_t i = 0; i < footer.deletion->findings.size(); ++i) {
      findings.push_back(DeletionOf(footer, i));
    }
    Json elements = Json::array();
    for (std::size_t i = 0; i < footer.deletion->elements.size(); ++i) {
      elements.push_back(ElementDeletionOf(footer, i));
    }
    out_ << KELX9X8JsonText(Json{{"record", "deletion"},
                 {"deletion", Json{{"dryRun", footer.dryRun}, {"written", footer.written},
                                   {"findings", std::move(findings)},
                                   {"elements", std::move(elements)}}}})
         << "\n";
    if (footer.after == nullptr) return;
    Counts counts;
    for (const KELX9X8Finding& finding : footer.after->findings) {
      Count(counts, finding);
      // Without the baseline argument these records carry no "baselineState".
      Line("afterFinding", finding);
    }
    out_ << KELX9X8JsonText(Json{{"record", "afterSummary"},
                 {"summary", SummaryOf(counts, footer.after->findings.size())}})
         << "\n";
  }

 private:
  // {"record":RECORD,"finding":{...}} and its newline.
  void Line(const char* record, const KELX9X8Finding& finding, bool againstBaseline = false) {
    // assign replaces the text of the line before and can reuse the memory it had.
    line_.assign("{\"record\":");
    KELX9X8AppendJsonString(line_, record);
    line_ += ",\"finding\":";
    AppendFindingRecord(line_, finding, againstBaseline);
    line_ += "}\n";
    out_ << line_;
  }

  KELX9X8ReportHeader header_;
  Counts counts_;
  std::size_t number_ = 0;
  std::string line_;  // the line being written, kept to reuse its buffer
};

// ---- SARIF --------------------------------------------------------------------------------------

// "unnamed-feature" -> "UnnamedFeature".
std::string RuleName(const std::string& id) {
  std::string name;
  // True at the start and after a separator, so the next character kept is made upper case.
  // Separators are dropped, and several in a row act as one.
  bool upper = true;
  for (char c : id) {
    if (c == '-' || c == '_' || c == '.') {
      upper = true;
      continue;
    }
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return name;
}

// Where the model file is, as a SARIF artifact location: relative to kUriBase when it lies in the
// working folder, else an absolute file: URI.
struct ArtifactPlace {
  Json location;
  std::string base;  // the working folder's URI, when `location` is relative to it
};
ArtifactPlace PlaceOf(const std::string& file, const std::string& workingFolder) {
  namespace fs = std::filesystem;
  // The paths are worked out as text alone: the file need not exist and symbolic links are not
  // followed. With the folder /w/proj, "sub/../a.json" becomes /w/proj/a.json and is relative as
  // "a.json"; /w/other/b.json would be "../other/b.json" and gets an absolute URI.
  const fs::path folder = fs::path(workingFolder).lexically_normal();
  const fs::path path = (fs::path(file).is_absolute() ? fs::path(file) : folder / file).lexically_normal();
  const fs::path relative = path.lexically_relative(folder);
  ArtifactPlace place;
  // An empty `relative` means that no relative path can be formed, a first part ".." that the file
  // lies outside the folder, and "." that it is the folder itself. Without a working folder there
  // is nothing to be relative to.
  if (!workingFolder.empty() && !relative.empty() && *relative.begin() != ".." && relative != ".") {
    place.location = Json{{"uri", KELX9X8PercentEncoded(relative.generic_string())},
                          {"uriBaseId", kUriBase}};
    std::string base = KELX9X8FileUri(folder.generic_string());
    if (base.empty() || base.back() != '/') base += '/';
    place.base = base;
  } else {
    place.location = Json{{"uri", KELX9X8FileUri(path.generic_string())}};
  }
  return place;
}

// One result per line, written as it is made. Failed rules are no results: they are kept (one per
// rule at most) and written as notifications of the invocation after the results.
class SarifWriter : public KELX9X8ReportWriter {
 public:
  using KELX9X8ReportWriter::KELX9X8ReportWriter;

  // Makes KELX9X8WriteReport pass the findings left after a deletion that was carried out, in
  // place of those found before it.
  bool ReportsRemaining() const override { return true; }

  void Begin(const KELX9X8ReportHeader& header) override {
    header_ = header;
    Json rules = Json::array();
    // Descriptors are written in the order of header.rules; RuleIndex counts in the same list, so
    // no rule may be skipped or moved here.
    for (const KELX9X8RuleInfo* rule : header.rules) {
      const std::string helpUri = KELX9X8RuleHelpUri(rule->id);
      const bool linked = !helpUri.empty();
      Json descriptor{
          {"id", rule->id},
          {"name", RuleName(rule->id)},
          {"shortDescription", Json{{"text", rule->summary}}},
          {"fullDescription", Json{{"text", rule->help}}},
          {"help", Json{{"text", linked ? rule->help + " See " + helpUri : rule->help},
                        {"markdown", "**" + rule->summary + "**\n\n" + rule->help +
                                         (linked ? "\n\nSee [" + rule->id + "](" + helpUri + ")." : "")}}}};
      // A rule without a page of its own (a plugin's) gets no link rather than one to nowhere.
      if (linked) descriptor["helpUri"] = helpUri;
      descriptor["defaultConfiguration"] = Json{{"level", SarifLevel(rule->severity)}};
      rules.push_back(std::move(descriptor));
    }
    const ArtifactPlace place = PlaceOf(header.file, header.workingFolder);
    location_ = place.location;
    // The index points at the one entry of "artifacts" below, which gets the location without an
    // index. The location is the same for the results of a report, so its text is made once here
    // and copied by AppendResult.
    location_["index"] = 0;
    locationText_ = KELX9X8JsonText(location_);
    Json run{{"tool", Json{{"driver", Json{{"name", kToolName},
                                           {"informationUri", kInformationUri},
                                           {"version", kToolVersion},
                                           {"semanticVersion", kToolVersion},
                                           {"rules", std::move(rules)}}}}}};
    // Needed just when the location names kUriBase: it tells readers which folder that stands for.
    if (!place.base.empty()) {
      run["originalUriBaseIds"] = Json{{kUriBase, Json{{"uri", place.base}}}};
    }
    run["artifacts"] = Json::array({Json{{"location", place.location}}});
    // Tells readers how columns are counted, so positionOf has to give columns in code points, not
    // bytes or UTF-16 units.
    run["columnKind"] = "unicodeCodePoints";
    // The outer levels and the run are opened by hand, not dumped as one value, because the
    // results array inside them has to stay open while findings come in.
    out_ << "{\n  \"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\",\n"
            "  \"version\": \"2.1.0\",\n  \"runs\": [\n    {\n";
    for (const auto& item : run.items()) {
      // The comma is right after the last item too, since "results" follows.
      out_ << "      \"" << item.key() << "\": " << KELX9X8JsonText(item.value()) << ",\n";
    }
    out_ << "      \"results\": [";
  }
  void Add(const KELX9X8Finding& finding) override {
    // Not counted in number_, which decides the comma before the next result: a failed rule that
    // comes first must not leave a comma at the start of the array.
    if (finding.ruleFailed) {
      notifications_.push_back(NotificationOf(finding));
      return;
    }
    line_.clear();
    line_ += number_++ == 0 ? "\n        " : ",\n        ";
    AppendResult(line_, finding);
    out_ << line_;
  }
  void End(const KELX9X8ReportFooter& footer) override {
    // Also the place where the kept notifications are written. Neither the deletion nor its
    // outcomes are told in this format; they show through the findings that were passed to Add.
    out_ << (number_ == 0 ? "],\n" : "\n      ],\n");
    // A single failed rule makes the run count as unsuccessful; findings alone do not.
    Json invocation{{"executionSuccessful", notifications_.empty()}};
    if (!notifications_.empty()) invocation["toolExecutionNotifications"] = notifications_;
    out_ << "      \"invocations\": " << KELX9X8JsonText(Json::array({std::move(invocation)}))
         << (footer.baseline != nullptr ? ",\n" : "\n");
    if (footer.baseline != nullptr) {
      out_ << "      \"properties\": "
           << KELX9X8JsonText(Json{{"baseline", Json{{"file", footer.baseline->file},
                                     {"known", footer.baseline->known},
                                     {"gone", footer.baseline->gone}}}})
           << "\n";
    }
    out_ << "    }\n  ]\n}\n";
  }

 private:
  // The position in the header's rules, which is also the position among the descriptors written
  // in Begin, or -1 for an id that is not there. Callers leave the index out for -1.
  int RuleIndex(const std::string& id) const {
    for (std::size_t r = 0; r < header_.rules.size(); ++r) {
      if (header_.rules[r]->id == id) return static_cast<int>(r);
    }
    return -1;
  }
  // The location of a notification as a JSON value. AppendResult writes the same fields as text
  // for a result, so a change to one of the two belongs in the other as well.
  Json LocationOf(const KELX9X8Finding& finding) const {
    Json physical{{"artifactLocation", location_}};
    int line = 0;
    int column = 0;
    // positionOf may be empty, and calling an empty std::function throws, so it is tested first.
    // The position is that of the first element alone. Lines and columns count from 1: a line of 0
    // gives no region, a column of 0 a region with just its line.
    if (!finding.elements.empty() && header_.positionOf &&
        header_.positionOf(finding.elements.front().id, line, column) && line > 0) {
      Json region{{"startLine", line}};
      if (column > 0) region["startColumn"] = column;
      physical["region"] = std::move(region);
    }
    Json logical = Json::array();
    // The main path comes first when there is one, then the elements in their order; with neither,
    // the field is left out.
    if (finding.hasMainPath) {
      logical.push_back(Json{{"fullyQualifiedName", finding.mainPath}, {"kind", "element"}});
    }
    for (const KELX9X8FindingElement& element : finding.elements) {
      logical.push_back(Json{{"name", element.id}, {"fullyQualifiedName", element.id},
                             {"kind", "element"}});
    }
    Json location{{"physicalLocation", std::move(physical)}};
    if (!logical.empty()) location["logicalLocations"] = std::move(logical);
    return location;
  }
  // A result, written straight as JSON text: a log of a million results is written without
  // building a JSON value for each. Its fields: ruleId, ruleIndex, level, message, locations
  // (the artifact, the region, the logical locations), partialFingerprints, baselineState,
  // properties.
  void AppendResult(std::string& o, const KELX9X8Finding& finding) const {
    const auto text = [&o](const std::string& value) { KELX9X8AppendJsonString(o, value); };
    const int ruleIndex = RuleIndex(finding.ruleId);
    o += "{\"ruleId\":";
    text(finding.ruleId);
    if (ruleIndex >= 0) {
      o += ",\"ruleIndex\":";
      o += std::to_string(ruleIndex);
    }
    o += ",\"level\":\"";
    o += SarifLevel(finding.severity);
    o += "\",\"message\":{\"text\":";
    // A finding without a title takes the summary of its rule as the message. If the rule is not
    // among the header's, there is no summary to take, and the empty title is written.
    text(!finding.title.empty() || ruleIndex < 0 ? finding.title
                                                 : header_.rules[static_cast<std::size_t>(ruleIndex)]->summary);
    o += "},\"locations\":[{\"physicalLocation\":{\"artifactLocation\":";
    o += locationText_;
    int line = 0;
    int column = 0;
    if (!finding.elements.empty() && header_.positionOf &&
        header_.positionOf(finding.elements.front().id, line, column) && line > 0) {
      o += ",\"region\":{\"startLine\":";
      o += std::to_string(line);
      if (column > 0) {
        o += ",\"startColumn\":";
        o += std::to_string(column);
      }
      o += '}';
    }
    // Closes the physical location; the location object around it stays open for the logical
    // locations.
    o += '}';
    if (finding.hasMainPath || !finding.elements.empty()) {
      o += ",\"logicalLocations\":[";
      bool first = true;
      if (finding.hasMainPath) {
        o += "{\"fullyQualifiedName\":";
        text(finding.mainPath);
        o += ",\"kind\":\"element\"}";
        // Tells the loop that an entry is there already, so that the first element gets its comma.
        first = false;
      }
      for (const KELX9X8FindingElement& element : finding.elements) {
        o += first ? "{\"name\":" : ",{\"name\":";
        first = false;
        text(element.id);
        o += ",\"fullyQualifiedName\":";
        text(element.id);
        o += ",\"kind\":\"element\"}";
      }
      o += ']';
    }
    // The first two brackets close the location and the array of locations. The fingerprint is the
    // one the JSON records carry, so results can be matched across the formats.
    o += "}],\"partialFingerprints\":{\"x9x8check/elements/v1\":\"";
    o += KELX9X8FindingFingerprint(finding);
    o += '"';
    o += '}';
    if (header_.againstBaseline) o += ",\"baselineState\":\"new\"";
    o += ",\"properties\":{\"title\":";
    text(finding.title);
    o += ",\"description\":";
    text(finding.description);
    AppendElementsField(o, finding.elements);
    // Closes in turn the elements array, the properties and the result.
    o += finding.canBeDeleted ? "],\"canBeDeleted\":true}}" : "],\"canBeDeleted\":false}}";
  }
  Json NotificationOf(const KELX9X8Finding& finding) const {
    Json rule{{"id", finding.ruleId}};
    const int ruleIndex = RuleIndex(finding.ruleId);
    if (ruleIndex >= 0) rule["index"] = ruleIndex;
    // The level is fixed as an error, whatever severity the finding carries. The location is built
    // as for a result, so elements the finding names are still given.
    return Json{{"level", "error"},
                {"message", Json{{"text", "rule " + finding.ruleId + " failed: " + finding.description}}},
                {"associatedRule", std::move(rule)},
                {"exception", Json{{"kind", finding.errorId}, {"message", finding.errorMessage}}},
                {"locations", Json::array({LocationOf(finding)})}};
  }

  KELX9X8ReportHeader header_;
  Json location_;
  std::string locationText_;  // location_, as JSON text
  std::string line_;
  std::size_t number_ = 0;
  Json notifications_ = Json::array();
};

}  // namespace

// Gives null for a name that is none of these, which a caller with a name from outside has to
// test. The writer writes to `out` itself, so the stream must outlive it.
std::unique_ptr<KELX9X8ReportWriter> KELX9X8MakeReportWriter(const std::string& format,
                                                             std::ostream& out) {
  if (format == "text") return std::make_unique<TextWriter>(out);
  if (format == "json") return std::make_unique<JsonWriter>(out);
  if (format == "jsonl") return std::make_unique<JsonLinesWriter>(out);
  if (format == "sarif") return std::make_unique<SarifWriter>(out);
  if (format == "html") return KELX9X8MakeHtmlWriter(out);
  return nullptr;
}

// input.check must be set, since it is read whatever else is given. The header is filled before
// Begin, and the footer handed over after the last finding.
void KELX9X8WriteReport(KELX9X8ReportWriter& writer, const KELX9X8ReportInput& input) {
  KELX9X8ReportHeader header;
  header.file = input.file;
  header.modelName = input.modelName;
  header.elementCount = input.check->elementCount;
  header.rules = input.rules;
  header.deleting = input.deletion != nullptr;
  header.workingFolder = input.workingFolder;
  header.positionOf = input.positionOf;
  header.model = input.model;
  // The remaining findings are taken when the writer asks for them, there is a check after the
  // deletion, and it was no dry run: after a dry run the file still has what was found first, so
  // that is what gets reported.
  const KELX9X8CheckResult& reported =
      (writer.ReportsRemaining() && input.after != nullptr && !input.dryRun) ? *input.after
                                                                             : *input.check;
  writer.Begin(header);
  for (const KELX9X8Finding& finding : reported.findings) writer.Add(finding);
  KELX9X8ReportFooter footer;
  // The first check is passed on even when the remaining findings were reported, because the
  // deletion's outcomes are indexes into its findings.
  footer.check = input.check;
  footer.deletion = input.deletion;
  footer.after = input.after;
  footer.dryRun = input.dryRun;
  footer.written = input.written;
  writer.End(footer);
}

// The fields that say what a JSON report is, shared by the JSON and JSON Lines writers so that
// both name format, kind and tool alike.
nlohmann::ordered_json KELX9X8JsonEnvelope(const char* kind) {
  return Json{{"formatVersion", KELX9X8_JSON_FORMAT_VERSION},
              {"kind", kind},
              {"tool", Json{{"name", kToolName}, {"version", kToolVersion},
                            {"informationUri", kInformationUri}}}};
}

std::string KELX9X8RuleHelpUri(const std::string& ruleId) {
  // Filled on the first call by making the built-in rules once; later calls just look ids up. The
  // ids are copied, as the rules are gone after the loop.
  static const std::set<std::string> ownRules = [] {
    std::set<std::string> ids;
    for (const auto& rule : KELX9X8ExampleRules()) ids.insert(rule->Info().id);
    return ids;
  }();
  // Empty for a rule that is not built in; callers take that as having no link.
  if (ownRules.count(ruleId) == 0) return "";
  return std::string(kInformationUri) + "#rule-" + ruleId;
}

// A 64-bit FNV-1a hash of the rule id and the ids of the elements, in order. Title, description,
// severity and main path are left out, so rewording them keeps the fingerprint, while another
// order of the elements changes it. Two findings of one rule on the same elements get the same
// value. Baselines or logs that hold old values stop matching if this calculation changes.
std::string KELX9X8FindingFingerprint(const KELX9X8Finding& finding) {
  std::uint64_t hash = 14695981039346656037ull;
  const auto add = [&hash](const std::string& text) {
    for (unsigned char c : text) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
    // XOR with zero changes nothing, so the multiplication alone stands for the NUL. It marks
    // where a text ends: the ids "ab", "c" are hashed differently from "a", "bc".
    hash *= 1099511628211ull;  // the NUL byte after it
  };
  add(finding.ruleId);
  for (const KELX9X8FindingElement& element : finding.elements) add(element.id);
  // Sixteen lower-case hex digits, most significant first: written by hand, since every finding
  // of a report has one and a formatted print costs more than the hash.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(16, '0');
  // Takes the lowest four bits first and fills in from the right; a hash of 0x2F gives fourteen
  // zeros and then "2f".
  for (int i = 15; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kHex[hash & 15u];
    hash >>= 4;
  }
  return text;
}

// Works byte by byte, so a UTF-8 character becomes one escape for each of its bytes: "a b/é.json"
// gives "a%20b/%C3%A9.json". The slash is kept as the separator of folders. A percent sign becomes
// %25, so a path that is already encoded must not be passed in again.
std::string KELX9X8PercentEncoded(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    // Written as ranges and not with isalnum, whose answer depends on the locale.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else if (c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string KELX9X8FileUri(const std::string& absolutePath) {
  return "file://" + KELX9X8PercentEncoded(absolutePath);
}

std::string KELX9X8ResultCodeName(HRESULT code) {
  if (code == S_OK) return "S_OK";
  if (code == E_FAIL) return "E_FAIL";
  if (code == E_INVALIDARG) return "E_INVALIDARG";
  // Room for "0x", eight digits and the NUL, eleven characters. The cast gives %X the unsigned
  // value it expects.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

// Counts the findings of a finished check afresh, for callers that have no writer; the line is
// worded as the text report's summary.
std::string KELX9X8SummaryLine(const KELX9X8CheckResult& check, std::size_t ruleCount) {
  Counts counts;
  for (const KELX9X8Finding& finding : check.findings) Count(counts, finding);
  return SummaryText(counts, check.findings.size(), ruleCount, check.elementCount);
}

namespace {
std::string Written(const char* format, const KELX9X8ReportInput& input) {
  std::ostringstream out;
  // The format must be one that KELX9X8MakeReportWriter knows, as its result is used without a
  // test for null. The writer lives to the end of this statement, so the report is complete when
  // the text is taken.
  KELX9X8WriteReport(*KELX9X8MakeReportWriter(format, out), input);
  return out.str();
}
}  // namespace

void KELX9X8WriteTextReport(std::ostream& out, const KELX9X8ReportInput& input) {
  KELX9X8WriteReport(*KELX9X8MakeReportWriter("text", out), input);
}
std::string KELX9X8JsonReport(const KELX9X8ReportInput& input) { return Written("json", input); }
std::string KELX9X8SarifReport(const KELX9X8ReportInput& input) { return Written("sarif", input); }
