// The adapter core: its shape, GetElement, GetListOfVisibleElements, IsVisible and the memoised
// GetX9X8CheckerEntries with its registry bookkeeping.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "InfosTestSupport.h"
#include "KELError.h"
#include "KELFaultInjection.h"
#include "KELHashTable.h"
#include "KELISpecObject.h"
#include "infos/internal/KELX9X8SearchedElements.h"

namespace infos_test {
namespace {

using Strings = std::vector<std::string>;

// --- Shape of the class -----------------------------------------------------------------------

static_assert(std::is_base_of_v<KELIX9X8CheckerInfos, KELIX9X8CheckerInfosAdapter>);
// Stored answers and marks of running searches therefore live outside the object, keyed by
// element. Adding a data member to the adapter breaks the build here.
static_assert(sizeof(KELIX9X8CheckerInfosAdapter) == sizeof(KELIX9X8CheckerInfos),
              "the adapter adds no data of its own");
static_assert(std::has_virtual_destructor_v<KELIX9X8CheckerInfosAdapter>);
static_assert(std::is_copy_constructible_v<KELIX9X8CheckerInfosAdapter> &&
              std::is_copy_assignable_v<KELIX9X8CheckerInfosAdapter>);

// The virtual-table slot of a virtual member function (Itanium C++ ABI: a pointer to a virtual
// member holds 1 plus the slot's byte offset).
template <class MemberPointer>
std::ptrdiff_t SlotOf(MemberPointer member) {
  // A member pointer in this ABI is two words: the function address or slot code, then the
  // adjustment of the object pointer. Only the first word is read below.
  static_assert(sizeof(MemberPointer) == 2 * sizeof(std::ptrdiff_t));
  std::ptrdiff_t raw = 0;
  std::memcpy(&raw, &member, sizeof raw);
  // With 8-byte pointers, slot 5 is stored as 41: 41 % 8 is 1, and (41 - 1) / 8 gives 5 back. The
  // check is non-fatal, so the function still returns a number for a member that is not virtual.
  EXPECT_EQ(raw % static_cast<std::ptrdiff_t>(sizeof(void*)), 1) << "not a virtual member";
  return (raw - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// Reaches the protected hooks' member pointers.
struct SlotProbe : ProbeInfos {
  // The names resolve to the overrides in ProbeInfos. An override takes the slot of the function
  // it overrides, so the result is also the slot in the adapter's own table.
  static std::ptrdiff_t VisibleListSlot() { return SlotOf(&SlotProbe::GetListOfVisibleElements); }
  static std::ptrdiff_t ElementSlot() { return SlotOf(&SlotProbe::GetElement); }
  static std::ptrdiff_t InternalStepSlot() {
    return SlotOf(&SlotProbe::InternalGetX9X8CheckerEntries);
  }
};

// Code built against these classes calls virtual functions by slot number, so a virtual function
// inserted or moved between them would redirect such calls. All slots are measured from
// ChangeComponentState, so the test pins the relative order and not absolute numbers.
TEST(InfosAdapterShape, VirtualOperationsFollowTheComponentBaseInOrder) {
  const std::ptrdiff_t last = SlotOf(&KELBaseUnknown::ChangeComponentState);
  EXPECT_EQ(SlotOf(&KELBaseUnknown::GetImpl) + 3, last);
  EXPECT_EQ(SlotOf(&KELIX9X8CheckerInfosAdapter::GetX9X8CheckerEntries), last + 1);
  EXPECT_EQ(SlotProbe::VisibleListSlot(), last + 2);
  EXPECT_EQ(SlotProbe::ElementSlot(), last + 3);
  EXPECT_EQ(SlotProbe::InternalStepSlot(), last + 4);
}

// --- Fixture ----------------------------------------------------------------------------------

// A small model: V visible with child Vc; U not visible, at the top, pointed at by nothing.
class InfosAdapterTest : public InfosTest {
 protected:
  // A fatal failure in SetUp makes the framework skip the test body, so the tests use model_
  // without checking it. The visible elements become V and W.
  void SetUp() override {
    model_ = MakeModel({Feature("V", "", {}, true), Feature("Vc", "V"), Feature("U"),
                        Feature("W", "", {}, true)});
    ASSERT_NE(model_, nullptr);
    SetVisibleElements(*model_);
  }
  KELBaseUnknown_var E(const std::string& id) const { return model_->Element(id); }
  // The checker infos of an element, as the driver reaches them.
  static KELIX9X8CheckerInfos_var InfosOf(const KELBaseUnknown_var& element) {
    return KELIX9X8CheckerInfos_var(element);
  }
  // TearDown runs before this member is destroyed, so the registry and the context are reset while
  // the elements still exist.
  std::unique_ptr<KELModel> model_;
};

TEST_F(InfosAdapterTest, GetElementIsTheImplementationOfTheInfos) {
  // The probe is a component separate from the element. Once attached, it must answer with the
  // element and not with itself.
  ProbeInfos* attached = Attach(*model_, "Vc");
  ASSERT_NE(attached, nullptr);
  const KELBaseUnknown_var element = attached->CallGetElement();
  EXPECT_EQ(element.Get(), E("Vc").Get());

  ProbeInfos standalone;  // not attached: its own implementation
  EXPECT_EQ(standalone.CallGetElement().Get(), static_cast<KELBaseUnknown*>(&standalone));
}

TEST_F(InfosAdapterTest, GetListOfVisibleElementsIsACopyOfTheContextList) {
  ProbeInfos infos;
  KELListValKELBaseUnknown_var visibles = infos.CallGetListOfVisibleElements();
  EXPECT_EQ(Ids(*model_, visibles), (Strings{"V", "W"}));
  // Emptying the returned list must not reach the context: the next call still has to give V and
  // W.
  visibles.RemoveAll(KELCollec::ReleaseEntries);
  EXPECT_EQ(Ids(*model_, infos.CallGetListOfVisibleElements()), (Strings{"V", "W"}));

  Driver::ResetContextData();
  EXPECT_EQ(infos.CallGetListOfVisibleElements().Size(), 0);
}

TEST_F(InfosAdapterTest, IsVisibleAsksTheVirtualListForEveryHandleKind) {
  // Both probes count into the same object, so each row below must add exactly two calls, one from
  // each probe.
  HookCounts counts;
  ProbeInfos byContext(&counts);
  ProbeInfos byOverride(&counts);
  // U is visible only through this replacement. If IsVisible read the context directly, the two
  // rows about U would give 0 instead of 1 for this probe.
  byOverride.visibleList = [this] { return ListOf(*model_, {"U"}); };

  struct Row {
    const char* name;
    KELBaseUnknown_var handle;
    KELBoolean byContext;
    KELBoolean byOverride;
  };
  const Row rows[] = {
      {"null handle", KELBaseUnknown_var(), 0, 0},
      {"visible element", E("V"), 1, 0},
      {"another interface of a visible element", KELISpecObject_var(E("W")), 1, 0},
      {"element not in the context list", E("U"), 0, 1},
      {"interface of an element in the override list", KELISpecObject_var(E("U")), 0, 1},
      {"child of a visible element", E("Vc"), 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The counter runs on over the rows, so each row compares with its own starting value.
    const int before = counts.visibleList;
    EXPECT_EQ(byContext.IsVisible(row.handle), row.byContext);
    EXPECT_EQ(byOverride.IsVisible(row.handle), row.byOverride);
    EXPECT_EQ(counts.visibleList, before + 2) << "one list per test, null handles included";
  }
}

// --- Memoisation ------------------------------------------------------------------------------

TEST_F(InfosAdapterTest, SecondRequestReturnsTheStoredAnswerWithoutSearching) {
  struct Row {
    const char* name;
    HRESULT code;          // what the step returns
    Strings list;          // what the step leaves
  };
  // The rows cover failures and empty lists because those answers are stored as well: an empty
  // list does not mean that nothing was found yet. The code 7 is a success other than S_OK and
  // must come back unchanged.
  const Row rows[] = {
      {"success", S_OK, {"V", "W"}},
      {"failure with a list", E_FAIL, {"W"}},
      {"failure with an empty list", E_INVALIDARG, {}},
      {"success with an empty list", S_OK, {}},
      {"positive code", 7, {"V"}},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh element per row: a standalone probe answers for an element given to it.
    const std::string id = "M" + std::to_string(index++);
    std::vector<KELModelElementDesc> descs = {Feature("V", "", {}, true), Feature("W", "", {}, true),
                                              Feature(id)};
    const std::unique_ptr<KELModel> model = MakeModel(descs);
    ASSERT_NE(model, nullptr);
    HookCounts counts;
    ProbeInfos* infos = Attach(*model, id, &counts);
    ASSERT_NE(infos, nullptr);
    // The replacement captures a plain pointer, since the model's element owns the probe and a
    // handle on that element would keep both alive.
    const KELModel* m = model.get();
    infos->step = [m, row](ProbeInfos&, KELListValKELBaseUnknown_var& entries) {
      for (const std::string& e : row.list) entries.Append(m->Element(e));
      return row.code;
    };
    Driver::InitSearchedElements(3);
    for (int request = 1; request <= 3; ++request) {
      SCOPED_TRACE("request " + std::to_string(request));
      // The list starts with two stale entries, and the step above only appends. The clearing must
      // therefore come from GetX9X8CheckerEntries, for a fresh search as for a stored answer;
      // without it the first row would give the id twice before V and W.
      KELListValKELBaseUnknown_var entries = ListOf(*model, {id, id});
      EXPECT_EQ(InfosOf(model->Element(id))->GetX9X8CheckerEntries(entries), row.code);
      EXPECT_EQ(Ids(*model, entries), row.list);
      // The count stays at 1 through all three requests: the first runs the step, the second and
      // third are served from the registry.
      EXPECT_EQ(counts.internalStep, 1);
    }
    // The stored answer is the registry's, not the caller's: changing a handed-out list leaves
    // it alone.
    KELListValKELBaseUnknown_var entries;
    InfosOf(model->Element(id))->GetX9X8CheckerEntries(entries);
    // The extra entry goes into the caller's list only. If that list shared its contents with the
    // registry, the next request would return it too.
    entries.Append(model->Element(id));
    InfosOf(model->Element(id))->GetX9X8CheckerEntries(entries);
    EXPECT_EQ(Ids(*model, entries), row.list);
    // The registry is reset before this row's model is destroyed at the end of the loop body, and
    // the next row starts with a new one.
    Driver::ResetSearchedElements();
  }
}

TEST_F(InfosAdapterTest, WithoutRegistryEveryRequestSearchesAgainAndNothingIsStored) {
  HookCounts counts;
  ProbeInfos* infos = Attach(*model_, "Vc", &counts);
  ASSERT_NE(infos, nullptr);
  // Vc is not visible, so each search climbs to its visible parent V, which has no checker infos
  // and is itself the answer. The step count rises from 1 to 3 with the requests.
  for (int request = 1; request <= 3; ++request) {
    KELListValKELBaseUnknown_var entries = ListOf(*model_, {"U"});
    EXPECT_EQ(infos->GetX9X8CheckerEntries(entries), S_OK);
    EXPECT_EQ(Ids(*model_, entries), Strings{"V"});
    EXPECT_EQ(counts.internalStep, request);
    EXPECT_EQ(x9x8::FindSearchedElement(E("Vc")), nullptr);
    EXPECT_EQ(x9x8::IsNotSearching(E("Vc")), 1);
  }
}

TEST_F(InfosAdapterTest, AfterResetTheElementIsSearchedAgain) {
  HookCounts counts;
  ProbeInfos* infos = Attach(*model_, "Vc", &counts);
  ASSERT_NE(infos, nullptr);
  KELListValKELBaseUnknown_var entries;
  Driver::InitSearchedElements(4);
  EXPECT_EQ(infos->GetX9X8CheckerEntries(entries), S_OK);
  EXPECT_EQ(infos->GetX9X8CheckerEntries(entries), S_OK);
  EXPECT_EQ(counts.internalStep, 1);
  // The reset drops the stored answer for Vc. The count of 2 at the end shows that the new
  // registry knows nothing of the earlier search.
  Driver::ResetSearchedElements();
  Driver::InitSearchedElements(4);
  EXPECT_EQ(infos->GetX9X8CheckerEntries(entries), S_OK);
  EXPECT_EQ(Ids(*model_, entries), Strings{"V"});
  EXPECT_EQ(counts.internalStep, 2);
}

// GetElement is asked afresh for each registry step of one request, and only then.
TEST_F(InfosAdapterTest, GetElementIsAskedOncePerRegistryStep) {
  HookCounts counts;
  ProbeInfos* infos = Attach(*model_, "U", &counts);
  ASSERT_NE(infos, nullptr);
  const KELModel* m = model_.get();
  // Replacing the step keeps the default search from calling GetElement itself, so the counter
  // shows the registry steps alone.
  infos->step = [m](ProbeInfos&, KELListValKELBaseUnknown_var& entries) {
    entries.Append(m->Element("W"));
    return S_OK;
  };
  struct Row {
    const char* name;
    bool registry;
    int getElementCalls;
  };
  // Fresh request: IsNotSearching, GetSearchResult, StartSearch, SetSearchResult. Stored answer:
  // IsNotSearching, GetSearchResult.
  const Row rows[] = {{"fresh, registry present", true, 4},
                      {"stored answer", true, 2},
                      {"no registry", false, 4}};
  Driver::InitSearchedElements(4);
  // The order of the rows matters: the first one stores the answer that the second reads back, and
  // the third removes the registry, so the same probe has to search again.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.registry) Driver::ResetSearchedElements();
    counts.getElement = 0;
    KELListValKELBaseUnknown_var entries;
    EXPECT_EQ(infos->GetX9X8CheckerEntries(entries), S_OK);
    EXPECT_EQ(Ids(*model_, entries), Strings{"W"});
    EXPECT_EQ(counts.getElement, row.getElementCalls);
  }
}

// The memo is keyed by what GetElement gives, and the default step searches that element.
TEST_F(InfosAdapterTest, OverriddenGetElementDecidesWhatIsSearchedAndMemoised) {
  HookCounts counts;
  ProbeInfos infos(&counts);  // standalone, answering for Vc
  const KELModel* m = model_.get();
  // The probe is attached to nothing and would otherwise answer for itself. With this replacement
  // the record must be found under Vc, and none under the probe.
  infos.element = [m] { return m->Element("Vc"); };
  Driver::InitSearchedElements(4);
  KELListValKELBaseUnknown_var entries;
  EXPECT_EQ(infos.GetX9X8CheckerEntries(entries), S_OK);
  EXPECT_EQ(Ids(*model_, entries), Strings{"V"});
  const x9x8::SearchedElement* record = x9x8::FindSearchedElement(E("Vc"));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->state, x9x8::kSearchStored);
  EXPECT_EQ(x9x8::FindSearchedElement(KELBaseUnknown_var(&infos)), nullptr);
  // One call more than in the test above, because the step is not replaced here and the default
  // search asks for its element too.
  EXPECT_EQ(counts.getElement, 5) << "four registry steps and the default search step";
}

TEST_F(InfosAdapterTest, UnusableElementFailsWithAnEmptyListAndRecordsNothing) {
  HookCounts counts;
  ProbeInfos infos(&counts);
  infos.element = [] { return KELBaseUnknown_var(); };
  // The case without a registry comes first, since the registry made in the second pass stays
  // until TearDown.
  for (bool registry : {false, true}) {
    SCOPED_TRACE(registry ? "registry present" : "registry absent");
    if (registry) Driver::InitSearchedElements(4);
    KELListValKELBaseUnknown_var entries = ListOf(*model_, {"V"});
    EXPECT_EQ(infos.GetX9X8CheckerEntries(entries), E_FAIL);
    // The entry V put in beforehand must be gone: a caller that ignores the code still sees no
    // stale elements.
    EXPECT_EQ(entries.Size(), 0);
    EXPECT_EQ(counts.internalStep, 0);
    if (registry) {
      EXPECT_EQ(x9x8::SearchedElementsTable()->Size(), 0);
    }
  }
}

// --- Refusal of a running search --------------------------------------------------------------

TEST_F(InfosAdapterTest, RequestComingBackToARunningSearchIsRefused) {
  // U's step asks, from inside its own search, U itself directly, then through W's checker
  // infos, whose step asks U again.
  HookCounts uCounts, wCounts;
  ProbeInfos* u = Attach(*model_, "U", &uCounts);
  ProbeInfos* w = Attach(*model_, "W", &wCounts);
  ASSERT_NE(u, nullptr);
  ASSERT_NE(w, nullptr);
  const KELModel* m = model_.get();
  // The codes start as S_OK, so a nested request that is never made also fails the E_FAIL
  // expectations below.
  HRESULT directCode = S_OK, throughWCode = S_OK, wAsksUCode = S_OK;
  Strings directList, wAsksUList;
  // This step runs while the search of U is still open. Its request to U is refused, yet it
  // succeeds with W, so a refusal inside a search does not make that search fail.
  w->step = [m, &wAsksUCode, &wAsksUList](ProbeInfos&, KELListValKELBaseUnknown_var& entries) {
    KELListValKELBaseUnknown_var back = ListOf(*m, {"V"});
    wAsksUCode = KELIX9X8CheckerInfos_var(m->Element("U"))->GetX9X8CheckerEntries(back);
    wAsksUList = Ids(*m, back);
    entries.Append(m->Element("W"));
    return S_OK;
  };
  // U first asks itself and is refused, then asks W and passes on W's code and list. The outer
  // request therefore ends with S_OK and W, although both ways back to U were closed.
  u->step = [&](ProbeInfos&, KELListValKELBaseUnknown_var& entries) {
    KELListValKELBaseUnknown_var nested = ListOf(*m, {"V"});
    directCode = KELIX9X8CheckerInfos_var(m->Element("U"))->GetX9X8CheckerEntries(nested);
    directList = Ids(*m, nested);
    throughWCode = KELIX9X8CheckerInfos_var(m->Element("W"))->GetX9X8CheckerEntries(entries);
    return throughWCode;
  };
  Driver::InitSearchedElements(4);
  KELListValKELBaseUnknown_var entries;
  EXPECT_EQ(u->GetX9X8CheckerEntries(entries), S_OK);
  EXPECT_EQ(Ids(*model_, entries), Strings{"W"});
  EXPECT_EQ(directCode, E_FAIL);
  // Both nested lists held V before the call, so an empty result shows that a refusal clears the
  // list as well.
  EXPECT_EQ(directList, Strings{});
  EXPECT_EQ(wAsksUCode, E_FAIL);
  EXPECT_EQ(wAsksUList, Strings{});
  EXPECT_EQ(throughWCode, S_OK);
  // One step for each element: the refused requests return before the step, which is what ends the
  // recursion.
  EXPECT_EQ(uCounts.internalStep, 1);
  EXPECT_EQ(wCounts.internalStep, 1);
  EXPECT_EQ(x9x8::IsNotSearching(E("U")), 1) << "the search ended and was stored";
}

// Without a registry (or when the record cannot be made) nothing is memoised, but a request that
// comes back to an element whose unrecorded search runs is still refused, so that it ends.
TEST_F(InfosAdapterTest, UnrecordedSearchRefusesARequestComingBack) {
  struct Row {
    const char* name;
    bool registry;
    int refusedInserts;
  };
  const Row rows[] = {{"no registry", false, 0}, {"insertion refused", true, 1000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.registry) Driver::InitSearchedElements(4);
    // Set once for both requests of the row, so that neither can make a record. With 0, in the
    // first row, no insertion is refused.
    KELFaultInjection::RefuseNextHashInserts(row.refusedInserts);
    HookCounts counts;
    ProbeInfos infos(&counts);
    const KELModel* m = model_.get();
    infos.element = [m] { return m->Element("U"); };
    HRESULT nestedCode = S_OK;
    // The step asks the same probe again and so comes back to U while its search runs. If this
    // were not refused, the step would call itself without end.
    infos.step = [&nestedCode, m](ProbeInfos& self, KELListValKELBaseUnknown_var& entries) {
      KELListValKELBaseUnknown_var nested;
      nestedCode = self.GetX9X8CheckerEntries(nested);
      entries.Append(m->Element("V"));
      return S_OK;
    };
    for (int request = 1; request <= 2; ++request) {
      KELListValKELBaseUnknown_var entries;
      EXPECT_EQ(infos.GetX9X8CheckerEntries(entries), S_OK);
      EXPECT_EQ(Ids(*model_, entries), Strings{"V"});
      EXPECT_EQ(nestedCode, E_FAIL);
      // The nested request adds nothing to the count because it never reaches the step. The second
      // outer request does, so the running mark was removed when the first ended, and no answer
      // was kept.
      EXPECT_EQ(counts.internalStep, request) << "nothing is memoised";
    }
    EXPECT_EQ(x9x8::FindSearchedElement(E("U")), nullptr);
    // Any refusals left over are cancelled here, so they cannot affect later rows or tests.
    KELFaultInjection::RefuseNextHashInserts(0);
    Driver::ResetSearchedElements();
  }
}

// --- Platform errors --------------------------------------------------------------------------

TEST_F(InfosAdapterTest, PlatformErrorInsideASearchLeavesItsRecordRunning) {
  struct Row {
    const char* name;
    bool raiseInStep;  // else the model raises inside the default search
  };
  const Row rows[] = {{"raised by the rule's step", true}, {"raised by a model service", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HookCounts counts;
    ProbeInfos infos(&counts);
    const KELModel* m = model_.get();
    infos.element = [m] { return m->Element("Vc"); };
    if (row.raiseInStep) {
      infos.step = [](ProbeInfos&, KELListValKELBaseUnknown_var& entries) -> HRESULT {
        // The null entry leaves the list half filled when the error is raised, so the failure
        // happens in the middle of a search with partial results.
        entries.Append(KELBaseUnknown_var());
        KELError::Raise("RuleFault", "raised inside the search");
      };
    } else {
      // The default search of Vc asks for its parent on the way up to V, so this fault raises
      // inside the adapter's own search and not in a replaced step.
      model_->Faults("Vc").raiseOn = {KELModelOp::GetParentFeature};
    }
    Driver::InitSearchedElements(4);
    KELListValKELBaseUnknown_var entries;
    EXPECT_THROW(infos.GetX9X8CheckerEntries(entries), KELError::ThrowSmartPtr);
    EXPECT_EQ(counts.internalStep, 1);
    // The error leaves GetX9X8CheckerEntries before a result is stored, so the record still says
    // that Vc is being searched.
    EXPECT_EQ(x9x8::IsNotSearching(E("Vc")), 0) << "left running";

    // Both causes of the error are removed, so the refusals that follow can only come from the
    // record left running.
    model_->Faults("Vc").raiseOn.clear();
    infos.step = nullptr;
    for (int request = 1; request <= 2; ++request) {
      entries = ListOf(*model_, {"W"});
      EXPECT_EQ(infos.GetX9X8CheckerEntries(entries), E_FAIL);
      EXPECT_EQ(entries.Size(), 0);
    }
    EXPECT_EQ(counts.internalStep, 1) << "refused without searching";

    // A new registry is the way out of this state: it holds no record for Vc, and the default
    // search finds V again.
    Driver::ResetSearchedElements();
    Driver::InitSearchedElements(4);
    EXPECT_EQ(infos.GetX9X8CheckerEntries(entries), S_OK) << "a new run searches again";
    EXPECT_EQ(Ids(*model_, entries), Strings{"V"});
    Driver::ResetSearchedElements();
  }
}

TEST_F(InfosAdapterTest, PlatformErrorWithoutRegistryLeavesNothingBehind) {
  HookCounts counts;
  ProbeInfos infos(&counts);
  const KELModel* m = model_.get();
  infos.element = [m] { return m->Element("Vc"); };
  model_->Faults("Vc").raiseOn = {KELModelOp::GetParentFeature};
  KELListValKELBaseUnknown_var entries;
  EXPECT_THROW(infos.GetX9X8CheckerEntries(entries), KELError::ThrowSmartPtr);
  model_->Faults("Vc").raiseOn.clear();
  // The mark of an unrecorded search must also go away when an error passes through, since there
  // is no registry reset to clear it. Otherwise this request would be refused as one coming back
  // to a running search.
  EXPECT_EQ(infos.GetX9X8CheckerEntries(entries), S_OK) << "not refused afterwards";
  EXPECT_EQ(Ids(*model_, entries), Strings{"V"});
  // The first request counts too: the hook adds its call before the search that raises.
  EXPECT_EQ(counts.internalStep, 2);
}

// --- Copies -----------------------------------------------------------------------------------

TEST_F(InfosAdapterTest, CopiesCarryNoMemoAndNoElement) {
  ProbeInfos* attached = Attach(*model_, "Vc");
  ASSERT_NE(attached, nullptr);
  Driver::InitSearchedElements(4);
  KELListValKELBaseUnknown_var entries;
  // This stores an answer for Vc first, so there is a memo that a copy could wrongly carry along.
  ASSERT_EQ(attached->GetX9X8CheckerEntries(entries), S_OK);
  // The copies below live on the stack: no registry may keep them past their scope.
  Driver::ResetSearchedElements();

  // Neither the link to Vc nor the reference count goes over: the copy is its own element and
  // starts with a count of 1.
  ProbeInfos copy(*attached);  // a component of its own, attached to nothing
  EXPECT_EQ(copy.CallGetElement().Get(), static_cast<KELBaseUnknown*>(&copy));
  EXPECT_EQ(copy.ReferenceCount(), 1u);
  // Vc would give V. The copy searches itself, finds no visible parent and no pointing elements,
  // and fails.
  EXPECT_EQ(copy.GetX9X8CheckerEntries(entries), E_FAIL) << "copy is not visible and is no feature";
  ProbeInfos assigned;
  assigned = *attached;
  EXPECT_EQ(assigned.CallGetElement().Get(), static_cast<KELBaseUnknown*>(&assigned));
  // Assigning from the attached infos must leave them attached to Vc.
  EXPECT_EQ(attached->CallGetElement().Get(), E("Vc").Get());
}

}  // namespace
}  // namespace infos_test
