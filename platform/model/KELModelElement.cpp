// Model elements, their interface parts, the model's holders and its root object.

#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "KELAggregation.h"
#include "KELError.h"
#include "KELIAlias.h"
#include "KELIBuildPath.h"
#include "KELICutAndPastable.h"
#include "KELISpecAttrAccess.h"
#include "KELISpecObject.h"
#include "KELIX9X8CheckerInfos.h"
#include "KELModelStore.h"
#include "KELServiceCallCount.h"
#include "LifeCycleObject.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// A slot given back is poisoned, so that a dangling pointer to its element is reported as a
// freed heap block would be; the block is unpoisoned before it is freed.
#define X9X8_POISON_SLOT(memory, bytes) ASAN_POISON_MEMORY_REGION(memory, bytes)
#define X9X8_UNPOISON_SLOT(memory, bytes) ASAN_UNPOISON_MEMORY_REGION(memory, bytes)
#else
#define X9X8_POISON_SLOT(memory, bytes) (static_cast<void>(memory), static_cast<void>(bytes))
#define X9X8_UNPOISON_SLOT(memory, bytes) (static_cast<void>(memory), static_cast<void>(bytes))
#endif

using kel_model::PartKind;

namespace {

const IID& IidOf(PartKind kind) {
  switch (kind) {
    case kel_model::kAliasPart: return IID_KELIAlias;
    case kel_model::kSpecPart: return IID_KELISpecObject;
    case kel_model::kAttrPart: return IID_KELISpecAttrAccess;
    case kel_model::kBuildPart: return IID_KELIBuildPath;
    case kel_model::kLifePart:
    case kel_model::kPartKinds: break;
  }
  return IID_LifeCycleObject;
}

// The part kind whose interface constant is `iid` itself (by address), or -1.
int KnownPartKind(const IID& iid) noexcept {
  if (&iid == &IID_KELISpecObject) return kel_model::kSpecPart;
  if (&iid == &IID_KELIAlias) return kel_model::kAliasPart;
  if (&iid == &IID_KELISpecAttrAccess) return kel_model::kAttrPart;
  if (&iid == &IID_KELIBuildPath) return kel_model::kBuildPart;
  if (&iid == &IID_LifeCycleObject) return kel_model::kLifePart;
  return -1;
}

// Base of the interface parts: each serves one interface of its outer element, and answers IsA
// with the element's class name.
template <class I>
class Part : public I {
 public:
  // A part's AddRef and Release are the base's, which count on the element, itself counted
  // plainly.
  Part() noexcept { this->MarkCountedPlainly(); }
  const char* IsA() const override { return Owner().IsA(); }

 protected:
  // The element this part belongs to (set by KELAggregation::Attach before the part is used).
  KELModelElement& Owner() const {
    return *static_cast<KELModelElement*>(KELAggregation::OuterOf(this));
  }
};

class AliasPart final : public Part<KELIAlias> {
 public:
  KELUnicodeString GetAliasName() override { return Owner().ServiceAliasName(); }
};

class SpecPart final : public Part<KELISpecObject> {
 public:
  KELUnicodeString GetFeatureName() override { return Owner().ServiceFeatureName(); }
  KELBaseUnknown* GetParentFeature() override { return Owner().ServiceParentFeature(); }
  KELBaseUnknown_var GetFeatureHolder() override { return Owner().ServiceFeatureHolder(); }
};

class AttrPart final : public Part<KELISpecAttrAccess> {
 public:
  KELListValKELBaseUnknown_var* GetPointingElements(const IID& iid, int, int) override {
    return Owner().ServicePointingElements(iid);
  }
};

class BuildPart final : public Part<KELIBuildPath> {
 public:
  HRESULT BuildPathElement(KELPathElement* contextPath, KELPathElement** path) override {
    return Owner().ServiceBuildPath(contextPath, path);
  }
};

class LifePart final : public Part<LifeCycleObject> {
 public:
  HRESULT remove(int) override { return Owner().ServiceRemove(); }
};

template <class P>
constexpr bool FitsInPlace() {
  return sizeof(P) <= KELModelElement::kPartBytes && alignof(P) <= alignof(KELBaseUnknown);
}
static_assert(FitsInPlace<AliasPart>() && FitsInPlace<SpecPart>() && FitsInPlace<AttrPart>() &&
                  FitsInPlace<BuildPart>() && FitsInPlace<LifePart>(),
              "a part must fit the room its element keeps for it");
// A model holds one per element: kept within 104 bytes, the slot of a million elements takes
// 104 MB.
static_assert(sizeof(KELModelElement) <= 104, "a model element grew beyond its slot");

// Makes the part of a kind in the given room, not yet attached.
KELBaseUnknown* MakePart(PartKind kind, void* room) noexcept {
  switch (kind) {
    case kel_model::kAliasPart: return ::new (room) AliasPart;
    case kel_model::kSpecPart: return ::new (room) SpecPart;
    case kel_model::kAttrPart: return ::new (room) AttrPart;
    case kel_model::kBuildPart: return ::new (room) BuildPart;
    case kel_model::kLifePart: return ::new (room) LifePart;
    case kel_model::kPartKinds: break;
  }
  return nullptr;
}

// The part of a kind made in the given room.
KELBaseUnknown* PartIn(PartKind kind, void* room) noexcept {
  switch (kind) {
    case kel_model::kAliasPart: return std::launder(static_cast<AliasPart*>(room));
    case kel_model::kSpecPart: return std::launder(static_cast<SpecPart*>(room));
    case kel_model::kAttrPart: return std::launder(static_cast<AttrPart*>(room));
    case kel_model::kBuildPart: return std::launder(static_cast<BuildPart*>(room));
    case kel_model::kLifePart: return std::launder(static_cast<LifePart*>(room));
    case kel_model::kPartKinds: break;
  }
  return nullptr;
}

// The interface pointer of a part, as QueryInterface hands it out.
void* InterfacePointer(PartKind kind, KELBaseUnknown* part) {
  switch (kind) {
    case kel_model::kAliasPart: return static_cast<KELIAlias*>(part);
    case kel_model::kSpecPart: return static_cast<KELISpecObject*>(part);
    case kel_model::kAttrPart: return static_cast<KELISpecAttrAccess*>(part);
    case kel_model::kBuildPart: return static_cast<KELIBuildPath*>(part);
    case kel_model::kLifePart: return static_cast<LifeCycleObject*>(part);
    case kel_model::kPartKinds: break;
  }
  return nullptr;
}

// A name the store holds, as the name services hand it out: made straight from the stored bytes.
KELUnicodeString NameText(std::string_view text) { return KELUnicodeString(text.data(), text.size()); }

[[noreturn]] void RaiseModelFault(std::string_view id, KELModelOp op) {
  const std::string message =
      std::string(KELModelOpName(op)) + " fails on purpose for element \"" + std::string(id) + "\"";
  KELError::Raise("ModelFault", message.c_str());
}

}  // namespace

// ---- store helpers --------------------------------------------------------------------------

std::int32_t KELModel::Store::IndexOfComponent(KELBaseUnknown* component) const {
  if (component == nullptr) return -1;
  // KELModelElement is final: a type check stands for the (slower) dynamic cast.
  KELBaseUnknown* implementation = component->GetImpl(0);
  if (implementation == nullptr || typeid(*implementation) != typeid(KELModelElement)) return -1;
  auto* element = static_cast<KELModelElement*>(implementation);
  if (element->StoreOf() != this) return -1;
  return static_cast<std::int32_t>(element->Index());
}

void KELModel::Store::RaiseIfListed(std::uint32_t index, KELModelOp op) const {
  const std::vector<KELModelOp>& raiseOn = FaultsOf(index).raiseOn;
  if (std::find(raiseOn.begin(), raiseOn.end(), op) != raiseOn.end()) {
    RaiseModelFault(Id(index), op);
  }
}

// ---- element --------------------------------------------------------------------------------

// What an element keeps of its model when it outlives it: its class (interned for the life of
// the process) and its names.
struct KELModelElement::OrphanState {
  const std::string* className;
  std::string alias;
  std::string feature;
};

KELModelElement::KELModelElement(KELModel::Store* store, std::uint32_t index, std::uint16_t classSlot,
                                 unsigned offers) noexcept
    : link_(store), index_(index), offers_(static_cast<unsigned char>(offers)), classSlot_(classSlot) {
  // A final class that overrides neither AddRef nor Release.
  MarkCountedPlainly();
}

const std::string& KELModelElement::ClassName() const {
  if (const KELModel::Store* store = StoreOf()) return store->ClassOf(index_, classSlot_);
  static const std::string kUnknown;
  const OrphanState* orphan = OrphanBlock();
  return orphan != nullptr ? *orphan->className : kUnknown;
}

namespace {

// The block of the element being destroyed on this thread, from the end of its destructor to its
// operator delete, which is given only the address. Destroying an element's parts and infos may
// destroy other elements, each through both steps, before the destructor sets it.
thread_local kel_model::ElementBlock* t_blockOfDestroyed = nullptr;

// Gives an element's slot back to its block.
void GiveBackSlot(void* memory, void* block) noexcept {
  X9X8_POISON_SLOT(memory, kel_model::ElementBlock::kSlotBytes);
  static_cast<kel_model::ElementBlock*>(block)->LetGo();
}

}  // namespace

KELModelElement::~KELModelElement() {
  for (unsigned k = 0; k < kel_model::kPartKinds; ++k) {
    const auto kind = static_cast<PartKind>(k);
    if ((made_ & (1u << k)) != 0) PartIn(kind, Room(kind))->~KELBaseUnknown();
  }
  FreeSideRooms();
  delete infos_;
  delete OrphanBlock();
  t_blockOfDestroyed = kel_model::ElementBlock::Of(this, index_);
}

void KELModelElement::operator delete(void* memory) noexcept {
  kel_model::ElementBlock* const block = std::exchange(t_blockOfDestroyed, nullptr);
  if (memory == nullptr || block == nullptr) return;
  // Under quarantine the slot keeps a tombstone until the quarantine is released.
  if (KeepInQuarantine(memory, &GiveBackSlot, block)) return;
  GiveBackSlot(memory, block);
}

// ---- element block ---------------------------------------------------------------------------

kel_model::ElementBlock* kel_model::ElementBlock::Make(std::size_t count) {
  void* memory = ::operator new(sizeof(ElementBlock) + count * kSlotBytes, std::align_val_t{alignof(ElementBlock)});
  return ::new (memory) ElementBlock(count);
}

void kel_model::ElementBlock::LetGo() noexcept {
  if (holds_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  const std::size_t bytes = sizeof(ElementBlock) + count_ * kSlotBytes;
  this->~ElementBlock();
  X9X8_UNPOISON_SLOT(this, bytes);
  ::operator delete(static_cast<void*>(this), std::align_val_t{alignof(ElementBlock)});
}

bool KELModelElement::Offers(const IID& iid) const {
  for (unsigned k = 0; k < kel_model::kPartKinds; ++k) {
    if ((offers_ & (1u << k)) != 0 && iid == IidOf(static_cast<PartKind>(k))) return true;
  }
  if (iid == IID_KELIX9X8CheckerInfos) return infos_ != nullptr;
  return iid == IID_KELBaseUnknown || iid == IID_IUnknown;
}

KELBaseUnknown* KELModelElement::PartFor(PartKind kind) {
  if ((made_ & (1u << kind)) != 0) return PartIn(kind, Room(kind));
  const bool side = (kSideKinds & (1u << kind)) != 0;
  SideRoom* sideRoom = nullptr;
  void* room = Room(kind);
  if (side) {
    sideRoom = new (std::nothrow) SideRoom;
    if (sideRoom == nullptr) return nullptr;
    room = sideRoom->bytes;
  }
  KELBaseUnknown* part = MakePart(kind, room);
  if (part != nullptr && KELAggregation::Attach(part, this) == S_OK &&
      (!side || LinkSideRoom(kind, sideRoom))) {
    made_ = static_cast<unsigned char>(made_ | (1u << kind));
    return part;
  }
  if (part != nullptr) part->~KELBaseUnknown();
  delete sideRoom;
  return nullptr;
}

bool KELModelElement::LinkSideRoom(PartKind kind, SideRoom* room) noexcept {
  const unsigned made = made_ & kSideKinds;
  if (made == 0) {
    side_ = room;
    return true;
  }
  if (!SideTabled()) {
    // The second side part: the room of the first moves into a table with the new one.
    auto* table = new (std::nothrow) SideTable;
    if (table == nullptr) return false;
    unsigned first = 0;
    while ((made & (1u << first)) == 0) ++first;
    table->rooms[SideSlot(static_cast<PartKind>(first))] = static_cast<SideRoom*>(side_);
    side_ = table;
  }
  static_cast<SideTable*>(side_)->rooms[SideSlot(kind)] = room;
  return true;
}

void KELModelElement::FreeSideRooms() noexcept {
  if (side_ == nullptr) return;
  if (SideTabled()) {
    auto* table = static_cast<SideTable*>(side_);
    for (SideRoom* room : table->rooms) delete room;
    delete table;
  } else {
    delete static_cast<SideRoom*>(side_);
  }
  side_ = nullptr;
}

HRESULT KELModelElement::QueryInterface(const IID& iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  // The checker infos are asked of every element a rule examines and of every element a search
  // goes on to, and most have none: answered by the constant's address. An element that is
  // itself a part of another component leaves the refusal to the outer one, as below.
  if (&iid == &IID_KELIX9X8CheckerInfos) {
    if (infos_ != nullptr) {
      AddRef();
      *out = static_cast<void*>(infos_);
      return S_OK;
    }
    if (KELAggregation::OuterOf(this) == nullptr) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
  }
  // Every cast of the searches and the describing of findings comes here, nearly always with the
  // interface's own constant for a part already made: found by the constant's address alone.
  // An interface the element does not offer is as quickly refused.
  if (const int known = KnownPartKind(iid); known >= 0) {
    if ((made_ & (1u << known)) != 0) {
      const auto kind = static_cast<PartKind>(known);
      AddRef();  // the part's references are the element's
      *out = InterfacePointer(kind, PartIn(kind, Room(kind)));
      return S_OK;
    }
    if ((offers_ & (1u << known)) == 0) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
  }
  *out = nullptr;
  // Any other identifier (a query by name) is compared with each kind's.
  unsigned first = 0;
  unsigned end = kel_model::kPartKinds;
  if (const int known = KnownPartKind(iid); known >= 0) {
    first = static_cast<unsigned>(known);
    end = first + 1;
  } else if (&iid == &IID_KELIX9X8CheckerInfos) {
    end = 0;
  }
  for (unsigned k = first; k < end; ++k) {
    const auto kind = static_cast<PartKind>(k);
    if ((offers_ & (1u << k)) == 0 || iid != IidOf(kind)) continue;
    KELBaseUnknown* part = PartFor(kind);
    if (part == nullptr) return E_OUTOFMEMORY;
    AddRef();  // the part's references are the element's
    *out = InterfacePointer(kind, part);
    return S_OK;
  }
  if (iid == IID_KELIX9X8CheckerInfos && infos_ != nullptr) {
    AddRef();
    *out = static_cast<void*>(infos_);
    return S_OK;
  }
  return KELBaseUnknown::QueryInterface(iid, out);
}

bool KELModelElement::AdoptCheckerInfos(KELIX9X8CheckerInfos* infos) {
  if (infos == nullptr || infos->ReferenceCount() != 1) return false;
  if (KELAggregation::OuterOf(infos) != nullptr) return false;
  if (infos_ != nullptr) return false;
  if (KELAggregation::Attach(infos, this) != S_OK) return false;
  infos_ = infos;
  return true;
}

void KELModelElement::Orphan() noexcept {
  KELModel::Store* store = StoreOf();
  if (store == nullptr) return;
  // Somebody else still holds the element: it keeps answering its class and names without the
  // model.
  OrphanState* kept = nullptr;
  if (ReferenceCount() > 1) {
    const kel_model::Record& record = store->records[index_];
    try {
      kept = new OrphanState{&store->ClassOf(index_, classSlot_), std::string(store->Text(record.alias)),
                        std::string(store->Text(record.feature))};
    } catch (...) {
      // Out of memory: the orphan answers an empty class name and empty names.
    }
  }
  link_ = kept;
  made_ = static_cast<unsigned char>(made_ | kOrphaned);
}

// Inline, with the operation's name looked up only for a call that raises: every service call
// of a search comes through here.
inline void KELModelElement::Enter(KELModelOp op) {
  if (kel_fault::CountServiceCall()) kel_fault::RaiseInjectedFault(KELModelOpName(op));
  KELModel::Store* const store = StoreOf();
  if (store == nullptr) return;
  store->Count(op);
  store->RaiseIfAsked(index_, op);
}

KELUnicodeString KELModelElement::ServiceAliasName() {
  Enter(KELModelOp::GetAliasName);
  KELModel::Store* const store = StoreOf();
  if (store != nullptr) return NameText(store->Text(store->records[index_].alias));
  if (const OrphanState* orphan = OrphanBlock()) return KELUnicodeString(orphan->alias);
  return KELUnicodeString();
}

KELUnicodeString KELModelElement::ServiceFeatureName() {
  Enter(KELModelOp::GetFeatureName);
  KELModel::Store* const store = StoreOf();
  if (store != nullptr) return NameText(store->Text(store->records[index_].feature));
  if (const OrphanState* orphan = OrphanBlock()) return KELUnicodeString(orphan->feature);
  return KELUnicodeString();
}

KELBaseUnknown* KELModelElement::ServiceParentFeature() {
  Enter(KELModelOp::GetParentFeature);
  KELModel::Store* const store = StoreOf();
  if (store == nullptr) return nullptr;
  const std::int32_t p = store->ParentInModel(index_);
  if (p < 0) return nullptr;
  KELModelElement* parent = store->Element(static_cast<std::size_t>(p));
  parent->AddRef();  // handed to the caller
  // Walks up the tree ask the parent for its own parent next: start fetching the grandparent's
  // element now (its address follows from its index), so that its cache miss overlaps the
  // caller's work instead of following it.
  const std::int32_t grand = store->parent[static_cast<std::size_t>(p)];
  if (grand >= 0) __builtin_prefetch(store->Element(static_cast<std::size_t>(grand)));
  return parent;
}

KELBaseUnknown_var KELModelElement::ServiceFeatureHolder() {
  Enter(KELModelOp::GetFeatureHolder);
  KELModel::Store* const store = StoreOf();
  if (store == nullptr) return KELBaseUnknown_var();
  switch (store->FaultsOf(index_).holder) {
    case KELHolderMode::CutAndPaste: return KELBaseUnknown_var(store->holder);
    case KELHolderMode::HolderWithoutCutAndPaste: return KELBaseUnknown_var(store->plainHolder);
    case KELHolderMode::NoHolder: break;
  }
  return KELBaseUnknown_var();
}

KELListValKELBaseUnknown_var* KELModelElement::ServicePointingElements(const IID& iid) {
  Enter(KELModelOp::GetPointingElements);
  KELModel::Store* const store = StoreOf();
  if (store != nullptr && store->FaultsOf(index_).noPointingList) return nullptr;
  std::unique_ptr<KELListValKELBaseUnknown_var> list(new KELListValKELBaseUnknown_var);
  if (store != nullptr && store->InModel(index_)) {
    const std::uint32_t end = store->pointingBegin[index_ + 1];
    for (std::uint32_t k = store->pointingBegin[index_]; k < end; ++k) {
      const std::uint32_t p = store->pointing[k];
      KELModelElement* element = store->Element(p);
      if (store->InModel(p) && element->Offers(iid)) list->Append(KELBaseUnknown_var(element));
    }
  }
  return list.release();  // the caller deletes it
}

HRESULT KELModelElement::ServiceBuildPath(KELPathElement* contextPath, KELPathElement** path) {
  Enter(KELModelOp::BuildPathElement);
  KELModel::Store* const store = StoreOf();
  if (path == nullptr) return E_INVALIDARG;
  *path = nullptr;
  const KELBuildPathMode mode =
      store != nullptr ? store->FaultsOf(index_).buildPath : KELBuildPathMode::Normal;
  if (mode == KELBuildPathMode::SuccessWithoutPath) return S_OK;
  if (mode == KELBuildPathMode::FailureWithoutPath) return E_FAIL;

  // The chain from the element up to its top ancestor, walked without recursion; on the stack
  // for the usual depths, on the heap beyond.
  constexpr std::size_t kOnStack = 64;
  KELBaseUnknown* local[kOnStack];
  std::vector<KELBaseUnknown*> deep;
  std::size_t depth = 0;
  const auto keep = [&](KELBaseUnknown* element) {
    if (depth < kOnStack) {
      local[depth] = element;
    } else {
      if (deep.empty()) deep.assign(local, local + kOnStack);
      deep.push_back(element);
    }
    ++depth;
  };
  keep(this);
  if (store != nullptr) {
    for (std::int32_t p = store->ParentInModel(index_); p >= 0;
         p = store->ParentInModel(static_cast<std::uint32_t>(p))) {
      KELModelElement* ancestor = store->Element(static_cast<std::size_t>(p));
      __builtin_prefetch(ancestor);  // its count is taken below: the misses of all levels overlap
      keep(ancestor);
    }
  }
  KELBaseUnknown* const* chain = depth <= kOnStack ? local : deep.data();
  auto* built = new KELPathElement(nullptr);
  const KELBaseUnknown_var guard(KELAdoptRef, built);  // gives the path back if a step raises
  const int contextSize = contextPath != nullptr ? contextPath->GetSize() : 0;
  built->Reserve(contextSize + static_cast<int>(depth));  // the path's one block, at its length
  for (int position = 1; position <= contextSize; ++position) {
    built->AddChildElement(contextPath->GetItem(position));
  }
  for (std::size_t k = depth; k > 0; --k) built->AddChildElement(chain[k - 1]);
  built->AddRef();  // the caller's reference; the guard gives back its own
  *path = built;
  return mode == KELBuildPathMode::PathWithFailureCode ? E_FAIL : S_OK;
}

HRESULT KELModelElement::ServiceRemove() {
  Enter(KELModelOp::LifeCycleRemove);
  KELModel::Store* const store = StoreOf();
  if (store == nullptr || !store->InModel(index_)) return E_FAIL;
  store->removed[index_] = 1;
  return S_OK;
}

// ---- holders and root -----------------------------------------------------------------------

int KELModelHolder::ComputeRemovalSet(KELListValKELBaseUnknown_var& removalSet,
                                      const KELListValKELBaseUnknown_var& toDelete, void*) {
  kel_fault::EnterServiceCall(KELModelOpName(KELModelOp::ComputeRemovalSet));
  if (store_ == nullptr) {
    removalSet.RemoveAll(KELCollec::ReleaseEntries);
    return 0;
  }
  KELModel::Store& store = *store_;
  store.Count(KELModelOp::ComputeRemovalSet);
  // Read before the output is emptied: both may be one list.
  std::vector<std::int32_t> given;
  given.reserve(static_cast<std::size_t>(toDelete.Size()));
  for (int position = 1; position <= toDelete.Size(); ++position) {
    given.push_back(store.IndexOfComponent(toDelete[position].Get()));
  }
  removalSet.RemoveAll(KELCollec::ReleaseEntries);
  for (std::int32_t index : given) {
    if (index >= 0) store.RaiseIfAsked(static_cast<std::uint32_t>(index), KELModelOp::ComputeRemovalSet);
  }

  // One walk marks what it takes, so nothing is taken twice.
  if (store.mark.empty()) store.mark.assign(store.records.size(), 0);
  if (++store.epoch == 0) {
    std::fill(store.mark.begin(), store.mark.end(), 0);
    store.epoch = 1;
  }
  const std::uint32_t epoch = store.epoch;
  std::vector<std::uint32_t> taken;
  std::vector<std::uint32_t> pending;  // elements whose subtree is still to take, in order
  std::vector<std::uint32_t> stack;
  // Takes an element with its descendants (pre-order, in description order), then, in the order
  // they were taken, what each of them removes along.
  auto takeAlong = [&](std::uint32_t first) {
    pending.assign(1, first);
    for (std::size_t next = 0; next < pending.size(); ++next) {
      const std::uint32_t root = pending[next];
      if (!store.InModel(root) || store.mark[root] == epoch) continue;
      const std::size_t begin = taken.size();
      stack.assign(1, root);
      while (!stack.empty()) {
        const std::uint32_t e = stack.back();
        stack.pop_back();
        if (!store.InModel(e) || store.mark[e] == epoch) continue;
        store.mark[e] = epoch;
        taken.push_back(e);
        for (std::uint32_t k = store.childBegin[e + 1]; k > store.childBegin[e]; --k) {
          stack.push_back(store.children[k - 1]);
        }
      }
      for (std::size_t t = begin; t < taken.size(); ++t) {
        if (const kel_model::Rare* rare = store.RareOf(taken[t])) {
          pending.insert(pending.end(), rare->removesWith.begin(), rare->removesWith.end());
        }
      }
    }
  };

  for (std::int32_t index : given) {
    if (index < 0) return 0;  // not an element of this model
    const auto element = static_cast<std::uint32_t>(index);
    if (!store.InModel(element)) continue;
    const kel_model::Rare* rare = store.RareOf(element);
    const KELRemovalMode removal = rare != nullptr ? rare->faults.removal : KELRemovalMode::Normal;
    if (removal == KELRemovalMode::AnswerZero) return 0;
    if (rare != nullptr) {
      for (std::uint32_t blocker : rare->deleteAfter) {
        if (store.InModel(blocker)) return 0;
      }
    }
    if (removal == KELRemovalMode::EmptySet) continue;
    takeAlong(element);
  }
  KELListValKELBaseUnknown_var result;
  for (std::uint32_t e : taken) result.Append(KELBaseUnknown_var(store.Element(e)));
  removalSet = result;
  return 1;
}

HRESULT KELModelHolder::RemoveSet(const KELListValKELBaseUnknown_var& removalSet, void*) {
  kel_fault::EnterServiceCall(KELModelOpName(KELModelOp::RemoveSet));
  if (store_ == nullptr) return E_FAIL;
  KELModel::Store& store = *store_;
  store.Count(KELModelOp::RemoveSet);
  std::vector<std::int32_t> indices;
  indices.reserve(static_cast<std::size_t>(removalSet.Size()));
  for (int position = 1; position <= removalSet.Size(); ++position) {
    indices.push_back(store.IndexOfComponent(removalSet[position].Get()));
  }
  for (std::int32_t index : indices) {
    if (index >= 0) store.RaiseIfAsked(static_cast<std::uint32_t>(index), KELModelOp::RemoveSet);
  }
  for (std::int32_t index : indices) {
    if (index >= 0) store.removed[static_cast<std::size_t>(index)] = 1;
  }
  return S_OK;
}

KELUnicodeString KELModelRoot::GetAliasName() {
  kel_fault::EnterServiceCall(KELModelOpName(KELModelOp::GetAliasName));
  return KELUnicodeString(name_);
}
