#ifndef KELModelStore_H
#define KELModelStore_H

// Internal to the in-memory model (KELModel.h): the store that holds a model's elements and
// structure, and the element component. Not part of the platform's interface.

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "KELBaseUnknown.h"
#include "KELIAlias.h"
#include "KELICutAndPastable.h"
#include "KELModel.h"
#include "KELUnicodeString.h"

class KELIX9X8CheckerInfos;
class KELModelElement;
class KELModelHolder;
class KELModelPlainHolder;
class KELModelRoot;

namespace kel_model {

// The ids of a model's elements, one after the other in one text: element i's id is
// text[begin[i] .. begin[i + 1]).
struct IdText {
  std::string text;
  std::vector<std::uint32_t> begin;  // one more than there are ids
  std::string_view operator[](std::size_t index) const {
    return std::string_view(text.data() + begin[index], begin[index + 1] - begin[index]);
  }
};

// Open-addressing table from element id to element index. It stores indices and hash bits, not
// ids (it compares through the ids it is given, those of the store), so it costs a few bytes per
// element.
class IdTable {
 public:
  void Init(std::size_t expected);
  // Inserts ids[index]; returns -1, or the index already holding that id. `Ids` is any list of
  // ids whose operator[] gives something that compares with a std::string_view.
  template <class Ids>
  int Insert(const Ids& ids, std::uint32_t index);
  // The index of the id, or -1.
  template <class Ids>
  int Find(const Ids& ids, std::string_view id) const;

 private:
  static std::size_t Hash(std::string_view id) { return std::hash<std::string_view>{}(id); }
  // The first slot probed for a hash: its low half scaled to the table's size (any size, not
  // only powers of two).
  std::size_t Home(std::size_t hash) const {
    return static_cast<std::size_t>(((hash & 0xFFFFFFFFull) * slots_.size()) >> 32);
  }
  std::size_t Next(std::size_t s) const { return s + 1 == slots_.size() ? 0 : s + 1; }
  std::vector<std::uint64_t> slots_;  // hash bits and index + 1; 0 is an empty slot
};

// A slot holds the index + 1 in its low half and the high bits of the id's hash in its high
// half, so that a probe reads the text only when the hashes agree.
template <class Ids>
int IdTable::Insert(const Ids& ids, std::uint32_t index) {
  const std::string_view id = ids[index];
  const std::size_t hash = Hash(id);
  const std::uint64_t tag = (static_cast<std::uint64_t>(hash) >> 32) << 32;
  for (std::size_t s = Home(hash);; s = Next(s)) {
    const std::uint64_t slot = slots_[s];
    if (slot == 0) {
      slots_[s] = tag | (index + 1u);
      return -1;
    }
    const auto held = static_cast<std::uint32_t>(slot) - 1u;
    if ((slot & ~0xFFFFFFFFull) == tag && ids[held] == id) return static_cast<int>(held);
  }
}

template <class Ids>
int IdTable::Find(const Ids& ids, std::string_view id) const {
  if (slots_.empty()) return -1;
  const std::size_t hash = Hash(id);
  const std::uint64_t tag = (static_cast<std::uint64_t>(hash) >> 32) << 32;
  for (std::size_t s = Home(hash);; s = Next(s)) {
    const std::uint64_t slot = slots_[s];
    if (slot == 0) return -1;
    const auto held = static_cast<std::uint32_t>(slot) - 1u;
    if ((slot & ~0xFFFFFFFFull) == tag && ids[held] == id) return static_cast<int>(held);
  }
}

// Interfaces an element may offer, as bits of KELModelElement::offers_.
enum PartKind : unsigned { kAliasPart, kSpecPart, kAttrPart, kBuildPart, kLifePart, kPartKinds };

// The class slot of an element of a model with more classes than an element's slot can tell
// apart: its class is in Store::classOf.
inline constexpr std::uint16_t kClassInStore = 0xFFFF;
inline constexpr std::size_t kElementClassSlots = kClassInStore;

class ElementBlock;

}  // namespace kel_model

// Everything a model knows. Owned by the KELModel alone; the elements, the holders and the root
// point back at it with plain pointers that the store clears when it goes (Teardown), so that a
// handle on any of them may outlive the model without a dangling pointer.
//
// Compact on purpose: per element a record of three text spans and flags, its links as indices,
// the element object; the descriptions given to Create are not kept (Desc rebuilds one).
struct KELModel::Store {
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  // Detaches every element and model-wide object, then gives back the store's references.
  ~Store();

  std::string name;
  // The ids, by element.
  kel_model::IdText idText;
  // The ids handed out as strings (KELModel::Id), made on first demand and kept as long as the
  // model: most runs never ask, and an id held as a string costs several times its bytes.
  mutable std::vector<std::unique_ptr<const std::string>> idStrings;
  mutable std::mutex idStringsMutex;
  // The aliases and feature names, one after the other.
  std::string text;
  std::vector<kel_model::Record> records;
  // The model's distinct class names (each interned for the life of the process), and the class
  // of each element: an element keeps its class's place in `classes` itself while the model has
  // at most kElementClassSlots classes; past that, classOf holds every element's.
  std::vector<const std::string*> classes;
  std::vector<std::uint32_t> classOf;
  // Rare fields, by element index, for the elements whose record has kHasRare. Node-based, so
  // that a reference handed out by KELModel::Faults stays valid.
  std::unordered_map<std::uint32_t, kel_model::Rare> rare;
  // The elements, element i in slot i of the block, one reference each owned by the store; the
  // first `madeElements` slots hold an element. The store holds the block too.
  kel_model::ElementBlock* elementBlock = nullptr;
  std::size_t madeElements = 0;
  KELModelElement* Element(std::size_t index) const noexcept;
  // Parent index per element, -1 for a top element.
  std::vector<std::int32_t> parent;
  // What element i points at, in description order, repeats kept:
  // links[linkBegin[i] .. linkBegin[i + 1]).
  std::vector<std::uint32_t> linkBegin;
  std::vector<std::uint32_t> links;
  // Children of element i: children[childBegin[i] .. childBegin[i + 1]), in description order.
  std::vector<std::uint32_t> childBegin;
  std::vector<std::uint32_t> children;
  // Elements pointing at element i (each once, in description order): the same layout.
  std::vector<std::uint32_t> pointingBegin;
  std::vector<std::uint32_t> pointing;
  std::vector<std::uint8_t> removed;
  kel_model::IdTable ids;
  // Marks of the removal-set walk, made on its first use: mark[i] == epoch means "taken".
  std::vector<std::uint32_t> mark;
  std::uint32_t epoch = 0;
  std::array<long, static_cast<std::size_t>(KELModelOp::kCount)> calls{};
  // False while no element can have raiseOn set: none had at creation and no knobs were handed
  // out since. Spares every service call a look at the element's knobs.
  bool raiseOnPossible = false;
  // Model-wide objects, one reference each.
  KELModelRoot* root = nullptr;
  KELModelHolder* holder = nullptr;
  KELModelPlainHolder* plainHolder = nullptr;

  std::string_view Text(kel_model::TextSpan span) const {
    return std::string_view(text).substr(span.offset, span.length);
  }
  std::string_view Id(std::uint32_t index) const { return idText[index]; }
  // The id as a string that lives as long as the store.
  const std::string& IdString(std::uint32_t index) const;
  // The class name of element `index`, whose own class slot is `slot`.
  const std::string& ClassOf(std::uint32_t index, std::uint16_t slot) const {
    return *classes[slot != kel_model::kClassInStore ? slot : classOf[index]];
  }
  bool Has(std::uint32_t index, kel_model::RecordFlag flag) const {
    return (records[index].flags & flag) != 0;
  }
  // The rare fields of an element, or null when it has none.
  const kel_model::Rare* RareOf(std::uint32_t index) const {
    return Has(index, kel_model::kHasRare) ? &rare.find(index)->second : nullptr;
  }
  // The rare fields of an element, made (empty) when it has none yet.
  kel_model::Rare& RareFor(std::uint32_t index);
  // The element's knobs: all off for an element without rare fields.
  const KELModelFaults& FaultsOf(std::uint32_t index) const;

  bool InModel(std::uint32_t index) const { return removed[index] == 0; }
  // The parent of an element still in the model when that parent is in the model too, else -1.
  std::int32_t ParentInModel(std::uint32_t index) const {
    if (!InModel(index)) return -1;
    const std::int32_t p = parent[index];
    return (p >= 0 && InModel(static_cast<std::uint32_t>(p))) ? p : -1;
  }
  // The index in this model of the element a component stands for (any of its interfaces), or
  // -1 when it is null or no element of this model.
  std::int32_t IndexOfComponent(KELBaseUnknown* component) const;
  // Counts a call of a service operation of this model.
  void Count(KELModelOp op) { ++calls[static_cast<std::size_t>(op)]; }
  // Raises the "ModelFault" error when the element's knobs ask it for this operation. Inline:
  // every service call asks, and nothing need be looked up while no element has such a knob.
  void RaiseIfAsked(std::uint32_t index, KELModelOp op) const {
    if (raiseOnPossible) RaiseIfListed(index, op);
  }
  // RaiseIfAsked's look-up in the element's knobs.
  void RaiseIfListed(std::uint32_t index, KELModelOp op) const;
};

// A model element: a component whose interfaces are aggregated parts made on their first query.
class KELModelElement final : public KELBaseUnknown {
 public:
  // The element `index` of the store, of the class in class slot `classSlot` (see
  // KELModel::Store::ClassOf).
  KELModelElement(KELModel::Store* store, std::uint32_t index, std::uint16_t classSlot,
                  unsigned offers) noexcept;
  ~KELModelElement() override;
  // Made only in a slot of its model's element block (placement new), and given back to it.
  static void* operator new(std::size_t) = delete;
  static void operator delete(void* memory) noexcept;
  KELModelElement(const KELModelElement&) = delete;
  KELModelElement& operator=(const KELModelElement&) = delete;

  using KELBaseUnknown::QueryInterface;
  // The interfaces its description offers and its checker infos; never raises.
  HRESULT QueryInterface(const IID& iid, void** out) override;
  const char* IsA() const override { return ClassName().c_str(); }
  // Its class name, which lives as long as the process; "" for an element that outlived its
  // model when memory ran out as it did.
  const std::string& ClassName() const;

  // Whether QueryInterface(iid) would give an interface (makes no part).
  bool Offers(const IID& iid) const;
  // Its model's store; null once the model is gone.
  KELModel::Store* StoreOf() const noexcept {
    return (made_ & kOrphaned) != 0 ? nullptr : static_cast<KELModel::Store*>(link_);
  }
  std::uint32_t Index() const { return index_; }

  // The room kept in the element for each part (every part is a bare interface object).
  static constexpr std::size_t kPartBytes = sizeof(KELBaseUnknown);

  // Takes over new checker infos as a part; false (nothing taken) when refused.
  bool AdoptCheckerInfos(KELIX9X8CheckerInfos* infos);
  // Leaves the model: keeps its class and names (when somebody else still holds it) and forgets
  // the store.
  void Orphan() noexcept;

  // The service operations, called by the parts.
  KELUnicodeString ServiceAliasName();
  KELUnicodeString ServiceFeatureName();
  KELBaseUnknown* ServiceParentFeature();
  KELBaseUnknown_var ServiceFeatureHolder();
  KELListValKELBaseUnknown_var* ServicePointingElements(const IID& iid);
  HRESULT ServiceBuildPath(KELPathElement* contextPath, KELPathElement** path);
  HRESULT ServiceRemove();

 private:
  struct OrphanState;
  // Enters a service operation: the fault-injection count, the model's count and its knobs.
  void Enter(KELModelOp op);
  KELBaseUnknown* PartFor(kel_model::PartKind kind);

  // Laid out so that what every query and service call reads (the counts, the store, the
  // offers, the made parts) lies together at the start, right before the parts most queried
  // (feature, attribute access): a query and a service call touch one or two cache lines. A
  // model holds one per element, so every field counts: 104 bytes, a slot of its model's
  // element block.
  //
  // The store while the element is in its model; once the model is gone (kOrphaned in made_),
  // the OrphanState it keeps instead, owned (null when it holds no names or could not be made).
  void* link_;
  std::uint32_t index_;
  unsigned char offers_;    // bits of kel_model::PartKind
  unsigned char made_ = 0;  // bits of kel_model::PartKind: the parts made; and kOrphaned
  std::uint16_t classSlot_;
  static constexpr unsigned char kOrphaned = 0x80;
  OrphanState* OrphanBlock() const noexcept {
    return (made_ & kOrphaned) != 0 ? static_cast<OrphanState*>(link_) : nullptr;
  }
  // The checker infos, made on demand and owned.
  KELIX9X8CheckerInfos* infos_ = nullptr;
  // The parts, each made on the first query of its interface and destroyed with the element:
  // the two most queried (feature, attribute access) in place here, beside the fields above; the
  // others (alias, build path, life cycle), which most elements are never asked for, each in a
  // heap block of its own made with it. While one of those three is made, side_ is its room;
  // from the second on, a table of their rooms. So an element never asked for them keeps no room
  // for them, and one asked for a single one (the usual case: its path is built) a 32-byte block.
  struct SideRoom {
    alignas(KELBaseUnknown) unsigned char bytes[kPartBytes];
  };
  struct SideTable {
    SideRoom* rooms[3] = {};
  };
  static constexpr unsigned kSideKinds =
      (1u << kel_model::kAliasPart) | (1u << kel_model::kBuildPart) | (1u << kel_model::kLifePart);
  static unsigned SideSlot(kel_model::PartKind kind) noexcept {
    return kind == kel_model::kAliasPart ? 0 : kind == kel_model::kBuildPart ? 1 : 2;
  }
  // Whether more than one of the side parts is made (side_ is then a SideTable).
  bool SideTabled() const noexcept {
    const unsigned side = made_ & kSideKinds;
    return (side & (side - 1)) != 0;
  }
  alignas(KELBaseUnknown) unsigned char partStorage_[2][kPartBytes];
  void* side_ = nullptr;
  // Where the part of a kind is made: in place, or its side room once made (else null).
  void* Room(kel_model::PartKind kind) noexcept {
    switch (kind) {
      case kel_model::kSpecPart: return partStorage_[0];
      case kel_model::kAttrPart: return partStorage_[1];
      case kel_model::kAliasPart:
      case kel_model::kBuildPart:
      case kel_model::kLifePart:
        if ((made_ & (1u << kind)) == 0) return nullptr;
        return SideTabled() ? static_cast<SideTable*>(side_)->rooms[SideSlot(kind)]->bytes
                            : static_cast<SideRoom*>(side_)->bytes;
      case kel_model::kPartKinds: break;
    }
    return nullptr;
  }
  // Links the room of a side part just made (before its bit is set in made_); false, linking
  // nothing, when the table of rooms cannot be made.
  bool LinkSideRoom(kel_model::PartKind kind, SideRoom* room) noexcept;
  // Frees the side rooms and their table (the parts in them already destroyed).
  void FreeSideRooms() noexcept;
};

namespace kel_model {

// The memory of a model's elements: one block, element i in slot i. The store holds the block,
// and so does every element made in it until its memory is given back, so that an element still
// held after its model is gone keeps its memory; the last of them frees the block.
//
// One block rather than a heap block per element: the elements lie in index order and an
// element's address follows from its index, so that a walk up the tree fetches an ancestor's
// element ahead without first reading where it lives, and a model of a million elements makes
// one allocation for them, not a million.
class alignas(64) ElementBlock {
 public:
  static constexpr std::size_t kSlotBytes = sizeof(KELModelElement);
  // A block of `count` slots, none made yet, held once (by its maker). Throws std::bad_alloc.
  static ElementBlock* Make(std::size_t count);
  ElementBlock(const ElementBlock&) = delete;
  ElementBlock& operator=(const ElementBlock&) = delete;

  // The memory of slot i.
  void* Slot(std::size_t i) noexcept { return reinterpret_cast<unsigned char*>(this + 1) + i * kSlotBytes; }
  // The element made in slot i.
  KELModelElement* At(std::size_t i) const noexcept {
    return std::launder(reinterpret_cast<KELModelElement*>(
        reinterpret_cast<unsigned char*>(const_cast<ElementBlock*>(this + 1)) + i * kSlotBytes));
  }
  // The block whose slot `index` is at `element`.
  static ElementBlock* Of(const KELModelElement* element, std::uint32_t index) noexcept {
    const unsigned char* slots = reinterpret_cast<const unsigned char*>(element) - std::size_t{index} * kSlotBytes;
    return reinterpret_cast<ElementBlock*>(const_cast<unsigned char*>(slots)) - 1;
  }
  void Hold() noexcept { holds_.fetch_add(1, std::memory_order_relaxed); }
  // Gives back one hold; the last frees the block.
  void LetGo() noexcept;

 private:
  explicit ElementBlock(std::size_t count) noexcept : count_(count) {}
  ~ElementBlock() = default;
  std::atomic<std::size_t> holds_{1};
  std::size_t count_;
};
static_assert(sizeof(ElementBlock) == 64, "the slots start on a cache line of their own");

}  // namespace kel_model

inline KELModelElement* KELModel::Store::Element(std::size_t index) const noexcept {
  return elementBlock->At(index);
}

// The model's holder of features, offering the cut-and-paste services.
class KELModelHolder final : public KELICutAndPastable {
 public:
  explicit KELModelHolder(KELModel::Store* store) noexcept : store_(store) {}
  int ComputeRemovalSet(KELListValKELBaseUnknown_var& removalSet,
                        const KELListValKELBaseUnknown_var& toDelete, void* context) override;
  HRESULT RemoveSet(const KELListValKELBaseUnknown_var& removalSet, void* context) override;
  const char* IsA() const override { return "KELModelHolder"; }
  void Orphan() noexcept { store_ = nullptr; }

 private:
  KELModel::Store* store_;
};

// A holder object that offers no cut-and-paste services.
class KELModelPlainHolder final : public KELBaseUnknown {
 public:
  const char* IsA() const override { return "KELModelPlainHolder"; }
};

// The root object of the model's context paths, named by the model name.
class KELModelRoot final : public KELIAlias {
 public:
  explicit KELModelRoot(std::string name) : name_(std::move(name)) {}
  KELUnicodeString GetAliasName() override;
  const char* IsA() const override { return "KELModelRoot"; }

 private:
  std::string name_;
};

#endif
