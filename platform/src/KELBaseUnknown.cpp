#include "KELBaseUnknown.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "KELAggregation.h"
#include "KELComponentAccounting.h"

const IID IID_IUnknown = {"IUnknown"};
const IID IID_KELBaseUnknown = {"KELBaseUnknown"};

namespace {

long gLive = 0;
long gReferenceErrors = 0;
std::string gLastReferenceError;
bool gQuarantine = false;
// Never destroyed: a component released while the process exits (a module's tear-down) still
// finds the store, and what the store keeps stays reachable.
// Memory under quarantine, with how to give it back (null: the global operator delete).
struct QuarantinedBlock {
  void* memory;
  void (*giveBack)(void* memory, void* context) noexcept;
  void* context;
};

std::vector<QuarantinedBlock>& QuarantinedBlocks() {
  static std::vector<QuarantinedBlock>* const blocks = new std::vector<QuarantinedBlock>();
  return *blocks;
}

void RecordReferenceError(const char* what, const KELBaseUnknown* component) {
  ++gReferenceErrors;
  char line[160];
  std::snprintf(line, sizeof line, "%s (component at %p)", what,
                static_cast<const void*>(component));
  gLastReferenceError = line;
}

// What stands in the memory of a destroyed heap component while it is kept under quarantine.
// After a destructor has run, the memory no longer holds a usable object (a sanitized build even
// clears its virtual table pointer), so a late AddRef, Release or query through a dangling
// pointer would jump through garbage. A tombstone is a component again: its counting operations
// record the reference error and touch nothing else. It is never destroyed; its memory is freed
// raw by ReleaseQuarantine.
class Tombstone final : public KELBaseUnknown {
 public:
  Tombstone() noexcept { --gLive; }  // not a live component
  HRESULT QueryInterface(const IID&, void** out) override {
    RecordReferenceError("QueryInterface on a destroyed component", this);
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override {
    RecordReferenceError("AddRef on a destroyed component", this);
    return 0;
  }
  ULONG Release() override {
    RecordReferenceError("Release on a destroyed component", this);
    return 0;
  }
  const char* IsA() const override { return "KELDestroyedComponent"; }
};

}  // namespace

// ---- accounting ------------------------------------------------------------------------------

long KELComponentAccounting::Live() { return gLive; }
long KELComponentAccounting::ReferenceErrors() { return gReferenceErrors; }
const char* KELComponentAccounting::LastReferenceError() { return gLastReferenceError.c_str(); }
bool KELComponentAccounting::Quarantine() { return gQuarantine; }
void KELComponentAccounting::SetQuarantine(bool on) {
  gQuarantine = on;
  if (!on) ReleaseQuarantine();
}
void KELComponentAccounting::ReleaseQuarantine() {
  std::vector<QuarantinedBlock>& blocks = QuarantinedBlocks();
  for (const QuarantinedBlock& block : blocks) {
    if (block.giveBack != nullptr) {
      block.giveBack(block.memory, block.context);
    } else {
      ::operator delete(block.memory);
    }
  }
  blocks.clear();
  blocks.shrink_to_fit();
}

// ---- aggregation -----------------------------------------------------------------------------

HRESULT KELAggregation::Attach(KELBaseUnknown* part, KELBaseUnknown* outer) {
  if (part == nullptr || outer == nullptr || part == outer) return E_INVALIDARG;
  if (part->outer_ != nullptr || part->refCount_ != 1) return E_INVALIDARG;
  part->outer_ = outer;
  return S_OK;
}

// ---- component base --------------------------------------------------------------------------

KELBaseUnknown::KELBaseUnknown() noexcept : refCount_(1), outer_(nullptr) { ++gLive; }

KELBaseUnknown::KELBaseUnknown(const KELBaseUnknown&) noexcept : IDispatch(), refCount_(1), outer_(nullptr) {
  ++gLive;
}

KELBaseUnknown& KELBaseUnknown::operator=(const KELBaseUnknown&) noexcept { return *this; }

KELBaseUnknown::~KELBaseUnknown() {
  // A component destroyed directly is owned by one holder: its creator (heap) or its scope (by
  // value). More than that means somebody else still points at it.
  if (outer_ == nullptr && refCount_ > 1 && refCount_ != kDeadCount) {
    RecordReferenceError("component destroyed while still referenced", this);
  }
  // A volatile store, so that it survives the end of the object's lifetime: under quarantine the
  // memory stays readable and a later AddRef or Release sees the mark.
  *const_cast<volatile ULONG*>(&refCount_) = kDeadCount;
  --gLive;
}

HRESULT KELBaseUnknown::QueryInterface(const IID& iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (outer_ != nullptr) return outer_->QueryInterface(iid, out);
  if (iid == IID_KELBaseUnknown || iid == IID_IUnknown) {
    AddRef();
    *out = static_cast<void*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

HRESULT KELBaseUnknown::QueryInterface(const char* interfaceName, void** out) {
  if (interfaceName == nullptr) {
    if (out != nullptr) *out = nullptr;
    return E_INVALIDARG;
  }
  const IID byName = {interfaceName};
  return QueryInterface(byName, out);
}

ULONG KELBaseUnknown::AddRef() {
  if (AddRefInPlace()) return refCount_;
  if (outer_ != nullptr) return outer_->AddRef();
  RecordReferenceError("AddRef on a destroyed component", this);
  return 0;
}

ULONG KELBaseUnknown::Release() {
  if (ReleaseInPlace()) return refCount_;
  if (outer_ != nullptr) return outer_->Release();
  if (DeadCount(refCount_)) {
    RecordReferenceError("Release on a destroyed component", this);
    return 0;
  }
  // The last reference.
  refCount_ = 0;
  delete this;
  return 0;
}

ULONG KELBaseUnknown::ReferenceCount() const {
  if (outer_ != nullptr) return outer_->ReferenceCount();
  return refCount_ == kDeadCount ? 0 : refCount_;
}

HRESULT KELBaseUnknown::GetTypeInfoCount(unsigned int* count) {
  if (count != nullptr) *count = 0;
  return E_NOINTERFACE;
}
HRESULT KELBaseUnknown::GetTypeInfo(unsigned int, unsigned long, void** info) {
  if (info != nullptr) *info = nullptr;
  return E_NOINTERFACE;
}
HRESULT KELBaseUnknown::GetIDsOfNames(const IID&, char**, unsigned int, unsigned long, long*) {
  return E_NOINTERFACE;
}
HRESULT KELBaseUnknown::Invoke(long, const IID&, unsigned long, unsigned short, void*, void*, void*,
                               unsigned int*) {
  return E_NOINTERFACE;
}

KELMetaClass* KELBaseUnknown::GetMetaObject() const { return nullptr; }

const char* KELBaseUnknown::IsA() const {
  // Demangled once per dynamic type and kept for the life of the process.
  static std::mutex mutex;
  static std::unordered_map<std::type_index, std::string>* names =
      new std::unordered_map<std::type_index, std::string>();
  const std::type_info& type = typeid(*this);
  std::lock_guard<std::mutex> lock(mutex);
  auto found = names->find(std::type_index(type));
  if (found != names->end()) return found->second.c_str();
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled != nullptr) ? demangled : type.name();
  std::free(demangled);
  // The class's own name, without the namespaces (or the anonymous one) and enclosing classes
  // it is declared in: the part after the last "::" outside template arguments and parentheses.
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    const char c = name[i];
    if (c == '<' || c == '(') ++depth;
    if (c == '>' || c == ')') --depth;
    if (depth == 0 && c == ':' && name[i + 1] == ':') start = i + 2;
  }
  name.erase(0, start);
  return names->emplace(std::type_index(type), std::move(name)).first->second.c_str();
}

int KELBaseUnknown::IsAKindOf(const char* className) const {
  return className != nullptr && std::strcmp(IsA(), className) == 0;
}

KELBaseUnknown* KELBaseUnknown::GetImpl(int) {
  if (outer_ != nullptr) return outer_->GetImpl(0);
  return this;
}

int KELBaseUnknown::IsNull() const { return 0; }

int KELBaseUnknown::IsEqual(KELBaseUnknown* other) {
  return other != nullptr && other->GetImpl(0) == GetImpl(0);
}

HRESULT KELBaseUnknown::ChangeComponentState(int, int, int) { return S_OK; }

void* KELBaseUnknown::operator new(std::size_t size) { return ::operator new(size); }

void* KELBaseUnknown::operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}

bool KELBaseUnknown::KeepInQuarantine(void* memory, GiveBackFunction giveBack, void* context) noexcept {
  if (!gQuarantine || memory == nullptr) return false;
  try {
    QuarantinedBlocks().push_back(QuarantinedBlock{memory, giveBack, context});
  } catch (...) {
    return false;  // no room to keep it
  }
  // Every component's memory holds at least a KELBaseUnknown, which is all a tombstone is.
  static_assert(sizeof(Tombstone) == sizeof(KELBaseUnknown), "a tombstone adds nothing");
  KELBaseUnknown* tombstone = ::new (memory) Tombstone;
  tombstone->refCount_ = kDeadCount;
  return true;
}

void KELBaseUnknown::operator delete(void* p) noexcept {
  if (p == nullptr) return;
  // Kept under quarantine, or else (quarantine off, or no room to keep it) freed.
  if (KeepInQuarantine(p, nullptr, nullptr)) return;
  ::operator delete(p);
}

void KELBaseUnknown::operator delete(void* p, const std::nothrow_t&) noexcept {
  KELBaseUnknown::operator delete(p);
}
