// The model file: reading, its errors, writing back, and the generator.
#include <gtest/gtest.h>

#include <string>

#include "KELX9X8ModelFile.h"
#include "KELX9X8ModelGenerator.h"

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

TEST(KELX9X8ModelFile, ReadsEveryField) {
  const KELX9X8ModelFile file = KELX9X8ParseModelText(kGood, "good.json");
  EXPECT_EQ(file.name, "Part");
  ASSERT_EQ(file.elements.size(), 3u);
  ASSERT_EQ(file.checkerInfos, (std::vector<bool>{true, false, false}));

  const KELModelElementDesc& part = file.elements[0];
  EXPECT_EQ(part.id, "part");
  EXPECT_EQ(part.className, "Part");
  EXPECT_EQ(part.alias, std::optional<std::string>("Part.1"));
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
  EXPECT_NE(text.find("\"lifeCycle\": false"), std::string::npos);
}

TEST(KELX9X8ModelFile, WriterEscapesTexts) {
  KELX9X8ModelFile file;
  file.name = "Quote \" backslash \\ tab \t bell \x07 é";
  file.elements.resize(1);
  file.elements[0].id = "a/b~c";
  file.checkerInfos = {false};
  const KELX9X8ModelFile again = KELX9X8ParseModelText(KELX9X8ModelFileText(file), "x.json");
  EXPECT_EQ(again.name, file.name);
  EXPECT_EQ(again.elements[0].id, "a/b~c");
}

struct BadInput {
  const char* name;
  const char* text;
  const char* message;  // what() after the file name
};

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
     ": /elements/0/faults/raiseOn/0: unknown operation \"Explode\""},
    {"key with a slash in a pointer", R"({"name": "P", "elements": [{"id": "a", "x/y~": 1}]})",
     ": /elements/0/x~1y~0: unknown field \"x/y~\""},
};

TEST(KELX9X8ModelFile, BadInputNamesFilePlaceAndFault) {
  for (const BadInput& bad : kBadInputs) {
    SCOPED_TRACE(bad.name);
    try {
      KELX9X8ParseModelText(bad.text, "bad.json");
      ADD_FAILURE() << "accepted";
    } catch (const KELX9X8ModelFileError& error) {
      EXPECT_EQ(std::string(error.what()), std::string("bad.json") + bad.message);
      EXPECT_EQ(error.File(), "bad.json");
    }
  }
}

TEST(KELX9X8ModelFile, UnreadableFileIsNamed) {
  try {
    KELX9X8ReadModelFile("/nonexistent/model.json");
    ADD_FAILURE() << "read";
  } catch (const KELX9X8ModelFileError& error) {
    EXPECT_EQ(std::string(error.what()), "/nonexistent/model.json: (file): cannot be read");
  }
}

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
    for (const std::string& target : element.pointsAt) EXPECT_NE(target, element.id);
  }
  EXPECT_EQ(deepest, 4);
  EXPECT_NEAR(visible / 20000.0, 0.25, 0.02);
  EXPECT_NEAR(infos / 20000.0, 0.1, 0.02);
  EXPECT_NEAR(static_cast<double>(links) / 20000.0, 1.5, 0.05);
}

TEST(KELX9X8ModelGenerator, RefusesSettingsOutOfRange) {
  struct Case {
    const char* name;
    KELX9X8GeneratorSettings settings;
  };
  std::vector<Case> cases(5);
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(KELX9X8GenerateModel(c.settings), std::invalid_argument);
  }
}

TEST(KELX9X8ModelGenerator, DepthOneGivesTopElementsOnly) {
  KELX9X8GeneratorSettings settings;
  settings.elements = 50;
  settings.depth = 1;
  for (const KELModelElementDesc& element : KELX9X8GenerateModel(settings).elements) {
    EXPECT_TRUE(element.parent.empty()) << element.id;
  }
}

}  // namespace
