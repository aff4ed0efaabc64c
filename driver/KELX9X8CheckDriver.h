#ifndef KELX9X8CheckDriver_H
#define KELX9X8CheckDriver_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KELIX9X8CheckerEntry.h"
#include "KELModel.h"
#include "KELX9X8Rule.h"
#include "X9X8RuleSDKExport.h"

// The check driver: runs rules on an in-memory model and hands back their findings; deletes the
// data of findings on request.
//
// One check run per rule, in this order:
//   1. set the checker context: the model's visible elements and its context path;
//   2. prepare the searched-elements registry with the number of elements;
//   3. for each element still in the model, in model order, ask the checker infos the rule names
//      (CheckerInfosFor) for their entries, and let the rule examine the element (Examine); then
//      Finish;
//   4. ask each reported entry for its title, long description, main path (as a path string),
//      associated elements and CanBeDeleted;
//   6. clear the registry and reset the context, whatever happened in between.
// Step 5, the deletion, is Delete: a run of its own per rule, with the context set afresh.
//
// Separate runs keep the registry's memo per rule: the registry keeps one answer per element,
// whatever infos asked, so one rule's answer must never stand in for another's.
//
// A rule that raises a platform error (KELError) or any other exception ends its own run only:
// its findings are dropped and a finding "rule failed" names the error; the next rule goes on.
//
// The searches of the infos adapter nest as deep as the model's chains of pointing elements, so
// every run goes on a worker thread whose stack is sized from the model (StackBytesFor). The
// calling thread waits; nothing else runs meanwhile, so the one-thread rule of the library holds.

// One element a finding concerns.
struct KELX9X8FindingElement {
  std::string id;        // "" for a component that is no element of the model
  bool visible = false;  // in the run's list of visible elements
};

struct KELX9X8Finding {
  std::string ruleId;
  KELX9X8Severity severity = KELX9X8Severity::Error;
  std::string title;
  std::string description;
  bool hasMainPath = false;
  std::string mainPath;  // the path string of GetMainPathElement, when it gave one
  std::vector<KELX9X8FindingElement> elements;
  bool canBeDeleted = false;
  // A rule failure: title "rule failed", description "<error id>: <message>".
  bool ruleFailed = false;
  std::string errorId;
  std::string errorMessage;
  // The entry, for Delete; null for a rule failure. Holds a reference of its own.
  KELIX9X8CheckerEntry_var entry;
};

struct KELX9X8RuleOutcome {
  std::string ruleId;
  int findings = 0;  // the rule's findings (the failure finding included)
  bool failed = false;
};

struct KELX9X8CheckResult {
  int elementCount = 0;  // elements examined (still in the model)
  std::vector<KELX9X8RuleOutcome> rules;
  std::vector<KELX9X8Finding> findings;  // by rule, in rule order, then in report order
};

enum class KELX9X8FindingDeletion {
  Deleted,        // DeleteData gave S_OK
  Failed,         // CanBeDeleted gave 1 but DeleteData failed (some elements may be gone)
  Refused,        // CanBeDeleted gave 0: nothing tried
  AlreadyGone,    // every element of the finding was gone before: nothing tried
  NotAnEntry      // a rule failure: nothing to delete
};
enum class KELX9X8ElementDeletion {
  Deleted,       // named by a finding, and gone from the model
  RemovedAlong,  // named by no finding, and gone with another element's removal set
  Refused,       // named only by findings whose CanBeDeleted gave 0, and still in the model
  Left           // named by a finding that was tried, and still in the model
};
X9X8_SDK_API const char* KELX9X8FindingDeletionName(KELX9X8FindingDeletion outcome);
X9X8_SDK_API const char* KELX9X8ElementDeletionName(KELX9X8ElementDeletion outcome);

struct KELX9X8DeletionResult {
  struct Finding {
    std::size_t finding;  // index in KELX9X8CheckResult::findings
    KELX9X8FindingDeletion outcome;
    HRESULT result = S_OK;  // what DeleteData answered, when it was called
    // What CanBeDeleted or DeleteData raised: "<id>: <message>" for a platform error,
    // "exception: <what>" for any other exception.
    std::string error;
  };
  struct Element {
    std::string id;
    KELX9X8ElementDeletion outcome;
  };
  std::vector<Finding> findings;
  std::vector<Element> elements;  // named elements in order of first mention, then the others
};

// What an element's checker infos answer with a prepared registry (the infos subcommand).
struct KELX9X8InfosReport {
  int index = -1;
  std::string id;
  bool ownInfos = false;  // false: the infos adapter's default search stood in
  HRESULT code = E_FAIL;
  std::vector<std::string> ids;  // of the answered components, in order ("" for a non-element)
  std::string error;             // a platform error raised by the search, "<id>: <message>"
};

// Where the driver is in its work, for a progress line.
struct KELX9X8Progress {
  const char* phase = "";  // "checking", "deleting", "asking"
  int ruleIndex = 0;       // from 1
  int ruleCount = 0;
  std::string ruleId;
  long done = 0;
  long total = 0;
};
using KELX9X8ProgressCallback = std::function<void(const KELX9X8Progress&)>;

// Receives each finding of a check as soon as its rule's run is over (its entries described, its
// context reset), in report order: by rule, in rule order, then in the order of the rule's
// reports; a failed rule gives its one "rule failed" finding. Called on the check's worker
// thread, while the caller of Check waits; the finding may be moved from. A finding handed to a
// sink carries no entry: each entry is released as soon as it is described, and its finding held
// in compact form until the rule's run is over (KELX9X8CheckDriver::SetHeldInMemory).
using KELX9X8FindingSink = std::function<void(KELX9X8Finding&&)>;

// The steps that surround a check run, on the module's reserved operations. A seam for tests
// that watch the order of a run; the default forwards to KELX9X8CheckerDriverAccess.
class X9X8_SDK_API KELX9X8RunSteps {
 public:
  virtual ~KELX9X8RunSteps() = default;
  virtual void SetContext(const KELListValKELBaseUnknown_var& visibleElements,
                          const KELPathElement& contextPath);
  virtual void PrepareRegistry(int count);
  virtual void ClearRegistry();
  virtual void ResetContext();
};

class X9X8_SDK_API KELX9X8CheckDriver {
 public:
  KELX9X8CheckDriver();
  // Uses the given steps (borrowed; they must outlive the driver).
  explicit KELX9X8CheckDriver(KELX9X8RunSteps& steps);

  // Called on the worker thread every few thousand elements, and at the start of each rule.
  void SetProgress(KELX9X8ProgressCallback progress) { progress_ = std::move(progress); }
  // A check with a sink holds the findings of the rule that runs until its run is over (a rule
  // that fails drops them): up to this many bytes of them in memory (8 MiB unless set), the rest
  // in an unnamed temporary file in TMPDIR (else /tmp), or in memory when no file can be written.
  void SetHeldInMemory(std::size_t bytes) { heldInMemory_ = bytes; }

  // One check run per rule (borrowed), in order.
  KELX9X8CheckResult Check(const KELModel& model, const std::vector<KELX9X8Rule*>& rules);
  // The same, handing each finding to `sink` instead of keeping it: the result's findings stay
  // empty (its rules and counts are filled), so that a report can be written while the check
  // goes on without holding every finding.
  KELX9X8CheckResult Check(const KELModel& model, const std::vector<KELX9X8Rule*>& rules,
                           const KELX9X8FindingSink& sink);
  // Deletes the data of every finding of `result` (a check of this model) that can be deleted,
  // per rule with the context set afresh, and tells the outcome per finding and per element.
  KELX9X8DeletionResult Delete(KELModel& model, const KELX9X8CheckResult& result);
  // Asks each element (model indices, in the order given) what its checker infos answer (its
  // own, else the adapter's default search), with one prepared registry for all.
  std::vector<KELX9X8InfosReport> AskInfos(const KELModel& model, const std::vector<int>& indices);

  // The worker stack for a model of that many elements.
  static std::size_t StackBytesFor(int elementCount);

 private:
  void Notify(const char* phase, int ruleIndex, int ruleCount, const std::string& ruleId, long done,
              long total) const;
  KELX9X8CheckResult CheckWith(const KELModel& model, const std::vector<KELX9X8Rule*>& rules,
                               const KELX9X8FindingSink* sink);
  void RunRule(const KELModel& model, const KELListValKELBaseUnknown_var& visible,
               const KELX9X8Visibility& visibility, KELX9X8Rule& rule, int ruleIndex, int ruleCount,
               KELX9X8CheckResult& result, const KELX9X8FindingSink* sink) const;

  KELX9X8RunSteps defaultSteps_;
  KELX9X8RunSteps* steps_;
  KELX9X8ProgressCallback progress_;
  std::size_t heldInMemory_ = std::size_t{8} << 20;
};

// The path string of a path: "/" and the name of each object from the top down (alias, else
// feature name), "?" for an object without a name.
X9X8_SDK_API std::string KELX9X8PathString(const KELPathElement& path);

// Adds the catalog folder that lies beside the SDK library to the message catalogs' search path,
// once per process: share/X9toX8IntegrationBase/catalogs of the installed tree, or the catalogs
// of the build tree, whichever exists. KEL_MSGCATALOG_PATH still comes first. So the texts of a
// program or test on the SDK come from the same catalogs as x9x8check's.
X9X8_SDK_API void KELX9X8AddSDKCatalogDirectories();

// Runs `work` on a new thread with a stack of (at least) `stackBytes` and waits for it; an
// exception it raises is raised again on the calling thread.
X9X8_SDK_API void KELX9X8RunWithStack(std::size_t stackBytes, const std::function<void()>& work);

#endif
