#include "KELX9X8Rule.h"

#include "KELIAlias.h"
#include "KELISpecObject.h"
#include "KELX9X8DefaultCheckerInfos.h"

const char* KELX9X8SeverityName(KELX9X8Severity severity) {
  switch (severity) {
    case KELX9X8Severity::Error: return "error";
    case KELX9X8Severity::Warning: return "warning";
    case KELX9X8Severity::Note: return "note";
  }
  return "error";
}

std::string KELX9X8ElementName(const KELBaseUnknown_var& element) {
  KELIAlias_var alias(element);
  if (!!alias) return alias->GetAliasName().Utf8();
  KELISpecObject_var feature(element);
  if (!!feature) return feature->GetFeatureName().Utf8();
  return std::string();
}

KELX9X8Visibility::KELX9X8Visibility(const KELModel& model,
                                     const KELListValKELBaseUnknown_var& visibleElements) {
  implementations_.reserve(static_cast<std::size_t>(visibleElements.Size()) * 2);
  for (int i = 1; i <= visibleElements.Size(); ++i) {
    KELBaseUnknown* element = visibleElements[i].Get();
    if (element != nullptr) implementations_.insert(element->GetImpl(0));
  }
  byIndex_.resize(static_cast<std::size_t>(model.Size()));
  for (int i = 0; i < model.Size(); ++i) {
    byIndex_[static_cast<std::size_t>(i)] = IsVisible(model.Element(i)) ? 1 : 0;
  }
}

bool KELX9X8Visibility::IsVisible(const KELBaseUnknown_var& element) const {
  return !!element && implementations_.count(element->GetImpl(0)) != 0;
}

KELIX9X8CheckerInfos_var KELX9X8RuleRun::OwnCheckerInfos(int index) const {
  return KELIX9X8CheckerInfos_var(model_.Element(index));
}

KELIX9X8CheckerInfos_var KELX9X8RuleRun::CheckerInfosOf(int index) const {
  KELBaseUnknown_var element = model_.Element(index);
  KELIX9X8CheckerInfos_var infos(element);
  if (!infos && !!element) {
    infos = KELIX9X8CheckerInfos_var(KELAdoptRef, new KELX9X8ElementCheckerInfos(element));
  }
  return infos;
}

KELIX9X8CheckerInfos_var KELX9X8Rule::CheckerInfosFor(KELX9X8RuleRun&, int) {
  return KELIX9X8CheckerInfos_var();
}

void KELX9X8Rule::Start(KELX9X8RuleRun&) {}
void KELX9X8Rule::Finish(KELX9X8RuleRun&) {}
