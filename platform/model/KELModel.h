#ifndef KELModel_H
#define KELModel_H

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KELBaseUnknown_var.h"
#include "KELIX9X8CheckerInfos.h"
#include "KELListValKELBaseUnknown_var.h"
#include "KELPathElement.h"

// The in-memory model: a real model on the platform's model services, for the check driver, the
// command-line tool and the tests.
//
// Elements. Each element is a component with a class name (its IsA), an id unique in the model,
// and the interfaces its description asks for:
//   KELIAlias          when it has an alias (GetAliasName answers it, possibly empty);
//   KELISpecObject     when it has a feature name (a feature: GetFeatureName, GetParentFeature,
//                      GetFeatureHolder);
//   KELISpecAttrAccess when attrAccess is set (GetPointingElements: the elements that point at it);
//   KELIBuildPath      when buildPath is set (BuildPathElement: context path objects, then the
//                      chain of parents from the top down to the element);
//   LifeCycleObject    when lifeCycle is set (remove: takes the element out of the model);
//   KELIX9X8CheckerInfos when checker infos are attached to it.
// Every interface object answers GetImpl(0) with the element and IsA with its class name; its
// references are the element's. An interface object is made on the first query for it and lives
// as long as the element (so the first query of an interface adds one live component).
//
// Tree and links. parent gives the feature tree (GetParentFeature answers the parent when the
// parent is in the model, else null; it hands out one reference, on the parent itself);
// pointsAt lists the elements an element points at. GetPointingElements(iid) gives a new list
// (the caller deletes it) of the elements still in the model that point at the element and offer
// iid, each once, in the order of description, as the elements themselves; a removed element has
// none. BuildPathElement gives a new path (one reference for the caller): the objects of the
// context path when one is given, then the element's ancestors still in the model from the top
// down, then the element.
//
// Holder. A feature's holder (GetFeatureHolder) is the model's holder object, which offers
// KELICutAndPastable: the removal set of a feature is the feature, its descendants and the
// elements named in removesWith (each with its own descendants and removesWith), in that order,
// without repeats and without elements already removed. RemoveSet takes them out of the model.
// A removed element stays a valid component: it loses its place in the tree and its links, and
// Contains() says it is gone.
//   In detail, ComputeRemovalSet takes each given element in turn: the element and its
// descendants in pre-order (children in the order of description), then, in the order they were
// taken, what each of them removes along, each again with its descendants and what they remove
// along. It empties its output first and answers 0 (output empty) when a given object is no
// element of this model, when a given element has the knob removal AnswerZero, or when an element
// named in its deleteAfter is still in the model; a given element with EmptySet, or already
// removed, adds nothing. RemoveSet removes the elements of the model in the set (other objects
// are let be) and answers S_OK. LifeCycleObject::remove answers S_OK, or E_FAIL when the element
// is no longer in a model.
//
// Knobs (KELModelFaults) provoke each failure the services can give, per element. Every service
// operation (those of the element interfaces and of the holder, and GetAliasName of the root)
// first enters KELFaultInjection::EnterServiceCall with its KELModelOpName; then the operations of
// the model's elements and holder count themselves (CallCount) and raise the KELError
// "ModelFault" with the message `<operation> fails on purpose for element "<id>"` when the
// element's raiseOn lists them (for ComputeRemovalSet and RemoveSet: any element given), before
// they do anything else.
//
// Memory. The model keeps no copy of the descriptions: per element the id, the alias and feature
// name once in one text, the class name once per model class, links as indices, and the fields
// that most elements lack (removesWith, deleteAfter, knobs) aside. Create releases each
// description's strings once it has taken them in; a compact description (KELModelCompactDesc)
// is that form already and is moved in whole.
//
// Structures the services cannot serve are refused by Create with a KELModelError: an empty or
// repeated id, a parent or link or removesWith or deleteAfter naming an unknown element, a parent
// cycle. The message names the element and the fault, as in
//   element "b": parent "zz" is not in the model
//   element "a": parent cycle "a" -> "b" -> "a"
// (a cycle is named from its first element in the order of description). Create takes time and
// memory linear in the size of the description, and nothing in the model recurses, whatever the
// depth of the tree.
//
// The model holds one reference on each element; a handle on an element may outlive the model,
// and the element then answers as if it had no parent, no holder and no links: its names stay,
// GetParentFeature gives null, GetFeatureHolder a null handle, GetPointingElements an empty list,
// BuildPathElement the path of the element alone, remove E_FAIL, and its knobs are off. A holder
// outliving the model computes nothing (0) and removes nothing (E_FAIL). Nothing the model makes
// holds a reference back on the model or on another element.

// The model-service operations, for knobs and call counts.
enum class KELModelOp {
  GetAliasName,
  GetFeatureName,
  GetParentFeature,
  GetFeatureHolder,
  GetPointingElements,
  ComputeRemovalSet,
  RemoveSet,
  LifeCycleRemove,
  BuildPathElement,
  kCount
};
KELPLATFORM_API const char* KELModelOpName(KELModelOp op);

enum class KELBuildPathMode {
  Normal,              // the path, with S_OK
  PathWithFailureCode, // the path, with E_FAIL
  SuccessWithoutPath,  // no path, with S_OK
  FailureWithoutPath   // no path, with E_FAIL
};
enum class KELRemovalMode {
  Normal,      // the removal set, answer 1
  AnswerZero,  // answer 0, set untouched
  EmptySet     // answer 1 with an empty set
};
enum class KELHolderMode {
  CutAndPaste,              // the model's holder, offering KELICutAndPastable
  NoHolder,                 // a null handle
  HolderWithoutCutAndPaste  // a holder object that does not offer KELICutAndPastable
};

// Failures an element's services give on purpose. All off by default.
struct KELModelFaults {
  KELBuildPathMode buildPath = KELBuildPathMode::Normal;
  // Asked of this element when it is the one to delete (ComputeRemovalSet on its holder).
  KELRemovalMode removal = KELRemovalMode::Normal;
  KELHolderMode holder = KELHolderMode::CutAndPaste;
  // GetPointingElements gives no list.
  bool noPointingList = false;
  // Operations of this element's interfaces that raise a KELError ("ModelFault") when called.
  // ComputeRemovalSet and RemoveSet raise when this element is among the objects given.
  std::vector<KELModelOp> raiseOn;
};

// The description of one element.
struct KELModelElementDesc {
  std::string id;
  std::string className = "Element";
  std::optional<std::string> alias;
  std::optional<std::string> featureName;
  std::string parent;                    // id of the parent, or "" for a top element
  std::vector<std::string> pointsAt;     // ids of the elements it points at, in order
  std::vector<std::string> removesWith;  // ids that its removal set takes along
  std::vector<std::string> deleteAfter;  // its removal set is refused (answer 0) while any of
                                         // these is still in the model
  bool visible = false;                  // listed by VisibleElements()
  bool buildPath = true;
  bool attrAccess = true;
  bool lifeCycle = true;
  KELModelFaults faults;
};

// A structure the model refuses, with the id of the element at fault ("" for the model itself).
class KELPLATFORM_API KELModelError : public std::runtime_error {
 public:
  KELModelError(std::string elementId, const std::string& message)
      : std::runtime_error(message), elementId_(std::move(elementId)) {}
  const std::string& ElementId() const { return elementId_; }

 private:
  std::string elementId_;
};

// The parents and links of a model's elements as indices: per element the index of its parent
// or -1, and the indices of the elements it points at, those of element i in
// links[linkBegin[i] .. linkBegin[i + 1]), in order, repeats kept.
struct KELModelLinks {
  std::vector<std::int32_t> parent;
  std::vector<std::uint32_t> linkBegin;  // one more than the elements
  std::vector<std::uint32_t> links;
};

// The form in which the model keeps an element's description; also what KELModel::Create takes
// for a whole model without one KELModelElementDesc per element (KELModelCompactDesc).
namespace kel_model {

class IdTable;

// A piece of a text: offset and length.
struct TextSpan {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// One element's names (spans of the model's name text) and flags.
struct Record {
  TextSpan alias;
  TextSpan feature;
  std::uint8_t flags = 0;  // bits of RecordFlag
};
enum RecordFlag : std::uint8_t {
  kHasAlias = 1,
  kHasFeature = 2,
  kVisible = 4,
  kBuildPath = 8,
  kAttrAccess = 16,
  kLifeCycle = 32,
  kHasRare = 64  // set by the model: the element has rare fields
};

// The fields that most elements lack, links as indices.
struct Rare {
  std::vector<std::uint32_t> removesWith;
  std::vector<std::uint32_t> deleteAfter;
  KELModelFaults faults;
};

}  // namespace kel_model

// A whole model's description in the form the model keeps it, for a model too large to be
// described element by element (the model file reader builds one): Create takes every part over
// by moving it, so that nothing is held twice. Per element i, in the order of description:
// ids[i], classNames[classOf[i]], records[i] (its alias and feature name as spans of `names`,
// its flags), its parent and links in `links`. `rare` lists, in increasing element order and each
// element at most once, the elements with removesWith, deleteAfter or knobs.
struct KELModelCompactDesc {
  std::string name;
  std::vector<std::string> ids;
  std::vector<std::string> classNames;
  std::vector<std::uint32_t> classOf;
  std::string names;
  std::vector<kel_model::Record> records;
  KELModelLinks links;
  std::vector<std::pair<std::uint32_t, kel_model::Rare>> rare;
};

// Adds the own fields of descriptions to a compact description, one element after the other:
// the id (moved out of the description), the class name (each distinct one kept once, looked up
// without allocating), the alias and feature name (appended to `names`) and the flags. Parents,
// links and rare fields are the caller's to fill. Spans are 32-bit: the caller keeps `names`
// within 4 GiB.
class KELPLATFORM_API KELModelCompactAppender {
 public:
  explicit KELModelCompactAppender(KELModelCompactDesc& desc) : desc_(desc) {}
  void Append(KELModelElementDesc& element);
  // Forgets the class names met so far, for a description emptied since.
  void Clear() {
    classIndex_.clear();
    lastClass_ = 0;
  }

 private:
  KELModelCompactDesc& desc_;
  std::unordered_map<std::string, std::uint32_t> classIndex_;
  std::uint32_t lastClass_ = 0;
};

class KELPLATFORM_API KELModel {
 public:
  // Builds the model; raises KELModelError for a structure it cannot serve. Each description's
  // strings are released once taken in.
  static std::unique_ptr<KELModel> Create(std::string name, std::vector<KELModelElementDesc> elements);
  // The same from a compact description, moved in. Its indices and spans are checked as well
  // (KELModelError "(what) out of range" and the like, naming no element).
  static std::unique_ptr<KELModel> Create(KELModelCompactDesc&& desc);
  ~KELModel();
  KELModel(const KELModel&) = delete;
  KELModel& operator=(const KELModel&) = delete;

  const std::string& Name() const;
  // Number of elements described (removed ones included), in the order of description.
  int Size() const;
  // The index of an element by id, or -1.
  int IndexOf(const std::string& id) const;
  // The description of an element as it was given to Create, with its knobs as they stand now
  // (a copy, made on each call); raises std::out_of_range for an unknown index.
  KELModelElementDesc Desc(int index) const;
  // The id and the class name of an element, without a copy of its description; raise
  // std::out_of_range for an unknown index. The model keeps its ids compactly, in one text: Id
  // makes the id's string on its first call for that element and keeps it as long as the model;
  // IdView reads the text and makes nothing.
  const std::string& Id(int index) const;
  std::string_view IdView(int index) const;
  const std::string& ClassName(int index) const;
  // The element (its implementation), retained by the handle, or a null handle for an unknown id
  // or index.
  KELBaseUnknown_var Element(int index) const;
  KELBaseUnknown_var Element(const std::string& id) const;
  // The index of an element of this model given by any of its handles, or -1 when it is none.
  int IndexOfElement(const KELBaseUnknown_var& element) const;
  // The id of an element of this model given by any of its handles, or "" when it is none.
  std::string IdOf(const KELBaseUnknown_var& element) const;
  // Whether the element is still in the model (not removed).
  bool Contains(int index) const;
  bool Contains(const std::string& id) const;
  // How many elements are still in the model.
  int ContainedCount() const;
  // A hint that the element `index` (any index) is about to be used: starts fetching its
  // component and record into the cache. Changes nothing and calls no service.
  void Prefetch(int index) const noexcept;
  // A hint, in steps, that the element `index` (any index) is about to be described: its path
  // built and named and its id read. Step 0 starts fetching its record, id and parent link; step
  // s climbs s levels through the links the earlier steps fetched and starts fetching the links
  // of the ancestor it reaches, with the component, name and id of the one below it. Made in
  // order 0, 1, 2, ..., each some time after the one before, the steps overlap the cache misses
  // that a walk up the tree would otherwise meet one after another. Changes nothing and calls
  // no service.
  void PrefetchAncestry(int index, int step) const noexcept;
  // The elements described as visible and still in the model, in the order of description.
  KELListValKELBaseUnknown_var VisibleElements() const;
  // A new path holding the model's root object (named by the model name), carrying one
  // reference for the caller: the context path of a check run on this model.
  [[nodiscard]] KELPathElement* NewContextPath() const;

  // The knobs of an element, to change before or between calls (Desc shows them too); raises
  // std::out_of_range for an unknown element.
  KELModelFaults& Faults(int index);
  KELModelFaults& Faults(const std::string& id);

  // Attaches checker infos to an element, which then owns them: the infos answer GetImpl(0) with
  // the element and live as long as it. The infos must be new (only their creator's reference);
  // that reference is taken over. Replacing infos already attached is refused. Returns S_OK or
  // E_INVALIDARG (unknown element, null or shared infos, infos already attached).
  HRESULT AttachCheckerInfos(int index, KELIX9X8CheckerInfos* adoptedInfos);
  HRESULT AttachCheckerInfos(const std::string& id, KELIX9X8CheckerInfos* adoptedInfos);

  // Calls of each service operation on this model's elements since creation or ResetCallCounts.
  long CallCount(KELModelOp op) const;
  void ResetCallCounts();

  // The descriptions of the elements still in the model, in order, with links, parents and
  // removesWith/deleteAfter lists cleaned of removed elements: what a file of the model after its
  // deletions holds.
  std::vector<KELModelElementDesc> RemainingElements() const;

  struct Store;

 private:
  explicit KELModel(std::shared_ptr<Store> store);
  // Create's common part; `checkedIds`, when given, is the table of the ids already checked.
  static std::unique_ptr<KELModel> Assemble(KELModelCompactDesc&& desc, kel_model::IdTable* checkedIds);
  std::shared_ptr<Store> store_;
};

#endif
