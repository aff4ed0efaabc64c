/*
 * Flattens a model into index-based arrays, then runs one of four rules over them and turns each
 * hit into a finished finding. The two rules on internal elements go through Request, which
 * remembers one answer per element and calls Search or Pointings; these call Request again for the
 * elements pointing at the one asked, so the search recurses along the pointing links. The answers
 * it yields hold visible elements only. The memo and the scratch lists belong to one run, so each
 * rule needs a fresh run object, while the model is only read and can serve many.
 */
#include "KELX9X8BareRules.h"

#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

KELX9X8BareModel::KELX9X8BareModel(const KELX9X8ModelFile& file, KELX9X8BareMessages messages)
    : modelName_(file.name), messages_(std::move(messages)) {
  const std::size_t n = file.elements.size();
  idAt_.resize(n);
  nameAt_.resize(n);
  parent_.assign(n, -1);
  flags_.assign(n, 0);
  std::unordered_map<std::string_view, std::uint32_t> index;
  index.reserve(n);
  const auto add = [this](const std::string& text) {
    const Slice slice{static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(text.size())};
    arena_ += text;
    return slice;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const KELModelElementDesc& desc = file.elements[i];
    idAt_[i] = add(desc.id);
    // An alias that is present but empty still wins over the feature name, so such an element
    // counts as unnamed.
    nameAt_[i] = add(desc.alias ? *desc.alias : desc.featureName ? *desc.featureName : std::string());
    std::uint8_t flags = 0;
    if (desc.visible) flags |= kVisible;
    if (desc.alias) flags |= kAlias;
    if (desc.featureName) flags |= kFeature;
    if (desc.attrAccess) flags |= kAttr;
    if (desc.buildPath) flags |= kBuild;
    // checkerInfos may be shorter than elements; the entries it lacks leave the flag off.
    if (i < file.checkerInfos.size() && file.checkerInfos[i]) flags |= kInfos;
    flags_[i] = flags;
  }
  // The keys are views into arena_, so the index is filled only now that the last text has been
  // added: an append that reallocates would leave earlier views dangling. For a repeated id,
  // emplace keeps the first element.
  for (std::size_t i = 0; i < n; ++i) index.emplace(Id(i), static_cast<std::uint32_t>(i));
  std::vector<std::vector<std::uint32_t>> pointing(n);
  for (std::size_t i = 0; i < n; ++i) {
    const KELModelElementDesc& desc = file.elements[i];
    // An empty parent leaves -1, the mark of a top element. An id not in the index makes at()
    // throw std::out_of_range, here and for the targets below.
    if (!desc.parent.empty()) parent_[i] = static_cast<std::int32_t>(index.at(desc.parent));
    // Only features are asked (the search asks for the pointing elements that are features).
    if (!desc.featureName) continue;
    for (const std::string& id : desc.pointsAt) {
      std::vector<std::uint32_t>& sources = pointing[index.at(id)];
      // i only grows, so a repeat from the same source can only be the last entry, and comparing
      // with back() is enough.
      if (sources.empty() || sources.back() != i) sources.push_back(static_cast<std::uint32_t>(i));
    }
  }
  pointingBegin_.assign(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // Running totals: sources of sizes 2, 0 and 3 give begins 0, 2, 2, 5, so element 1 gets the
    // empty range [2, 2).
    pointingBegin_[i + 1] = pointingBegin_[i] + static_cast<std::uint32_t>(pointing[i].size());
    pointing_.insert(pointing_.end(), pointing[i].begin(), pointing[i].end());
  }
}

// One rule's run: the search memo and the describing of findings.
class KELX9X8BareRun {
 public:
  // Keeps a reference to the model, which must outlive the run.
  explicit KELX9X8BareRun(const KELX9X8BareModel& model)
      : m_(model), state_(model.Size(), kNone), ok_(model.Size(), 0), stored_(model.Size()) {}

  std::vector<KELX9X8BareFinding> Run(int rule) {
    std::vector<KELX9X8BareFinding> findings;
    const std::size_t n = m_.Size();
    std::vector<std::uint32_t> data;
    std::vector<std::uint32_t> answer;
    switch (rule) {
      case 0:  // unnamed-feature
        for (std::uint32_t i = 0; i < n; ++i) {
          if (Visible(i) && m_.Has(i, KELX9X8BareModel::kFeature) && Name(i).empty()) {
            data.assign(1, i);
            findings.push_back(Describe(data));
          }
        }
        break;
      case 1: {  // duplicate-name
        std::unordered_map<std::string_view, std::size_t> byName;
        std::vector<std::vector<std::uint32_t>> groups;
        for (std::uint32_t i = 0; i < n; ++i) {
          if (!Visible(i) || Name(i).empty()) continue;
          // The value is the group's position, taken before the group is added. Findings therefore
          // come in the order of each group's first member, not in the map's order.
          auto inserted = byName.emplace(Name(i), groups.size());
          if (inserted.second) groups.emplace_back();
          groups[inserted.first->second].push_back(i);
        }
        for (const std::vector<std::uint32_t>& group : groups) {
          if (group.size() > 1) findings.push_back(Describe(group));
        }
        break;
      }
      case 2:  // orphan-internal
        for (std::uint32_t i = 0; i < n; ++i) {
          if (Visible(i)) continue;
          // A refused or empty answer means that no visible element could be found for this
          // internal one.
          if (!Request(i, answer, false) || answer.empty()) {
            data.assign(1, i);
            findings.push_back(Describe(data));
          }
        }
        break;
      case 3:  // used-internal
        for (std::uint32_t i = 0; i < n; ++i) {
          if (Visible(i)) continue;
          // Asks Pointings directly, so a visible ancestor does not count as a use. The memo does
          // not record which way was taken: an element already reached by an earlier search keeps
          // that answer here.
          if (Request(i, answer, true) && !answer.empty()) {
            data = answer;
            // The internal element goes last, after its users: an answer {4, 9} for element 2
            // gives {4, 9, 2}.
            data.push_back(i);
            findings.push_back(Describe(data));
          }
        }
        break;
      default: break;
    }
    return findings;
  }

 private:
  enum State : std::uint8_t { kNone, kRunning, kStored };
  using List = std::vector<std::uint32_t>;

  bool Visible(std::uint32_t i) const { return m_.Has(i, KELX9X8BareModel::kVisible); }
  std::string_view Name(std::uint32_t i) const { return m_.Text(m_.nameAt_[i]); }

  // A list for one level of the search, kept for the next search at that level.
  List& Scratch() {
    while (scratch_.size() <= depth_) scratch_.emplace_back();
    return scratch_[depth_];
  }

  // An element asked through its checker infos or the registry: answered at most once per run,
  // refused while its own search runs. `pointingsOnly`: the search of used-internal's infos.
  bool Request(std::uint32_t e, List& out, bool pointingsOnly) {
    // Cuts cycles: when A and B point at each other, A's search asks B, B's asks A and is turned
    // away, and both end.
    if (state_[e] == kRunning) {
      out.clear();
      return false;
    }
    if (state_[e] == kStored) {
      const Span span = stored_[e];
      out.assign(answers_.begin() + span.begin, answers_.begin() + span.begin + span.length);
      return ok_[e] != 0;
    }
    state_[e] = kRunning;
    const bool ok = pointingsOnly ? Pointings(e, out) : Search(e, out);
    state_[e] = kStored;
    ok_[e] = ok ? 1 : 0;
    // The begin is read after the search, when nested requests have already appended their own
    // answers, and before the insert, so this answer lies in one unbroken span. Failed searches
    // are stored as well, with length 0.
    stored_[e] = Span{answers_.size(), out.size()};
    answers_.insert(answers_.end(), out.begin(), out.end());
    return ok;
  }

  // The element itself, else its nearest visible ancestor, else what the elements pointing at
  // it answer.
  bool Search(std::uint32_t e, List& out) {
    out.clear();
    if (Visible(e)) {
      out.push_back(e);
      return true;
    }
    std::int32_t ancestor = -1;
    // Starts at the element itself, which is internal here. The walk ends only if the parent links
    // hold no cycle.
    for (std::int32_t x = static_cast<std::int32_t>(e);;) {
      if (Visible(static_cast<std::uint32_t>(x))) {
        ancestor = x;
        break;
      }
      // Only a feature passes the search on to its parent; an internal element that is no feature
      // ends the climb with no ancestor.
      if (!m_.Has(static_cast<std::size_t>(x), KELX9X8BareModel::kFeature)) break;
      x = m_.parent_[static_cast<std::size_t>(x)];
      if (x < 0) break;
    }
    if (ancestor >= 0) {
      const auto v = static_cast<std::uint32_t>(ancestor);
      bool ok = false;
      // A visible element answers with itself, so out ends up as {v} with or without checker
      // infos.
      if (m_.Has(v, KELX9X8BareModel::kInfos)) ok = Request(v, out, false);
      if (!ok || out.empty()) out.push_back(v);
    } else {
      ++depth_;
      List& local = Scratch();
      // Called directly and not through Request, because e is already marked as running and would
      // be refused.
      const bool ok = Pointings(e, local);
      if (ok) out.insert(out.end(), local.begin(), local.end());
      --depth_;
    }
    Unique(out);
    return !out.empty();
  }

  bool Pointings(std::uint32_t e, List& out) {
    out.clear();
    if (m_.Has(e, KELX9X8BareModel::kAttr)) {
      ++depth_;
      // The depth is raised first, so this list differs from the one a caller may have passed as
      // out. Deeper levels add lists at the end of the deque, which leaves references to existing
      // ones valid, as a vector would not.
      List& local = Scratch();
      for (std::uint32_t k = m_.pointingBegin_[e]; k < m_.pointingBegin_[e + 1]; ++k) {
        if (Request(m_.pointing_[k], local, false)) out.insert(out.end(), local.begin(), local.end());
      }
      --depth_;
    }
    Unique(out);
    return !out.empty();
  }

  // Keeps the first of equal elements.
  static void Unique(List& list) {
    // Compacts in place and keeps the order, since the first named visible element gives the
    // title: {3, 5, 3, 7} becomes {3, 5, 7}.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      bool repeat = false;
      for (std::size_t j = 0; j < kept && !repeat; ++j) repeat = list[j] == list[i];
      if (!repeat) list[kept++] = list[i];
    }
    list.resize(kept);
  }

  // "/name/name/...": the element's ancestors from the top, then the element.
  void AppendPath(std::string& text, std::uint32_t e) {
    // Collects from the element upwards and then writes in reverse. It appends to the text, so a
    // caller can put a prefix first: A over an unnamed element over B adds "/A/?/B".
    chain_.clear();
    for (std::int32_t x = static_cast<std::int32_t>(e); x >= 0; x = m_.parent_[static_cast<std::size_t>(x)]) {
      chain_.push_back(static_cast<std::uint32_t>(x));
    }
    for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
      const std::string_view name = Name(*it);
      text += '/';
      if (name.empty()) {
        text += '?';
      } else {
        text.append(name.data(), name.size());
      }
    }
  }

  KELX9X8BareFinding Describe(const List& data) {
    KELX9X8BareFinding finding;
    visible_.clear();
    internal_.clear();
    // Splits the data by visibility; both lists are members reused by each call, hence the
    // clearing above.
    for (std::uint32_t e : data) (Visible(e) ? visible_ : internal_).push_back(e);
    Unique(visible_);
    Unique(internal_);
    const KELX9X8BareMessages& messages = m_.messages_;
    // Title.
    for (std::uint32_t e : visible_) {
      if (!Name(e).empty()) {
        finding.title = Name(e);
        break;
      }
    }
    if (!finding.title.empty()) {
      // Counts unnamed visible elements too. If no visible element has a name, the title falls
      // back to the internals message, or stays empty when there are no internal elements either.
      if (visible_.size() > 1) finding.title += " " + messages.plusOthers;
      if (!internal_.empty()) finding.title += " " + messages.plusInternals;
    } else if (!internal_.empty()) {
      finding.title = messages.internals;
    }
    // Description.
    for (std::size_t i = 0; i < visible_.size(); ++i) {
      // The path string, else the name, else no line (and no line end).
      const std::uint32_t e = visible_[i];
      if (m_.Has(e, KELX9X8BareModel::kBuild)) {
        AppendPath(finding.description, e);
      } else if (!Name(e).empty()) {
        finding.description += Name(e);
      } else {
        continue;
      }
      if (i + 1 < visible_.size()) finding.description += '\n';
    }
    if (!internal_.empty()) {
      // The "+ " joins the message to visible elements already listed; with internal elements
      // alone the message stands by itself.
      if (!finding.description.empty()) finding.description += "+ ";
      finding.description += messages.internalElements;
    }
    // Main path: under the model's root.
    if (!visible_.empty() && m_.Has(visible_[0], KELX9X8BareModel::kBuild)) {
      finding.hasMainPath = true;
      finding.mainPath = "/" + (m_.modelName_.empty() ? std::string("?") : m_.modelName_);
      AppendPath(finding.mainPath, visible_[0]);
    }
    finding.elements = data;
    Unique(finding.elements);
    finding.visible.reserve(finding.elements.size());
    for (std::uint32_t e : finding.elements) finding.visible.push_back(Visible(e));
    // A single internal element rules deletion out, so only the findings of rules 0 and 1, whose
    // data is all visible, can be deletable.
    finding.canBeDeleted = !visible_.empty() && internal_.empty();
    return finding;
  }

  const KELX9X8BareModel& m_;
  std::vector<std::uint8_t> state_;
  std::vector<std::uint8_t> ok_;
  // Stored answers: spans of one array.
  struct Span {
    std::size_t begin;
    std::size_t length;
  };
  std::vector<Span> stored_;
  List answers_;
  std::deque<List> scratch_;
  std::size_t depth_ = 0;
  List visible_;
  List internal_;
  List chain_;
};

std::vector<KELX9X8BareFinding> KELX9X8RunBareRule(const KELX9X8BareModel& model, int rule) {
  KELX9X8BareRun run(model);
  return run.Run(rule);
}
