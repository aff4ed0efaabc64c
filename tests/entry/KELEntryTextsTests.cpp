// Titles and long descriptions of the entry adapter: the worked examples, with the default
// messages and with the project's catalog, under the display-internal-names switch as the module
// read it (the switch tests are re-run in every switch state by KELEntrySwitchStatesTests.cpp).

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KELEntryTestSupport.h"

namespace entry_test {
namespace {

// Model "Texts":
//   Model (alias) - Alpha, Beta (aliases, visible; paths /Model/Alpha, /Model/Beta)
//   BetaNoPath (alias "Beta", visible, no path)
//   NoName1, NoName2 (visible, neither alias nor feature, no path: no name and no line)
//   Gamma (alias, internal), Delta (feature, internal), Hidden (class Hidden, neither interface,
//   internal), Nameless (empty alias, internal)
std::unique_ptr<KELModel> TextsModel() {
  std::vector<KELModelElementDesc> descs;
  KELModelElementDesc model = Desc("Model");
  model.alias = "Model";
  descs.push_back(model);
  for (const char* id : {"Alpha", "Beta"}) {
    KELModelElementDesc d = Desc(id);
    // Alias and parent are what the expected texts rest on: the alias gives the title name
    // "Alpha", and the parent gives the description line "/Model/Alpha".
    d.alias = id;
    d.parent = "Model";
    d.visible = true;
    descs.push_back(d);
  }
  KELModelElementDesc betaNoPath = Desc("BetaNoPath");
  betaNoPath.alias = "Beta";
  betaNoPath.visible = true;
  // Without a path, the description line has to fall back on the name. The alias repeats Beta's
  // while the id differs, so a case asking for BetaNoPath expects the line "Beta" and not
  // "/Model/Beta".
  betaNoPath.buildPath = false;
  descs.push_back(betaNoPath);
  for (const char* id : {"NoName1", "NoName2"}) {
    KELModelElementDesc d = Desc(id);
    // Neither an alias nor a feature name is set, and for a visible element the class name is not
    // accepted as a substitute: the tables never expect "Anonymous" in a text.
    d.className = "Anonymous";
    d.visible = true;
    d.buildPath = false;
    descs.push_back(d);
  }
  KELModelElementDesc gamma = Desc("Gamma");
  gamma.alias = "Gamma";
  descs.push_back(gamma);
  KELModelElementDesc delta = Desc("Delta");
  delta.featureName = "Delta";
  descs.push_back(delta);
  KELModelElementDesc hidden = Desc("Hidden");
  // No alias is set at all, so with the switch on this internal element is expected under its
  // class name. Compare Nameless below.
  hidden.className = "Hidden";
  descs.push_back(hidden);
  KELModelElementDesc nameless = Desc("Nameless");
  // An alias that is set but empty is not the same as none: the element then has no name at all,
  // and its class name is not expected in its place.
  nameless.alias = "";
  descs.push_back(nameless);
  return KELModel::Create("Texts", descs);
}

// The catalog messages as they come back: the defaults unchanged, or the project's texts.
using Messages = std::map<std::string, std::string>;
const Messages kDefaultMessages = {
    {"{Title_PlusOthers}", "_+ other(s)"},
    {"{Title_PlusInternals}", "_+ internal element(s)"},
    {"{Title_Internals}", "_+ Internal element(s)"},
    {"{Description_InternalElements}", "_Internal element(s)_Please run the Ostrafy batch"},
};
const Messages kProjectMessages = {
    {"{Title_PlusOthers}", "+ other(s)"},
    {"{Title_PlusInternals}", "+ internal element(s)"},
    {"{Title_Internals}", "+ Internal element(s)"},
    {"{Description_InternalElements}", "Internal element(s) - Please run the Ostrafy batch"},
};

// Joins the pieces of an expected text, putting each {Key} message in.
std::string Assemble(const std::vector<std::string>& pieces, const Messages& messages) {
  // Only a piece equal to a whole key is replaced; every other piece is copied as it stands. With
  // the default messages, "Alpha", " ", "{Title_PlusOthers}" gives "Alpha _+ other(s)". A
  // misspelled key would stay in the expected text and fail the comparison, and no pieces give an
  // empty text.
  std::string text;
  for (const std::string& piece : pieces) {
    const auto found = messages.find(piece);
    text += found != messages.end() ? found->second : piece;
  }
  return text;
}

enum class Switch { kAny, kOff, kOn };

bool Applies(Switch state) {
  // For kOff the left comparison is false, so the case applies only while the switch is off; for
  // kOn it is true, so the switch must be on.
  return state == Switch::kAny || (state == Switch::kOn) == DisplayInternalNamesOn();
}

struct TextCase {
  const char* name;
  std::vector<std::string> data;  // in the order of the associated data; "" is a null handle
  Switch displayInternalNames;
  HRESULT result;
  // Expected text in pieces, so that one table serves both message sets. An empty list means an
  // empty text, and that is checked for E_FAIL cases too.
  std::vector<std::string> pieces;
};

// The first visible that has a name heads the title, and the other visibles, named or not, only
// bring the "others" message. If no visible has a name, the internals message takes over. With the
// switch on, only the first internal is tried for a name: Nameless followed by Gamma adds nothing
// after the message.
const std::vector<TextCase>& TitleCases() {
  static const std::vector<TextCase> cases = {
      {"one named visible", {"Alpha"}, Switch::kAny, S_OK, {"Alpha"}},
      {"two visibles", {"Alpha", "Beta"}, Switch::kAny, S_OK, {"Alpha", " ", "{Title_PlusOthers}"}},
      {"visible and internal", {"Alpha", "Gamma"}, Switch::kAny, S_OK,
       {"Alpha", " ", "{Title_PlusInternals}"}},
      {"unnamed visible counts among the others", {"NoName1", "Beta", "Gamma", "Delta"},
       Switch::kAny, S_OK, {"Beta", " ", "{Title_PlusOthers}", " ", "{Title_PlusInternals}"}},
      {"internals only, switch off", {"Gamma", "Delta"}, Switch::kOff, S_OK, {"{Title_Internals}"}},
      {"internals only, switch on", {"Gamma", "Delta"}, Switch::kOn, S_OK,
       {"{Title_Internals}", " - ", "Gamma"}},
      {"unnamed visibles and an internal, switch on", {"NoName1", "NoName2", "Gamma"}, Switch::kOn,
       S_OK, {"{Title_Internals}", " - ", "Gamma"}},
      {"unnamed visibles and an internal, switch off", {"NoName1", "NoName2", "Gamma"},
       Switch::kOff, S_OK, {"{Title_Internals}"}},
      {"first internal named by its class name", {"Hidden", "Gamma"}, Switch::kOn, S_OK,
       {"{Title_Internals}", " - ", "Hidden"}},
      {"first internal without any name", {"Nameless", "Gamma"}, Switch::kOn, S_OK,
       {"{Title_Internals}"}},
      {"unnamed visible only", {"NoName1"}, Switch::kAny, S_OK, {}},
      {"only null handles", {"", ""}, Switch::kAny, E_FAIL, {}},
      {"no data", {}, Switch::kAny, E_FAIL, {}},
  };
  return cases;
}

// A line feed follows a visible's line as soon as another visible comes after it, even one that
// yields no line: Alpha then NoName1 gives "/Model/Alpha" and a line feed. Nothing is put in front
// when the first visible yields no line. The "+ " before the internals message appears only after
// visible text, so Gamma alone starts with the message itself.
const std::vector<TextCase>& DescriptionCases() {
  static const std::vector<TextCase> cases = {
      {"two paths", {"Alpha", "Beta"}, Switch::kAny, S_OK, {"/Model/Alpha", "\n", "/Model/Beta"}},
      {"name when there is no path", {"Alpha", "BetaNoPath"}, Switch::kAny, S_OK,
       {"/Model/Alpha", "\n", "Beta"}},
      {"last visible gives no line", {"Alpha", "NoName1"}, Switch::kAny, S_OK, {"/Model/Alpha", "\n"}},
      {"first visible gives no line", {"NoName1", "Beta"}, Switch::kAny, S_OK, {"/Model/Beta"}},
      {"internals, switch off", {"Alpha", "Gamma", "Delta"}, Switch::kOff, S_OK,
       {"/Model/Alpha", "+ ", "{Description_InternalElements}"}},
      {"internals, switch on", {"Alpha", "Gamma", "Delta"}, Switch::kOn, S_OK,
       {"/Model/Alpha", "+ ", "{Description_InternalElements}", " :\n", "-", "Gamma", "\n", "-",
        "Delta", "\n"}},
      {"trailing line feed before the internals", {"Alpha", "NoName1", "Gamma"}, Switch::kOff, S_OK,
       {"/Model/Alpha", "\n", "+ ", "{Description_InternalElements}"}},
      {"internals only", {"Gamma"}, Switch::kOff, S_OK, {"{Description_InternalElements}"}},
      {"internals only, named by alias and class name; nameless left out",
       {"Gamma", "Nameless", "Hidden"}, Switch::kOn, S_OK,
       {"{Description_InternalElements}", " :\n", "-", "Gamma", "\n", "-", "Hidden", "\n"}},
      {"visible without line only", {"NoName1"}, Switch::kAny, S_OK, {}},
      {"only null handles", {""}, Switch::kAny, E_FAIL, {}},
      {"no data", {}, Switch::kAny, E_FAIL, {}},
  };
  return cases;
}

// The suite name must keep its "Switch" prefix: the child processes select their tests with the
// filter "Switch*", and without it these tables would run only in the switch state of the current
// process.
class SwitchEntryTextsTest : public testing::Test {
 protected:
  enum Operation { kTitle, kDescription };

  void RunTable(Operation operation, const std::vector<TextCase>& cases, CatalogScope::Kind catalog,
                const Messages& messages) {
    CatalogScope catalogScope(catalog);
    ContextScope context(*model_);
    int checked = 0;
    for (const TextCase& c : cases) {
      // Cases for the other switch state are passed over silently. Marking the test as skipped
      // would break the parent run, which requires that no skipped test shows up in the child's
      // output.
      if (!Applies(c.displayInternalNames)) continue;
      SCOPED_TRACE(c.name);
      ++checked;
      Owned<ProbeEntry> entry(Elements(*model_, c.data));
      // The text starts out filled so that a call that leaves it untouched is caught. With only
      // null handles, for example, the result is E_FAIL and the text must still come back empty.
      KELUnicodeString text("stale text");
      const HRESULT result =
          operation == kTitle ? entry->GetTitle(text) : entry->GetLongDescription(text);
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(text.Utf8(), Assemble(c.pieces, messages));
    }
    // Guards against a table whose cases all belong to the other switch state, which would
    // otherwise pass without checking anything.
    EXPECT_GT(checked, 0);
  }

  std::unique_ptr<KELModel> model_ = TextsModel();
};

TEST_F(SwitchEntryTextsTest, TitlesWithDefaultMessages) {
  RunTable(kTitle, TitleCases(), CatalogScope::kAbsent, kDefaultMessages);
}
TEST_F(SwitchEntryTextsTest, TitlesWithProjectCatalog) {
  RunTable(kTitle, TitleCases(), CatalogScope::kProject, kProjectMessages);
}
TEST_F(SwitchEntryTextsTest, DescriptionsWithDefaultMessages) {
  RunTable(kDescription, DescriptionCases(), CatalogScope::kAbsent, kDefaultMessages);
}
TEST_F(SwitchEntryTextsTest, DescriptionsWithProjectCatalog) {
  RunTable(kDescription, DescriptionCases(), CatalogScope::kProject, kProjectMessages);
}

// The two worked examples whose text with the default messages is given in full.
TEST_F(SwitchEntryTextsTest, DefaultMessagesLiterally) {
  // The expected texts here are written out by hand, so an error in Assemble or in the message
  // tables cannot hide behind itself.
  CatalogScope catalogScope(CatalogScope::kAbsent);
  ContextScope context(*model_);
  // The variable names give the position in the tables: this is the fourth title case, and the
  // description below uses the data of the sixth description case.
  Owned<ProbeEntry> fourth(Elements(*model_, {"NoName1", "Beta", "Gamma", "Delta"}));
  KELUnicodeString title;
  EXPECT_EQ(fourth->GetTitle(title), S_OK);
  EXPECT_EQ(title.Utf8(), "Beta _+ other(s) _+ internal element(s)");

  Owned<ProbeEntry> sixth(Elements(*model_, {"Alpha", "Gamma", "Delta"}));
  KELUnicodeString description;
  EXPECT_EQ(sixth->GetLongDescription(description), S_OK);
  if (DisplayInternalNamesOn()) {
    EXPECT_EQ(description.Utf8(),
              "/Model/Alpha+ _Internal element(s)_Please run the Ostrafy batch :\n-Gamma\n-Delta\n");
  } else {
    EXPECT_EQ(description.Utf8(), "/Model/Alpha+ _Internal element(s)_Please run the Ostrafy batch");
  }
}

// ---- edge cases independent of the switch -------------------------------------------------------

class EntryTextsTest : public testing::Test {
 protected:
  // The order of these members matters: context_ is built from *model_, so the model must come
  // first. Destruction runs the other way round, so the context is emptied while the model still
  // exists.
  std::unique_ptr<KELModel> model_ = TextsModel();
  CatalogScope catalog_{CatalogScope::kAbsent};
  ContextScope context_{*model_};
};

TEST_F(EntryTextsTest, TitleAsksNoNameAfterTheFirstNamedVisible) {
  Owned<ProbeEntry> entry(Elements(*model_, {"NoName1", "Alpha", "Beta", "BetaNoPath"}));
  // Reset after the fixture and the entry are set up, so that the count below covers GetTitle
  // alone.
  model_->ResetCallCounts();
  KELUnicodeString title;
  EXPECT_EQ(entry->GetTitle(title), S_OK);
  EXPECT_EQ(title.Utf8(), "Alpha _+ other(s)");
  // Alpha's alias only: NoName1 offers no alias, Beta and BetaNoPath are not asked.
  EXPECT_EQ(model_->CallCount(KELModelOp::GetAliasName), 1);
}

TEST_F(EntryTextsTest, DescriptionBuildsLinesWithoutTheContextPath) {
  Owned<ProbeEntry> entry(Elements(*model_, {"Beta"}));
  KELUnicodeString description;
  EXPECT_EQ(entry->GetLongDescription(description), S_OK);
  EXPECT_EQ(description.Utf8(), "/Model/Beta");
  // The main path of the same element is built under it.
  KELPathElement path;
  EXPECT_EQ(entry->GetMainPathElement(path), S_OK);
  // One more than the two levels shown in "/Model/Beta": the context path adds its own object
  // above them.
  EXPECT_EQ(path.GetSize(), 3);
}

TEST_F(EntryTextsTest, RepeatedElementsAreNamedOnce) {
  Owned<ProbeEntry> entry(Elements(*model_, {"Alpha", "Alpha", "Gamma", "Gamma"}));
  KELUnicodeString title;
  EXPECT_EQ(entry->GetTitle(title), S_OK);
  // The second Alpha must not count as another visible, or "_+ other(s)" would appear between the
  // two parts.
  EXPECT_EQ(title.Utf8(), "Alpha _+ internal element(s)");
  KELUnicodeString description;
  EXPECT_EQ(entry->GetLongDescription(description), S_OK);
  EXPECT_EQ(description.Utf8(),
            std::string("/Model/Alpha+ _Internal element(s)_Please run the Ostrafy batch") +
                (DisplayInternalNamesOn() ? " :\n-Gamma\n" : ""));
}

}  // namespace
}  // namespace entry_test
