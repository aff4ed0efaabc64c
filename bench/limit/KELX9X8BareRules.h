#ifndef KELX9X8BareRules_H
#define KELX9X8BareRules_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KELX9X8ModelFile.h"

// Bare versions of the four example rules, the reference for the tool's rules: the same
// findings (elements, title, description, main path, deletable), found with the same search
// (the element itself, its nearest visible ancestor handing over to that ancestor's checker
// infos, else the elements pointing at it, each element searched once per rule run and a
// request that comes back to a running search refused) and described by the same texts, but on
// plain arrays of the model file's content, with none of the platform's components, handles,
// lists or registry.
//
// They cover what generated models hold: no fault knobs, no removed elements, the two debug
// switches off, the default checker infos.

// The catalog messages that titles and descriptions carry.
struct KELX9X8BareMessages {
  std::string plusOthers;        // Title_PlusOthers
  std::string plusInternals;     // Title_PlusInternals
  std::string internals;         // Title_Internals
  std::string internalElements;  // Description_InternalElements
};

// A model as plain arrays, indexed by element.
class KELX9X8BareModel {
 public:
  KELX9X8BareModel(const KELX9X8ModelFile& file, KELX9X8BareMessages messages);

  std::size_t Size() const { return parent_.size(); }
  std::string_view Id(std::size_t i) const { return Text(idAt_[i]); }

 private:
  friend class KELX9X8BareRun;
  struct Slice {
    std::uint32_t begin;
    std::uint32_t length;
  };
  std::string_view Text(Slice slice) const {
    return std::string_view(arena_).substr(slice.begin, slice.length);
  }
  enum Flag : std::uint8_t { kVisible = 1, kAlias = 2, kFeature = 4, kAttr = 8, kBuild = 16, kInfos = 32 };
  bool Has(std::size_t i, Flag flag) const { return (flags_[i] & flag) != 0; }

  std::string modelName_;
  KELX9X8BareMessages messages_;
  std::string arena_;               // every id and name, one after the other
  std::vector<Slice> idAt_;
  std::vector<Slice> nameAt_;       // alias when there is one, else feature name, else empty
  std::vector<std::int32_t> parent_;
  std::vector<std::uint8_t> flags_;
  // Features pointing at element i, each once, in description order:
  // pointing_[pointingBegin_[i] .. pointingBegin_[i + 1]).
  std::vector<std::uint32_t> pointingBegin_;
  std::vector<std::uint32_t> pointing_;
};

// One finding as the driver keeps it.
struct KELX9X8BareFinding {
  std::string title;
  std::string description;
  bool hasMainPath = false;
  std::string mainPath;
  std::vector<std::uint32_t> elements;  // associated data, repeats removed
  std::vector<bool> visible;            // per element of `elements`
  bool canBeDeleted = false;
};

// The findings of one example rule, by its index in KELX9X8ExampleRules (0 unnamed-feature,
// 1 duplicate-name, 2 orphan-internal, 3 used-internal), in the tool's order.
std::vector<KELX9X8BareFinding> KELX9X8RunBareRule(const KELX9X8BareModel& model, int rule);

#endif
