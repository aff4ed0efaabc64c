#ifndef KELX9X8Rule_H
#define KELX9X8Rule_H

#include <string>
#include <memory>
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

// Rules share classes, strings and exceptions with the SDK across the plugin boundary, so they
// must be built as the SDK is: with run-time type information (the driver casts and catches
// what rules hand it) and with the standard library's C++11 string ABI (the rule descriptions
// are std::string). A plugin built otherwise would load and then crash; it is refused here, as
// it is compiled.
#if !defined(__GXX_RTTI)
#error "rules built against X9X8RuleSDK need run-time type information: build them without -fno-rtti"
#endif
#if defined(__GLIBCXX__) && defined(_GLIBCXX_USE_CXX11_ABI) && !_GLIBCXX_USE_CXX11_ABI
#error "rules built against X9X8RuleSDK need the C++11 string ABI: build them without -D_GLIBCXX_USE_CXX11_ABI=0"
#endif

// Writing a rule for the check driver.
//
// A rule examines a model one element at a time and reports each finding as a checker entry.
// The driver gives every rule a check run of its own (context set, registry prepared, then
// cleared), so the answers the registry keeps for one rule never reach another.
//
//   class UnnamedFeatureRule : public KELX9X8Rule {
//    public:
//     const KELX9X8RuleInfo& Info() const override { return info_; }
//     // Only visible elements are handed to Examine.
//     KELX9X8ElementFilter Filter() const override { return KELX9X8ElementFilter::Visible(); }
//     void Examine(KELX9X8RuleRun& run, int index, const KELX9X8InfosAnswer&) override {
//       if (run.Name(index).empty()) run.ReportElements(run.Element(index));
//     }
//    private:
//     const KELX9X8RuleInfo info_{"unnamed-feature", KELX9X8Severity::Warning, "...", "..."};
//   };
//
// A finding on some elements needs no entry class: run.ReportElements(a, b, ...) reports an
// entry adapter holding them. A rule that wants texts or deletion of its own derives an entry
// from KELIX9X8CheckerEntryAdapter (or KELX9X8RuleEntry) and reports it with run.Report; the
// driver reads its elements through the adapter's GetListOfAssociatedData either way.
//
// A rule that wants to know which visible elements stand for an element answers CheckerInfosFor
// with the checker infos to ask (run.CheckerInfosOf gives the element's own, or the infos
// adapter's default search for it); the driver asks them and hands the answer to Examine.

enum class KELX9X8Severity { Error, Warning, Note };
// "error", "warning" or "note".
X9X8_SDK_API const char* KELX9X8SeverityName(KELX9X8Severity severity);

struct KELX9X8RuleInfo {
  std::string id;           // a rule id (KELX9X8IsRuleId): "unnamed-feature"
  KELX9X8Severity severity;
  std::string summary;      // one line: what the rule finds
  std::string help;         // a few sentences: why it matters and what to do
};

// A rule id: lower-case letters and digits in words joined by dashes ([a-z][a-z0-9]*(-[a-z0-9]+)*,
// such as pocket-depth), so that --rules can select it and a terminal shows it as it is.
// x9x8check refuses a plugin whose rule has another id, and the rule tester fails its cases.
X9X8_SDK_API bool KELX9X8IsRuleId(const std::string& id);
// What a rule id is, for messages: "lower-case letters and digits in words joined by dashes, ...".
X9X8_SDK_API extern const char* const KELX9X8RuleIdForm;

// The base of the entries a rule reports: the entry adapter, with its associated data readable
// from outside. Derived entries set their associated data with SetListOfAssociatedData (or
// override GetListOfAssociatedData). An entry derived from KELIX9X8CheckerEntryAdapter directly
// serves as well: the driver reads any adapter's elements (KELX9X8AssociatedElements).
class X9X8_SDK_API KELX9X8RuleEntry : public KELIX9X8CheckerEntryAdapter {
 public:
  KELX9X8RuleEntry() = default;
  // An entry on these elements, in this order.
  explicit KELX9X8RuleEntry(const KELListValKELBaseUnknown_var& elements);
  ~KELX9X8RuleEntry() override;
  // The elements the finding concerns, as GetListOfAssociatedData gives them (through the
  // virtual table, so an override is followed); each handle holds its own reference.
  HRESULT GetAssociatedElements(KELListValKELBaseUnknown_var& elements) {
    return GetListOfAssociatedData(elements);
  }
};

// The elements an entry concerns, as its GetListOfAssociatedData gives them, for any entry
// derived from KELIX9X8CheckerEntryAdapter (through the virtual table, so an override is
// followed). Sets `isAdapter` to false and answers E_FAIL with an empty list for an entry that
// is no adapter: such an entry has no elements to tell.
X9X8_SDK_API HRESULT KELX9X8AssociatedElements(const KELIX9X8CheckerEntry_var& entry,
                                               KELListValKELBaseUnknown_var& elements,
                                               bool* isAdapter = nullptr);

// The elements a rule is about; the driver hands the rule only those (CheckerInfosFor and
// Examine are not called for the others).
struct KELX9X8ElementFilter {
  enum class Which { All, Visible, Internal };
  Which which = Which::All;
  // When not empty: only elements of one of these classes (KELModelElementDesc::className).
  std::vector<std::string> classes;

  static KELX9X8ElementFilter All() { return {}; }
  static KELX9X8ElementFilter Visible() { return {Which::Visible, {}}; }
  static KELX9X8ElementFilter Internal() { return {Which::Internal, {}}; }
  // Also of this class (several calls: any of them).
  KELX9X8ElementFilter OfClass(std::string className) && {
    classes.push_back(std::move(className));
    return std::move(*this);
  }
  KELX9X8ElementFilter OfClass(std::string className) const& {
    KELX9X8ElementFilter copy(*this);
    copy.classes.push_back(std::move(className));
    return copy;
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

// The visible elements of a check, for quick questions by model index and by handle, and the
// model's tree and links by index. Made once per check from the list of visible elements the
// context is set with; the tree and the links are gathered on the first question about them.
class X9X8_SDK_API KELX9X8Visibility {
 public:
  KELX9X8Visibility(const KELModel& model, const KELListValKELBaseUnknown_var& visibleElements);
  ~KELX9X8Visibility();
  KELX9X8Visibility(const KELX9X8Visibility&) = delete;
  KELX9X8Visibility& operator=(const KELX9X8Visibility&) = delete;
  // O(1), no handle made.
  bool IsVisible(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < byIndex_.size() &&
           byIndex_[static_cast<std::size_t>(index)] != 0;
  }
  // By the element's implementation, whatever interface the handle is on.
  bool IsVisible(const KELBaseUnknown_var& element) const;
  // Whether the element or one of its ancestors is visible.
  bool IsVisibleOrUnderVisible(int index) const;
  // The parent's index, or -1 for a top element (or a parent no longer in the model).
  int Parent(int index) const;
  // The elements whose parent it is, in model order, those still in the model.
  const std::vector<int>& Children(int index) const;
  // The elements it points at, in the order of its description, those still in the model.
  const std::vector<int>& PointsAt(int index) const;

 private:
  struct Tree;
  const Tree& TreeOf() const;

  const KELModel& model_;
  std::unordered_set<const KELBaseUnknown*> implementations_;
  std::vector<char> byIndex_;
  mutable std::unique_ptr<Tree> tree_;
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
  // Whether the element or one of its ancestors is visible.
  bool IsVisibleOrUnderVisible(int index) const { return visibility_.IsVisibleOrUnderVisible(index); }
  // Whether one of its ancestors is visible (the element itself left aside).
  bool HasVisibleAncestor(int index) const {
    const int parent = visibility_.Parent(index);
    return parent >= 0 && visibility_.IsVisibleOrUnderVisible(parent);
  }
  // The element's id in the model.
  const std::string& Id(int index) const { return model_.Id(index); }
  // The element's class name (what IsA answers).
  const std::string& ClassOf(int index) const { return model_.ClassName(index); }
  // Its name as people see it (alias, else feature name, else "").
  std::string Name(int index) const { return KELX9X8ElementName(model_.Element(index)); }
  // The model index of an element, or -1 for a component that is no element of the model.
  int IndexOf(const KELBaseUnknown_var& element) const;
  // The parent's index, or -1 for a top element.
  int Parent(int index) const { return visibility_.Parent(index); }
  // The feature's children (elements whose parent it is), in model order.
  const std::vector<int>& Children(int index) const { return visibility_.Children(index); }
  // The elements it points at, in order.
  const std::vector<int>& PointsAt(int index) const { return visibility_.PointsAt(index); }
  // The element's own checker infos (a new handle), or a null handle when it offers none.
  KELIX9X8CheckerInfos_var OwnCheckerInfos(int index) const;
  // The element's own checker infos, else the infos adapter's default search for it
  // (KELX9X8ElementCheckerInfos). A new handle.
  KELIX9X8CheckerInfos_var CheckerInfosOf(int index) const;

  // Reports a finding; the run keeps a reference of its own on the entry.
  void Report(const KELIX9X8CheckerEntry_var& entry) { reported_.push_back(entry); }
  // Reports a finding on these elements, in this order: each argument is an element (a handle,
  // or a model index) or a list of elements. The entry is the entry adapter as it stands.
  template <class... Elements>
  void ReportElements(const Elements&... elements) {
    KELListValKELBaseUnknown_var data;
    (Add(data, elements), ...);
    ReportList(data);
  }
  // Reports a new entry made from the arguments.
  template <class Entry, class... Args>
  void Report(Args&&... args) {
    reported_.emplace_back(KELAdoptRef, new Entry(std::forward<Args>(args)...));
  }

  // The entries reported so far, in order. For the driver.
  std::vector<KELIX9X8CheckerEntry_var>& Reported() { return reported_; }

 private:
  void Add(KELListValKELBaseUnknown_var& data, const KELBaseUnknown_var& element) const {
    data.Append(element);
  }
  void Add(KELListValKELBaseUnknown_var& data, int index) const { data.Append(model_.Element(index)); }
  void Add(KELListValKELBaseUnknown_var& data, const KELListValKELBaseUnknown_var& list) const {
    data.Append(list);
  }
  void ReportList(const KELListValKELBaseUnknown_var& data);

  const KELModel& model_;
  const KELX9X8Visibility& visibility_;
  std::vector<KELIX9X8CheckerEntry_var> reported_;
  // The default search's infos CheckerInfosOf made last (KELX9X8ElementCheckerInfos), kept to
  // answer for the next element once nobody else holds it.
  mutable KELIX9X8CheckerInfos_var spareInfos_;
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
  // The elements the rule is about: the driver calls CheckerInfosFor and Examine for those
  // only. By default all.
  virtual KELX9X8ElementFilter Filter() const;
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
