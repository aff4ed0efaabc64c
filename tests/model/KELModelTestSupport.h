#ifndef KELModelTestSupport_H
#define KELModelTestSupport_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KELBaseUnknown_var.h"
#include "KELError.h"
#include "KELIX9X8CheckerInfos.h"
#include "KELListValKELBaseUnknown_var.h"
#include "KELModel.h"
#include "KELPathElement.h"

// Helpers of the in-memory model tests: descriptions, building, reading lists and paths back as
// ids, catching the platform's errors, and checker infos that report their destruction.

namespace model_test {

// An element that offers none of the naming interfaces (no alias, no feature name).
KELModelElementDesc Plain(std::string id, std::string parent = "");
// A feature named by its id.
KELModelElementDesc Feature(std::string id, std::string parent = "",
                            std::vector<std::string> pointsAt = {});

// Builds a model or fails the test (null then).
std::unique_ptr<KELModel> Build(std::vector<KELModelElementDesc> elements,
                                std::string name = "TestModel");

// The ids of the handles of a list, in order: "<null>" for a null handle, "<other>" for a
// component that is no element of the model.
std::vector<std::string> Ids(const KELModel& model, const KELListValKELBaseUnknown_var& list);
// The ids of the objects of a path, from the top; "<root>" for the model's root object.
std::vector<std::string> Ids(const KELModel& model, const KELPathElement& path);
// A list of the elements (implementations) with these ids.
KELListValKELBaseUnknown_var ListOf(const KELModel& model, const std::vector<std::string>& ids);

// What a call raised: the id and message of the KELError, or empty texts when nothing was
// raised. The error is disposed of as an error scope does.
struct Raised {
  std::string id;
  std::string message;
};
template <class F>
Raised RaisedBy(F&& call) {
  try {
    call();
  } catch (KELError::ThrowSmartPtr& raised) {
    KELError* error = raised.Detach();
    Raised result{error->GetId(), error->GetMessageText()};
    Flush(error);
    return result;
  }
  return Raised{};
}

// Checker infos that answer an empty list and count their destruction.
class CountedInfos : public KELIX9X8CheckerInfos {
 public:
  explicit CountedInfos(int* destroyed) : destroyed_(destroyed) {}
  ~CountedInfos() override { ++*destroyed_; }
  HRESULT GetX9X8CheckerEntries(KELListValKELBaseUnknown_var& entries) override {
    entries.RemoveAll(KELCollec::ReleaseEntries);
    return S_OK;
  }

 private:
  int* destroyed_;
};

}  // namespace model_test

#endif
