#ifndef KELX9X8DefaultCheckerInfos_H
#define KELX9X8DefaultCheckerInfos_H

#include "KELBaseUnknown_var.h"
#include "KELIX9X8CheckerInfosAdapter.h"
#include "X9X8RuleSDKExport.h"

// The checker infos that a model element offers when its model file says "checkerInfos": the
// infos adapter as it stands, with its default search. Attached to the element
// (KELModel::AttachCheckerInfos), it answers for that element.
class X9X8_SDK_API KELX9X8DefaultCheckerInfos final : public KELIX9X8CheckerInfosAdapter {};

// The default search of the infos adapter for an element that offers no checker infos of its
// own: not attached to anything, it answers for the element it was made for. The registry keeps
// its answer under that element, as it would keep the element's own infos' answer.
class X9X8_SDK_API KELX9X8ElementCheckerInfos final : public KELIX9X8CheckerInfosAdapter {
 public:
  // Retains the element.
  explicit KELX9X8ElementCheckerInfos(const KELBaseUnknown_var& element) : element_(element) {}
  // Answers for another element from now on (it holds no state of its own between requests).
  // For its maker, while no request of it runs and nobody else holds it.
  void Retarget(const KELBaseUnknown_var& element) { element_ = element; }

 protected:
  // A new handle on the element this object answers for.
  KELBaseUnknown_var GetElement() override { return element_; }

 private:
  KELBaseUnknown_var element_;
};

#endif
