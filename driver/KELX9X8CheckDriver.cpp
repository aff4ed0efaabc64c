#include "KELX9X8CheckDriver.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "KELError.h"
#include "KELIX9X8CheckerContext.h"
#include "KELMsgCatalog.h"
#include "KELPathElement.h"
#include "KELX9X8CheckerDriverAccess.h"
#include "KELX9X8DefaultCheckerInfos.h"
#include "internal/KELX9X8AppendElementName.h"
#include "internal/KELX9X8CurrentFault.h"

namespace {

// Gives back the reference of a path handed out by the model or the context.
struct PathRelease {
  void operator()(KELPathElement* path) const {
    if (path != nullptr) path->Release();
  }
};
using PathRef = std::unique_ptr<KELPathElement, PathRelease>;

// The context and registry of one check run, set on construction and cleared on destruction,
// whatever happens in between.
class RunScope {
 public:
  // Sets the context with the given visible elements.
  RunScope(KELX9X8RunSteps& steps, const KELModel& model, const KELListValKELBaseUnknown_var& visible,
           bool prepareRegistry)
      : steps_(steps), visible_(visible), registry_(prepareRegistry) {
    PathRef contextPath(model.NewContextPath());
    if (contextPath) {
      steps_.SetContext(visible_, *contextPath);
    } else {
      const KELPathElement empty;
      steps_.SetContext(visible_, empty);
    }
    if (registry_) steps_.PrepareRegistry(model.Size());
  }
  ~RunScope() {
    if (registry_) steps_.ClearRegistry();
    steps_.ResetContext();
  }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
  const KELListValKELBaseUnknown_var& Visible() const { return visible_; }

 private:
  KELX9X8RunSteps& steps_;
  KELListValKELBaseUnknown_var visible_;
  bool registry_;
};

// Describes a reported entry into `finding` (every field set afresh, so that one finding can be
// reused for the entries of a run): title, long description, main path, associated elements and
// CanBeDeleted, in that order. The finding keeps a reference on the entry when `keepEntry`.
// `asking` says which of these the entry is being asked, for the failure of a hook that throws.
void Describe(const KELModel& model, const KELX9X8RuleRun& run, const KELX9X8RuleInfo& info,
              const KELIX9X8CheckerEntry_var& entry, bool keepEntry, KELX9X8Finding& finding,
              const char*& asking) {
  finding.ruleId = info.id;
  finding.severity = info.severity;
  KELUnicodeString title;
  asking = "its title";
  entry->GetTitle(title);
  finding.title = std::move(title).Utf8();
  KELUnicodeString description;
  asking = "its long description";
  entry->GetLongDescription(description);
  finding.description = std::move(description).Utf8();
  finding.hasMainPath = false;
  finding.mainPath.clear();
  KELPathElement mainPath;
  asking = "its main path";
  if (SUCCEEDED(entry->GetMainPathElement(mainPath)) && mainPath.GetSize() > 0) {
    finding.hasMainPath = true;
    finding.mainPath = KELX9X8PathString(mainPath);
  }
  finding.elements.clear();
  {
    KELListValKELBaseUnknown_var elements;
    asking = "its elements";
    if (SUCCEEDED(KELX9X8AssociatedElements(entry, elements))) {
      elements.RemoveDuplicates();
      finding.elements.reserve(static_cast<std::size_t>(elements.Size()));
      for (int i = 1; i <= elements.Size(); ++i) {
        const KELBaseUnknown_var& element = std::as_const(elements)[i];
        if (!element) continue;
        // A model element is found by its index once: its id and its visibility by index.
        const int index = model.IndexOfElement(element);
        if (index >= 0) {
          finding.elements.push_back(KELX9X8FindingElement{std::string(model.IdView(index)), run.IsVisible(index)});
        } else {
          finding.elements.push_back(KELX9X8FindingElement{std::string(), run.IsVisible(element)});
        }
      }
    }
  }
  asking = "whether it can be deleted";
  finding.canBeDeleted = entry->CanBeDeleted() != 0;
  finding.ruleFailed = false;
  finding.errorId.clear();
  finding.errorMessage.clear();
  finding.entry = keepEntry ? entry : KELIX9X8CheckerEntry_var();
}

// Describing an entry first reads its elements' components, then their records, ancestors,
// names and ids: on a large model all of them scattered far beyond the cache, and a walk up the
// tree meets its misses one after another. So the entries are looked at a few ahead of the one
// described, and their elements' data fetched in steps, each step reading only what the steps
// before it fetched: the misses of several entries overlap instead of following each other.
// Only entries that the SDK itself made (exactly KELX9X8RuleEntry, whose associated data are
// the adapter's own member, so that no hook of a rule is called) are looked at; the others are
// described as they come. A hint only: nothing is changed and no service is called. Its one copy
// of an entry's list (sharing the entry's buffer) is let go two entries further on, while the
// entry itself still holds the same elements.
class DescribeAhead {
 public:
  DescribeAhead(const KELModel& model, const std::vector<KELIX9X8CheckerEntry_var>& entries)
      : model_(model), entries_(entries) {}

  // Before entry k is described.
  void Before(std::size_t k) {
    if (k + kAhead < entries_.size()) {
      if (const KELIX9X8CheckerEntry* entry = entries_[k + kAhead].Get()) {
        __builtin_prefetch(entry);
        __builtin_prefetch(reinterpret_cast<const char*>(entry) + 64);
      }
    }
    Read(k + kSteps + 1);
    Index(k + kSteps);
    for (int step = 0; step < kSteps; ++step) {
      const Slot& slot = At(k + static_cast<std::size_t>(kSteps - 1 - step));
      for (int i = 0; i < slot.count; ++i) model_.PrefetchAncestry(slot.index[i], step);
    }
  }

 private:
  static constexpr int kSteps = 6;                   // levels climbed ahead
  static constexpr std::size_t kAhead = kSteps + 2;  // the entry itself is fetched this far ahead
  static constexpr int kMost = 8;                    // elements looked at per entry
  struct Slot {
    std::size_t entry = SIZE_MAX;
    KELListValKELBaseUnknown_var data;  // between Read and Index
    int count = 0;
    int index[kMost] = {};
  };
  Slot& At(std::size_t k) { return slots_[k % kAhead]; }

  // Reads entry k's elements (its object fetched before) and starts fetching their components.
  void Read(std::size_t k) {
    Slot& slot = At(k);
    slot.entry = k;
    slot.count = 0;
    if (k >= entries_.size()) return;
    KELIX9X8CheckerEntry* entry = entries_[k].Get();
    if (entry == nullptr || typeid(*entry) != typeid(KELX9X8RuleEntry)) return;
    if (FAILED(static_cast<KELX9X8RuleEntry*>(entry)->GetAssociatedElements(slot.data))) return;
    const KELListValKELBaseUnknown_var& elements = slot.data;
    const int size = elements.Size();
    for (int i = 1; i <= size; ++i) {
      const KELBaseUnknown* element = elements[i].Get();
      if (element == nullptr) continue;
      __builtin_prefetch(element);
      __builtin_prefetch(reinterpret_cast<const char*>(element) + 64);
    }
  }
  // Entry k's elements' model indices, from their components fetched by Read.
  void Index(std::size_t k) {
    Slot& slot = At(k);
    slot.count = 0;
    if (slot.entry != k) return;
    const KELListValKELBaseUnknown_var& elements = slot.data;
    const int size = elements.Size();
    for (int i = 1; i <= size && slot.count < kMost; ++i) {
      const int index = model_.IndexOfElement(elements[i]);
      if (index >= 0) slot.index[slot.count++] = index;
    }
    slot.data.RemoveAll(KELCollec::ReleaseEntries);
  }

  const KELModel& model_;
  const std::vector<KELIX9X8CheckerEntry_var>& entries_;
  Slot slots_[kAhead];
};

// The described findings of one rule's run, held until the run has ended without a failure (a
// rule that fails drops them) and then handed out in order. Each is kept as a compact record of
// what a report shows (texts, element ids, flags; the rule's id and severity are the run's), not
// as a KELX9X8Finding with its entry; the records beyond the first `inMemory` bytes go to an
// unnamed temporary file in TMPDIR (else /tmp), so that the memory a rule's findings take stays
// bounded whatever their number. When no such file can be made or written, the records stay in
// memory.
class HeldFindings {
 public:
  explicit HeldFindings(std::size_t inMemory) : inMemory_(inMemory) {}
  ~HeldFindings() {
    if (file_ >= 0) ::close(file_);
  }
  HeldFindings(const HeldFindings&) = delete;
  HeldFindings& operator=(const HeldFindings&) = delete;

  void Add(const KELX9X8Finding& finding) {
    std::string& o = open_;
    if (o.capacity() < kChunk) o.reserve(kChunk + kChunk / 8);
    o += static_cast<char>((finding.hasMainPath ? 1 : 0) | (finding.canBeDeleted ? 2 : 0));
    Text(o, finding.title);
    Text(o, finding.description);
    if (finding.hasMainPath) Text(o, finding.mainPath);
    Number(o, finding.elements.size());
    for (const KELX9X8FindingElement& element : finding.elements) {
      o += static_cast<char>(element.visible ? 1 : 0);
      Text(o, element.id);
    }
    ++count_;
    if (open_.size() >= kChunk) Seal();
  }
  std::size_t Size() const { return count_; }

  // Hands each finding to `sink`, in the order added, with the rule's id and severity.
  void Replay(const KELX9X8RuleInfo& info, const KELX9X8FindingSink& sink) {
    Seal();
    KELX9X8Finding finding;
    std::string read;
    for (const Chunk& chunk : chunks_) {
      const std::string* bytes = &chunk.bytes;
      if (chunk.inFile) {
        read.resize(chunk.size);
        if (!ReadAt(chunk.offset, read)) {
          throw std::system_error(errno, std::generic_category(),
                                  "cannot read back the findings held in a temporary file");
        }
        bytes = &read;
      }
      const char* at = bytes->data();
      const char* const end = at + bytes->size();
      while (at < end) {
        finding.ruleId = info.id;
        finding.severity = info.severity;
        const unsigned char flags = static_cast<unsigned char>(*at++);
        finding.hasMainPath = (flags & 1) != 0;
        finding.canBeDeleted = (flags & 2) != 0;
        TakeText(at, finding.title);
        TakeText(at, finding.description);
        if (finding.hasMainPath) {
          TakeText(at, finding.mainPath);
        } else {
          finding.mainPath.clear();
        }
        finding.elements.resize(TakeNumber(at));
        for (KELX9X8FindingElement& element : finding.elements) {
          element.visible = *at++ != 0;
          TakeText(at, element.id);
        }
        finding.ruleFailed = false;
        finding.errorId.clear();
        finding.errorMessage.clear();
        finding.entry = KELIX9X8CheckerEntry_var();
        sink(std::move(finding));
      }
    }
  }

 private:
  struct Chunk {
    std::string bytes;  // in memory
    bool inFile = false;
    off_t offset = 0;
    std::size_t size = 0;
  };
  static constexpr std::size_t kChunk = std::size_t{1} << 20;

  static void Number(std::string& o, std::size_t value) {
    while (value >= 0x80) {
      o += static_cast<char>((value & 0x7F) | 0x80);
      value >>= 7;
    }
    o += static_cast<char>(value);
  }
  static void Text(std::string& o, const std::string& text) {
    Number(o, text.size());
    o += text;
  }
  static std::size_t TakeNumber(const char*& at) {
    std::size_t value = 0;
    for (int shift = 0;; shift += 7) {
      const unsigned char byte = static_cast<unsigned char>(*at++);
      value |= static_cast<std::size_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
  }
  static void TakeText(const char*& at, std::string& text) {
    const std::size_t size = TakeNumber(at);
    text.assign(at, size);
    at += size;
  }

  // Ends the open chunk: kept in memory while the memory held stays within `inMemory_`, else
  // written to the temporary file.
  void Seal() {
    if (open_.empty()) return;
    Chunk chunk;
    chunk.size = open_.size();
    if (held_ + open_.size() > inMemory_ && WriteOut(chunk)) {
      open_.clear();
    } else {
      held_ += open_.size();
      chunk.bytes = std::move(open_);
      open_ = std::string();
    }
    chunks_.push_back(std::move(chunk));
  }
  bool WriteOut(Chunk& chunk) {
    if (file_ == -2) return false;  // no file could be made
    if (file_ < 0) {
      const char* folder = std::getenv("TMPDIR");
      std::string name = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                         "/x9x8check-findings-XXXXXX";
      file_ = ::mkstemp(name.data());
      if (file_ < 0) {
        file_ = -2;
        return false;
      }
      ::unlink(name.c_str());
    }
    std::size_t done = 0;
    while (done < open_.size()) {
      const ssize_t wrote = ::pwrite(file_, open_.data() + done, open_.size() - done,
                                     written_ + static_cast<off_t>(done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;  // the chunk stays in memory; a later one may fit
      done += static_cast<std::size_t>(wrote);
    }
    chunk.inFile = true;
    chunk.offset = written_;
    written_ += static_cast<off_t>(open_.size());
    return true;
  }
  bool ReadAt(off_t offset, std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = ::pread(file_, &bytes[done], bytes.size() - done,
                                  offset + static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

  std::size_t inMemory_;
  std::size_t held_ = 0;  // bytes of the sealed chunks in memory
  std::size_t count_ = 0;
  std::string open_;      // the chunk being filled
  std::vector<Chunk> chunks_;
  int file_ = -1;         // -1 not made yet, -2 could not be made
  off_t written_ = 0;
};

// The finding of a rule that failed: while examining an element (`examining` >= 0), or while its
// finding number `describing` (from 1, in report order; 0: none) was asked `asking`.
KELX9X8Finding Failure(const KELModel& model, const KELX9X8RuleRun* run, const KELX9X8RuleInfo& info,
                       int examining, std::size_t describing, const char* asking, std::string errorId,
                       std::string errorMessage) {
  KELX9X8Finding finding;
  finding.ruleId = info.id;
  finding.severity = KELX9X8Severity::Error;
  finding.title = "rule failed";
  finding.description = errorId + ": " + errorMessage;
  if (describing > 0 && asking != nullptr) {
    finding.description += " (while asking reported finding " + std::to_string(describing) + " for " + asking + ")";
  }
  if (examining >= 0) {
    finding.description += " (while examining element " + std::string(model.IdView(examining)) + ")";
    finding.elements.push_back(KELX9X8FindingElement{
        std::string(model.IdView(examining)), run != nullptr && run->IsVisible(examining)});
  }
  finding.ruleFailed = true;
  finding.errorId = std::move(errorId);
  finding.errorMessage = std::move(errorMessage);
  return finding;
}

constexpr long kProgressEvery = 4096;

struct Job {
  const std::function<void()>* work;
  std::exception_ptr error;
};

void* RunJob(void* argument) {
  Job* job = static_cast<Job*>(argument);
  try {
    (*job->work)();
  } catch (...) {
    job->error = std::current_exception();
  }
  return nullptr;
}

// The check driver alone sets and resets the module's context. When the SDK loads (after the
// library's start-up, which it depends on) it brings the context to the state every check run
// leaves it in: no path, no visible elements. The empty path the start-up made is released
// here, before any program or test runs, instead of by the first run's reset.
const bool kContextSettled = [] {
  KELX9X8CheckerDriverAccess::ResetContextData();
  return true;
}();

}  // namespace

const char* KELX9X8FindingDeletionName(KELX9X8FindingDeletion outcome) {
  switch (outcome) {
    case KELX9X8FindingDeletion::Deleted: return "deleted";
    case KELX9X8FindingDeletion::Failed: return "failed";
    case KELX9X8FindingDeletion::Refused: return "refused by CanBeDeleted";
    case KELX9X8FindingDeletion::AlreadyGone: return "already gone";
    case KELX9X8FindingDeletion::NotAnEntry: return "nothing to delete";
  }
  return "?";
}

const char* KELX9X8ElementDeletionName(KELX9X8ElementDeletion outcome) {
  switch (outcome) {
    case KELX9X8ElementDeletion::Deleted: return "deleted";
    case KELX9X8ElementDeletion::RemovedAlong: return "removed along";
    case KELX9X8ElementDeletion::Refused: return "refused by CanBeDeleted";
    case KELX9X8ElementDeletion::Left: return "left in the model";
  }
  return "?";
}

void KELX9X8RunSteps::SetContext(const KELListValKELBaseUnknown_var& visibleElements,
                                 const KELPathElement& contextPath) {
  KELX9X8CheckerDriverAccess::SetContextData(visibleElements, contextPath);
}
void KELX9X8RunSteps::PrepareRegistry(int count) {
  KELX9X8CheckerDriverAccess::InitSearchedElements(count);
}
void KELX9X8RunSteps::ClearRegistry() { KELX9X8CheckerDriverAccess::ResetSearchedElements(); }
void KELX9X8RunSteps::ResetContext() { KELX9X8CheckerDriverAccess::ResetContextData(); }

KELX9X8CheckDriver::KELX9X8CheckDriver() : steps_(&defaultSteps_) {}
KELX9X8CheckDriver::KELX9X8CheckDriver(KELX9X8RunSteps& steps) : steps_(&steps) {}

void KELX9X8CheckDriver::Notify(const char* phase, int ruleIndex, int ruleCount,
                                const std::string& ruleId, long done, long total) const {
  if (!progress_) return;
  KELX9X8Progress progress;
  progress.phase = phase;
  progress.ruleIndex = ruleIndex;
  progress.ruleCount = ruleCount;
  progress.ruleId = ruleId;
  progress.done = done;
  progress.total = total;
  progress_(progress);
}

std::size_t KELX9X8CheckDriver::StackBytesFor(int elementCount) {
  // A chain of pointing elements nests three calls of the infos adapter per element (the
  // search, the gathering of the pointing elements, the request to each), a little under 1 KiB
  // in an optimised build; sanitizers multiply the frames.
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t kPerElement = 8192;
#else
  constexpr std::size_t kPerElement = 1536;
#endif
  constexpr std::size_t kBase = std::size_t{16} << 20;
  return kBase + static_cast<std::size_t>(std::max(elementCount, 0)) * kPerElement;
}

void KELX9X8CheckDriver::RunRule(const KELModel& model, const KELListValKELBaseUnknown_var& visible,
                                 const KELX9X8Visibility& visibility, KELX9X8Rule& rule,
                                 int ruleIndex, int ruleCount, KELX9X8CheckResult& result,
                                 const KELX9X8FindingSink* sink) const {
  const KELX9X8RuleInfo& info = rule.Info();
  const int size = model.Size();
  Notify("checking", ruleIndex, ruleCount, info.id, 0, size);
  // Without a sink the findings are kept whole, each with its entry (for Delete); with one they
  // are held compactly and each entry is released as soon as it is described.
  std::vector<KELX9X8Finding> findings;
  HeldFindings held(heldInMemory_);
  int examining = -1;
  std::size_t describing = 0;  // the finding being described, from 1
  const char* asking = nullptr;
  std::string errorId;
  std::string errorMessage;
  bool failed = false;
  // Asked for inside the run's try, as every other hook of the rule.
  KELX9X8ElementFilter filter;
  bool filtered = false;
  const auto accepted = [&](int i) {
    if (filter.which == KELX9X8ElementFilter::Which::Visible && !visibility.IsVisible(i)) return false;
    if (filter.which == KELX9X8ElementFilter::Which::Internal && visibility.IsVisible(i)) return false;
    if (filter.classes.empty()) return true;
    const std::string& className = model.ClassName(i);
    return std::find(filter.classes.begin(), filter.classes.end(), className) != filter.classes.end();
  };
  {
    RunScope scope(*steps_, model, visible, true);
    KELX9X8RuleRun run(model, visibility);
    try {
      filter = rule.Filter();
      filtered = filter.which != KELX9X8ElementFilter::Which::All || !filter.classes.empty();
      rule.Start(run);
      // The elements are examined in index order: fetching one a few ahead overlaps the cache
      // misses of the components a rule asks for.
      constexpr int kAhead = 8;
      for (int i = 0; i < size; ++i) {
        model.Prefetch(i + kAhead);
        if (!model.Contains(i)) continue;
        if (filtered && !accepted(i)) continue;
        examining = i;
        KELX9X8InfosAnswer answer;
        KELIX9X8CheckerInfos_var infos = rule.CheckerInfosFor(run, i);
        if (!!infos) {
          answer.asked = true;
          answer.code = infos->GetX9X8CheckerEntries(answer.entries);
        }
        rule.Examine(run, i, answer);
        if ((i + 1) % kProgressEvery == 0) Notify("checking", ruleIndex, ruleCount, info.id, i + 1, size);
      }
      examining = -1;
      rule.Finish(run);
      std::vector<KELIX9X8CheckerEntry_var>& reported = run.Reported();
      if (sink == nullptr) findings.reserve(reported.size());
      KELX9X8Finding described;
      DescribeAhead ahead(model, reported);
      for (std::size_t k = 0; k < reported.size(); ++k) {
        KELIX9X8CheckerEntry_var& entry = reported[k];
        ahead.Before(k);
        if (!entry) continue;
        describing = k + 1;
        if (sink == nullptr) {
          findings.emplace_back();
          Describe(model, run, info, entry, true, findings.back(), asking);
        } else {
          Describe(model, run, info, entry, false, described, asking);
          held.Add(described);
          entry = KELIX9X8CheckerEntry_var();
        }
      }
      describing = 0;
    } catch (...) {
      failed = true;
      KELX9X8Fault fault = KELX9X8CurrentFault();
      errorId = std::move(fault.id);
      errorMessage = std::move(fault.message);
    }
    if (failed) {
      findings.clear();
      findings.push_back(Failure(model, &run, info, examining, describing, asking, errorId, errorMessage));
    }
    run.Reported().clear();
  }
  Notify("checking", ruleIndex, ruleCount, info.id, size, size);
  const bool heldBack = sink != nullptr && !failed;
  const std::size_t count = heldBack ? held.Size() : findings.size();
  result.rules.push_back(KELX9X8RuleOutcome{info.id, static_cast<int>(count), failed});
  if (heldBack) {
    held.Replay(info, *sink);
  } else if (sink != nullptr) {
    for (KELX9X8Finding& finding : findings) (*sink)(std::move(finding));
  } else {
    for (KELX9X8Finding& finding : findings) result.findings.push_back(std::move(finding));
  }
}

KELX9X8CheckResult KELX9X8CheckDriver::Check(const KELModel& model,
                                             const std::vector<KELX9X8Rule*>& rules) {
  return CheckWith(model, rules, nullptr);
}

KELX9X8CheckResult KELX9X8CheckDriver::Check(const KELModel& model,
                                             const std::vector<KELX9X8Rule*>& rules,
                                             const KELX9X8FindingSink& sink) {
  return CheckWith(model, rules, sink ? &sink : nullptr);
}

KELX9X8CheckResult KELX9X8CheckDriver::CheckWith(const KELModel& model,
                                                 const std::vector<KELX9X8Rule*>& rules,
                                                 const KELX9X8FindingSink* sink) {
  KELX9X8CheckResult result;
  KELX9X8RunWithStack(StackBytesFor(model.Size()), [&] {
    result.elementCount = model.ContainedCount();
    // The model does not change during a check: one list of visible elements for every run.
    const KELListValKELBaseUnknown_var visible = model.VisibleElements();
    const KELX9X8Visibility visibility(model, visible);
    const int count = static_cast<int>(rules.size());
    for (int r = 0; r < count; ++r) {
      RunRule(model, visible, visibility, *rules[static_cast<std::size_t>(r)], r + 1, count, result,
              sink);
    }
  });
  return result;
}

KELX9X8DeletionResult KELX9X8CheckDriver::Delete(KELModel& model, const KELX9X8CheckResult& result) {
  KELX9X8DeletionResult deletion;
  KELX9X8RunWithStack(StackBytesFor(model.Size()), [&] {
    const int size = model.Size();
    std::vector<char> before(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) before[static_cast<std::size_t>(i)] = model.Contains(i) ? 1 : 0;
    const auto gone = [&](const std::string& id) { return !id.empty() && !model.Contains(id); };

    const int ruleCount = static_cast<int>(result.rules.size());
    for (int r = 0; r < ruleCount; ++r) {
      const std::string& ruleId = result.rules[static_cast<std::size_t>(r)].ruleId;
      std::vector<std::size_t> mine;
      for (std::size_t f = 0; f < result.findings.size(); ++f) {
        if (result.findings[f].ruleId == ruleId) mine.push_back(f);
      }
      if (mine.empty()) continue;
      Notify("deleting", r + 1, ruleCount, ruleId, 0, static_cast<long>(mine.size()));
      RunScope scope(*steps_, model, model.VisibleElements(), false);
      long done = 0;
      for (std::size_t f : mine) {
        const KELX9X8Finding& finding = result.findings[f];
        KELX9X8DeletionResult::Finding outcome{f, KELX9X8FindingDeletion::NotAnEntry, S_OK, {}};
        if (!!finding.entry) {
          bool allGone = !finding.elements.empty();
          bool anyElement = false;
          for (const KELX9X8FindingElement& element : finding.elements) {
            if (element.id.empty()) continue;
            anyElement = true;
            allGone = allGone && gone(element.id);
          }
          if (anyElement && allGone) {
            outcome.outcome = KELX9X8FindingDeletion::AlreadyGone;
          } else {
            try {
              if (finding.entry->CanBeDeleted() == 0) {
                outcome.outcome = KELX9X8FindingDeletion::Refused;
              } else {
                outcome.result = finding.entry->DeleteData();
                outcome.outcome = SUCCEEDED(outcome.result) ? KELX9X8FindingDeletion::Deleted
                                                            : KELX9X8FindingDeletion::Failed;
              }
            } catch (...) {
              const KELX9X8Fault fault = KELX9X8CurrentFault();
              outcome.outcome = KELX9X8FindingDeletion::Failed;
              outcome.result = E_FAIL;
              outcome.error = fault.id + ": " + fault.message;
            }
          }
        }
        deletion.findings.push_back(std::move(outcome));
        if (++done % 1024 == 0) Notify("deleting", r + 1, ruleCount, ruleId, done, static_cast<long>(mine.size()));
      }
    }

    // Per element: every element a finding names, in order of first mention, then every other
    // element that went.
    struct Named {
      bool tried = false;
      bool refused = false;
    };
    std::unordered_map<std::string, Named> named;
    std::vector<std::string> order;
    for (const KELX9X8DeletionResult::Finding& outcome : deletion.findings) {
      for (const KELX9X8FindingElement& element : result.findings[outcome.finding].elements) {
        if (element.id.empty()) continue;
        auto inserted = named.emplace(element.id, Named{});
        if (inserted.second) order.push_back(element.id);
        Named& state = inserted.first->second;
        if (outcome.outcome == KELX9X8FindingDeletion::Refused) {
          state.refused = true;
        } else if (outcome.outcome != KELX9X8FindingDeletion::NotAnEntry) {
          state.tried = true;
        }
      }
    }
    for (const std::string& id : order) {
      const Named& state = named[id];
      KELX9X8ElementDeletion outcome = KELX9X8ElementDeletion::Left;
      if (gone(id)) {
        outcome = KELX9X8ElementDeletion::Deleted;
      } else if (state.refused && !state.tried) {
        outcome = KELX9X8ElementDeletion::Refused;
      }
      deletion.elements.push_back(KELX9X8DeletionResult::Element{id, outcome});
    }
    for (int i = 0; i < size; ++i) {
      if (before[static_cast<std::size_t>(i)] == 0 || model.Contains(i)) continue;
      const std::string id(model.IdView(i));
      if (named.count(id) == 0) {
        deletion.elements.push_back(
            KELX9X8DeletionResult::Element{id, KELX9X8ElementDeletion::RemovedAlong});
      }
    }
  });
  return deletion;
}

std::vector<KELX9X8InfosReport> KELX9X8CheckDriver::AskInfos(const KELModel& model,
                                                             const std::vector<int>& indices) {
  std::vector<KELX9X8InfosReport> reports;
  KELX9X8RunWithStack(StackBytesFor(model.Size()), [&] {
    const KELListValKELBaseUnknown_var visible = model.VisibleElements();
    const KELX9X8Visibility visibility(model, visible);
    RunScope scope(*steps_, model, visible, true);
    KELX9X8RuleRun run(model, visibility);
    long done = 0;
    for (int index : indices) {
      KELX9X8InfosReport report;
      report.index = index;
      report.id = std::string(model.IdView(index));
      report.ownInfos = !!run.OwnCheckerInfos(index);
      try {
        KELIX9X8CheckerInfos_var infos = run.CheckerInfosOf(index);
        KELListValKELBaseUnknown_var answer;
        report.code = infos->GetX9X8CheckerEntries(answer);
        for (int i = 1; i <= answer.Size(); ++i) report.ids.push_back(model.IdOf(answer[i]));
      } catch (KELError::ThrowSmartPtr&) {
        const KELX9X8Fault fault = KELX9X8CurrentFault();
        report.code = E_FAIL;
        report.error = fault.id + ": " + fault.message;
      }
      reports.push_back(std::move(report));
      if (++done % kProgressEvery == 0) {
        Notify("asking", 1, 1, "", done, static_cast<long>(indices.size()));
      }
    }
  });
  return reports;
}

std::string KELX9X8PathString(const KELPathElement& path) {
  std::string text;
  const int size = path.GetSize();
  text.reserve(static_cast<std::size_t>(size) * 16);  // one block for usual names
  for (int i = 1; i <= size; ++i) {
    text += '/';
    // Named in place, straight after its "/": the path holds its objects while it is walked.
    const std::size_t before = text.size();
    KELX9X8AppendElementName(path.GetItem(i), text);
    if (text.size() == before) text += '?';
  }
  return text;
}

void KELX9X8RunWithStack(std::size_t stackBytes, const std::function<void()>& work) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::size_t size = std::max<std::size_t>(stackBytes, static_cast<std::size_t>(PTHREAD_STACK_MIN));
  size = (size + page - 1) / page * page;
  Job job{&work, nullptr};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_t thread;
  int rc = 0;
  for (;;) {
    rc = pthread_attr_setstacksize(&attributes, size);
    if (rc == 0) rc = pthread_create(&thread, &attributes, &RunJob, &job);
    // A stack too large to map: halve it while it stays generous.
    if ((rc == EAGAIN || rc == ENOMEM || rc == EINVAL) && size > (std::size_t{64} << 20)) {
      size = size / 2 / page * page;
      continue;
    }
    break;
  }
  pthread_attr_destroy(&attributes);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start the check thread");
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
}

void KELX9X8AddSDKCatalogDirectories() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&KELX9X8AddSDKCatalogDirectories), &info) == 0 ||
        info.dli_fname == nullptr) {
      return;
    }
    const std::string library = info.dli_fname;
    const std::size_t slash = library.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : library.substr(0, slash);
    for (const char* relative : {X9X8_SDK_INSTALLED_CATALOGS, X9X8_SDK_BUILD_CATALOGS}) {
      const std::string candidate = relative[0] == '/' ? std::string(relative) : folder + "/" + relative;
      struct stat status;
      if (::stat(candidate.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        KELMsgCatalog::AddSearchDirectory(candidate);
        return;
      }
    }
  });
}
