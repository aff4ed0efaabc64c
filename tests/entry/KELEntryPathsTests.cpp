// Element names, paths and path strings of the entry adapter.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KELComponentAccounting.h"
#include "KELEntryTestSupport.h"
#include "KELFaultInjection.h"
#include "KELIAlias.h"
#include "KELIBuildPath.h"
#include "KELISpecObject.h"

namespace entry_test {
namespace {

// Model "Paths":
//   Model (alias) - A (alias, visible), B (alias, visible), I (alias, internal)
//   NoPath (alias, visible, no build-path service)
//   EmptyAlias (alias "", feature name "F"), Feature (feature "F"), EmptyFeature (feature ""),
//   Plain (class Widget, neither interface)
std::unique_ptr<KELModel> PathsModel() {
  KELModelElementDesc model = Desc("Model");
  model.alias = "Model";
  KELModelElementDesc a = Desc("A");
  a.alias = "A";
  a.parent = "Model";
  a.visible = true;
  KELModelElementDesc b = Desc("B");
  b.alias = "B";
  b.parent = "Model";
  b.visible = true;
  KELModelElementDesc i = Desc("I");
  i.alias = "I";
  i.parent = "Model";
  KELModelElementDesc noPath = Desc("NoPath");
  noPath.alias = "NoPath";
  noPath.visible = true;
  noPath.buildPath = false;
  KELModelElementDesc emptyAlias = Desc("EmptyAlias");
  emptyAlias.alias = "";
  emptyAlias.featureName = "F";
  KELModelElementDesc feature = Desc("Feature");
  feature.featureName = "F";
  KELModelElementDesc emptyFeature = Desc("EmptyFeature");
  emptyFeature.featureName = "";
  KELModelElementDesc plain = Desc("Plain");
  plain.className = "Widget";
  return KELModel::Create("Paths", {model, a, b, i, noPath, emptyAlias, feature, emptyFeature, plain});
}

// A component that offers the build-path service but reports itself null. Counts the builds it
// is asked for.
class NullBuildable : public KELIBuildPath {
 public:
  int IsNull() const override { return 1; }
  HRESULT BuildPathElement(KELPathElement*, KELPathElement** path) override {
    ++builds;
    *path = new KELPathElement(nullptr);
    return S_OK;
  }
  int builds = 0;
};

class EntryPathsTest : public testing::Test {
 protected:
  std::unique_ptr<KELModel> model_ = PathsModel();
  Owned<ProbeEntry> entry_{KELListValKELBaseUnknown_var()};
};

// ---- GetEltName ---------------------------------------------------------------------------------

TEST_F(EntryPathsTest, GetEltNameChoosesAliasThenFeatureThenClassName) {
  struct Case {
    const char* id;  // "" is a null handle
    int classNameFlag;
    HRESULT result;
    const char* name;
  };
  const Case cases[] = {
      {"A", 0, S_OK, "A"},
      {"A", 1, S_OK, "A"},
      // The alias interface decides, even when the alias is empty.
      {"EmptyAlias", 0, E_FAIL, ""},
      {"EmptyAlias", 1, E_FAIL, ""},
      {"Feature", 0, S_OK, "F"},
      {"Feature", 1, S_OK, "F"},
      // The feature interface decides, even when its name is empty.
      {"EmptyFeature", 1, E_FAIL, ""},
      {"Plain", 0, E_FAIL, ""},
      {"Plain", 1, S_OK, "Widget"},
      // Any nonzero flag allows the class name.
      {"Plain", 2, S_OK, "Widget"},
      {"Plain", -1, S_OK, "Widget"},
      {"Plain", 256, S_OK, "Widget"},
      {"", 0, E_FAIL, ""},
      {"", 1, E_FAIL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " flag " + std::to_string(c.classNameFlag));
    const KELBaseUnknown_var element = *c.id ? model_->Element(c.id) : KELBaseUnknown_var();
    KELUnicodeString name("stale");
    EXPECT_EQ(entry_->GetEltName(element, name, c.classNameFlag), c.result);
    EXPECT_EQ(name.Utf8(), c.name);
  }
}

TEST_F(EntryPathsTest, GetEltNameWorksOnAnyInterfaceOfTheElement) {
  const KELISpecObject_var feature(model_->Element("Feature"));
  ASSERT_FALSE(!feature);
  KELUnicodeString name;
  EXPECT_EQ(entry_->GetEltName(feature, name, 0), S_OK);
  EXPECT_EQ(name.Utf8(), "F");
}

// ---- GenericBuildPathElement --------------------------------------------------------------------

TEST_F(EntryPathsTest, GenericBuildPathElementJudgesByWhetherAPathCameOut) {
  ContextScope context(*model_);
  struct Case {
    const char* name;
    const char* id;
    KELBuildPathMode mode;
    unsigned char contextFlag;
    HRESULT result;
    std::vector<std::string> ids;  // "" for the model's root object of the context path
  };
  const Case cases[] = {
      {"normal, without context", "A", KELBuildPathMode::Normal, 0, S_OK, {"Model", "A"}},
      {"normal, under the context path", "A", KELBuildPathMode::Normal, 1, S_OK, {"", "Model", "A"}},
      // Any nonzero flag asks for the context path.
      {"context flag 2", "A", KELBuildPathMode::Normal, 2, S_OK, {"", "Model", "A"}},
      {"context flag 255", "A", KELBuildPathMode::Normal, 255, S_OK, {"", "Model", "A"}},
      {"path with a failure code is taken", "A", KELBuildPathMode::PathWithFailureCode, 1, S_OK,
       {"", "Model", "A"}},
      {"success without a path fails", "A", KELBuildPathMode::SuccessWithoutPath, 1, E_FAIL, {}},
      {"failure without a path", "A", KELBuildPathMode::FailureWithoutPath, 0, E_FAIL, {}},
      {"no build-path service", "NoPath", KELBuildPathMode::Normal, 1, E_FAIL, {}},
      {"null handle", "", KELBuildPathMode::Normal, 1, E_FAIL, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KELBaseUnknown_var element = *c.id ? model_->Element(c.id) : KELBaseUnknown_var();
    if (*c.id) model_->Faults(c.id).buildPath = c.mode;
    // The output is reset whatever it held.
    KELPathElement path(model_->Element("I").Get());
    // The model makes an element's interfaces when they are first asked for: a first build
    // makes them, the second shows that the build itself keeps nothing alive.
    entry_->GenericBuildPathElement(element, path, c.contextFlag);
    path = KELPathElement(model_->Element("I").Get());
    const long liveBefore = KELComponentAccounting::Live();
    EXPECT_EQ(entry_->GenericBuildPathElement(element, path, c.contextFlag), c.result);
    // The context clone and the built path were given back.
    EXPECT_EQ(KELComponentAccounting::Live(), liveBefore);
    EXPECT_EQ(IdsOf(*model_, path), c.ids);
    if (*c.id) model_->Faults(c.id).buildPath = KELBuildPathMode::Normal;
  }
}

TEST_F(EntryPathsTest, GenericBuildPathElementRefusesAnElementThatReportsItselfNull) {
  Owned<NullBuildable> nullObject;
  KELPathElement path(model_->Element("A").Get());
  EXPECT_EQ(entry_->GenericBuildPathElement(nullObject.Handle(), path, 1), E_FAIL);
  EXPECT_EQ(nullObject->builds, 0);
  EXPECT_EQ(path.GetSize(), 0);
}

TEST_F(EntryPathsTest, FailedContextCloneBuildsWithoutTheContextPath) {
  ContextScope context(*model_);
  KELPathElement path;
  KELFaultInjection::FailNextClones(1);
  EXPECT_EQ(entry_->GenericBuildPathElement(model_->Element("A"), path, 1), S_OK);
  EXPECT_EQ(IdsOf(*model_, path), (std::vector<std::string>{"Model", "A"}));
}

// ---- ConvertPathElementIntoString ---------------------------------------------------------------

TEST_F(EntryPathsTest, PathStringNamesEachObjectWithQuestionMarkForNoName) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    HRESULT result;
    const char* text;
  };
  const Case cases[] = {
      {"alias, feature name, neither", {"Model", "Feature", "Plain"}, S_OK, "/Model/F/?"},
      {"empty alias beats a feature name", {"A", "EmptyAlias"}, S_OK, "/A/?"},
      {"empty feature name", {"EmptyFeature"}, S_OK, "/?"},
      {"one object", {"A"}, S_OK, "/A"},
      {"empty path", {}, E_FAIL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KELPathElement path;
    for (const std::string& id : c.ids) path.AddChildElement(model_->Element(id).Get());
    KELUnicodeString text("stale");
    EXPECT_EQ(entry_->ConvertPathElementIntoString(path, text), c.result);
    EXPECT_EQ(text.Utf8(), c.text);
  }
}

TEST_F(EntryPathsTest, PathStringLeavesTheGivenPathsWalkingPosition) {
  KELPathElement path;
  path.AddChildElement(model_->Element("Model").Get());
  path.AddChildElement(model_->Element("A").Get());
  path.InitToTopElement();
  EXPECT_EQ(path.NextChildElement(), model_->Element("Model").Get());

  KELUnicodeString text;
  EXPECT_EQ(entry_->ConvertPathElementIntoString(path, text), S_OK);
  EXPECT_EQ(text.Utf8(), "/Model/A");
  EXPECT_EQ(path.NextChildElement(), model_->Element("A").Get());
  EXPECT_EQ(path.NextChildElement(), nullptr);
}

TEST_F(EntryPathsTest, PathStringFailsWhenNoCloneComesBack) {
  KELPathElement path(model_->Element("A").Get());
  KELUnicodeString text("stale");
  KELFaultInjection::FailNextClones(1);
  EXPECT_EQ(entry_->ConvertPathElementIntoString(path, text), E_FAIL);
  EXPECT_EQ(text.Utf8(), "");
}

// ---- GetPathElementAsString ---------------------------------------------------------------------

TEST_F(EntryPathsTest, GetPathElementAsString) {
  ContextScope context(*model_);
  struct Case {
    const char* name;
    const char* id;
    unsigned char contextFlag;
    HRESULT result;
    const char* text;
  };
  const Case cases[] = {
      {"without context", "A", 0, S_OK, "/Model/A"},
      {"under the context path", "A", 1, S_OK, "/Paths/Model/A"},
      {"context flag 128", "A", 128, S_OK, "/Paths/Model/A"},
      // When no path is built the text is left as it was.
      {"no build-path service", "NoPath", 0, E_FAIL, "previous"},
      {"null handle", "", 1, E_FAIL, "previous"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KELBaseUnknown_var element = *c.id ? model_->Element(c.id) : KELBaseUnknown_var();
    KELUnicodeString text("previous");
    EXPECT_EQ(entry_->GetPathElementAsString(element, text, c.contextFlag), c.result);
    EXPECT_EQ(text.Utf8(), c.text);
  }
}

// ---- GetMainPathElement -------------------------------------------------------------------------

TEST_F(EntryPathsTest, MainPathIsThePathOfTheFirstVisibleElementUnderTheContext) {
  ContextScope context(*model_);
  struct Case {
    const char* name;
    std::vector<std::string> data;
    HRESULT result;
    std::vector<std::string> ids;  // the output path afterwards
  };
  const std::vector<std::string> untouched = {"I"};
  const Case cases[] = {
      {"first visible of several", {"I", "", "B", "A"}, S_OK, {"", "Model", "B"}},
      {"one visible", {"A"}, S_OK, {"", "Model", "A"}},
      // The first visible element decides even when it has no path: the output is reset.
      {"first visible without path", {"NoPath", "A"}, E_FAIL, {}},
      // No visible element: the output is left as it was.
      {"only internal", {"I", "Plain"}, E_FAIL, untouched},
      {"only null handles", {"", ""}, E_FAIL, untouched},
      {"no data", {}, E_FAIL, untouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    entry_->SetListOfAssociatedData(Elements(*model_, c.data));
    KELPathElement path(model_->Element("I").Get());
    EXPECT_EQ(entry_->GetMainPathElement(path), c.result);
    EXPECT_EQ(IdsOf(*model_, path), c.ids);
  }
}

}  // namespace
}  // namespace entry_test
