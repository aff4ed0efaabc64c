// The JSON string escaping of the JSON, JSON Lines and SARIF writers, which write their findings
// as text without building a JSON value: each string must come out as nlohmann::json's dump()
// writes it, so that a report is byte for byte the one the JSON library would give.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "KELX9X8Report.h"

namespace {

struct EscapeCase {
  const char* name;
  std::string value;
  std::string expected;  // the JSON text, written out by hand
};

std::string Escaped(const std::string& value) {
  std::string out = "before,";
  KELX9X8AppendJsonString(out, value);
  EXPECT_EQ(out.compare(0, 7, "before,"), 0) << "what OUT held was changed";
  return out.substr(7);
}

TEST(KELX9X8JsonString, EscapesEachStringAsNlohmannDumpDoes) {
  const EscapeCase cases[] = {
      {"empty", "", "\"\""},
      {"plain ASCII", "Part/Body 1", "\"Part/Body 1\""},
      {"quote", "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"backslash", "C:\\dir\\", "\"C:\\\\dir\\\\\""},
      {"slash is not escaped", "a/b", "\"a/b\""},
      {"named controls", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"NUL", std::string("a\0b", 3), "\"a\\u0000b\""},
      {"other controls, lower-case hex", "\x01\x1b[2J\x1f", "\"\\u0001\\u001b[2J\\u001f\""},
      {"DEL as it is", "a\x7f" "b", "\"a\x7f" "b\""},
      {"two-byte UTF-8", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"three-byte UTF-8", "\xe2\x82\xac 5", "\"\xe2\x82\xac 5\""},
      {"four-byte UTF-8", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"UTF-8 with a quote and a control",
       "\xc3\xa9\"\n", "\"\xc3\xa9\\\"\\n\""},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Escaped(c.value), c.expected);
    EXPECT_EQ(Escaped(c.value), nlohmann::json(c.value).dump());
    EXPECT_EQ(Escaped(c.value), nlohmann::ordered_json(c.value).dump());
  }
}

// Each byte that is no part of well-formed UTF-8 is written as U+FFFD, one for each byte (a
// truncated sequence gives one per byte it has), and what follows is escaped as usual.
TEST(KELX9X8JsonString, WritesEachIllFormedByteAsAReplacementCharacter) {
  const std::string r = "\xef\xbf\xbd";  // U+FFFD
  const EscapeCase cases[] = {
      {"lone continuation byte", "a\x80", "\"a" + r + "\""},
      {"truncated two-byte sequence at the end", "caf\xc3", "\"caf" + r + "\""},
      {"truncated three-byte sequence before ASCII", "\xe2\x82" "A", "\"" + r + r + "A\""},
      {"overlong encoding of '/'", "\xc0\xaf", "\"" + r + r + "\""},
      {"UTF-16 surrogate", "\xed\xa0\x80", "\"" + r + r + r + "\""},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\"" + r + r + r + r + "\""},
      {"invalid byte 0xff after an escape", "\"\xff", "\"\\\"" + r + "\""},
      {"a control after it", "\xff\n\x01", "\"" + r + "\\n\\u0001\""},
      {"between well-formed sequences", "\xc3\xa9\xfe\xe2\x82\xac", "\"\xc3\xa9" + r + "\xe2\x82\xac\""},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Escaped(c.value), c.expected);
    EXPECT_EQ(Escaped(c.value), nlohmann::json(KELX9X8WellFormedUtf8(c.value)).dump());
    EXPECT_EQ(KELX9X8JsonText(nlohmann::json{{c.value, c.value}}),
              "{" + c.expected + ":" + c.expected + "}");
    EXPECT_EQ(KELX9X8JsonText(nlohmann::ordered_json::array({c.value})), "[" + c.expected + "]");
  }
  EXPECT_EQ(KELX9X8WellFormedUtf8("caf\xc3\xa9 \xe2\x82\xac"), "caf\xc3\xa9 \xe2\x82\xac");
}

// Whether nlohmann::json's dump() refuses the bytes (not well-formed UTF-8).
bool Refused(const std::string& value) {
  try {
    nlohmann::json(value).dump();
    return false;
  } catch (const nlohmann::json::type_error&) {
    return true;
  }
}

// The text nlohmann::json's dump() gives for VALUE with each byte that is no part of well-formed
// UTF-8 replaced by U+FFFD, the well-formed sequences told by dump() itself: at each byte, the
// shortest run of one to four bytes that dump() takes is a sequence, and a byte that starts none
// is replaced.
std::string ReplacedDump(const std::string& value) {
  std::string replaced;
  for (std::size_t i = 0; i < value.size();) {
    std::size_t length = 0;
    for (std::size_t n = 1; n <= 4 && i + n <= value.size() && length == 0; ++n) {
      if (!Refused(value.substr(i, n))) length = n;
    }
    if (length == 0) {
      replaced += "\xef\xbf\xbd";
      ++i;
    } else {
      replaced += value.substr(i, length);
      i += length;
    }
  }
  return nlohmann::json(replaced).dump();
}

// What KELX9X8AppendJsonString appends to "kept" (it must not throw), and what it should.
std::string OwnOutcome(const std::string& value) {
  std::string out = "kept";
  KELX9X8AppendJsonString(out, value);
  return out;
}
std::string DumpOutcome(const std::string& value) { return "kept" + ReplacedDump(value); }

// Strings of random bytes, from mostly plain text to mostly the bytes where escaping and UTF-8
// checking have edges (controls, quote, backslash, DEL, continuation bytes, the first bytes whose
// second byte is limited, bytes that never start a sequence), long enough for plain runs to be
// passed over a word at a time: each comes out as dump() writes it, with each ill-formed byte
// replaced.
TEST(KELX9X8JsonString, AgreesWithDumpOnRandomBytes) {
  const unsigned char edges[] = {0x00, 0x01, 0x08, 0x09, 0x0a, 0x0c, 0x0d, 0x1f, 0x20, '"', '\\',
                                 'a', '/', 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1,
                                 0xc2, 0xdf, 0xe0, 0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1,
                                 0xf3, 0xf4, 0xf5, 0xff};
  const unsigned plainPercents[] = {0, 50, 90, 98};
  std::mt19937 random(20261224);
  int refused = 0;
  for (int n = 0; n < 40000; ++n) {
    const unsigned plainPercent = plainPercents[random() % 4];
    std::string value;
    const auto length = static_cast<std::size_t>(random() % 25);
    for (std::size_t i = 0; i < length; ++i) {
      if (random() % 100 < plainPercent) {
        value += static_cast<char>(' ' + random() % 95);  // printable ASCII, '"' and '\\' too
      } else if (random() % 4 == 0) {
        value += static_cast<char>(random() % 256);
      } else {
        value += static_cast<char>(edges[random() % sizeof edges]);
      }
    }
    if (Refused(value)) ++refused;
    ASSERT_EQ(OwnOutcome(value), DumpOutcome(value)) << testing::PrintToString(value);
  }
  // Well-formed and ill-formed strings were drawn often enough for the comparison to mean
  // something.
  EXPECT_GT(refused, 4000);
  EXPECT_LT(refused, 36000);
}

// Every byte value at every position of two words of plain text, and after a valid two-byte
// sequence: a special byte is seen wherever it falls in a word.
TEST(KELX9X8JsonString, SeesEveryByteAtEveryPosition) {
  for (const std::string& around : {std::string(16, 'x'), std::string("\xc3\xa9") + std::string(14, 'y')}) {
    for (std::size_t position = 0; position < around.size(); ++position) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string value = around;
        value.insert(position, 1, static_cast<char>(byte));
        ASSERT_EQ(OwnOutcome(value), DumpOutcome(value))
            << "byte " << byte << " at " << position << ": " << testing::PrintToString(value);
      }
    }
  }
}

// A finding's record as a JSON value, the way the report's layout defines it, for the writers'
// text to be compared with.
nlohmann::ordered_json RecordOf(const KELX9X8Finding& finding, bool againstBaseline) {
  using Json = nlohmann::ordered_json;
  Json json;
  json["rule"] = finding.ruleId;
  json["severity"] = KELX9X8SeverityName(finding.severity);
  json["title"] = finding.title;
  json["description"] = finding.description;
  json["mainPath"] = finding.hasMainPath ? Json(finding.mainPath) : Json(nullptr);
  json["elements"] = Json::array();
  for (const KELX9X8FindingElement& element : finding.elements) {
    json["elements"].push_back(Json{{"id", element.id}, {"visible", element.visible}});
  }
  json["canBeDeleted"] = finding.canBeDeleted;
  json["ruleFailed"] = finding.ruleFailed;
  if (finding.ruleFailed) {
    json["error"] = Json{{"id", finding.errorId}, {"message", finding.errorMessage}};
  }
  json["fingerprint"] = KELX9X8FindingFingerprint(finding);
  if (againstBaseline) json["baselineState"] = "new";
  return json;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Findings of every shape the record has (no main path, no elements, a rule failure with its
// error, awkward strings), with and without a baseline: the JSON writer's finding lines and the
// JSON Lines writer's finding records are those nlohmann::json's dump() gives for the record.
TEST(KELX9X8JsonString, JsonAndJsonLinesFindingsAreTheDumpOfTheirRecord) {
  std::vector<KELX9X8Finding> findings(4);
  findings[0].ruleId = "unnamed-feature";
  findings[0].severity = KELX9X8Severity::Warning;
  findings[0].title = "Feature \"Pad\\1\" has no name";
  findings[0].description = "line one\nline two\t\x01 caf\xc3\xa9 \x7f";
  findings[0].hasMainPath = true;
  findings[0].mainPath = "Part/Body/Pad";
  findings[0].elements = {{"F1", true}, {"", false}, {"\xe2\x82\xac", true}};
  findings[0].canBeDeleted = true;
  findings[1].ruleId = "empty";
  findings[1].severity = KELX9X8Severity::Note;
  findings[2].ruleId = "crashing-rule";
  findings[2].title = "rule failed";
  findings[2].description = "E_FAIL: it \"broke\"";
  findings[2].ruleFailed = true;
  findings[2].errorId = "E_FAIL";
  findings[2].errorMessage = "it \"broke\"\r\n";
  findings[3].ruleId = "r";
  findings[3].elements = {{"only", false}};
  for (const bool againstBaseline : {false, true}) {
    SCOPED_TRACE(againstBaseline ? "against a baseline" : "no baseline");
    KELX9X8ReportHeader header;
    header.file = "model.json";
    header.againstBaseline = againstBaseline;
    KELX9X8CheckResult check;
    KELX9X8ReportFooter footer;
    footer.check = &check;

    std::ostringstream json;
    std::ostringstream jsonl;
    for (auto& [format, out] : {std::pair<const char*, std::ostringstream*>{"json", &json},
                                {"jsonl", &jsonl}}) {
      auto writer = KELX9X8MakeReportWriter(format, *out);
      ASSERT_NE(writer, nullptr);
      writer->Begin(header);
      for (const KELX9X8Finding& finding : findings) writer->Add(finding);
      writer->End(footer);
    }

    std::vector<std::string> expectedJson = {"  \"findings\": ["};
    std::vector<std::string> expectedJsonl;
    for (std::size_t i = 0; i < findings.size(); ++i) {
      const nlohmann::ordered_json record = RecordOf(findings[i], againstBaseline);
      expectedJson.push_back("    " + record.dump() + (i + 1 < findings.size() ? "," : ""));
      expectedJsonl.push_back(
          nlohmann::ordered_json{{"record", "finding"}, {"finding", record}}.dump());
    }
    expectedJson.push_back("  ],");

    const std::vector<std::string> jsonLines = Lines(json.str());
    std::size_t start = 0;
    while (start < jsonLines.size() && jsonLines[start] != expectedJson.front()) ++start;
    ASSERT_LE(start + expectedJson.size(), jsonLines.size()) << json.str();
    EXPECT_EQ(std::vector<std::string>(jsonLines.begin() + static_cast<long>(start),
                                       jsonLines.begin() +
                                           static_cast<long>(start + expectedJson.size())),
              expectedJson);
    EXPECT_TRUE(nlohmann::json::accept(json.str())) << json.str();

    std::vector<std::string> jsonlFindings;
    for (const std::string& line : Lines(jsonl.str())) {
      if (line.rfind("{\"record\":\"finding\"", 0) == 0) jsonlFindings.push_back(line);
    }
    EXPECT_EQ(jsonlFindings, expectedJsonl);
  }
}

// A finding with strings that are not well-formed UTF-8 is written by both writers with each
// ill-formed byte as U+FFFD: valid JSON holding the replaced strings.
TEST(KELX9X8JsonString, WritersReplaceIllFormedBytesOfAFinding) {
  KELX9X8Finding finding;
  finding.ruleId = "r\xff";
  finding.title = "bad \xff byte";
  finding.elements = {{"id\xc3", true}};
  for (const std::string format : {"json", "jsonl"}) {
    SCOPED_TRACE(format);
    std::ostringstream out;
    auto writer = KELX9X8MakeReportWriter(format, out);
    ASSERT_NE(writer, nullptr);
    KELX9X8ReportHeader header;
    header.file = "m\xfe.json";
    writer->Begin(header);
    writer->Add(finding);
    KELX9X8CheckResult check;
    KELX9X8ReportFooter footer;
    footer.check = &check;
    writer->End(footer);
    const std::vector<std::string> lines = Lines(out.str());
    nlohmann::json model;
    nlohmann::json written;
    if (format == "json") {
      const nlohmann::json report = nlohmann::json::parse(out.str());
      model = report["model"];
      written = report["findings"][0];
    } else {
      ASSERT_GE(lines.size(), 2u);
      model = nlohmann::json::parse(lines[0])["model"];
      written = nlohmann::json::parse(lines[1])["finding"];
    }
    EXPECT_EQ(model["file"], "m\xef\xbf\xbd.json");
    EXPECT_EQ(written["rule"], "r\xef\xbf\xbd");
    EXPECT_EQ(written["title"], "bad \xef\xbf\xbd byte");
    EXPECT_EQ(written["elements"][0]["id"], "id\xef\xbf\xbd");
  }
}

}  // namespace
