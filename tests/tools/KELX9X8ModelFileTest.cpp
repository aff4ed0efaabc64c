// The model file: reading, its errors, writing back, and the generator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "KELISpecObject.h"
#include "KELX9X8ModelFile.h"
#include "KELX9X8ModelGenerator.h"
#include "KELX9X8ToolTestSupport.h"

namespace {

constexpr const char kGood[] = R"({
  "name": "Part",
  "elements": [
    {"id": "part", "class": "Part", "alias": "Part.1", "visible": true, "checkerInfos": true},
    {"id": "pad", "class": "Pad", "featureName": "Pad.1", "parent": "part", "pointsAt": ["sk"],
     "removesWith": ["sk"], "deleteAfter": ["sk"], "visible": true},
    {"id": "sk", "class": "Sketch", "alias": "", "featureName": "Sketch.1", "parent": "pad",
     "buildPath": false, "attrAccess": false, "lifeCycle": false,
     "faults": {"buildPath": "pathWithFailureCode", "removal": "emptySet", "holder": "noHolder",
                "noPointingList": true, "raiseOn": ["GetAliasName", "RemoveSet"]}}
  ]
})";

// Checks the fields given and also the values of those left out, since a default that changed
// would alter the meaning of existing files.
TEST(KELX9X8ModelFile, ReadsEveryField) {
  const KELX9X8ModelFile file = KELX9X8ParseModelText(kGood, "good.json");
  EXPECT_EQ(file.name, "Part");
  ASSERT_EQ(file.elements.size(), 3u);
  // These flags are kept beside the elements, in a list with the same index, not in the element
  // descriptions. Only "part" sets its flag.
  ASSERT_EQ(file.checkerInfos, (std::vector<bool>{true, false, false}));

  const KELModelElementDesc& part = file.elements[0];
  EXPECT_EQ(part.id, "part");
  EXPECT_EQ(part.className, "Part");
  EXPECT_EQ(part.alias, std::optional<std::string>("Part.1"));
  // An alias or feature name that is not given stays without a value, which differs from an empty
  // one. A parent that is not given is an empty string.
  EXPECT_FALSE(part.featureName.has_value());
  EXPECT_TRUE(part.parent.empty());
  EXPECT_TRUE(part.visible);

  const KELModelElementDesc& pad = file.elements[1];
  EXPECT_FALSE(pad.alias.has_value());
  EXPECT_EQ(pad.featureName, std::optional<std::string>("Pad.1"));
  EXPECT_EQ(pad.parent, "part");
  EXPECT_EQ(pad.pointsAt, std::vector<std::string>{"sk"});
  EXPECT_EQ(pad.removesWith, std::vector<std::string>{"sk"});
  EXPECT_EQ(pad.deleteAfter, std::vector<std::string>{"sk"});
  // "pad" names none of these three, so they are true by default; `visible` is the other way
  // round, as "sk" shows below.
  EXPECT_TRUE(pad.buildPath && pad.attrAccess && pad.lifeCycle);

  const KELModelElementDesc& sketch = file.elements[2];
  EXPECT_EQ(sketch.alias, std::optional<std::string>(""));  // an empty alias is an alias
  EXPECT_FALSE(sketch.visible);
  EXPECT_FALSE(sketch.buildPath || sketch.attrAccess || sketch.lifeCycle);
  EXPECT_EQ(sketch.faults.buildPath, KELBuildPathMode::PathWithFailureCode);
  EXPECT_EQ(sketch.faults.removal, KELRemovalMode::EmptySet);
  EXPECT_EQ(sketch.faults.holder, KELHolderMode::NoHolder);
  EXPECT_TRUE(sketch.faults.noPointingList);
  EXPECT_EQ(sketch.faults.raiseOn,
            (std::vector<KELModelOp>{KELModelOp::GetAliasName, KELModelOp::RemoveSet}));
}

// Writing, reading and writing again must give the same text. That alone would not notice a field
// the writer drops the first time, so some fields are also compared with the model first read.
TEST(KELX9X8ModelFile, WrittenTextReadsBackTheSame) {
  const KELX9X8ModelFile file = KELX9X8ParseModelText(kGood, "good.json");
  const std::string text = KELX9X8ModelFileText(file);
  const KELX9X8ModelFile again = KELX9X8ParseModelText(text, "again.json");
  EXPECT_EQ(KELX9X8ModelFileText(again), text);
  EXPECT_EQ(again.checkerInfos, file.checkerInfos);
  ASSERT_EQ(again.elements.size(), file.elements.size());
  EXPECT_EQ(again.elements[2].faults.raiseOn, file.elements[2].faults.raiseOn);
  // Fields at their default are left out.
  EXPECT_EQ(text.find("\"lifeCycle\": true"), std::string::npos);
  // Only "sk" has a life cycle turned off, so this text comes from it, while the two elements at
  // the default leave the field out.
  EXPECT_NE(text.find("\"lifeCycle\": false"), std::string::npos);
}

// The name needs escapes for quote, backslash, tab and a control character, while "é" is plain
// UTF-8. The slash and tilde in the id have a meaning in JSON pointers only and must come back
// unchanged.
TEST(KELX9X8ModelFile, WriterEscapesTexts) {
  KELX9X8ModelFile file;
  file.name = "Quote \" backslash \\ tab \t bell \x07 é";
  file.elements.resize(1);
  file.elements[0].id = "a/b~c";
  // A model file made by hand needs one flag for each element.
  file.checkerInfos = {false};
  const KELX9X8ModelFile again = KELX9X8ParseModelText(KELX9X8ModelFileText(file), "x.json");
  EXPECT_EQ(again.name, file.name);
  EXPECT_EQ(again.elements[0].id, "a/b~c");
}

// One refused text with its exact message. The file name is left out of the message, so the same
// rows serve texts parsed under a made-up name and files read from a path.
struct BadInput {
  const char* name;
  const char* text;
  const char* message;  // what() after the file name
};

// Syntax errors are placed by line and column, faults of content by a JSON pointer. In the second
// row the fourth line is four spaces and {"id": "a",} so the stray brace is at column 16. In the
// parent cycle, a has parent c, c has b and b has a; "top" shifts a to index 1, and d, which only
// hangs on the cycle, is not named. In a pointer "~" is written ~0 and "/" is written ~1, so the
// key x/y~ becomes x~1y~0.
const BadInput kBadInputs[] = {
    {"empty file", "", ":1:1: malformed JSON: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
    {"malformed JSON with its line and column", "{\n  \"name\": \"P\",\n  \"elements\": [\n    {\"id\": \"a\",}\n  ]\n}",
     ":4:16: malformed JSON: syntax error while parsing object key - unexpected '}'; expected string literal"},
    {"top level not an object", "[]", ": (top level): expected an object, found an array"},
    {"missing name", R"({"elements": []})", ": (top level): missing field \"name\""},
    {"missing elements", R"({"name": "P"})", ": (top level): missing field \"elements\""},
    {"unknown top-level field", R"({"name": "P", "elements": [], "colour": 1})", ": /colour: unknown field \"colour\""},
    {"name of wrong type", R"({"name": 3, "elements": []})", ": /name: expected a string, found a number"},
    {"elements of wrong type", R"({"name": "P", "elements": {}})", ": /elements: expected an array, found an object"},
    {"element of wrong type", R"({"name": "P", "elements": ["a"]})", ": /elements/0: expected an object, found a string"},
    {"missing id", R"({"name": "P", "elements": [{"id": "a"}, {"class": "X"}]})", ": /elements/1: missing field \"id\""},
    {"empty id", R"({"name": "P", "elements": [{"id": ""}]})", ": /elements/0/id: empty id"},
    {"duplicate id", R"({"name": "P", "elements": [{"id": "a"}, {"id": "b"}, {"id": "a"}]})",
     ": /elements/2/id: duplicate id \"a\" (also /elements/0)"},
    {"field given twice", R"({"name": "P", "elements": [{"id": "a", "visible": true, "visible": false}]})",
     ": /elements/0/visible: field \"visible\" given twice"},
    {"misspelt element field", R"({"name": "P", "elements": [{"id": "a", "visibel": true}]})",
     ": /elements/0/visibel: unknown field \"visibel\""},
    {"boolean of wrong type", R"({"name": "P", "elements": [{"id": "a", "visible": "yes"}]})",
     ": /elements/0/visible: expected a boolean, found a string"},
    {"id of wrong type", R"({"name": "P", "elements": [{"id": 7}]})", ": /elements/0/id: expected a string, found a number"},
    {"number too large for a double", R"({"name": "P", "elements": [{"id": "a", "visible": 1e999}]})",
     ": /elements/0/visible: expected a boolean, found a number"},
    {"number too large as an element", R"({"name": "P", "elements": [1E400]})",
     ": /elements/0: expected an object, found a number"},
    {"link list of wrong type", R"({"name": "P", "elements": [{"id": "a", "pointsAt": "b"}]})",
     ": /elements/0/pointsAt: expected an array of ids, found a string"},
    {"link of wrong type", R"({"name": "P", "elements": [{"id": "a", "pointsAt": ["a", null]}]})",
     ": /elements/0/pointsAt/1: expected a string, found null"},
    {"parent unknown", R"({"name": "P", "elements": [{"id": "a", "parent": "zz"}]})",
     ": /elements/0/parent: unknown element \"zz\""},
    {"link to an unknown element", R"({"name": "P", "elements": [{"id": "a"}, {"id": "b", "pointsAt": ["a", "zz"]}]})",
     ": /elements/1/pointsAt/1: unknown element \"zz\""},
    {"removesWith unknown", R"({"name": "P", "elements": [{"id": "a", "removesWith": ["q"]}]})",
     ": /elements/0/removesWith/0: unknown element \"q\""},
    {"deleteAfter unknown", R"({"name": "P", "elements": [{"id": "a", "deleteAfter": ["q"]}]})",
     ": /elements/0/deleteAfter/0: unknown element \"q\""},
    {"parent of itself", R"({"name": "P", "elements": [{"id": "a", "parent": "a"}]})",
     ": /elements/0/parent: parent cycle: a -> a"},
    {"parent cycle", R"({"name": "P", "elements": [{"id": "top"}, {"id": "a", "parent": "c"}, {"id": "b", "parent": "a"}, {"id": "c", "parent": "b"}, {"id": "d", "parent": "c"}]})",
     ": /elements/1/parent: parent cycle: a -> c -> b -> a"},
    {"unknown fault value", R"({"name": "P", "elements": [{"id": "a", "faults": {"holder": "none"}}]})",
     ": /elements/0/faults/holder: unknown value \"none\", expected \"cutAndPaste\", \"noHolder\" or \"holderWithoutCutAndPaste\""},
    {"unknown fault operation", R"({"name": "P", "elements": [{"id": "a", "faults": {"raiseOn": ["Explode"]}}]})",
     ": /elements/0/faults/raiseOn/0: unknown operation \"Explode\", expected \"GetAliasName\", "
     "\"GetFeatureName\", \"GetParentFeature\", \"GetFeatureHolder\", \"GetPointingElements\", "
     "\"ComputeRemovalSet\", \"RemoveSet\", \"LifeCycleRemove\" or \"BuildPathElement\""},
    {"key with a slash in a pointer", R"({"name": "P", "elements": [{"id": "a", "x/y~": 1}]})",
     ": /elements/0/x~1y~0: unknown field \"x/y~\""},
};

TEST(KELX9X8ModelFile, BadInputNamesFilePlaceAndFault) {
  for (const BadInput& bad : kBadInputs) {
    SCOPED_TRACE(bad.name);
    try {
      KELX9X8ParseModelText(bad.text, "bad.json");
      // Does not end the test, so the remaining rows are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const KELX9X8ModelFileError& error) {
      EXPECT_EQ(std::string(error.what()), std::string("bad.json") + bad.message);
      EXPECT_EQ(error.File(), "bad.json");
    }
  }
}

// The system's reason must reach the message, with "(file)" in the place of a line or pointer, as
// the fault is not in the text.
TEST(KELX9X8ModelFile, UnreadableFileIsNamed) {
  try {
    KELX9X8ReadModelFile("/nonexistent/model.json");
    ADD_FAILURE() << "read";
  } catch (const KELX9X8ModelFileError& error) {
    EXPECT_EQ(std::string(error.what()),
              "/nonexistent/model.json: (file): cannot be read: No such file or directory");
  }
  kel_tool_test::ScratchDir dir;
  try {
    // On Linux a directory can be opened for reading and only read() fails with EISDIR, so a
    // successful open does not yet mean there is a file to read.
    KELX9X8ReadModelFile(dir.Root());
    ADD_FAILURE() << "read a directory";
  } catch (const KELX9X8ModelFileError& error) {
    EXPECT_EQ(std::string(error.what()), dir.Root() + ": (file): cannot be read: Is a directory");
  }
}

std::string Repeat(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// The error's what(), or "accepted".
std::string ErrorOf(const std::string& text, const KELX9X8ReadOptions& options = {}) {
  try {
    KELX9X8ParseModelText(text, "bad.json", options);
  } catch (const KELX9X8ModelFileError& error) {
    return error.what();
  }
  // Cannot be taken for an error, as those begin with the file name "bad.json".
  return "accepted";
}

// Exactly 40 bytes long, which the cases below rely on: a byte put right after it is at column 41,
// and a second document after one space is at column 42.
constexpr const char kMinimal[] = R"({"name": "P", "elements": [{"id": "a"}]})";

// Input made to hurt: each is refused with one short line that is safe to print.
TEST(KELX9X8ModelFile, HostileTextGetsOneShortPrintableLine) {
  KELX9X8ReadOptions small;
  // A low limit shows both ways a long string is refused. One of 101 plain bytes is named by its
  // pointer and exact size. One of 700 is named only by where its opening quote stands, as it
  // could not fit even if written wholly in escapes: six bytes for one gives at most 600 for the
  // limit of 100.
  small.limits.maxStringBytes = 100;
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // after "bad.json"
    KELX9X8ReadOptions options;
  };
  const std::string longString(30000, 'a');
  std::string escaped;  // 600 bytes as written, 100 once unescaped: within the limit
  for (int i = 0; i < 100; ++i) escaped += "\\u0041";
  // Columns follow from the bytes before the fault: {"name": takes 9 with its space, so a NUL
  // there is at column 10, and {"name": "m", takes 13, so the next is at 14. Ids and field names
  // are cut to 64 bytes and their full size is told. Arrays nested 100,000 deep are refused at the
  // first one that stands where the format has no array, so the depth does not show in the
  // message.
  const Case cases[] = {
      // Thousands of lines before a fault once overflowed the stack while the message was read.
      {"4,000 blank lines before a typo", std::string(4096, '\n') + "x\n",
       ":4097:1: malformed JSON: syntax error while parsing value - invalid literal; last read: '" +
           Repeat("<U+000A>", 5) + "...<U+000A><U+000A>x (32769 bytes)'", {}},
      {"a 30,000-character unterminated string", "{\"name\": \"" + longString,
       ":1:30011: malformed JSON: syntax error while parsing value - invalid string: missing closing "
       "quote; last read: '\"" + std::string(39, 'a') + "..." + std::string(16, 'a') + " (30001 bytes)'", {}},
      {"a terminal escape in a key", R"({"name": "P", "elements": [], "\u001b[2J\u009b": 1})",
       R"(: /\x1b[2J\u009b: unknown field "\x1b[2J\u009b")", {}},
      {"a raw escape in a string", "{\"name\": \"\x1b[2J\"}",
       ":1:11: malformed JSON: syntax error while parsing value - invalid string: control character "
       "U+001B (ESC) must be escaped to \\u001B; last read: '\"<U+001B>'", {}},
      {"invalid UTF-8", "{\"name\": \"ab\xff\xfe\"}",
       ":1:13: malformed JSON: syntax error while parsing value - invalid string: ill-formed UTF-8 "
       "byte; last read: '\"ab\\xff'", {}},
      {"a line break and bidirectional controls", "{\"name\": \"P\", \"a\\nb\\u202e\": 1}",
       R"(: /a\nb\u202e: unknown field "a\nb\u202e")", {}},
      {"a NUL byte and junk after the model", std::string(kMinimal) + std::string(1, '\0') + "junk",
       ":1:41: malformed JSON: a NUL byte after the model; expected end of input", {}},
      {"a second document", std::string(kMinimal) + " {}",
       ":1:42: malformed JSON: syntax error while parsing value - unexpected '{'; expected end of input", {}},
      {"a NUL byte inside the model", std::string("{\"name\": ") + std::string(1, '\0'),
       ":1:10: malformed JSON: syntax error while parsing value - unexpected NUL byte; expected '[', '{', or a literal", {}},
      {"a NUL byte between fields", std::string("{\"name\": \"m\",") + std::string(1, '\0') + "\"elements\": []}",
       ":1:14: malformed JSON: syntax error while parsing object key - unexpected NUL byte; expected string literal", {}},
      {"nothing but NUL bytes", std::string(8, '\0'),
       ":1:1: malformed JSON: syntax error while parsing value - unexpected NUL byte; expected '[', '{', or a literal", {}},
      {"a long unknown id", R"({"name": "P", "elements": [{"id": "a", "parent": ")" + longString + R"("}]})",
       ": /elements/0/parent: unknown element \"" + std::string(64, 'a') + "\"... (30000 bytes)", {}},
      {"a long unknown field", R"({"name": "P", ")" + longString + R"(": 1})",
       ": /" + std::string(64, 'a') + "... (30000 bytes): unknown field \"" + std::string(64, 'a') +
           "\"... (30000 bytes)", {}},
      {"a string over the limit", R"({"name": "P", "elements": [{"id": ")" + std::string(101, 'i') + R"("}]})",
       ": /elements/0/id: string of 101 bytes, longer than the limit of 100", small},
      {"a string far over the limit, never ended", R"({"name": ")" + std::string(700, 'n'),
       ":1:10: string longer than the limit of 100 bytes", small},
      {"a string far over the limit", R"({"name": "P", "elements": [{"id": ")" + std::string(700, 'i') + R"("}]})",
       ":1:35: string longer than the limit of 100 bytes", small},
      {"escapes that unescape within the limit", R"({"name": "P", "elements": [{"id": ")" + escaped + R"("}], "x": 1})",
       ": /x: unknown field \"x\"", small},
      {"a field name over the limit", R"({"name": "P", "elements": [{")" + std::string(101, 'k') + R"(": 1}]})",
       ": /elements/0/" + std::string(64, 'k') + "... (101 bytes): field name of 101 bytes, longer than the limit of 100", small},
      {"arrays nested 100,000 deep", Repeat("[", 100000),
       ": (top level): expected an object, found an array", {}},
      {"nesting deeper than the format", R"({"name": "P", "elements": [{"id": "a", "faults": {"raiseOn": )" + Repeat("[", 100000),
       ": /elements/0/faults/raiseOn/0: expected a string, found an array", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = ErrorOf(c.text, c.options);
    EXPECT_EQ(message, "bad.json" + c.message);
    // Holds for inputs of 30,000 bytes and more as well: the length of a message must not follow
    // that of the input.
    EXPECT_LT(message.size(), 300u);
    for (char ch : message) {
      EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F) << "control character in the message";
    }
  }
}

// The fast reader and the diagnosing one (which names every error) read the same files alike.
TEST(KELX9X8ModelFile, BothReadersReadTheSame) {
  KELX9X8GeneratorSettings settings;
  settings.elements = 3000;
  // Gives some elements the checkerInfos flag, so that the generated text covers this field too.
  settings.infosShare = 0.2;
  const std::string generated = KELX9X8ModelFileText(KELX9X8GenerateModel(settings));
  // Besides the ordinary models: a byte order mark in front, white space after the end, and
  // escapes of each kind, with a surrogate pair for one character. The last text also has
  // "elements" before "name" and an empty name, neither of which is an error.
  const std::string texts[] = {kGood, generated, "\xEF\xBB\xBF" + std::string(kMinimal),
                               std::string(kMinimal) + " \n\t\r ",
                               R"({"elements": [{"id": "\u00e9\ud83d\ude00\"\\/\b\f\n\r\t"}], "name": ""})"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    const KELX9X8ModelFile fast = KELX9X8ParseModelText(text, "x.json");
    const KELX9X8ModelFile slow = KELX9X8ParseModelTextDiagnosing(text, "x.json");
    // The models are compared by their written text, which takes in the fields without a
    // comparison for each.
    EXPECT_EQ(KELX9X8ModelFileText(fast), KELX9X8ModelFileText(slow));
    // Line and column belong to the text that was read and are not fields of the model file, so
    // they need a comparison of their own.
    ASSERT_EQ(fast.positions.size(), slow.positions.size());
    for (std::size_t i = 0; i < fast.positions.size(); ++i) {
      EXPECT_EQ(fast.positions[i].line, slow.positions[i].line);
      EXPECT_EQ(fast.positions[i].column, slow.positions[i].column);
    }
  }
  // And the bad ones: the same error.
  for (const BadInput& bad : kBadInputs) {
    SCOPED_TRACE(bad.name);
    // The same word as ErrorOf() answers, so both sides compare alike if a reader lets a text
    // through. That these texts are refused at all is checked in BadInputNamesFilePlaceAndFault.
    std::string slow = "accepted";
    try {
      KELX9X8ParseModelTextDiagnosing(bad.text, "bad.json");
    } catch (const KELX9X8ModelFileError& error) {
      slow = error.what();
    }
    EXPECT_EQ(ErrorOf(bad.text), slow);
  }
}

// The one-call load reads into another form than the model file: each bad input still gets the
// same message, and strings with escapes (keys, ids, references, names) read as they do there.
TEST(KELX9X8ModelFile, LoadingInOneGoNamesBadInputAndReadsEscapesAlike) {
  kel_tool_test::ScratchDir dir;
  const std::string path = dir.Path("bad.json");
  for (const BadInput& bad : kBadInputs) {
    SCOPED_TRACE(bad.name);
    // The same path is written anew for each row; the messages then begin with this path in place
    // of "bad.json".
    kel_tool_test::WriteFile(path, bad.text);
    try {
      KELX9X8LoadModelFile(path);
      ADD_FAILURE() << "accepted";
    } catch (const KELX9X8ModelFileError& error) {
      EXPECT_EQ(std::string(error.what()), path + bad.message);
    }
  }
  const std::string escaped = dir.Path("escaped.json");
  kel_tool_test::WriteFile(escaped, R"({"n\u0061me": "P\"1", "elements": [
    {"id": "a\\b", "alias": "A\u00e9\t", "class": "C\/D"},
    {"\u0069d": "b", "parent": "a\\b", "pointsAt": ["\u0061\\b", "b"], "featureName": "F\n"}]})");
  const KELX9X8LoadedModel once = KELX9X8LoadModelFile(escaped);
  // The same file in two steps, read and then built, as the measure for the one-call load.
  const KELX9X8LoadedModel steps = KELX9X8BuildModel(KELX9X8ReadModelFile(escaped), escaped);
  EXPECT_EQ(once.model->Name(), "P\"1");
  EXPECT_EQ(once.model->Id(0), "a\\b");
  EXPECT_EQ(once.model->ClassName(0), "C/D");
  EXPECT_EQ(once.model->Desc(0).alias, std::optional<std::string>("A\xC3\xA9\t"));
  EXPECT_EQ(once.model->Desc(1).parent, "a\\b");
  // Turns both loaded models back into model files, so that they can be compared whole, as text.
  EXPECT_EQ(KELX9X8ModelFileText(KELX9X8RemainingModelFile(once)),
            KELX9X8ModelFileText(KELX9X8RemainingModelFile(steps)));
}

// Takes the two ways of loading through the same checks on a model without escapes: size, flags,
// written text, and the parent as it is seen through the model's interface.
TEST(KELX9X8ModelFile, LoadingInOneGoBuildsTheSameModel) {
  kel_tool_test::ScratchDir dir;
  const std::string path = dir.Path("good.json");
  kel_tool_test::WriteFile(path, kGood);
  const KELX9X8LoadedModel once = KELX9X8LoadModelFile(path);
  const KELX9X8LoadedModel steps = KELX9X8BuildModel(KELX9X8ReadModelFile(path), path);
  ASSERT_EQ(once.model->Size(), steps.model->Size());
  EXPECT_EQ(once.checkerInfos, steps.checkerInfos);
  EXPECT_EQ(KELX9X8ModelFileText(KELX9X8RemainingModelFile(once)),
            KELX9X8ModelFileText(KELX9X8RemainingModelFile(steps)));
  // The parent resolved by the reader is the model's.
  for (const KELX9X8LoadedModel* loaded : {&once, &steps}) {
    KELBaseUnknown_var sketch = loaded->model->Element("sk");
    // QueryInterface() hands out a counted reference in a raw pointer, so it has to be given back
    // by Release(), and only after the parent has been asked for.
    KELISpecObject* spec = nullptr;
    ASSERT_EQ(sketch->QueryInterface(IID_KELISpecObject, reinterpret_cast<void**>(&spec)), S_OK);
    // The returned parent is adopted, so the variable takes over the reference it came with and
    // gives it back at the end of its scope.
    KELBaseUnknown_var parent(KELAdoptRef, spec->GetParentFeature());
    spec->Release();
    EXPECT_EQ(loaded->model->IdOf(parent), "pad");
  }
  ASSERT_EQ(once.positions.size(), 3u);
  EXPECT_EQ(once.positions[1].line, 5u);
}

// Files written by other tools may give a top element an empty parent: it reads as no parent, in
// both readers and in the one-call load, and the element is a top element of the model.
TEST(KELX9X8ModelFile, AnEmptyParentIsNoParent) {
  // "a" leaves the parent out, "b" gives an empty one, and "c" has "b" as its parent, so an
  // element with an empty parent must still work as a parent itself.
  const std::string text = R"({"name": "P", "elements": [{"id": "a", "featureName": "A"},
    {"id": "b", "featureName": "B", "parent": ""}, {"id": "c", "featureName": "C", "parent": "b"}]})";
  for (const KELX9X8ModelFile& file :
       {KELX9X8ParseModelText(text, "x.json"), KELX9X8ParseModelTextDiagnosing(text, "x.json")}) {
    ASSERT_EQ(file.elements.size(), 3u);
    // The same value as for an element that does not give the field.
    EXPECT_EQ(file.elements[1].parent, "");
    EXPECT_EQ(file.elements[2].parent, "b");
  }
  kel_tool_test::ScratchDir dir;
  const std::string path = dir.Path("empty-parent.json");
  kel_tool_test::WriteFile(path, text);
  const KELX9X8LoadedModel loaded = KELX9X8LoadModelFile(path);
  for (const char* id : {"b", "c"}) {
    SCOPED_TRACE(id);
    KELBaseUnknown_var element = loaded.model->Element(id);
    KELISpecObject* spec = nullptr;
    ASSERT_EQ(element->QueryInterface(IID_KELISpecObject, reinterpret_cast<void**>(&spec)), S_OK);
    KELBaseUnknown_var parent(KELAdoptRef, spec->GetParentFeature());
    spec->Release();
    // A null parent is turned into "(none)" before any id is asked for, so that both elements go
    // through one comparison: "b" expects "(none)" and "c" expects "b".
    EXPECT_EQ(!parent ? std::string("(none)") : loaded.model->IdOf(parent), id[0] == 'b' ? "(none)" : "b");
  }
}

// The limit is inclusive: 100 bytes are read here, while the hostile cases refuse 101.
TEST(KELX9X8ModelFile, StringsAtTheLimitAreRead) {
  KELX9X8ReadOptions options;
  options.limits.maxStringBytes = 100;
  const std::string id(100, 'i');
  const KELX9X8ModelFile file =
      KELX9X8ParseModelText(R"({"name": "P", "elements": [{"id": ")" + id + R"("}]})", "x.json", options);
  ASSERT_EQ(file.elements.size(), 1u);
  EXPECT_EQ(file.elements[0].id, id);
}

TEST(KELX9X8ModelFile, LongParentCycleIsNamedShort) {
  std::string text = R"({"name": "P", "elements": [)";
  const int length = 5000;
  for (int i = 0; i < length; ++i) {
    // Each element has the next one as its parent, and the remainder closes the ring: for i = 4999
    // the parent is (4999 + 1) % 5000 = 0.
    text += std::string(i == 0 ? "" : ",") + R"({"id": "e)" + std::to_string(i) + R"(", "parent": "e)" +
            std::to_string((i + 1) % length) + "\"}";
  }
  text += "]}";
  const std::string message = ErrorOf(text);
  // The path starts at the first element of the file, names ten, gives the length of the whole
  // ring and ends where it began.
  EXPECT_EQ(message, "bad.json: /elements/0/parent: parent cycle: e0 -> e1 -> e2 -> e3 -> e4 -> e5 -> "
                     "e6 -> e7 -> e8 -> e9 -> ... (5000 elements) -> e0");
}

// Ids that print long (each C1 control is shown as a six-byte escape) name fewer elements of the
// cycle, so that the message stays a line or two; the cycle is still told whole by its length.
TEST(KELX9X8ModelFile, ParentCycleOfLongPrintedIdsStaysShort) {
  std::string control;
  // Gives 31 * 2 = 62 bytes, and 63 with the letter added by id(), just under the 64 at which a
  // text in a message is cut. Printed, an id takes 31 * 6 + 1 = 187 characters, so ten of them
  // would take 1870, well over the 1000 allowed below.
  for (int i = 0; i < 31; ++i) control += "\xC2\x85";
  const auto id = [&control](int i) { return control + static_cast<char>('A' + i); };
  std::string text = R"({"name": "P", "elements": [)";
  // One more than the ten that a cycle of short ids names, so the message has to leave some out in
  // either case.
  const int length = 11;
  for (int i = 0; i < length; ++i) {
    text += std::string(i == 0 ? "" : ",") + R"({"id": ")" + id(i) + R"(", "parent": ")" +
            id((i + 1) % length) + "\"}";
  }
  text += "]}";
  const std::string message = ErrorOf(text);
  EXPECT_LE(message.size(), 1000u) << message;
  const std::string shownFirst = KELX9X8PrintableText(id(0));
  // Only the beginning and the end of the path are fixed; how many ids stand between them is left
  // open.
  EXPECT_EQ(message.rfind("bad.json: /elements/0/parent: parent cycle: " + shownFirst + " -> ", 0), 0u) << message;
  EXPECT_NE(message.find(" -> ... (11 elements) -> " + shownFirst), std::string::npos) << message;
}

// The size of a file is known before it is read, that of a stream only once it is past the limit:
// then the message says no more than that.
TEST(KELX9X8ModelFile, ALimitIsToldAsFarAsItIsKnown) {
  KELX9X8ReadOptions options;
  // The 150 bytes are over this limit both as a file and as a stream. They are blanks, so a reader
  // that ignored the limit would fail with a syntax error and not with the expected text.
  options.limits.maxFileBytes = 100;
  const std::string bytes(150, ' ');
  kel_tool_test::ScratchDir dir;
  const std::string file = dir.Path("big.json");
  kel_tool_test::WriteFile(file, bytes);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // Written before anything reads: 150 bytes fit in the pipe's buffer, so this does not block.
  ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(ends[1]);
  // Names the reading end as a path, so that it goes through the same function as a file. The
  // descriptor must stay open until the loop is done.
  const std::string stream = "/dev/fd/" + std::to_string(ends[0]);
  const std::pair<std::string, std::string> cases[] = {
      {file, file + ": (file): 150 bytes, larger than the limit of 100 bytes"},
      {stream, stream + ": (file): more than the limit of 100 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    try {
      KELX9X8ReadModelFile(c.first, options);
      ADD_FAILURE() << "read";
    } catch (const KELX9X8ModelFileError& error) {
      EXPECT_EQ(std::string(error.what()), c.second);
    }
  }
  ::close(ends[0]);
}

TEST(KELX9X8ModelFile, PrintableTextEscapesWhatActsOnATerminal) {
  // Some literals are split because a hex escape in C++ takes in as many hex digits as follow:
  // without the break, "\x9b" and "31m" would run together into one escape, and so would "\x9c"
  // and the "b" after it.
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain é ü 漢 \\ \"", "plain é ü 漢 \\ \""},
      {"\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"\xc2\x9b" "31m", "\\u009b31m"},                  // C1 control (CSI)
      {"\xe2\x80\xae" "txt", "\\u202etxt"},             // right-to-left override
      {"a\xd8\x9c" "b\xe2\x80\x8f" "c\xe2\x81\xa6", "a\\u061cb\\u200fc\\u2066"},  // letter mark, mark, isolate
      {"\xff\xc3", "\\xff\\xc3"},                      // invalid and truncated UTF-8
      {"\xc0\xaf", "\\xc0\\xaf"},                      // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},          // a surrogate
      {std::string(1, '\0') + "x", "\\x00x"},
  };
  for (const auto& c : cases) EXPECT_EQ(KELX9X8PrintableText(c.text), c.shown);
}

TEST(KELX9X8ModelFile, ElementsKeepWhereTheyBegin) {
  const std::string text = "{\"name\": \"P\", \"elements\": [\n"
                           "  {\"id\": \"a\"},\n"
                           "\t{\"id\": \"b\", \"pointsAt\": [\"a\"]}, {\"id\": \"é\"},\n"
                           "\n"
                           "{\"id\": \"d\"}, {\"id\": \"\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\xa9\"}, {\"id\": \"f\"}]}";
  const KELX9X8ModelFile file = KELX9X8ParseModelText(text, "x.json");
  ASSERT_EQ(file.positions.size(), 6u);
  // Columns count code points: the 2-, 3- and 4-byte characters before "f" on line 5 count one
  // each (bytes would give 35).
  const std::pair<std::uint32_t, std::uint32_t> expected[] = {{2, 3}, {3, 2}, {3, 34}, {5, 1},
                                                              {5, 14}, {5, 29}};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(file.positions[i].line, expected[i].first) << i;
    EXPECT_EQ(file.positions[i].column, expected[i].second) << i;
  }
  // BuildModel() is given its model file by a move, so a copy goes in and `file` stays whole.
  KELX9X8ModelFile copy = file;
  const KELX9X8LoadedModel loaded = KELX9X8BuildModel(std::move(copy), "x.json");
  ASSERT_EQ(loaded.positions.size(), 6u);
  EXPECT_EQ(loaded.positions[2].column, 34u);
  // A model file made in memory has no positions; its model answers {0, 0}.
  KELX9X8ModelFile made;
  made.name = "M";
  made.elements.resize(2);
  made.elements[0].id = "x";
  made.elements[1].id = "y";
  // The flags are filled to match the elements, but `positions` is left empty on purpose.
  made.checkerInfos = {false, false};
  const KELX9X8LoadedModel built = KELX9X8BuildModel(std::move(made), "m");
  // The built model still has one position for each element, so a caller may index it without
  // asking where the model came from.
  ASSERT_EQ(built.positions.size(), 2u);
  EXPECT_EQ(built.positions[1].line, 0u);
}

TEST(KELX9X8ModelFile, ProgressGoesUpToTheWholeFile) {
  kel_tool_test::ScratchDir dir;
  KELX9X8GeneratorSettings settings;
  // Large enough that parsing reports between its start and its end, which the count near the end
  // of this test requires.
  settings.elements = 20000;
  const std::string text = KELX9X8ModelFileText(KELX9X8GenerateModel(settings));
  const std::string path = dir.Path("m.json");
  kel_tool_test::WriteFile(path, text);
  std::vector<KELX9X8LoadProgress> seen;
  KELX9X8ReadOptions options;
  // Keeps each report in order. The callback holds `seen` by reference, so `seen` must outlive the
  // read.
  options.progress = [&seen](const KELX9X8LoadProgress& progress) { seen.push_back(progress); };
  const KELX9X8ModelFile file = KELX9X8ReadModelFile(path, options);
  EXPECT_EQ(file.elements.size(), 20000u);
  ASSERT_GE(seen.size(), 3u);
  std::uint64_t before = 0;
  bool parsing = false;
  for (const KELX9X8LoadProgress& progress : seen) {
    EXPECT_LE(progress.done, progress.total);
    EXPECT_EQ(progress.total, text.size());
    // Reading and parsing each count up over the same total, the size of the file, so the count
    // may fall back once, where parsing starts. From then on no report of reading may follow.
    if (progress.phase == KELX9X8LoadProgress::Phase::Parsing && !parsing) {
      parsing = true;
      before = 0;
    }
    EXPECT_FALSE(parsing && progress.phase == KELX9X8LoadProgress::Phase::Reading);
    EXPECT_GE(progress.done, before);
    before = progress.done;
  }
  EXPECT_TRUE(parsing);
  EXPECT_GT(seen.size(), 3u) << "no report between the start and the end of parsing";
  EXPECT_EQ(seen.back().phase, KELX9X8LoadProgress::Phase::Parsing);
  // The last report must say that the whole file is done; otherwise a display would stay short of
  // the end.
  EXPECT_EQ(seen.back().done, text.size());
}

// A model can be made again from its settings alone, so they must decide it fully. The other seed
// at the end makes sure that the seed is used at all.
TEST(KELX9X8ModelGenerator, SameSettingsSameModel) {
  KELX9X8GeneratorSettings settings;
  settings.elements = 500;
  settings.seed = 42;
  const std::string first = KELX9X8ModelFileText(KELX9X8GenerateModel(settings));
  EXPECT_EQ(KELX9X8ModelFileText(KELX9X8GenerateModel(settings)), first);
  settings.seed = 43;
  EXPECT_NE(KELX9X8ModelFileText(KELX9X8GenerateModel(settings)), first);
}

TEST(KELX9X8ModelGenerator, KeepsDepthSharesAndLinks) {
  KELX9X8GeneratorSettings settings;
  settings.elements = 20000;
  settings.depth = 5;
  settings.visibleShare = 0.25;
  settings.links = 1.5;
  settings.infosShare = 0.1;
  const KELX9X8ModelFile file = KELX9X8GenerateModel(settings);
  // It is a valid model file.
  const KELX9X8ModelFile parsed = KELX9X8ParseModelText(KELX9X8ModelFileText(file), "gen.json");
  ASSERT_EQ(parsed.elements.size(), 20000u);

  // The depth of each element by id, filled as the loop goes. at() throws if a parent has not been
  // seen yet, so this also checks that parents come before their children.
  std::unordered_map<std::string, int> depth;
  int visible = 0;
  int infos = 0;
  std::size_t links = 0;
  int deepest = 0;
  for (std::size_t i = 0; i < file.elements.size(); ++i) {
    const KELModelElementDesc& element = file.elements[i];
    const int d = element.parent.empty() ? 0 : depth.at(element.parent) + 1;  // parents come first
    depth[element.id] = d;
    deepest = std::max(deepest, d);
    visible += element.visible ? 1 : 0;
    infos += file.checkerInfos[i] ? 1 : 0;
    links += element.pointsAt.size();
    // The reader accepts an element that points at itself, but the generator must not make one.
    for (const std::string& target : element.pointsAt) EXPECT_NE(target, element.id);
  }
  // The setting counts levels and the map counts steps from the top: 5 levels are the depths 0 to
  // 4.
  EXPECT_EQ(deepest, 4);
  // The shares are met on average, not exactly: of 20000 elements about 5000 should be visible,
  // and 4600 to 5400 pass.
  EXPECT_NEAR(visible / 20000.0, 0.25, 0.02);
  EXPECT_NEAR(infos / 20000.0, 0.1, 0.02);
  // A fractional number of links is an average too: 1.5 for each of 20000 elements is 30000 in
  // all, and 1000 more or fewer pass.
  EXPECT_NEAR(static_cast<double>(links) / 20000.0, 1.5, 0.05);
}

TEST(KELX9X8ModelGenerator, RefusesSettingsOutOfRange) {
  struct Case {
    const char* name;
    KELX9X8GeneratorSettings settings;
  };
  // Each case starts from the default settings and changes only what it names, so the refusal can
  // be put down to that.
  std::vector<Case> cases(8);
  cases[0].name = "no element";
  cases[0].settings.elements = 0;
  cases[1].name = "depth 0";
  cases[1].settings.depth = 0;
  cases[2].name = "visible share over 1";
  cases[2].settings.visibleShare = 1.5;
  cases[3].name = "negative links";
  cases[3].settings.links = -1;
  cases[4].name = "negative infos share";
  cases[4].settings.infosShare = -0.1;
  // Beyond what a model file may hold: refused before anything is made, not made in gigabytes of
  // memory (or, for a count of links no int holds, made without any link).
  cases[5].name = "more links than an int holds";
  cases[5].settings.links = 1e300;
  cases[6].name = "a hundred million links on two elements";
  cases[6].settings.elements = 2;
  cases[6].settings.links = 1e8;
  cases[7].name = "a hundred million elements";
  // 1073741824 bytes shared by 100,000,000 elements leaves less than 11 each, too few for an
  // object with an id of its own and a comma.
  cases[7].settings.elements = 100000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(KELX9X8GenerateModel(c.settings), std::invalid_argument);
  }
  try {
    // Only the text is of interest here: that this case throws has been checked in the loop, so
    // the try block needs no failure of its own. The message speaks of 1 link because the case
    // leaves `links` at its default.
    KELX9X8GenerateModel(cases[7].settings);
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(),
                 "--elements 100000000 with --links 1 would make a model file larger than the limit of "
                 "1073741824 bytes");
  }
}

// The smallest depth allowed: one level means that no element has a parent.
TEST(KELX9X8ModelGenerator, DepthOneGivesTopElementsOnly) {
  KELX9X8GeneratorSettings settings;
  settings.elements = 50;
  settings.depth = 1;
  // The loop binds to a member of the returned model, which keeps the whole temporary alive until
  // the loop ends.
  for (const KELModelElementDesc& element : KELX9X8GenerateModel(settings).elements) {
    EXPECT_TRUE(element.parent.empty()) << element.id;
  }
}

}  // namespace
