#ifndef KELX9X8Rule_H
#define KELX9X8Rule_H

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "KELBaseUnknown_var.h"
#include "KELIX9X8CheckerEntry.h"
#include "KELIX9X8CheckerEntryAdapter.h"
#include "KELIX9X8CheckerInfos.h"
#include "KELListValKELBaseUnknown_var.h"
#include "KELModel.h"
#include "X9X8RuleSDKExport.h"

// Writing a rule for the check driver.
//
// A rule examines a model one element at a time and reports each finding as a checker entry.
// The driver gives every rule a check run of its own (context set, registry prepared, then
// cleared), so the answers the registry keeps for one rule never reach another.
//
//   class UnnamedFeatureEntry : public KELX9X8RuleEntry {
//    public:
//     explicit UnnamedFeatureEntry(const KELBaseUnknown_var& feature) {
//       KELListValKELBaseUnknown_var data;
//       data.Append(feature);
//       SetListOfAssociatedData(data);
//     }
//   };
//   class UnnamedFeatureRule : public KELX9X8Rule {
//    public:
//     const KELX9X8RuleInfo& Info() const override { return info_; }
//     void Examine(KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer&) override {
//       if (run.IsVisible(index) && ...) run.Report<UnnamedFeatureEntry>(run.Element(index));
//     }
//   };
//
// A rule that wants to know which visible elements stand for an element answers CheckerInfosFor
// with the checker infos to ask (run.CheckerInfosOf gives the element's own, or the infos
// adapter's default search for it); the driver asks them and hands the answer to Examine.

enum class KELX9X8Severity { Error, Warning, Note };
// "error", "warning" or "note".
X9X8_SDK_API const char* KELX9X8SeverityName(KELX9X8Severity severity);

struct KELX9X8RuleInfo {
  std::string id;           // short, lower case, dashes: "unnamed-feature"
  KELX9X8Severity severity;
  std::string summary;      // one line: what the rule finds
  std::string help;         // a few sentences: why it matters and what to do
};

// The base of the entries a rule reports: the entry adapter, with its associated data readable
// by the driver. Derived entries set their associated data with SetListOfAssociatedData (or
// override GetListOfAssociatedData).
class X9X8_SDK_API KELX9X8RuleEntry : public KELIX9X8CheckerEntryAdapter {
 public:
  // The elements the finding concerns, as GetListOfAssociatedData gives them (through the
  // virtual table, so an override is followed); each handle holds its own reference.
  HRESULT GetAssociatedElements(KELListValKELBaseUnknown_var& elements) {
    return GetListOfAssociatedData(elements);
  }
};

// What an element's checker infos answered in step 3 of a rule's run.
struct KELX9X8InfosAnswer {
  bool asked = false;  // false: the rule named no checker infos for the element
  HRESULT code = E_FAIL;
  KELListValKELBaseUnknown_var entries;  // entries or visible elements, as the infos answered
};

// The name of an element as people see it: its alias when it offers one, else its feature name,
// else "". Borrows the element.
X9X8_SDK_API std::string KELX9X8ElementName(const KELBaseUnknown_var& element);

// The visible elements of a check, for quick questions by model index and by handle. Made once
// per check from the list of visible elements the context is set with.
class X9X8_SDK_API KELX9X8Visibility {
 public:
  KELX9X8Visibility(const KELModel& model, const KELListValKELBaseUnknown_var& visibleElements);
  // O(1), no handle made.
  bool IsVisible(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < byIndex_.size() &&
           byIndex_[static_cast<std::size_t>(index)] != 0;
  }
  // By the element's implementation, whatever interface the handle is on.
  bool IsVisible(const KELBaseUnknown_var& element) const;

 private:
  std::unordered_set<const KELBaseUnknown*> implementations_;
  std::vector<char> byIndex_;
};

// What a rule sees of its check run. Made by the driver; valid during the rule's run only.
class X9X8_SDK_API KELX9X8RuleRun {
 public:
  // Borrows both; they must outlive the run.
  KELX9X8RuleRun(const KELModel& model, const KELX9X8Visibility& visibility)
      : model_(model), visibility_(visibility) {}
  KELX9X8RuleRun(const KELX9X8RuleRun&) = delete;
  KELX9X8RuleRun& operator=(const KELX9X8RuleRun&) = delete;

  const KELModel& Model() const { return model_; }
  // The element at a model index, a new handle (its own reference).
  KELBaseUnknown_var Element(int index) const { return model_.Element(index); }
  // Whether the element stands in the run's list of visible elements. By index: O(1), no handle
  // made.
  bool IsVisible(int index) const { return visibility_.IsVisible(index); }
  bool IsVisible(const KELBaseUnknown_var& element) const { return visibility_.IsVisible(element); }
  // The element's own checker infos (a new handle), or a null handle when it offers none.
  KELIX9X8CheckerInfos_var OwnCheckerInfos(int index) const;
  // The element's own checker infos, else the infos adapter's default search for it
  // (KELX9X8ElementCheckerInfos). A new handle.
  KELIX9X8CheckerInfos_var CheckerInfosOf(int index) const;

  // Reports a finding; the run keeps a reference of its own on the entry.
  void Report(const KELIX9X8CheckerEntry_var& entry) { reported_.push_back(entry); }
  // Reports a new entry made from the arguments.
  template <class Entry, class... Args>
  void Report(Args&&... args) {
    reported_.emplace_back(KELAdoptRef, new Entry(std::forward<Args>(args)...));
  }

  // The entries reported so far, in order. For the driver.
  std::vector<KELIX9X8CheckerEntry_var>& Reported() { return reported_; }

 private:
  const KELModel& model_;
  const KELX9X8Visibility& visibility_;
  std::vector<KELIX9X8CheckerEntry_var> reported_;
};

// A rule. A run calls Start, then CheckerInfosFor and Examine for each element still in the
// model, in model order, then Finish; a rule that keeps state for a run resets it in Start.
class X9X8_SDK_API KELX9X8Rule {
 public:
  KELX9X8Rule() = default;
  KELX9X8Rule(const KELX9X8Rule&) = delete;
  KELX9X8Rule& operator=(const KELX9X8Rule&) = delete;
  virtual ~KELX9X8Rule() = default;

  virtual const KELX9X8RuleInfo& Info() const = 0;
  // Called once before the first element.
  virtual void Start(KELX9X8RuleRun& run);
  // The checker infos the driver asks for the element's entries (a new handle), or a null handle
  // to ask none. Called for each element still in the model, in model order. By default none.
  virtual KELIX9X8CheckerInfos_var CheckerInfosFor(KELX9X8RuleRun& run, int index);
  // Examines one element, with what its checker infos answered.
  virtual void Examine(KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer& answer) = 0;
  // Called once after the last element: findings about the model as a whole.
  virtual void Finish(KELX9X8RuleRun& run);
};

#endif
