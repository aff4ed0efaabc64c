// A concrete entry that overrides every hook of the adapter, and the operations that must use
// its overrides.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KELComponentAccounting.h"
#include "KELEntryTestSupport.h"

namespace entry_test {
namespace {

// Model "Hooks": Model (alias) - A, B (aliases and features, visible), C (alias and feature,
// internal); Elsewhere (alias, top), used as the root of the paths the overrides make.
std::unique_ptr<KELModel> HooksModel() {
  std::vector<KELModelElementDesc> descs;
  KELModelElementDesc model = Desc("Model");
  model.alias = "Model";
  descs.push_back(model);
  for (const char* id : {"A", "B", "C"}) {
    KELModelElementDesc d = Desc(id);
    d.alias = id;
    d.featureName = id;
    d.parent = "Model";
    d.visible = std::string(id) != "C";
    descs.push_back(d);
  }
  KELModelElementDesc elsewhere = Desc("Elsewhere");
  elsewhere.alias = "Elsewhere";
  descs.push_back(elsewhere);
  return KELModel::Create("Hooks", descs);
}

// Overrides every hook. Each override counts its calls; until it is switched on it answers as
// the adapter does.
class RecordingEntry : public ProbeEntry {
 public:
  using ProbeEntry::ProbeEntry;

  // GetListOfAssociatedData: answers `data` with `dataResult`.
  bool overrideData = false;
  KELListValKELBaseUnknown_var data;
  HRESULT dataResult = S_OK;
  int dataCalls = 0;
  HRESULT GetListOfAssociatedData(KELListValKELBaseUnknown_var& out) override {
    ++dataCalls;
    if (!overrideData) return ProbeEntry::GetListOfAssociatedData(out);
    out = data;
    return dataResult;
  }

  // GetListOfVisibleElements: the answers in turn, one per call, round and round.
  bool overrideVisibles = false;
  std::vector<KELListValKELBaseUnknown_var> visibleAnswers;
  int visibleCalls = 0;
  KELListValKELBaseUnknown_var GetListOfVisibleElements() override {
    const int call = visibleCalls++;
    if (!overrideVisibles) return ProbeEntry::GetListOfVisibleElements();
    return visibleAnswers[static_cast<std::size_t>(call) % visibleAnswers.size()];
  }

  // GetPathElement: `pathRoot` then the element, answering `pathCode`; `pathFailCode` for
  // `pathFailsFor`; an empty path when `emptyPaths`.
  bool overridePath = false;
  KELBaseUnknown_var pathRoot;
  KELBaseUnknown_var pathFailsFor;
  HRESULT pathCode = S_OK;
  HRESULT pathFailCode = E_FAIL;
  bool emptyPaths = false;
  int pathCalls = 0;
  std::vector<unsigned char> pathFlags;
  HRESULT GetPathElement(const KELBaseUnknown_var& element, KELPathElement& path,
                         unsigned char contextFlag) override {
    ++pathCalls;
    pathFlags.push_back(contextFlag);
    if (!overridePath) return ProbeEntry::GetPathElement(element, path, contextFlag);
    if (!element || element->GetImpl(0) == pathFailsFor.Get()) return pathFailCode;
    path = KELPathElement(emptyPaths ? nullptr : pathRoot.Get());
    if (!emptyPaths) path.AddChildElement(element->GetImpl(0));
    return pathCode;
  }

  // GetContextPathElement: a clone of `contextPath`, or null when it is null.
  bool overrideContext = false;
  const KELPathElement* contextPath = nullptr;
  int contextCalls = 0;
  KELPathElement* GetContextPathElement() override {
    ++contextCalls;
    if (!overrideContext) return ProbeEntry::GetContextPathElement();
    return contextPath != nullptr ? contextPath->Clone() : nullptr;
  }

  // CanBeDeleted: answers `canBeDeleted`.
  bool overrideCanBeDeleted = false;
  KELBoolean canBeDeleted = 0;
  int canBeDeletedCalls = 0;
  KELBoolean CanBeDeleted() override {
    ++canBeDeletedCalls;
    if (!overrideCanBeDeleted) return ProbeEntry::CanBeDeleted();
    return canBeDeleted;
  }

  // InternalDeleteData: answers `internalDeleteResult` without deleting.
  bool overrideInternalDelete = false;
  HRESULT internalDeleteResult = S_OK;
  int internalDeleteCalls = 0;
  HRESULT InternalDeleteData() override {
    ++internalDeleteCalls;
    if (!overrideInternalDelete) return ProbeEntry::InternalDeleteData();
    return internalDeleteResult;
  }
};

class EntryHooksTest : public testing::Test {
 protected:
  std::unique_ptr<KELModel> model_ = HooksModel();
  CatalogScope catalog_{CatalogScope::kAbsent};
  ContextScope context_{*model_};
  // Stored associated data: A. The overrides answer other elements.
  Owned<RecordingEntry> entry_{Elements(*model_, {"A"})};
};

TEST_F(EntryHooksTest, AssociatedDataOverrideFeedsEveryOperation) {
  entry_->overrideData = true;
  entry_->data = Elements(*model_, {"B", "C"});

  KELUnicodeString title;
  EXPECT_EQ(entry_->GetTitle(title), S_OK);
  EXPECT_EQ(title.Utf8(), "B _+ internal element(s)");
  EXPECT_EQ(entry_->dataCalls, 1);

  KELUnicodeString description;
  EXPECT_EQ(entry_->GetLongDescription(description), S_OK);
  EXPECT_EQ(description.Utf8(), std::string("/Model/B+ _Internal element(s)_Please run the Ostrafy batch") +
                                    (DisplayInternalNamesOn() ? " :\n-C\n" : ""));
  EXPECT_EQ(entry_->dataCalls, 2);

  KELPathElement path;
  EXPECT_EQ(entry_->GetMainPathElement(path), S_OK);
  EXPECT_EQ(IdsOf(*model_, path), (std::vector<std::string>{"", "Model", "B"}));
  EXPECT_EQ(entry_->dataCalls, 3);

  EXPECT_EQ(entry_->CanBeDeleted(), DeleteInternalsOn() ? 1 : 0);
  EXPECT_EQ(entry_->dataCalls, 4);

  // InternalDeleteData deletes what the override gives, unsorted; the stored A stays.
  EXPECT_EQ(entry_->InternalDeleteData(), S_OK);
  EXPECT_EQ(entry_->dataCalls, 5);
  EXPECT_FALSE(model_->Contains("B"));
  EXPECT_FALSE(model_->Contains("C"));
  EXPECT_TRUE(model_->Contains("A"));
}

TEST_F(EntryHooksTest, AssociatedDataOverrideFailingOrEmpty) {
  entry_->overrideData = true;
  // A failure code wins over what the output holds.
  entry_->data = Elements(*model_, {"B"});
  entry_->dataResult = E_FAIL;
  KELListValKELBaseUnknown_var visibles;
  KELListValKELBaseUnknown_var internals;
  entry_->SortAssociatedData(visibles, internals);
  EXPECT_EQ(visibles.Size() + internals.Size(), 0);
  KELUnicodeString title("stale");
  EXPECT_EQ(entry_->GetTitle(title), E_FAIL);
  EXPECT_EQ(title.Utf8(), "");
  EXPECT_EQ(entry_->InternalDeleteData(), E_FAIL);
  EXPECT_TRUE(model_->Contains("B"));

  // Success with an empty list: GenericMultiDelete refuses it.
  entry_->data = KELListValKELBaseUnknown_var();
  entry_->dataResult = S_OK;
  EXPECT_EQ(entry_->InternalDeleteData(), E_FAIL);
}

TEST_F(EntryHooksTest, VisibleElementsOverrideIsAskedOncePerNonNullElement) {
  entry_->overrideVisibles = true;
  // Each element's test uses the answer of its own call: A is tested against the first answer
  // (A listed), B against the second (nothing listed), the second A against the first again.
  entry_->visibleAnswers = {Elements(*model_, {"A", "B"}), KELListValKELBaseUnknown_var()};
  entry_->SetListOfAssociatedData(Elements(*model_, {"A", "", "B", "", "A"}));

  KELListValKELBaseUnknown_var visibles;
  KELListValKELBaseUnknown_var internals;
  entry_->SortAssociatedData(visibles, internals);
  EXPECT_EQ(entry_->visibleCalls, 3);
  EXPECT_EQ(IdsOf(*model_, visibles), std::vector<std::string>{"A"});
  EXPECT_EQ(IdsOf(*model_, internals), std::vector<std::string>{"B"});

  // IsVisible fetches the list once, also for a null handle.
  entry_->visibleCalls = 0;
  EXPECT_EQ(entry_->IsVisible(KELBaseUnknown_var()), 0);  // takes the first answer
  EXPECT_EQ(entry_->visibleCalls, 1);
  EXPECT_EQ(entry_->IsVisible(model_->Element("A")), 0);  // the second answer: nothing listed
  EXPECT_EQ(entry_->IsVisible(model_->Element("A")), 1);  // the first again
  EXPECT_EQ(entry_->visibleCalls, 3);

  // The public operations sort through it: C, internal in the context, is visible here.
  entry_->visibleAnswers = {Elements(*model_, {"C"})};
  entry_->SetListOfAssociatedData(Elements(*model_, {"C"}));
  EXPECT_EQ(entry_->CanBeDeleted(), 1);
  KELUnicodeString title;
  EXPECT_EQ(entry_->GetTitle(title), S_OK);
  EXPECT_EQ(title.Utf8(), "C");
}

TEST_F(EntryHooksTest, PathOverrideGivesTheMainPathAndTheDescriptionLines) {
  entry_->overridePath = true;
  entry_->pathRoot = model_->Element("Elsewhere");
  entry_->SetListOfAssociatedData(Elements(*model_, {"A", "B"}));

  KELPathElement path;
  EXPECT_EQ(entry_->GetMainPathElement(path), S_OK);
  EXPECT_EQ(IdsOf(*model_, path), (std::vector<std::string>{"Elsewhere", "A"}));
  EXPECT_EQ(entry_->pathFlags, std::vector<unsigned char>{1});

  KELUnicodeString text;
  EXPECT_EQ(entry_->GetPathElementAsString(model_->Element("B"), text, 0), S_OK);
  EXPECT_EQ(text.Utf8(), "/Elsewhere/B");

  // Where the override fails, the description line is the element's name.
  entry_->pathFailsFor = model_->Element("B");
  entry_->pathFlags.clear();
  KELUnicodeString description;
  EXPECT_EQ(entry_->GetLongDescription(description), S_OK);
  EXPECT_EQ(description.Utf8(), "/Elsewhere/A\nB");
  EXPECT_EQ(entry_->pathFlags, (std::vector<unsigned char>{0, 0}));

  // A failing override leaves the text as it was; an empty path empties it and fails.
  KELUnicodeString kept("kept");
  EXPECT_EQ(entry_->GetPathElementAsString(model_->Element("B"), kept, 1), E_FAIL);
  EXPECT_EQ(kept.Utf8(), "kept");
  entry_->emptyPaths = true;
  EXPECT_EQ(entry_->GetPathElementAsString(model_->Element("A"), kept, 1), E_FAIL);
  EXPECT_EQ(kept.Utf8(), "");
}

TEST_F(EntryHooksTest, PathOverrideCodesPassedOnByTheMainPathAndMappedByThePathString) {
  // GetMainPathElement hands on the hook's own code, whatever it is; GetPathElementAsString
  // answers any failure of the hook with E_FAIL, and a success with the conversion's answer.
  struct Case {
    const char* name;
    bool fails;   // the hook fails for the element (no path) or gives a path
    HRESULT hook;  // the hook's code
    HRESULT asString;
    const char* text;
  };
  const Case cases[] = {
      {"E_FAIL", true, E_FAIL, E_FAIL, "kept"},
      {"E_INVALIDARG", true, E_INVALIDARG, E_FAIL, "kept"},
      {"other failure", true, static_cast<HRESULT>(0x80000001u), E_FAIL, "kept"},
      {"S_OK", false, S_OK, S_OK, "/Elsewhere/A"},
      {"positive code", false, S_FALSE, S_OK, "/Elsewhere/A"},
      {"other positive code", false, 7, S_OK, "/Elsewhere/A"},
  };
  entry_->overridePath = true;
  entry_->pathRoot = model_->Element("Elsewhere");
  entry_->SetListOfAssociatedData(Elements(*model_, {"A"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    entry_->pathFailsFor = c.fails ? model_->Element("A") : KELBaseUnknown_var();
    entry_->pathCode = c.hook;
    entry_->pathFailCode = c.hook;
    KELPathElement path;
    EXPECT_EQ(entry_->GetMainPathElement(path), c.hook);
    KELUnicodeString text("kept");
    EXPECT_EQ(entry_->GetPathElementAsString(model_->Element("A"), text, 0), c.asString);
    EXPECT_EQ(text.Utf8(), c.text);
  }
}

TEST_F(EntryHooksTest, ContextPathOverrideIsAskedOnlyUnderTheContextFlag) {
  KELPathElement custom(model_->Element("Elsewhere").Get());
  entry_->overrideContext = true;
  entry_->contextPath = &custom;
  KELPathElement path;
  // The model makes an element's interfaces when they are first asked for; ask them before
  // counting.
  entry_->GenericBuildPathElement(model_->Element("A"), path, 0);
  entry_->contextCalls = 0;
  const long liveBefore = KELComponentAccounting::Live();

  EXPECT_EQ(entry_->GenericBuildPathElement(model_->Element("A"), path, 0), S_OK);
  EXPECT_EQ(entry_->contextCalls, 0);
  EXPECT_EQ(IdsOf(*model_, path), (std::vector<std::string>{"Model", "A"}));

  EXPECT_EQ(entry_->GenericBuildPathElement(model_->Element("A"), path, 1), S_OK);
  EXPECT_EQ(entry_->contextCalls, 1);
  EXPECT_EQ(IdsOf(*model_, path), (std::vector<std::string>{"Elsewhere", "Model", "A"}));

  // The main path is built through it.
  EXPECT_EQ(entry_->GetMainPathElement(path), S_OK);
  EXPECT_EQ(entry_->contextCalls, 2);
  EXPECT_EQ(IdsOf(*model_, path), (std::vector<std::string>{"Elsewhere", "Model", "A"}));

  // Null is passed on as no context path.
  entry_->contextPath = nullptr;
  EXPECT_EQ(entry_->GenericBuildPathElement(model_->Element("A"), path, 1), S_OK);
  EXPECT_EQ(entry_->contextCalls, 3);
  EXPECT_EQ(IdsOf(*model_, path), (std::vector<std::string>{"Model", "A"}));

  // Every clone handed out was given back.
  EXPECT_EQ(KELComponentAccounting::Live(), liveBefore);
}

TEST_F(EntryHooksTest, DeleteDataAsksTheGateAndTheDeletionOverrides) {
  entry_->overrideCanBeDeleted = true;
  entry_->overrideInternalDelete = true;
  entry_->internalDeleteResult = 7;

  entry_->canBeDeleted = 0;
  EXPECT_EQ(entry_->DeleteData(), E_FAIL);
  EXPECT_EQ(entry_->canBeDeletedCalls, 1);
  EXPECT_EQ(entry_->internalDeleteCalls, 0);

  entry_->canBeDeleted = 1;
  EXPECT_EQ(entry_->DeleteData(), 7);
  EXPECT_EQ(entry_->canBeDeletedCalls, 2);
  EXPECT_EQ(entry_->internalDeleteCalls, 1);
  EXPECT_TRUE(model_->Contains("A"));

  // A gate that lets an entry of internal elements through, with the adapter's deletion.
  entry_->overrideInternalDelete = false;
  entry_->SetListOfAssociatedData(Elements(*model_, {"C"}));
  EXPECT_EQ(entry_->DeleteData(), S_OK);
  EXPECT_FALSE(model_->Contains("C"));
  EXPECT_EQ(entry_->internalDeleteCalls, 2);
  EXPECT_EQ(entry_->dataCalls, 1);  // by InternalDeleteData only: the gate was overridden
}

}  // namespace
}  // namespace entry_test
