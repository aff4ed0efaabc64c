// Deletion of an entry's associated data: GenericDelete, GenericMultiDelete with its retry passes,
// InternalDeleteData and DeleteData.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KELError.h"
#include "KELEntryTestSupport.h"
#include "LifeCycleObject.h"

namespace entry_test {
namespace {

// Model "Del", all elements visible:
//   Feat (feature, with child FeatChild and removing Other along), Other (feature)
//   F1, F2, F3 (features)
//   First, Second (features; First can be deleted only once Second is gone)
//   Chain1, Chain2, Chain3 (features; each can be deleted only once the next one is gone)
//   Plain (no feature, life cycle), Bare (no feature, no life cycle)
std::unique_ptr<KELModel> DeleteModel() {
  std::vector<KELModelElementDesc> descs;
  // The returned reference points into the vector and is invalid after the next push_back that
  // reallocates. Use it within the same statement, as the calls below do, and don't keep it.
  auto feature = [&descs](const char* id) -> KELModelElementDesc& {
    KELModelElementDesc d = Desc(id);
    d.featureName = id;
    d.visible = true;
    descs.push_back(d);
    return descs.back();
  };
  feature("Feat").removesWith = {"Other"};
  feature("FeatChild").parent = "Feat";
  feature("Other");
  feature("F1");
  feature("F2");
  feature("F3");
  // First refuses deletion while Second exists. Listed ahead of Second it fails in the first pass,
  // which is what forces a retry.
  feature("First").deleteAfter = {"Second"};
  feature("Second");
  feature("Chain1").deleteAfter = {"Chain2"};
  feature("Chain2").deleteAfter = {"Chain3"};
  feature("Chain3");
  KELModelElementDesc plain = Desc("Plain");
  // The class name differs from the entry's, so a log line that named the element's class instead
  // would be noticed.
  plain.className = "PlainClass";
  plain.visible = true;
  descs.push_back(plain);
  KELModelElementDesc bare = Desc("Bare");
  bare.visible = true;
  // With neither a feature name nor a life cycle, no way of deleting Bare is left, so it stands
  // for an element that fails in every pass.
  bare.lifeCycle = false;
  descs.push_back(bare);
  return KELModel::Create("Del", descs);
}

// The ids of the model's elements no longer in it.
std::set<std::string> Removed(const KELModel& model) {
  std::set<std::string> removed;
  for (int index = 0; index < model.Size(); ++index) {
    // The model keeps the description of a removed element, so its id can still be read by index
    // after the deletion.
    if (!model.Contains(index)) removed.insert(model.Desc(index).id);
  }
  return removed;
}

// The log line of the fallback for an entry of class ProbeEntry.
const std::string kProbeLogLine = std::string(kFallbackLog) + "ProbeEntry";

// An entry that has no implementation.
class NoImplementationEntry : public ProbeEntry {
 public:
  using ProbeEntry::ProbeEntry;
  // With no implementation there is no class name to log, so the fallback line must end right
  // after its fixed text.
  KELBaseUnknown* GetImpl(int) override { return nullptr; }
};

// Raises an error of the platform's out of the call and disposes of it as a caller would; true
// when one came out.
template <class F>
bool RaisesKELError(F&& call) {
  try {
    call();
  } catch (KELError::ThrowSmartPtr& raised) {
    // Detach hands the error over to Flush, which disposes of it and raises FlushedCount by one.
    // Tests that measure the count around this helper must include that one.
    Flush(raised.Detach());
    return true;
  }
  // Reached only when the call returned normally. An exception of another type isn't caught here
  // and fails the test.
  return false;
}

// ---- GenericDelete ------------------------------------------------------------------------------

TEST(EntryGenericDeleteTest, OutcomeTable) {
  struct Case {
    const char* name;
    const char* id;  // "" is a null handle
    KELModelFaults faults;
    HRESULT result;
    int logLines;
    std::set<std::string> removed;
    bool checkRemoved;  // false where the model's state after an error is the platform's choice
    // Counts errors that the entry itself caught and disposed of, measured as a difference in
    // FlushedCount.
    long flushed;
    long removeSetCalls;
  };
  KELModelFaults none;
  KELModelFaults answerZero;
  answerZero.removal = KELRemovalMode::AnswerZero;
  KELModelFaults emptySet;
  emptySet.removal = KELRemovalMode::EmptySet;
  KELModelFaults raiseCompute;
  raiseCompute.raiseOn = {KELModelOp::ComputeRemovalSet};
  KELModelFaults raiseRemove;
  raiseRemove.raiseOn = {KELModelOp::RemoveSet};
  KELModelFaults noHolder;
  noHolder.holder = KELHolderMode::NoHolder;
  KELModelFaults holderWithout;
  holderWithout.holder = KELHolderMode::HolderWithoutCutAndPaste;

  // The rows show which way is taken. Once an element has a feature holder with cut and paste,
  // that way's outcome is final: a refused or empty removal set, or an error, gives E_FAIL with no
  // log line and no fallback. Without such a holder the line is logged and the life cycle is
  // tried. Bare shows that the line appears even when there is no life cycle to use.
  const Case cases[] = {
      {"null handle", "", none, E_FAIL, 0, {}, true, 0, 0},
      {"feature: its removal set is removed", "Feat", none, S_OK, 0,
       {"Feat", "FeatChild", "Other"}, true, 0, 1},
      {"removal set refused", "Feat", answerZero, E_FAIL, 0, {}, true, 0, 0},
      {"empty removal set", "Feat", emptySet, E_FAIL, 0, {}, true, 0, 0},
      {"error while computing", "Feat", raiseCompute, E_FAIL, 0, {}, true, 1, 0},
      {"error while removing", "Feat", raiseRemove, E_FAIL, 0, {}, false, 1, 1},
      {"not a feature, life cycle", "Plain", none, S_OK, 1, {"Plain"}, true, 0, 0},
      {"feature without holder, life cycle", "F1", noHolder, S_OK, 1, {"F1"}, true, 0, 0},
      {"holder without cut and paste, life cycle", "F1", holderWithout, S_OK, 1, {"F1"}, true, 0, 0},
      {"neither way", "Bare", none, E_FAIL, 1, {}, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = DeleteModel();
    // The null-handle row has no element in the model to attach faults to.
    if (*c.id) model->Faults(c.id) = c.faults;
    // The entry's data is unrelated to the element being deleted, since GenericDelete works on its
    // argument alone and must leave the data as it was.
    const KELListValKELBaseUnknown_var data = Elements(*model, {"F2", ""});
    Owned<ProbeEntry> entry(data);
    const long flushedBefore = KELError::FlushedCount();
    kel_test::SysLogCapture log;

    const KELBaseUnknown_var element = *c.id ? model->Element(c.id) : KELBaseUnknown_var();
    EXPECT_EQ(entry->GenericDelete(element), c.result);

    // Builds the expected log as that many copies of the same line; a count of 0 means that
    // nothing may be logged.
    EXPECT_EQ(log.Lines(), std::vector<std::string>(static_cast<std::size_t>(c.logLines), kProbeLogLine));
    // After an error in the middle of a removal, the model may or may not still hold the elements,
    // so that row checks only the result and the counts.
    if (c.checkRemoved) {
      EXPECT_EQ(Removed(*model), c.removed);
    }
    EXPECT_EQ(KELError::FlushedCount() - flushedBefore, c.flushed);
    EXPECT_EQ(model->CallCount(KELModelOp::RemoveSet), c.removeSetCalls);
    EXPECT_TRUE(entry->Data().IsEqualTo(data));
  }
}

// A component that offers only the life-cycle interface and answers its remove with a given
// code, counting the calls.
class AnsweringLifeCycle : public LifeCycleObject {
 public:
  explicit AnsweringLifeCycle(HRESULT answer) : answer_(answer) {}
  HRESULT remove(int flags) override {
    // The flags are kept per call, so one vector proves both how often remove ran and what it was
    // given.
    flagsSeen.push_back(flags);
    return answer_;
  }
  std::vector<int> flagsSeen;

 private:
  HRESULT answer_;
};

TEST(EntryGenericDeleteTest, WhatTheLifeCycleRemoveAnswersIsNotExamined) {
  // Failure codes, S_FALSE and an arbitrary 7 all end in S_OK: having called remove counts as a
  // deletion, whatever it answered.
  for (const HRESULT answer : {S_OK, E_FAIL, E_INVALIDARG, S_FALSE, HRESULT{7}}) {
    SCOPED_TRACE("remove answers " + std::to_string(answer));
    Owned<AnsweringLifeCycle> object(answer);
    Owned<ProbeEntry> entry(KELListValKELBaseUnknown_var{});
    kel_test::SysLogCapture log;
    EXPECT_EQ(entry->GenericDelete(object.Handle()), S_OK);
    // Exactly one call, with flags 0; a failing answer doesn't lead to a second attempt.
    EXPECT_EQ(object->flagsSeen, std::vector<int>{0});
    EXPECT_EQ(log.Lines().size(), 1u);
  }
}

TEST(EntryGenericDeleteTest, RefusedRemovalSetIsNeverRemoved) {
  auto model = DeleteModel();
  // The model answers the request for a removal set with a refusal. The set is asked for once,
  // nothing is removed, and the life cycle isn't used as a way round the refusal.
  model->Faults("Feat").removal = KELRemovalMode::AnswerZero;
  Owned<ProbeEntry> entry(KELListValKELBaseUnknown_var{});
  EXPECT_EQ(entry->GenericDelete(model->Element("Feat")), E_FAIL);
  EXPECT_EQ(model->CallCount(KELModelOp::ComputeRemovalSet), 1);
  EXPECT_EQ(model->CallCount(KELModelOp::RemoveSet), 0);
  EXPECT_EQ(model->CallCount(KELModelOp::LifeCycleRemove), 0);
}

TEST(EntryGenericDeleteTest, LogLineNamesTheEntrysImplementationNotTheElement) {
  auto model = DeleteModel();
  {
    kel_test::SysLogCapture log;
    Owned<ProbeEntry> entry(Elements(*model, {"Plain"}));
    EXPECT_EQ(entry->GenericDelete(model->Element("Plain")), S_OK);
    ASSERT_EQ(log.Lines().size(), 1u);
    // The whole text is spelled out here rather than built from kFallbackLog, so a change to that
    // constant can't hide a change in the message.
    EXPECT_EQ(log.Lines()[0],
              "KELIX9X8CheckerEntryAdapter::GenericDelete(). Deletion with LifeCycleObject::remove ! "
              "We should NEVER pass here. Guilty object is :ProbeEntry");
  }
  {
    kel_test::SysLogCapture log;
    Owned<NoImplementationEntry> entry(Elements(*model, {"Bare"}));
    EXPECT_EQ(entry->GenericDelete(model->Element("Bare")), E_FAIL);
    // Bare can't be deleted either, so the line is logged on a failing call too, here without a
    // class name.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{kFallbackLog});
  }
}

TEST(EntryGenericDeleteTest, DefaultEntryLogsItsOwnClassAndCannotRemoveItself) {
  DefaultEntry entry;
  // DeleteData refuses an entry that can't be deleted. Listing the entry in the context makes its
  // only element, itself, visible, so the attempt really reaches GenericDelete.
  ContextScope context(ListOf({KELBaseUnknown_var(entry.get())}), KELPathElement(nullptr));
  kel_test::SysLogCapture log;
  EXPECT_EQ(entry->DeleteData(), E_FAIL);
  // One pass only: nothing was deleted.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{kProbeLogLine});
}

TEST(EntryGenericDeleteTest, ErrorsOutsideTheScopeReachTheCaller) {
  struct Case {
    const char* name;
    const char* id;
    KELModelOp raiseOn;
    int logLines;
  };
  // Errors in these two steps aren't caught by GenericDelete, unlike those raised while computing
  // or removing the set. The log counts show the order: the holder is looked up before the line is
  // written, and the life-cycle remove runs after it.
  const Case cases[] = {
      {"finding the holder", "F1", KELModelOp::GetFeatureHolder, 0},
      {"life-cycle remove, after the log line", "Plain", KELModelOp::LifeCycleRemove, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = DeleteModel();
    model->Faults(c.id).raiseOn = {c.raiseOn};
    Owned<ProbeEntry> entry(Elements(*model, {c.id}));
    kel_test::SysLogCapture log;
    const long flushedBefore = KELError::FlushedCount();
    // The helper catches what comes out of the call and flushes it, so the one flush counted below
    // is the helper's own.
    EXPECT_TRUE(RaisesKELError([&] { entry->GenericDelete(model->Element(c.id)); }));
    // Disposed of by this test, not by the entry.
    EXPECT_EQ(KELError::FlushedCount() - flushedBefore, 1);
    EXPECT_EQ(static_cast<int>(log.Lines().size()), c.logLines);
    EXPECT_TRUE(model->Contains(c.id));
  }
}

// ---- GenericMultiDelete -------------------------------------------------------------------------

TEST(EntryGenericMultiDeleteTest, OutcomeTable) {
  struct Case {
    const char* name;
    std::vector<std::string> elements;
    std::vector<std::string> refused;  // elements whose removal set is refused, always
    // A nonzero flag can give the extra answer 2, meaning that some elements were deleted and some
    // were not. A retry pass reports that same state as E_FAIL.
    HRESULT topLevel;                  // the answer with a nonzero top-level flag
    HRESULT retryPass;                 // the answer with the flag 0
    std::vector<std::string> failed;   // "" is a null handle
    std::set<std::string> removed;
    // A refused attempt counts as well. Null handles and Bare don't, because they never get as far
    // as a removal set.
    long removalSets;  // ComputeRemovalSet calls: one per attempt on a feature
  };
  // A pass is repeated on what failed as long as it deleted something. The chain takes 3 + 2 + 1 =
  // 6 attempts, since each pass frees only its last element. In the last row, pass one tries F3,
  // First and Second and deletes Second; pass two tries F3 and First and deletes First; pass three
  // tries F3 and deletes nothing, so it ends after 3 + 2 + 1 = 6. Bare fails in all three without
  // being counted.
  const Case cases[] = {
      {"empty list", {}, {}, E_FAIL, E_FAIL, {}, {}, 0},
      {"all deleted in the first pass", {"F1", "F2"}, {}, S_OK, S_OK, {}, {"F1", "F2"}, 2},
      {"none deleted: no retry", {"F1", "Bare", "F2"}, {"F1", "F2"}, E_FAIL, E_FAIL,
       {"F1", "Bare", "F2"}, {}, 2},
      {"dependency needing a retry pass", {"First", "Second"}, {}, S_OK, S_OK, {},
       {"First", "Second"}, 3},
      {"chain of dependencies, n(n+1)/2 attempts", {"Chain1", "Chain2", "Chain3"}, {}, S_OK, S_OK,
       {}, {"Chain1", "Chain2", "Chain3"}, 6},
      {"one deleted, one keeps failing: two passes", {"F1", "F2"}, {"F2"}, 2, E_FAIL, {"F2"},
       {"F1"}, 3},
      {"null handle fails in every pass", {"", "F1", "F3"}, {}, 2, E_FAIL, {""}, {"F1", "F3"}, 2},
      {"last pass keeps what failed, in order", {"F3", "First", "Second", "Bare"}, {"F3"}, 2,
       E_FAIL, {"F3", "Bare"}, {"First", "Second"}, 6},
  };
  for (const Case& c : cases) {
    // Any nonzero flag is the outermost call.
    for (const int flag : {1, 2, -1, 0}) {
      SCOPED_TRACE(std::string(c.name) + (flag ? ", top level " + std::to_string(flag) : ", retry pass"));
      // Deleting changes the model, so each flag needs a fresh one; otherwise the second run would
      // find the elements already gone.
      auto model = DeleteModel();
      for (const std::string& id : c.refused) model->Faults(id).removal = KELRemovalMode::AnswerZero;
      const KELListValKELBaseUnknown_var data = Elements(*model, {"Other"});
      Owned<ProbeEntry> entry(data);
      const KELListValKELBaseUnknown_var elements = Elements(*model, c.elements);
      kel_test::SysLogCapture log;

      // The failed list's previous content is dropped.
      KELListValKELBaseUnknown_var failed = Elements(*model, {"Plain", "Plain"});
      // The flag changes only the returned code. The failed list, the removed elements and the
      // number of attempts are the same for all four flags.
      EXPECT_EQ(entry->GenericMultiDelete(elements, failed, flag), flag ? c.topLevel : c.retryPass);
      EXPECT_TRUE(failed.IsEqualTo(Elements(*model, c.failed)));
      EXPECT_EQ(Removed(*model), c.removed);
      EXPECT_EQ(model->CallCount(KELModelOp::ComputeRemovalSet), c.removalSets);
      EXPECT_TRUE(entry->Data().IsEqualTo(data));
    }
  }
}

TEST(EntryGenericMultiDeleteTest, SameListAsElementsAndFailedIsEmptied) {
  auto model = DeleteModel();
  Owned<ProbeEntry> entry(KELListValKELBaseUnknown_var{});
  KELListValKELBaseUnknown_var list = Elements(*model, {"F1", "F2"});
  // The failed list is emptied before the elements are read. When both arguments are the same
  // list, nothing is left to delete and the answer is that of an empty list, so callers must pass
  // two separate lists to delete anything.
  EXPECT_EQ(entry->GenericMultiDelete(list, list, 1), E_FAIL);
  EXPECT_EQ(list.Size(), 0);
  EXPECT_EQ(Removed(*model), std::set<std::string>{});
}

TEST(EntryGenericMultiDeleteTest, ErrorInsideTheScopeFailsTheElementAndThePassGoesOn) {
  auto model = DeleteModel();
  model->Faults("F1").raiseOn = {KELModelOp::ComputeRemovalSet};
  Owned<ProbeEntry> entry(KELListValKELBaseUnknown_var{});
  const long flushedBefore = KELError::FlushedCount();
  KELListValKELBaseUnknown_var failed;
  // F1 raises in the first pass, but F2 is still deleted, which earns F1 a second pass in which it
  // raises again. That makes two flushes and the partial answer 2.
  EXPECT_EQ(entry->GenericMultiDelete(Elements(*model, {"F1", "F2"}), failed, 1), 2);
  // Raised in both passes, disposed of each time.
  EXPECT_EQ(KELError::FlushedCount() - flushedBefore, 2);
  EXPECT_TRUE(failed.IsEqualTo(Elements(*model, {"F1"})));
  EXPECT_EQ(Removed(*model), std::set<std::string>{"F2"});
}

TEST(EntryGenericMultiDeleteTest, ErrorOutsideTheScopeEndsTheDeletion) {
  auto model = DeleteModel();
  // Looking up the holder isn't covered by the error handling around the removal set, so this
  // error leaves the whole loop instead of marking F2 as failed.
  model->Faults("F2").raiseOn = {KELModelOp::GetFeatureHolder};
  Owned<ProbeEntry> entry(KELListValKELBaseUnknown_var{});
  KELListValKELBaseUnknown_var failed;
  EXPECT_TRUE(RaisesKELError(
      [&] { entry->GenericMultiDelete(Elements(*model, {"F1", "F2", "F3"}), failed, 1); }));
  // What was deleted before stays deleted; the rest is not tried.
  EXPECT_EQ(Removed(*model), std::set<std::string>{"F1"});
  // The single computation was F1's: F2 raised before reaching that step and F3 was not tried.
  EXPECT_EQ(model->CallCount(KELModelOp::ComputeRemovalSet), 1);
  failed.RemoveAll();
}

// ---- DeleteData ---------------------------------------------------------------------------------

TEST(EntryDeleteDataTest, OutcomesSeenByTheDriver) {
  struct Case {
    const char* name;
    std::vector<std::string> data;
    std::vector<std::string> refused;
    // The driver sees only S_OK or E_FAIL: the partial answer 2 of the multiple deletion becomes
    // E_FAIL here, although some elements are gone.
    HRESULT result;
    std::set<std::string> removed;
  };
  // With F1, F2, F1 the first F1 and F2 are deleted, but the second F1 is no longer in the model
  // and fails again in the retry, so the result is E_FAIL with nothing left to remove. With First,
  // Second, F1 the first pass removes Second and F1, and the retry then removes First.
  const Case cases[] = {
      {"every element deleted", {"F1", "Feat"}, {}, S_OK, {"F1", "Feat", "FeatChild", "Other"}},
      {"after a retry pass", {"First", "Second", "F1"}, {}, S_OK, {"First", "Second", "F1"}},
      {"repeats are deleted in their order", {"F1", "F2", "F1"}, {}, E_FAIL, {"F1", "F2"}},
      {"none deleted", {"F1"}, {"F1"}, E_FAIL, {}},
      {"partial deletion", {"F1", "F2"}, {"F2"}, E_FAIL, {"F1"}},
      {"null handle among the data", {"F1", "", "F2"}, {}, E_FAIL, {"F1", "F2"}},
      {"nothing to delete", {}, {}, E_FAIL, {}},
      {"only null handles", {"", ""}, {}, E_FAIL, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = DeleteModel();
    // Makes the model's elements visible, so that the deletion isn't refused before it starts.
    ContextScope context(*model);
    for (const std::string& id : c.refused) model->Faults(id).removal = KELRemovalMode::AnswerZero;
    const KELListValKELBaseUnknown_var data = Elements(*model, c.data);
    Owned<ProbeEntry> entry(data);
    EXPECT_EQ(entry->DeleteData(), c.result);
    EXPECT_EQ(Removed(*model), c.removed);
    // The associated data still lists every element, the removed ones included.
    EXPECT_TRUE(entry->Data().IsEqualTo(data));
  }
}

TEST(EntryDeleteDataTest, TitleStillNamesRemovedElements) {
  auto model = DeleteModel();
  ContextScope context(*model);
  // The expected title must not depend on the texts of a message catalog, so none is available
  // here.
  CatalogScope catalog(CatalogScope::kAbsent);
  Owned<ProbeEntry> entry(Elements(*model, {"F1", "F2"}));
  EXPECT_EQ(entry->DeleteData(), S_OK);
  KELUnicodeString title;
  EXPECT_EQ(entry->GetTitle(title), S_OK);
  // The entry's data still holds its handles after the deletion, so the first element can still be
  // named although the model no longer contains it.
  EXPECT_EQ(title.Utf8(), "F1 _+ other(s)");
}

TEST(EntryDeleteDataTest, RefusedEntryDeletesNothing) {
  // The test relies on one internal element being enough to refuse the deletion, which doesn't
  // hold when the setting for internal elements is on.
  if (DeleteInternalsOn()) GTEST_SKIP() << "an internal element makes the entry deletable";
  auto model = DeleteModel();
  // Only F1 is visible: Plain is internal.
  ContextScope context(Elements(*model, {"F1"}), KELPathElement(nullptr));
  const KELListValKELBaseUnknown_var data = Elements(*model, {"F1", "Plain"});
  Owned<ProbeEntry> entry(data);
  kel_test::SysLogCapture log;
  EXPECT_EQ(entry->CanBeDeleted(), 0);
  EXPECT_EQ(entry->DeleteData(), E_FAIL);
  EXPECT_EQ(Removed(*model), std::set<std::string>{});
  // No step of any deletion was started, so the refusal comes before the first element is touched.
  // The visible F1 is spared as well: an entry isn't deleted in part because of an internal
  // element.
  EXPECT_EQ(model->CallCount(KELModelOp::GetFeatureHolder), 0);
  EXPECT_EQ(model->CallCount(KELModelOp::ComputeRemovalSet), 0);
  EXPECT_EQ(model->CallCount(KELModelOp::LifeCycleRemove), 0);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_TRUE(entry->Data().IsEqualTo(data));
}

TEST(EntryDeleteDataTest, ErrorOutsideTheScopeReachesTheDriver) {
  auto model = DeleteModel();
  ContextScope context(*model);
  model->Faults("F2").raiseOn = {KELModelOp::GetFeatureHolder};
  const KELListValKELBaseUnknown_var data = Elements(*model, {"F1", "F2", "F3"});
  Owned<ProbeEntry> entry(data);
  // DeleteData adds no error handling of its own, so the error reaches the driver. F1, deleted
  // just before, isn't restored, and the entry's data stays complete.
  EXPECT_TRUE(RaisesKELError([&] { entry->DeleteData(); }));
  EXPECT_EQ(Removed(*model), std::set<std::string>{"F1"});
  EXPECT_TRUE(entry->Data().IsEqualTo(data));
}

TEST(EntryDeleteDataTest, ErrorInsideTheScopeNeverReachesTheDriver) {
  auto model = DeleteModel();
  ContextScope context(*model);
  // Raising in RemoveSet hits the step whose errors GenericDelete catches, so the driver gets a
  // result code and not an exception.
  model->Faults("F1").raiseOn = {KELModelOp::RemoveSet};
  Owned<ProbeEntry> entry(Elements(*model, {"F1", "F2"}));
  // Starts as S_OK so that the E_FAIL checked below can only have come from the call.
  HRESULT result = S_OK;
  EXPECT_FALSE(RaisesKELError([&] { result = entry->DeleteData(); }));
  EXPECT_EQ(result, E_FAIL);
  // Only F2 is checked, as the state of F1 after an error during its removal is up to the model.
  // F2's absence shows that the pass went on after the error.
  EXPECT_FALSE(model->Contains("F2"));
}

}  // namespace
}  // namespace entry_test
