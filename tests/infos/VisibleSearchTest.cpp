// The visible-element search and the delegation operations: GenericSearchForVisibles,
// FindVisibleParent, DelegateToParents, DelegateToPointings, the cycle example, deep trees and
// long pointing chains.

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "InfosTestSupport.h"
#include "KELError.h"
#include "KELFaultInjection.h"
#include "KELHashTable.h"
#include "KELISpecAttrAccess.h"
#include "KELISpecObject.h"
#include "infos/internal/KELX9X8SearchedElements.h"

namespace infos_test {
namespace {

using Strings = std::vector<std::string>;

// A list that counts its destructions.
class CountedList : public KELListValKELBaseUnknown_var {
 public:
  explicit CountedList(int* destroyed) : destroyed_(destroyed) {}
  // A copy would add a destruction of its own, and a list deleted once would be counted twice.
  CountedList(const CountedList&) = delete;
  CountedList& operator=(const CountedList&) = delete;
  // Virtual through the base class, so the count also goes up when the holder deletes the list
  // through the pointer to its base that GetPointingElements returns.
  ~CountedList() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

// A standalone component offering attribute access: its pointing elements are whatever the test
// puts in `pointing` (null handles included). Counts the lists it hands out and their deletions.
class HandMadePointed : public KELISpecAttrAccess {
 public:
  KELListValKELBaseUnknown_var pointing;
  int listsMade = 0;
  int listsDestroyed = 0;
  std::string lastInterface;
  // -1 means not asked yet, so the 0 expected later can come only from a call whose two flags were
  // both 0.
  int lastFlags = -1;

  // Each call makes a new list and hands it over: the caller has to delete it, and listsDestroyed
  // shows whether it did. The entries are appended from pointing, so deleting the list leaves
  // pointing as it was.
  KELListValKELBaseUnknown_var* GetPointingElements(const IID& iid, int flag1, int flag2) override {
    lastInterface = iid.name;
    lastFlags = flag1 | flag2;
    ++listsMade;
    auto* list = new CountedList(&listsDestroyed);
    list->Append(pointing);
    return list;
  }
};

// The search's model. Visible: V, Wf, Wfe, We, Wn, Wa, NFv. Fixed checker infos on the visible
// Wf (fail with [P]), Wfe (fail, empty), We (success, empty), Wn (success, [P, Q, P]), on G
// (success, [Q]) and Gm (fail, [P]); adapter checker infos on Wa. Gm and We point at Tf.
class VisibleSearchTest : public InfosTest {
 protected:
  // The search reads the pointing links backwards: p1, p2 and p3 point at T, so they are what a
  // search of T goes on to when T has no visible ancestor. From there p1 and p2 lead up to V, and
  // p3 to We.
  void SetUp() override {
    KELModelElementDesc nf;
    nf.id = "NF";  // no feature name: no KELISpecObject
    KELModelElementDesc nfv = nf;
    nfv.id = "NFv";
    nfv.visible = true;
    KELModelElementDesc noAttr = Feature("NoAttr");
    noAttr.attrAccess = false;
    KELModelElementDesc noList = Feature("NoList");
    noList.faults.noPointingList = true;
    model_ = MakeModel({
        Feature("V", "", {}, true), Feature("Vc", "V"), Feature("Vcc", "Vc"),
        Feature("Wf", "", {}, true), Feature("Wfc", "Wf"),
        Feature("Wfe", "", {}, true), Feature("Wfec", "Wfe"),
        Feature("We", "", {"Tf"}, true), Feature("Wec", "We"),
        Feature("Wn", "", {}, true), Feature("Wnc", "Wn"),
        Feature("Wa", "", {}, true), Feature("Wac", "Wa"),
        Feature("P"), Feature("Q"), Feature("U"),
        Feature("T"), Feature("p1", "V", {"T"}), Feature("p2", "V", {"T"}), Feature("p3", "We", {"T"}),
        nf, nfv, Feature("p4", "Vc", {"NF"}),
        noAttr, noList, Feature("p5", "V", {"NoAttr", "NoList"}),
        Feature("S", "", {"S"}),
        Feature("G"), Feature("Gm", "G", {"Tf"}), Feature("Gmc", "Gm"), Feature("Tf"),
    });
    ASSERT_NE(model_, nullptr);
    Fixed("Wf", {"P"}, E_FAIL);
    Fixed("Wfe", {}, E_FAIL);
    Fixed("We", {}, S_OK);
    Fixed("Wn", {"P", "Q", "P"}, S_OK);
    Fixed("G", {"Q"}, S_OK);
    Fixed("Gm", {"P"}, E_FAIL);
    ASSERT_NE(Attach(*model_, "Wa"), nullptr);
    // Publishes the elements marked visible in the descriptions as the visible list that searches
    // see by default; Driver::ResetContextData takes it away again.
    SetVisibleElements(*model_);
  }
  // Turns the ids into model indices, keeping order and repeats: {"P", "Q", "P"} for Wn hands out
  // P twice, which the search has to reduce to P, Q.
  void Fixed(const std::string& id, const Strings& answer, HRESULT code) {
    std::vector<int> indices;
    for (const std::string& a : answer) indices.push_back(model_->IndexOf(a));
    ASSERT_EQ(model_->AttachCheckerInfos(id, new FixedInfos(model_.get(), indices, code)), S_OK);
  }
  KELBaseUnknown_var E(const std::string& id) const { return model_->Element(id); }
  std::unique_ptr<KELModel> model_;
};

struct SearchRow {
  const char* name;
  KELBaseUnknown_var element;
  HRESULT code;
  Strings list;
};

// Wfc's visible ancestor Wf fails with [P], so the answer is P followed by Wf itself, and still
// S_OK. NF is not visible and has no parent; it goes through p4, which lies below Vc and so
// reaches V. Tf is pointed at by Gm, whose infos fail with [P], and by We, whose infos answer
// empty; neither adds anything, hence E_FAIL.
TEST_F(VisibleSearchTest, GenericSearchForVisiblesTriesSelfThenAncestorThenPointings) {
  const SearchRow rows[] = {
      {"visible element", E("V"), S_OK, {"V"}},
      {"other interface of a visible element", KELISpecObject_var(E("V")), S_OK, {"V"}},
      {"below a visible ancestor without checker infos", E("Vcc"), S_OK, {"V"}},
      {"ancestor's infos fail with a list: the list, then the ancestor", E("Wfc"), S_OK, {"P", "Wf"}},
      {"ancestor's infos fail empty", E("Wfec"), S_OK, {"Wfe"}},
      {"ancestor's infos answer empty", E("Wec"), S_OK, {"We"}},
      {"ancestor's infos answer with repeats", E("Wnc"), S_OK, {"P", "Q"}},
      {"ancestor with adapter infos", E("Wac"), S_OK, {"Wa"}},
      {"not visible, no visible ancestor, nothing points at it", E("U"), E_FAIL, {}},
      {"pointing elements leading to the same visible element", E("T"), S_OK, {"V", "We"}},
      {"non-feature reached by a pointing element", E("NF"), S_OK, {"V"}},
      {"visible non-feature", E("NFv"), S_OK, {"NFv"}},
      {"no attribute access", E("NoAttr"), E_FAIL, {}},
      {"no list of pointing elements", E("NoList"), E_FAIL, {}},
      {"points at itself", E("S"), E_FAIL, {}},
      {"pointing answers that fail add nothing, even with a list", E("Tf"), E_FAIL, {}},
      {"null handle", KELBaseUnknown_var(), E_FAIL, {}},
  };
  // The rows expect the same answers in all four passes: the registry spares repeated searches but
  // must not change these results, and both operations share their expectations.
  for (bool registry : {true, false}) {
    for (bool toDelete : {false, true}) {
      SCOPED_TRACE(std::string(registry ? "registry present" : "registry absent") +
                   (toDelete ? ", GenericGetVisibleSpecsToDelete" : ", GenericSearchForVisibles"));
      if (registry) Driver::InitSearchedElements(model_->Size());
      for (const SearchRow& row : rows) {
        SCOPED_TRACE(row.name);
        ProbeInfos probe;
        // The list starts with U twice, so a row that expects an empty list, such as the null
        // handle, fails if the operation returns without emptying it.
        KELListValKELBaseUnknown_var out = ListOf(*model_, {"U", "U"});
        const HRESULT code = toDelete ? probe.GenericGetVisibleSpecsToDelete(row.element, out)
                                      : probe.GenericSearchForVisibles(row.element, out);
        EXPECT_EQ(code, row.code);
        EXPECT_EQ(Ids(*model_, out), row.list);
      }
      Driver::ResetSearchedElements();
    }
  }
}

TEST_F(VisibleSearchTest, VisibilityIsThatOfTheSearchingObject) {
  ProbeInfos probe;
  const KELModel* m = model_.get();
  // This probe gets its own visible elements, Vc and T, while the model's list still has V in it;
  // the answers must follow the probe's list.
  probe.visibleList = [m] { return ListOf(*m, {"Vc", "T"}); };
  KELListValKELBaseUnknown_var out;
  EXPECT_EQ(probe.GenericSearchForVisibles(E("Vcc"), out), S_OK);
  EXPECT_EQ(Ids(*model_, out), Strings{"Vc"});
  EXPECT_EQ(probe.GenericSearchForVisibles(E("V"), out), E_FAIL) << "V is not visible here";
  EXPECT_EQ(probe.GenericSearchForVisibles(E("NF"), out), S_OK) << "through p4, below Vc";
  EXPECT_EQ(Ids(*model_, out), Strings{"Vc"});
  KELBaseUnknown_var parent;
  EXPECT_EQ(probe.FindVisibleParent(E("p1"), parent), E_FAIL);
  EXPECT_EQ(probe.GenericSearchForVisibles(E("T"), out), S_OK);
  EXPECT_EQ(Ids(*model_, out), Strings{"T"});
}

TEST_F(VisibleSearchTest, VisibleAncestorWhoseInfosRefuseIsReplacedByItself) {
  // R (visible) has adapter infos whose step searches its child: the child's visible ancestor is
  // R, whose infos are running and refuse.
  const std::unique_ptr<KELModel> model =
      MakeModel({Feature("R", "", {}, true), Feature("Rc", "R")});
  ASSERT_NE(model, nullptr);
  HookCounts counts;
  ProbeInfos* r = Attach(*model, "R", &counts);
  ASSERT_NE(r, nullptr);
  const KELModel* m = model.get();
  r->step = [m](ProbeInfos& self, KELListValKELBaseUnknown_var& entries) {
    return self.GenericSearchForVisibles(m->Element("Rc"), entries);
  };
  SetVisibleElements(*model);
  Driver::InitSearchedElements(2);
  KELListValKELBaseUnknown_var entries;
  EXPECT_EQ(r->GetX9X8CheckerEntries(entries), S_OK);
  EXPECT_EQ(Ids(*model, entries), Strings{"R"});
  // The step ran once: the request that came back to R was turned down before reaching it,
  // otherwise the hook would call itself without end.
  EXPECT_EQ(counts.internalStep, 1);
  Driver::ResetSearchedElements();
}

TEST_F(VisibleSearchTest, FindVisibleParentGivesTheNearestVisibleImplementation) {
  const SearchRow rows[] = {
      {"visible element: itself", E("V"), S_OK, {"V"}},
      {"other interface of a visible element: its implementation", KELISpecObject_var(E("V")),
       S_OK, {"V"}},
      {"two levels below", E("Vcc"), S_OK, {"V"}},
      {"handle on another interface", KELISpecObject_var(E("Vcc")), S_OK, {"V"}},
      {"visible non-feature: itself", E("NFv"), S_OK, {"NFv"}},
      {"no visible ancestor", E("U"), E_FAIL, {}},
      {"non-feature, not visible", E("NF"), E_FAIL, {}},
      {"null handle", KELBaseUnknown_var(), E_FAIL, {}},
  };
  for (const SearchRow& row : rows) {
    SCOPED_TRACE(row.name);
    ProbeInfos probe;
    // Starts as Q, so a row that fails shows whether the operation nulls the handle instead of
    // leaving the old one.
    KELBaseUnknown_var parent = E("Q");
    EXPECT_EQ(probe.FindVisibleParent(row.element, parent), row.code);
    KELListValKELBaseUnknown_var asList;
    if (!!parent) asList.Append(parent);
    EXPECT_EQ(Ids(*model_, asList), row.list);
  }
  // The out handle may be the element handle itself.
  ProbeInfos probe;
  // Vcc is two levels below V, so the walk still needs the element after the out handle, the same
  // variable, has been nulled; it has to hold on to the element by itself.
  KELBaseUnknown_var same = E("Vcc");
  EXPECT_EQ(probe.FindVisibleParent(same, same), S_OK);
  EXPECT_EQ(same.Get(), E("V").Get());
}

// A successful answer ends the walk even when it is empty, as We's does for Wec. A failing one is
// dropped with its list: for Gmc, Gm fails with [P], the walk goes on to G and the result is Q
// alone. For Wfc nothing lies above Wf, so its P is lost and the code is E_FAIL.
TEST_F(VisibleSearchTest, DelegateToParentsTakesTheFirstAncestorThatAnswers) {
  const SearchRow rows[] = {
      {"no parent", E("U"), E_FAIL, {}},
      {"not a feature", E("NF"), E_FAIL, {}},
      {"null handle", KELBaseUnknown_var(), E_FAIL, {}},
      {"parent answers successfully with an empty list", E("Wec"), S_OK, {}},
      {"parent fails, grandparent answers", E("Gmc"), S_OK, {"Q"}},
      {"parent without infos, searched", E("Vcc"), S_OK, {"V"}},
      {"parent with adapter infos", E("Wac"), S_OK, {"Wa"}},
      {"parent fails, no further ancestor", E("Wfc"), E_FAIL, {}},
  };
  for (bool registry : {true, false}) {
    SCOPED_TRACE(registry ? "registry present" : "registry absent");
    if (registry) Driver::InitSearchedElements(model_->Size());
    for (const SearchRow& row : rows) {
      SCOPED_TRACE(row.name);
      ProbeInfos probe;
      KELListValKELBaseUnknown_var out = ListOf(*model_, {"U"});
      EXPECT_EQ(probe.DelegateToParents(row.element, out), row.code);
      EXPECT_EQ(Ids(*model_, out), row.list);
    }
    Driver::ResetSearchedElements();
  }
}

// An empty success does not count here, unlike in DelegateToParents: for Tf, We answers S_OK with
// nothing and Gm fails with [P], so the result is E_FAIL and an empty list. For T, p1 and p2 both
// bring V, which is kept once, and p3 brings We.
TEST_F(VisibleSearchTest, DelegateToPointingsGathersSuccessfulAnswers) {
  const SearchRow rows[] = {
      {"two pointing elements to one visible element, a third elsewhere", E("T"), S_OK, {"V", "We"}},
      {"failing and empty answers add nothing", E("Tf"), E_FAIL, {}},
      {"nothing points at it", E("U"), E_FAIL, {}},
      {"no attribute access", E("NoAttr"), E_FAIL, {}},
      {"no list of pointing elements", E("NoList"), E_FAIL, {}},
      {"null handle", KELBaseUnknown_var(), E_FAIL, {}},
  };
  Driver::InitSearchedElements(model_->Size());
  for (const SearchRow& row : rows) {
    SCOPED_TRACE(row.name);
    ProbeInfos probe;
    KELListValKELBaseUnknown_var out = ListOf(*model_, {"U"});
    EXPECT_EQ(probe.DelegateToPointings(row.element, out), row.code);
    EXPECT_EQ(Ids(*model_, out), row.list);
  }
}

// The element handle may live in the out list, as the only holder of its component: each
// operation keeps the element while it empties the list and searches it (a sanitized build sees a
// use after free otherwise).
TEST_F(VisibleSearchTest, ElementHeldOnlyByTheOutListOutlivesTheEmptying) {
  using Operation = std::function<HRESULT(ProbeInfos&, const KELBaseUnknown_var&,
                                          KELListValKELBaseUnknown_var&)>;
  const std::pair<const char*, Operation> operations[] = {
      {"GenericSearchForVisibles",
       [](ProbeInfos& p, const KELBaseUnknown_var& e, KELListValKELBaseUnknown_var& out) {
         return p.GenericSearchForVisibles(e, out);
       }},
      {"DelegateToPointings",
       [](ProbeInfos& p, const KELBaseUnknown_var& e, KELListValKELBaseUnknown_var& out) {
         return p.DelegateToPointings(e, out);
       }},
      {"DelegateToParents",
       [](ProbeInfos& p, const KELBaseUnknown_var& e, KELListValKELBaseUnknown_var& out) {
         return p.DelegateToParents(e, out);
       }},
  };
  Driver::InitSearchedElements(model_->Size());
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    KELListValKELBaseUnknown_var out;
    {
      // Not visible, no feature, nothing points at it.
      const KELBaseUnknown_var only(KELAdoptRef, new HandMadePointed);
      out.Append(only);
      out.Append(E("V"));
    }
    ProbeInfos probe;
    // Passes a reference to the list's own first entry, counted from 1, together with that list.
    // The second entry, V, is visible; asking for it would answer S_OK rather than E_FAIL.
    EXPECT_EQ(operation(probe, std::as_const(out)[1], out), E_FAIL);
    EXPECT_EQ(out.Size(), 0);
  }
}

TEST_F(VisibleSearchTest, NullPointingElementIsSkippedAndTheListDeleted) {
  HandMadePointed pointed;
  pointed.pointing = ListOf(*model_, {"Vcc"});
  // A null entry in the middle must not end the walk: p3 and p1 after it still count. Vcc gives V,
  // p3 gives We, and p1 gives V again, so the result is V, We.
  pointed.pointing.Append(KELBaseUnknown_var());
  pointed.pointing.Append(E("p3"));
  pointed.pointing.Append(E("p1"));
  ProbeInfos probe;
  KELListValKELBaseUnknown_var out;
  EXPECT_EQ(probe.DelegateToPointings(KELBaseUnknown_var(&pointed), out), S_OK);
  EXPECT_EQ(Ids(*model_, out), (Strings{"V", "We"}));
  EXPECT_EQ(pointed.lastInterface, std::string(IID_KELISpecObject.name));
  EXPECT_EQ(pointed.lastFlags, 0);
  EXPECT_EQ(pointed.listsMade, 1);
  EXPECT_EQ(pointed.listsDestroyed, 1);

  EXPECT_EQ(probe.GenericSearchForVisibles(KELBaseUnknown_var(&pointed), out), S_OK);
  EXPECT_EQ(Ids(*model_, out), (Strings{"V", "We"}));
  EXPECT_EQ(pointed.listsDestroyed, 2);
}

TEST_F(VisibleSearchTest, ErrorWhilePointingElementsAreAskedFreesTheirList) {
  model_->Faults("Q").raiseOn = {KELModelOp::GetParentFeature};
  for (bool registry : {false, true}) {
    SCOPED_TRACE(registry ? "registry present" : "registry absent");
    if (registry) Driver::InitSearchedElements(model_->Size());
    HandMadePointed pointed;
    // Q, which raises when asked for its parent, stands between two elements that answer. The
    // error thus arrives in the middle of the walk, with the list still in use and p1's answer
    // already gathered.
    pointed.pointing = ListOf(*model_, {"p1", "Q", "p3"});
    ProbeInfos probe;
    KELListValKELBaseUnknown_var out;
    EXPECT_THROW(probe.DelegateToPointings(KELBaseUnknown_var(&pointed), out),
                 KELError::ThrowSmartPtr);
    EXPECT_EQ(pointed.listsMade, 1);
    EXPECT_EQ(pointed.listsDestroyed, 1) << "the list of pointing elements is not leaked";
    Driver::ResetSearchedElements();
  }
  // The model's own list, through the search: the live-component check sees a leaked list as
  // references left on the pointing elements.
  model_->Faults("Q").raiseOn.clear();
  model_->Faults("p2").raiseOn = {KELModelOp::GetParentFeature};
  ProbeInfos probe;
  KELListValKELBaseUnknown_var out;
  EXPECT_THROW(probe.GenericSearchForVisibles(E("T"), out), KELError::ThrowSmartPtr);
}

TEST_F(VisibleSearchTest, ErrorAtAnyServiceCallOfASearchLeaksNothing) {
  // Sweeps an error over every model-service call of one full search of T with its pointing
  // elements and ancestors; each run ends by the error or cleanly, and leaks nothing (checked
  // by the live-component check at the end of the test).
  long k = 1;
  // Pass k raises at the k-th service call. The sweep goes on until a run needs fewer than k calls
  // and so ends without an error, by which time each call of the search has been hit in turn.
  for (;; ++k) {
    ASSERT_LT(k, 1000) << "the search never ran clean";
    // A new registry for each run, because records left by the last one could answer part of the
    // search and change which call is the k-th.
    Driver::InitSearchedElements(model_->Size());
    KELFaultInjection::Reset();
    KELFaultInjection::RaiseAtServiceCall(k);
    ProbeInfos probe;
    KELListValKELBaseUnknown_var out;
    bool raised = false;
    try {
      probe.GenericSearchForVisibles(E("T"), out);
    } catch (KELError::ThrowSmartPtr&) {
      raised = true;
    }
    // After a run without error the fault is still pending; it is cleared here so that reading the
    // result does not set it off.
    KELFaultInjection::Reset();
    Driver::ResetSearchedElements();
    if (!raised) {
      EXPECT_EQ(Ids(*model_, out), (Strings{"V", "We"}));
      break;
    }
  }
  // The loop leaves k one above the number of calls of the clean run, so at least three calls were
  // swept; a fault that was never hit would have ended it at k = 1.
  EXPECT_GT(k, 3) << "the search makes several service calls";
}

// --- The cycle example ------------------------------------------------------------------------

// A and B are neither visible nor below a visible element; A points at B, B at A, and C, visible,
// points at A.
using CycleExampleTest = InfosTest;

// With A first, the search of A goes to its pointing elements B and C. B's only pointing element
// is A, which is running and refuses, so B is recorded as failing; C is visible and becomes A's
// answer. B, asked afterwards, gets its recorded E_FAIL. With B first, B goes to A, which is
// refused by the running B but finds C; that answer is recorded for A and passed on to B.
TEST_F(CycleExampleTest, AnswersDependOnWhichElementIsAskedFirst) {
  struct Row {
    const char* name;
    bool withInfos;  // A and B carry adapter checker infos; else a driver-side probe asks them
    bool aFirst;
    HRESULT aCode;
    Strings aList;
    HRESULT bCode;
    Strings bList;
  };
  const Row rows[] = {
      {"A first, with checker infos", true, true, S_OK, {"C"}, E_FAIL, {}},
      {"B first, with checker infos", true, false, S_OK, {"C"}, S_OK, {"C"}},
      {"A first, without checker infos", false, true, S_OK, {"C"}, E_FAIL, {}},
      {"B first, without checker infos", false, false, S_OK, {"C"}, S_OK, {"C"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::unique_ptr<KELModel> model =
        MakeModel({Feature("A", "", {"B"}), Feature("B", "", {"A"}), Feature("C", "", {"A"}, true)});
    ASSERT_NE(model, nullptr);
    HookCounts aCounts, bCounts;
    if (row.withInfos) {
      ASSERT_NE(Attach(*model, "A", &aCounts), nullptr);
      ASSERT_NE(Attach(*model, "B", &bCounts), nullptr);
    }
    SetVisibleElements(*model);
    Driver::InitSearchedElements(model->Size());
    const KELModel* m = model.get();
    auto ask = [m, &row](const std::string& id, HRESULT& code, Strings& list) {
      KELListValKELBaseUnknown_var entries = ListOf(*m, {"A"});
      if (row.withInfos) {
        code = KELIX9X8CheckerInfos_var(m->Element(id))->GetX9X8CheckerEntries(entries);
      } else {
        ProbeInfos driverSide;
        driverSide.element = [m, id] { return m->Element(id); };
        code = driverSide.GetX9X8CheckerEntries(entries);
      }
      list = Ids(*m, entries);
    };
    for (int round = 1; round <= 2; ++round) {  // the second round comes from the registry
      SCOPED_TRACE("round " + std::to_string(round));
      HRESULT aCode = S_OK, bCode = S_OK;
      Strings aList, bList;
      if (row.aFirst) {
        ask("A", aCode, aList);
        ask("B", bCode, bList);
      } else {
        ask("B", bCode, bList);
        ask("A", aCode, aList);
      }
      EXPECT_EQ(aCode, row.aCode);
      EXPECT_EQ(aList, row.aList);
      EXPECT_EQ(bCode, row.bCode);
      EXPECT_EQ(bList, row.bList);
      if (row.withInfos) {
        EXPECT_EQ(aCounts.internalStep, 1);
        EXPECT_EQ(bCounts.internalStep, 1);
      }
    }
    Driver::ResetSearchedElements();
    // The visible list refers to elements of this row's model, which is destroyed at the end of
    // the pass; the next row sets its own.
    Driver::ResetContextData();
  }
}

// Without a registry nothing is memoised, and the cycle still ends: each request searches afresh
// and a request coming back to a search that runs is refused.
TEST_F(CycleExampleTest, WithoutRegistryEverySearchEnds) {
  const std::unique_ptr<KELModel> model =
      MakeModel({Feature("A", "", {"B"}), Feature("B", "", {"A"}), Feature("C", "", {"A"}, true)});
  ASSERT_NE(model, nullptr);
  HookCounts aCounts, bCounts;
  ProbeInfos* a = Attach(*model, "A", &aCounts);
  ProbeInfos* b = Attach(*model, "B", &bCounts);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  SetVisibleElements(*model);
  KELListValKELBaseUnknown_var entries;
  EXPECT_EQ(a->GetX9X8CheckerEntries(entries), S_OK);
  EXPECT_EQ(Ids(*model, entries), Strings{"C"});
  // With a registry B would get the failure recorded during A's search. Here nothing was kept, so
  // B searches again, goes through A to C and succeeds.
  EXPECT_EQ(b->GetX9X8CheckerEntries(entries), S_OK);
  EXPECT_EQ(Ids(*model, entries), Strings{"C"});
  EXPECT_EQ(aCounts.internalStep, 2) << "A searched for itself and again for B";
  EXPECT_EQ(bCounts.internalStep, 2);
}

// --- Depth ------------------------------------------------------------------------------------

// Runs `body` on a thread with a large stack, for searches that nest once per pointing link.
void RunOnLargeStack(std::size_t stackBytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackBytes), 0);
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)),
            0);
  // The body is passed by address and may refer to variables of the caller, so the function must
  // not return before the thread has ended.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

class DeepTreeTest : public InfosTest {
 protected:
  // So many levels that a walk calling itself once per parent would be likely to run out of stack;
  // the walks have to be loops.
  static constexpr int kLevels = 1000000;
  // A chain of kLevels features, L0 at the top; L0 visible when asked.
  static std::unique_ptr<KELModel> Chain(bool topVisible) {
    std::vector<KELModelElementDesc> descs;
    descs.reserve(kLevels);
    for (int i = 0; i < kLevels; ++i) {
      KELModelElementDesc desc;
      desc.id = "L" + std::to_string(i);
      desc.featureName = desc.id;
      if (i > 0) desc.parent = "L" + std::to_string(i - 1);
      desc.visible = i == 0 && topVisible;
      descs.push_back(std::move(desc));
    }
    return MakeModel(std::move(descs));
  }
};

TEST_F(DeepTreeTest, FindVisibleParentWalksAMillionLevels) {
  const std::unique_ptr<KELModel> model = Chain(true);
  ASSERT_NE(model, nullptr);
  SetVisibleElements(*model);
  const KELBaseUnknown_var leaf = model->Element(kLevels - 1);
  const ULONG leafCount = leaf->ReferenceCount();
  model->ResetCallCounts();
  ProbeInfos probe;
  KELBaseUnknown_var parent;
  EXPECT_EQ(probe.FindVisibleParent(leaf, parent), S_OK);
  EXPECT_EQ(parent.Get(), model->Element(0).Get());
  // The walk starts at L999999 and asks each level up to L1 for its parent; L0 is visible, so it
  // is not asked. That makes 999999 calls, one per link.
  EXPECT_EQ(model->CallCount(KELModelOp::GetParentFeature), kLevels - 1);
  EXPECT_EQ(leaf->ReferenceCount(), leafCount);

  KELListValKELBaseUnknown_var out;
  EXPECT_EQ(probe.GenericSearchForVisibles(leaf, out), S_OK);
  EXPECT_EQ(Ids(*model, out), Strings{"L0"});

  Driver::ResetContextData();
  EXPECT_EQ(probe.FindVisibleParent(leaf, parent), E_FAIL) << "nothing visible any more";
  EXPECT_FALSE(!!parent);
}

TEST_F(DeepTreeTest, DelegateToParentsWalksAMillionLevels) {
  const std::unique_ptr<KELModel> model = Chain(true);
  ASSERT_NE(model, nullptr);
  SetVisibleElements(*model);
  // Every ancestor but the top is running, so each refuses at once and the walk goes on up.
  Driver::InitSearchedElements(kLevels);
  // Covers L1 to L999998. L0 is left without a record, as the one ancestor still able to answer.
  for (int i = 1; i < kLevels - 1; ++i) ASSERT_EQ(x9x8::StartSearch(model->Element(i)), S_OK);
  const KELBaseUnknown_var leaf = model->Element(kLevels - 1);
  model->ResetCallCounts();
  ProbeInfos probe;
  KELListValKELBaseUnknown_var out;
  EXPECT_EQ(probe.DelegateToParents(leaf, out), S_OK);
  EXPECT_EQ(Ids(*model, out), Strings{"L0"});
  EXPECT_EQ(model->CallCount(KELModelOp::GetParentFeature), kLevels - 1);

  // The top running too: nobody answers.
  ASSERT_EQ(x9x8::StartSearch(model->Element(0)), S_OK);
  // All ancestors are now running. The walk passes L0, finds no parent there and fails, and the L0
  // entry from the previous answer is gone from the list.
  EXPECT_EQ(probe.DelegateToParents(leaf, out), E_FAIL);
  EXPECT_EQ(out.Size(), 0);
  Driver::ResetSearchedElements();
}

TEST_F(DeepTreeTest, ErrorHalfwayUpReleasesEveryParent) {
  const std::unique_ptr<KELModel> model = Chain(false);
  ASSERT_NE(model, nullptr);
  const KELBaseUnknown_var leaf = model->Element(kLevels - 1);
  // The two ends of the chain, the leaf's parent, and the level that raises, L500000, with its
  // neighbours: the places where a reference kept by an interrupted walk would show.
  const int checked[] = {0, kLevels / 2 - 1, kLevels / 2, kLevels / 2 + 1, kLevels - 2, kLevels - 1};
  std::vector<ULONG> countsBefore;
  for (int i : checked) countsBefore.push_back(model->Element(i)->ReferenceCount());
  model->Faults(kLevels / 2).raiseOn = {KELModelOp::GetParentFeature};

  ProbeInfos probe;
  KELBaseUnknown_var parent = model->Element(0);
  EXPECT_THROW(probe.FindVisibleParent(leaf, parent), KELError::ThrowSmartPtr);
  EXPECT_FALSE(!!parent) << "nulled before the walk";

  // Ancestors running refuse at once, so DelegateToParents walks up to the raising level itself.
  Driver::InitSearchedElements(kLevels);
  for (int i = kLevels / 2; i < kLevels - 1; ++i) ASSERT_EQ(x9x8::StartSearch(model->Element(i)), S_OK);
  KELListValKELBaseUnknown_var out;
  model->ResetCallCounts();
  EXPECT_THROW(probe.DelegateToParents(leaf, out), KELError::ThrowSmartPtr);
  // Levels L999999 to L500000 are asked for their parent, the last of them raising: 999999 -
  // 500000 + 1 = 500000 calls.
  EXPECT_EQ(model->CallCount(KELModelOp::GetParentFeature), kLevels / 2);
  // The records hold references on their elements, so they have to go before the counts are
  // compared with those taken at the start.
  Driver::ResetSearchedElements();

  // Every reference taken on the way up has been given back.
  for (std::size_t k = 0; k < std::size(checked); ++k) {
    EXPECT_EQ(model->Element(checked[k])->ReferenceCount(), countsBefore[k]) << "L" << checked[k];
  }
}

using LongPointingChainTest = InfosTest;

TEST_F(LongPointingChainTest, EverySearchEndsAtTheVisibleHead) {
  // P0 is visible; P(i) points at P(i+1). Asking the last element nests one search per link.
  constexpr int kLength = 20000;
  std::vector<KELModelElementDesc> descs;
  for (int i = 0; i < kLength; ++i) {
    KELModelElementDesc desc = Feature("P" + std::to_string(i));
    if (i + 1 < kLength) desc.pointsAt = {"P" + std::to_string(i + 1)};
    desc.visible = i == 0;
    descs.push_back(std::move(desc));
  }
  const std::unique_ptr<KELModel> model = MakeModel(std::move(descs));
  ASSERT_NE(model, nullptr);
  SetVisibleElements(*model);
  Driver::InitSearchedElements(kLength);
  int wrong = 0;
  // 1 GiB for 20000 nested searches leaves about 53 KB of stack per link.
  RunOnLargeStack(std::size_t{1} << 30, [&] {
    // Starts at the far end, so the first request nests all the way to P0 and leaves a record for
    // each element it passes. The later ones are answered from those records; going from 0 up, no
    // request would nest more than one link.
    for (int i = kLength - 1; i >= 0; --i) {
      ProbeInfos driverSide;
      const KELModel* m = model.get();
      driverSide.element = [m, i] { return m->Element(i); };
      KELListValKELBaseUnknown_var entries;
      if (driverSide.GetX9X8CheckerEntries(entries) != S_OK || Ids(*m, entries) != Strings{"P0"}) {
        ++wrong;
      }
    }
  });
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(x9x8::SearchedElementsTable()->Size(), kLength) << "one record per element";
  Driver::ResetSearchedElements();
}

}  // namespace
}  // namespace infos_test
