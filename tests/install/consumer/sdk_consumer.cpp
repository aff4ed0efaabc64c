// A program on the installed rule SDK alone, built once through find_package (target
// X9toX8IntegrationBase::RuleSDK) and once through pkg-config (X9X8RuleSDK): a rule reporting
// through ReportElements, run by the rule tester on a case and by the check driver on a model
// read from text in one call.
//
// Prints "sdk consumer: ok" and exits 0 when everything answered as promised; otherwise prints
// each fault and exits 1.
#include <cstdio>
#include <string>

#include "KELX9X8CheckDriver.h"
#include "KELX9X8ModelFile.h"
#include "KELX9X8RuleTester.h"

namespace {

class PadRule : public KELX9X8Rule {
 public:
  const KELX9X8RuleInfo& Info() const override { return info_; }
  KELX9X8ElementFilter Filter() const override { return KELX9X8ElementFilter::All().OfClass("Pad"); }
  void Examine(KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer&) override {
    KELListValKELBaseUnknown_var targets;
    for (int target : run.PointsAt(index)) targets.Append(run.Element(target));
    run.ReportElements(index, targets);
  }

 private:
  const KELX9X8RuleInfo info_{"pad", KELX9X8Severity::Note, "A pad", "Every pad and what it points at."};
};

constexpr const char kModel[] = R"([
  {"id": "pad", "class": "Pad", "featureName": "Pad.1", "visible": true, "pointsAt": ["sketch"]},
  {"id": "sketch", "class": "Sketch", "featureName": "Sketch.1"}
])";

}  // namespace

int main() {
  int faults = 0;
  PadRule rule;
  const KELX9X8RuleCaseResult tested = KELX9X8RuleTester(rule).Run({"a pad", kModel, {{"pad", "sketch"}}});
  if (!tested.passed) {
    std::printf("tester: %s", tested.message.c_str());
    ++faults;
  }
  KELX9X8LoadedModel loaded = KELX9X8BuildModel(KELX9X8ParseModelText(KELX9X8CompleteModelText(kModel), "m"), "m");
  KELX9X8CheckDriver driver;
  const KELX9X8CheckResult result = driver.Check(*loaded.model, {&rule});
  if (result.findings.size() != 1 || result.findings[0].elements.size() != 2 ||
      result.findings[0].elements[1].id != "sketch") {
    std::printf("driver: the finding's elements are not pad, sketch\n");
    ++faults;
  }
  if (faults == 0) std::printf("sdk consumer: ok\n");
  return faults == 0 ? 0 : 1;
}
