/*
 * Builds models, lists and attached probes for the checker-infos tests and turns lists of handles
 * back into readable ids. A test makes a model, sets the context's visible elements from it and
 * attaches checker infos before it asks for entries. The registry and the context are shared by
 * all tests, so the teardown resets both.
 */
#include "InfosTestSupport.h"

#include "KELPathElement.h"

namespace infos_test {

namespace {

// The module starts with an empty context path of its own. The tests play the driver, whose
// last act is to reset the context; reset it once before the first test too, so that every test
// starts and ends in the same state and the live-component check compares like with like.
class ResetContextOnce : public testing::Environment {
 public:
  void SetUp() override { Driver::ResetContextData(); }
};
// Registered during static initialisation, before the tests run. The framework takes ownership of
// the object and deletes it.
testing::Environment* const kResetContextOnce =
    testing::AddGlobalTestEnvironment(new ResetContextOnce);

}  // namespace

HRESULT FixedInfos::GetX9X8CheckerEntries(KELListValKELBaseUnknown_var& entries) {
  if (calls_ != nullptr) ++*calls_;
  // The caller's list may hold old entries, so it is cleared before the fixed answer is appended,
  // whatever the code.
  entries.RemoveAll(KELCollec::ReleaseEntries);
  for (int index : answer_) entries.Append(model_->Element(index));
  return code_;
}

KELModelElementDesc Feature(const std::string& id, const std::string& parent,
                            std::vector<std::string> pointsAt, bool visible) {
  KELModelElementDesc desc;
  desc.id = id;
  desc.featureName = id;
  desc.parent = parent;
  desc.pointsAt = std::move(pointsAt);
  desc.visible = visible;
  return desc;
}

std::unique_ptr<KELModel> MakeModel(std::vector<KELModelElementDesc> elements) {
  std::unique_ptr<KELModel> model;
  try {
    model = KELModel::Create("TestModel", std::move(elements));
  } catch (const KELModelError& error) {
    // This failure does not stop the test, and the function then returns null, so callers must
    // check the result.
    ADD_FAILURE() << "model refused at '" << error.ElementId() << "': " << error.what();
  }
  return model;
}

std::vector<std::string> Ids(const KELModel& model, const KELListValKELBaseUnknown_var& list) {
  std::vector<std::string> ids;
  // Positions in these lists start at 1, not 0.
  for (int position = 1; position <= list.Size(); ++position) {
    const KELBaseUnknown_var& handle = list[position];
    if (!handle) {
      ids.emplace_back("<null>");
      continue;
    }
    const std::string id = model.IdOf(handle);
    if (id.empty()) {
      // An id alone is not enough: a handle on another interface of the element has the same id
      // but a different pointer.
      ids.emplace_back("<other>");
    } else if (model.Element(id).Get() != handle.Get()) {
      ids.push_back("<interface of " + id + ">");
    } else {
      ids.push_back(id);
    }
  }
  return ids;
}

KELListValKELBaseUnknown_var ListOf(const KELModel& model, const std::vector<std::string>& ids) {
  KELListValKELBaseUnknown_var list;
  for (const std::string& id : ids) list.Append(model.Element(id));
  return list;
}

void InfosTest::TearDown() {
  Driver::ResetSearchedElements();
  Driver::ResetContextData();
}

void InfosTest::SetVisibleElements(const KELListValKELBaseUnknown_var& visibles) {
  const KELPathElement emptyPath(nullptr);
  Driver::SetContextData(visibles, emptyPath);
}

void InfosTest::SetVisibleElements(const KELModel& model) {
  SetVisibleElements(model.VisibleElements());
}

ProbeInfos* InfosTest::Attach(KELModel& model, const std::string& id, HookCounts* counts) {
  auto* infos = new ProbeInfos(counts);
  if (model.AttachCheckerInfos(id, infos) != S_OK) {
    ADD_FAILURE() << "checker infos refused by " << id;
    // A refused probe has no owner, so its first reference is given up here.
    infos->Release();
    return nullptr;
  }
  return infos;
}

}  // namespace infos_test
