/*
 * Writes a check result as JSON by appending text to one buffer in a fixed order: tool and model,
 * findings, rules, summary. Write drives the whole report and calls Finding for each entry; both
 * go through Out, which escapes strings and, when it has a file, empties the buffer into it
 * between findings. The two public functions differ in that sink: one leaves the text in the
 * caller's string, the other streams it and tells whether the writes succeeded.
 */
#include "KELX9X8PlainReport.h"

#include "KELX9X8Version.h"

namespace {

// A buffer that hands its content to a file whenever it holds a piece's worth (file null: it
// only grows).
class Out {
 public:
  // Holds a reference to the buffer, which must outlive this object. Raw adds text unescaped, so
  // it suits only text that needs no escaping.
  Out(std::string& buffer, std::FILE* file) : buffer_(buffer), file_(file) {}
  void Raw(const char* text) { buffer_ += text; }
  void Raw(const std::string& text) { buffer_ += text; }
  void Raw(char c) { buffer_ += c; }
  void Number(long long value) { buffer_ += std::to_string(value); }
  void Bool(bool value) { buffer_ += value ? "true" : "false"; }
  // A JSON string as nlohmann::json dumps it: quotes, backslashes and control characters
  // escaped (the short forms where JSON has them, else \u00xx in lower case), the rest as is.
  void String(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    // plain marks the start of the run not yet copied, so ordinary text goes over in blocks. For
    // a"b the quote at 1 copies "a", sets plain to 2 and adds the escape; the final append brings
    // "b".
    buffer_ += '"';
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Without the cast, bytes from 0x80 up could be negative and pass for control characters,
      // which would break UTF-8 text.
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      buffer_.append(text, plain, i - plain);
      plain = i + 1;
      switch (c) {
        case '"': buffer_ += "\\\""; break;
        case '\\': buffer_ += "\\\\"; break;
        case '\b': buffer_ += "\\b"; break;
        case '\f': buffer_ += "\\f"; break;
        case '\n': buffer_ += "\\n"; break;
        case '\r': buffer_ += "\\r"; break;
        case '\t': buffer_ += "\\t"; break;
        default:
          buffer_ += "\\u00";
          buffer_ += kHex[c >> 4];
          buffer_ += kHex[c & 15];
      }
    }
    buffer_.append(text, plain, std::string::npos);
    buffer_ += '"';
  }
  // Hands a full piece to the file.
  void Piece() {
    if (file_ != nullptr && buffer_.size() >= kPiece) Flush();
  }
  bool Flush() {
    if (file_ == nullptr) return ok_;
    // A short write is remembered in ok_ and the report goes on; the buffer is emptied regardless,
    // so the failure shows in the result of the last Flush. Closing the file stays with the
    // caller.
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
      ok_ = false;
    }
    buffer_.clear();
    return ok_;
  }

 private:
  static constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::string& buffer_;
  std::FILE* file_;
  bool ok_ = true;
};

// Adds no line break of its own, and String escapes those in the texts, so a finding stays on one
// line.
void Finding(Out& out, const KELX9X8Finding& finding) {
  out.Raw("{\"rule\":");
  out.String(finding.ruleId);
  out.Raw(",\"severity\":\"");
  out.Raw(KELX9X8SeverityName(finding.severity));
  out.Raw("\",\"title\":");
  out.String(finding.title);
  out.Raw(",\"description\":");
  out.String(finding.description);
  out.Raw(",\"mainPath\":");
  // A missing main path becomes null, which keeps it apart from an empty string.
  if (finding.hasMainPath) {
    out.String(finding.mainPath);
  } else {
    out.Raw("null");
  }
  out.Raw(",\"elements\":[");
  bool first = true;
  for (const KELX9X8FindingElement& element : finding.elements) {
    out.Raw(first ? "{\"id\":" : ",{\"id\":");
    first = false;
    out.String(element.id);
    out.Raw(",\"visible\":");
    out.Bool(element.visible);
    out.Raw('}');
  }
  out.Raw("],\"canBeDeleted\":");
  out.Bool(finding.canBeDeleted);
  out.Raw(",\"ruleFailed\":");
  out.Bool(finding.ruleFailed);
  // The error object appears only for a failed rule; other findings lack the key altogether.
  if (finding.ruleFailed) {
    out.Raw(",\"error\":{\"id\":");
    out.String(finding.errorId);
    out.Raw(",\"message\":");
    out.String(finding.errorMessage);
    out.Raw('}');
  }
  out.Raw(",\"fingerprint\":");
  out.String(KELX9X8FindingFingerprint(finding));
  out.Raw('}');
}

bool Write(Out& out, const KELX9X8ReportInput& input) {
  // input.check and each entry of input.rules are dereferenced without a test, so they must not be
  // null.
  const KELX9X8CheckResult& check = *input.check;
  out.Raw("{\n  \"formatVersion\": ");
  out.Number(KELX9X8_JSON_FORMAT_VERSION);
  out.Raw(",\n  \"kind\": \"check\",\n  \"tool\": {\"name\":\"x9x8check\",\"version\":");
  out.String(KELX9X8_VERSION);
  out.Raw(",\"informationUri\":");
  out.String(KELX9X8_INFORMATION_URI);
  out.Raw("},\n  \"model\": {\"file\":");
  out.String(input.file);
  out.Raw(",\"name\":");
  out.String(input.modelName);
  out.Raw(",\"elements\":");
  out.Number(check.elementCount);
  out.Raw("},\n  \"findings\": [");
  // Counted while the findings are written, because the summary comes after them.
  int errors = 0;
  int warnings = 0;
  int notes = 0;
  int failed = 0;
  for (std::size_t i = 0; i < check.findings.size(); ++i) {
    const KELX9X8Finding& finding = check.findings[i];
    out.Raw(i == 0 ? "\n    " : ",\n    ");
    Finding(out, finding);
    // Tested only between findings, so the buffer can pass the piece size by up to one finding.
    // The rules and the summary wait for the closing Flush.
    out.Piece();
    switch (finding.severity) {
      case KELX9X8Severity::Error: ++errors; break;
      case KELX9X8Severity::Warning: ++warnings; break;
      case KELX9X8Severity::Note: ++notes; break;
    }
    // Counts findings that report a failure, not distinct rules.
    if (finding.ruleFailed) ++failed;
  }
  // With no findings the bracket closes on the same line, giving [].
  out.Raw(check.findings.empty() ? "],\n" : "\n  ],\n");
  out.Raw("  \"rules\": [");
  for (std::size_t r = 0; r < input.rules.size(); ++r) {
    const KELX9X8RuleInfo& rule = *input.rules[r];
    int findings = 0;
    bool ruleFailed = false;
    // Rules are listed in input order. One without an outcome shows 0 findings and not failed; if
    // several outcomes share its id, the last one counts.
    for (const KELX9X8RuleOutcome& outcome : check.rules) {
      if (outcome.ruleId == rule.id) {
        findings = outcome.findings;
        ruleFailed = outcome.failed;
      }
    }
    out.Raw(r == 0 ? "\n    {\"id\":" : ",\n    {\"id\":");
    out.String(rule.id);
    out.Raw(",\"severity\":\"");
    out.Raw(KELX9X8SeverityName(rule.severity));
    out.Raw("\",\"summary\":");
    out.String(rule.summary);
    out.Raw(",\"findings\":");
    out.Number(findings);
    out.Raw(",\"failed\":");
    out.Bool(ruleFailed);
    out.Raw('}');
  }
  out.Raw(input.rules.empty() ? "],\n" : "\n  ],\n");
  out.Raw("  \"summary\": {\"findings\":");
  out.Number(static_cast<long long>(check.findings.size()));
  out.Raw(",\"errors\":");
  out.Number(errors);
  out.Raw(",\"warnings\":");
  out.Number(warnings);
  out.Raw(",\"notes\":");
  out.Number(notes);
  out.Raw(",\"rulesFailed\":");
  out.Number(failed);
  out.Raw("}\n}\n");
  return out.Flush();
}

}  // namespace

void KELX9X8PlainJsonReport(std::string& out, const KELX9X8ReportInput& input) {
  // With no file, Piece and Flush leave the buffer alone, so text already in the string stays in
  // front and the result of Write carries no news.
  Out sink(out, nullptr);
  Write(sink, input);
}

bool KELX9X8PlainJsonReport(std::FILE* file, const KELX9X8ReportInput& input) {
  std::string buffer;
  // Room for a full piece plus 64 KiB of overshoot from the last finding; a longer one just makes
  // the string grow.
  buffer.reserve((std::size_t{1} << 20) + 65536);
  Out sink(buffer, file);
  return Write(sink, input);
}
