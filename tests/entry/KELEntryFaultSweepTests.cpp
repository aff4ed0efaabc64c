// Errors of the platform at every service call of a whole finding's life: title, description,
// main path and deletion. None may crash the entry, leak a component or release one too many.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KELComponentAccounting.h"
#include "KELEntryTestSupport.h"
#include "KELError.h"
#include "KELFaultInjection.h"

namespace entry_test {
namespace {

// Model "Sweep": Model (alias) - Alpha (alias, feature, visible), Beta (feature, visible, its
// removal takes Gamma along), Plain (alias, visible, no feature: deleted by the fallback);
// Gamma (alias, internal, not associated).
std::unique_ptr<KELModel> SweepModel() {
  KELModelElementDesc model = Desc("Model");
  model.alias = "Model";
  KELModelElementDesc alpha = Desc("Alpha");
  alpha.alias = "Alpha";
  alpha.featureName = "AlphaFeature";
  alpha.parent = "Model";
  alpha.visible = true;
  KELModelElementDesc beta = Desc("Beta");
  beta.featureName = "Beta";
  beta.parent = "Model";
  beta.visible = true;
  beta.removesWith = {"Gamma"};
  KELModelElementDesc plain = Desc("Plain");
  plain.alias = "Plain";
  plain.visible = true;
  KELModelElementDesc gamma = Desc("Gamma");
  gamma.alias = "Gamma";
  return KELModel::Create("Sweep", {model, alpha, beta, plain, gamma});
}

struct Outcome {
  HRESULT title = 1;
  HRESULT description = 1;
  HRESULT mainPath = 1;
  HRESULT deletion = 1;
  std::string titleText;
  std::string descriptionText;
  bool raisedToCaller = false;
  long flushedByEntry = 0;
  long serviceCalls = 0;  // made by the scenario
  bool allRemoved = false;
};

// One finding's life on a fresh model, with the k-th service call raising (0: none).
Outcome RunScenario(long k) {
  Outcome outcome;
  auto model = SweepModel();
  ContextScope context(*model);
  CatalogScope catalog(CatalogScope::kAbsent);
  kel_test::SysLogCapture log;
  Owned<ProbeEntry> entry(Elements(*model, {"Alpha", "Beta", "Plain"}));

  const long callsBefore = KELFaultInjection::ServiceCallCount();
  const long flushedBefore = KELError::FlushedCount();
  KELFaultInjection::RaiseAtServiceCall(k);
  try {
    KELUnicodeString title;
    outcome.title = entry->GetTitle(title);
    outcome.titleText = title.Utf8();
    KELUnicodeString description;
    outcome.description = entry->GetLongDescription(description);
    outcome.descriptionText = description.Utf8();
    KELPathElement path;
    outcome.mainPath = entry->GetMainPathElement(path);
    outcome.deletion = entry->DeleteData();
  } catch (KELError::ThrowSmartPtr& raised) {
    Flush(raised.Detach());
    outcome.raisedToCaller = true;
  }
  KELFaultInjection::RaiseAtServiceCall(0);
  outcome.serviceCalls = KELFaultInjection::ServiceCallCount() - callsBefore;
  outcome.flushedByEntry = KELError::FlushedCount() - flushedBefore - (outcome.raisedToCaller ? 1 : 0);
  outcome.allRemoved = !model->Contains("Alpha") && !model->Contains("Beta") && !model->Contains("Plain");
  return outcome;
}

TEST(EntryFaultSweepTest, ErrorAtEveryServiceCallLeaksNothing) {
  const long liveAtStart = KELComponentAccounting::Live();
  const long errorsAtStart = KELComponentAccounting::ReferenceErrors();

  const Outcome clean = RunScenario(0);
  ASSERT_FALSE(clean.raisedToCaller);
  EXPECT_EQ(clean.title, S_OK);
  EXPECT_EQ(clean.titleText, "Alpha _+ other(s)");
  EXPECT_EQ(clean.description, S_OK);
  EXPECT_EQ(clean.descriptionText, "/Model/Alpha\n/Model/Beta\n/Plain");
  EXPECT_EQ(clean.mainPath, S_OK);
  EXPECT_EQ(clean.deletion, S_OK);
  ASSERT_GT(clean.serviceCalls, 0);

  long k = 1;
  for (; k <= clean.serviceCalls + 1; ++k) {
    SCOPED_TRACE("error at service call " + std::to_string(k));
    const Outcome outcome = RunScenario(k);
    EXPECT_EQ(KELComponentAccounting::Live(), liveAtStart);
    EXPECT_EQ(KELComponentAccounting::ReferenceErrors(), errorsAtStart)
        << KELComponentAccounting::LastReferenceError();
    if (outcome.serviceCalls < k) {
      // The k-th call was never made: the run is clean, as the first one.
      EXPECT_FALSE(outcome.raisedToCaller);
      EXPECT_EQ(outcome.deletion, S_OK);
      break;
    }
    // The error either reached this caller or was caught by the deletion's error scope and
    // disposed of there, failing one attempt (which a retry pass may make good); nothing else
    // swallows it.
    if (outcome.raisedToCaller) {
      EXPECT_EQ(outcome.flushedByEntry, 0);
    } else {
      EXPECT_EQ(outcome.flushedByEntry, 1);
      EXPECT_TRUE(outcome.deletion == S_OK || outcome.deletion == E_FAIL) << outcome.deletion;
    }
    // Success is reported only when every associated element is gone.
    if (outcome.deletion == S_OK) {
      EXPECT_TRUE(outcome.allRemoved);
    }
  }
  EXPECT_EQ(k, clean.serviceCalls + 1) << "the sweep ended before reaching a clean run";
}

TEST(EntryFaultSweepTest, FailedClonesFallBackWithoutLeaking) {
  auto model = SweepModel();
  ContextScope context(*model);
  Owned<ProbeEntry> entry(Elements(*model, {"Alpha", "Beta"}));
  {
    // The model makes an element's interfaces when they are first asked for; ask them before
    // counting.
    KELUnicodeString text;
    KELPathElement path;
    entry->GetLongDescription(text);
    entry->GetMainPathElement(path);
  }
  const long liveBefore = KELComponentAccounting::Live();

  // The first line's path cannot be converted: the line is the element's name.
  KELFaultInjection::FailNextClones(1);
  KELUnicodeString description;
  EXPECT_EQ(entry->GetLongDescription(description), S_OK);
  EXPECT_EQ(description.Utf8(), "Alpha\n/Model/Beta");

  // No clone of the context path: the main path is built without it.
  {
    KELPathElement path;
    KELFaultInjection::FailNextClones(1);
    EXPECT_EQ(entry->GetMainPathElement(path), S_OK);
    EXPECT_EQ(IdsOf(*model, path), (std::vector<std::string>{"Model", "Alpha"}));
  }
  // Neither operation kept a path or a clone alive.
  EXPECT_EQ(KELComponentAccounting::Live(), liveBefore);
}

}  // namespace
}  // namespace entry_test
