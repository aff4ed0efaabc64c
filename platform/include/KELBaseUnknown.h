#ifndef KELBaseUnknown_H
#define KELBaseUnknown_H

#include <cstddef>
#include <new>

#include "KELTypes.h"

class KELMetaClass;
class KELBaseUnknown;

// The three reference-counting operations every component answers.
class KELPLATFORM_API IUnknown {
 public:
  // Stores in *out a pointer to the requested interface, converted to void*, with one reference
  // for the caller, and returns S_OK; stores null and returns E_NOINTERFACE when it is not offered.
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  IUnknown() = default;
  IUnknown(const IUnknown&) = default;
  IUnknown& operator=(const IUnknown&) = default;
  ~IUnknown() = default;
};

// Automation operations; present for the shape of the table, never used by this system.
class KELPLATFORM_API IDispatch : public IUnknown {
 public:
  virtual HRESULT GetTypeInfoCount(unsigned int* count) = 0;
  virtual HRESULT GetTypeInfo(unsigned int index, unsigned long locale, void** info) = 0;
  virtual HRESULT GetIDsOfNames(const IID& iid, char** names, unsigned int count,
                                unsigned long locale, long* ids) = 0;
  virtual HRESULT Invoke(long id, const IID& iid, unsigned long locale, unsigned short flags,
                         void* params, void* result, void* exception, unsigned int* argError) = 0;

 protected:
  IDispatch() = default;
  IDispatch(const IDispatch&) = default;
  IDispatch& operator=(const IDispatch&) = default;
  ~IDispatch() = default;
};

KELPLATFORM_API extern const IID IID_IUnknown;
KELPLATFORM_API extern const IID IID_KELBaseUnknown;

// KELBaseUnknown: the reference-counted base of every component (model element, interface, path,
// checker entry, checker infos).
//
// Counting. A component starts with one reference, owned by its creator. AddRef takes one more,
// Release gives one back; the component is destroyed and freed (through this class's own
// operator delete) when the last one goes. A component may also live by value (a local path):
// its scope then owns that first reference and ends it with the destructor. The count is never
// copied: a copy starts with its own single reference.
//
// Interfaces. A component that is an interface of another one (an aggregated part: the alias
// interface of a model element, the checker infos attached to it) forwards AddRef, Release and
// unknown interface queries to that outer component, and GetImpl(0) answers the outer one: every
// interface of an element leads to the same implementation, which keeps the element alive.
// Aggregation is set up by the platform (KELAggregation.h) before the part is shared.
//
// Accounting. Every construction and destruction is counted (KELComponentAccounting.h); a Release
// on a destroyed component and the destruction of a component that others still reference are
// recorded as reference errors.
//
// Virtual table order (fixed; derived classes and adapters repeat it): QueryInterface(IID),
// AddRef, Release, GetTypeInfoCount, GetTypeInfo, GetIDsOfNames, Invoke, QueryInterface(name),
// destructor, GetMetaObject, IsA, IsAKindOf, GetImpl, IsNull, IsEqual, ChangeComponentState.
class KELPLATFORM_API KELBaseUnknown : public IDispatch {
 public:
  KELBaseUnknown() noexcept;
  // Copies nothing of the source's count or aggregation: the copy has one reference of its own.
  KELBaseUnknown(const KELBaseUnknown& other) noexcept;
  // Leaves the count and the aggregation of the target as they are.
  KELBaseUnknown& operator=(const KELBaseUnknown& other) noexcept;

  HRESULT QueryInterface(const IID& iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetTypeInfoCount(unsigned int* count) override;
  HRESULT GetTypeInfo(unsigned int index, unsigned long locale, void** info) override;
  HRESULT GetIDsOfNames(const IID& iid, char** names, unsigned int count, unsigned long locale,
                        long* ids) override;
  HRESULT Invoke(long id, const IID& iid, unsigned long locale, unsigned short flags, void* params,
                 void* result, void* exception, unsigned int* argError) override;
  // Query by interface name; answers exactly as QueryInterface by identifier.
  virtual HRESULT QueryInterface(const char* interfaceName, void** out);
  virtual ~KELBaseUnknown();
  // No meta-objects in this platform: null.
  virtual KELMetaClass* GetMetaObject() const;
  // The class name of the component: by default the name of its dynamic C++ type as declared,
  // without the namespaces or classes it is declared in ("MyRuleEntry" for
  // rules::MyRuleEntry or a class of an anonymous namespace; "Part<KELIAlias>" for a template);
  // model elements answer their model class name. The text lives as long as the process.
  virtual const char* IsA() const;
  // Nonzero when IsA() equals the given name.
  virtual int IsAKindOf(const char* className) const;
  // With 0: the implementation of this component, with no reference handed over: the outer
  // component of an aggregated part, else this component itself. The implementation of an
  // implementation is that same object.
  virtual KELBaseUnknown* GetImpl(int flag = 0);
  // Nonzero when the component stands for no object. 0 by default.
  virtual int IsNull() const;
  // Nonzero when both have the same implementation.
  virtual int IsEqual(KELBaseUnknown* other);
  // Not used by this platform; answers S_OK and changes nothing.
  virtual HRESULT ChangeComponentState(int state, int flag1, int flag2);

  // Components are allocated and freed through these (see KELComponentAccounting for the
  // quarantine of freed memory). The nothrow form gives null when memory runs out.
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, const std::nothrow_t&) noexcept;

  // The number of references held on this component (on its outer component when aggregated).
  ULONG ReferenceCount() const;

  // True when nothing but the count itself sees this component's AddRef and Release: its class
  // (and its outer component's) override neither. Lists of handles may then share one reference
  // among their copies instead of each copy taking its own (KELListValKELBaseUnknown_var); on any
  // other component, every copy of a list calls AddRef for each of its handles, and Release when
  // it ends. False unless the component's class says so.
  bool CountedPlainly() const noexcept { return countedPlainly_; }

  // The two cases of this base's AddRef and Release that only count, inline, for the handles'
  // fast path on components counted plainly (KELBaseUnknown_var) and for the base's own AddRef
  // and Release, which begin with them: a live component that is no part of another takes one
  // more reference, or gives one back while others remain. False, changing nothing, in every
  // other case (a part, the last reference, a destroyed component): the full operation runs.
  bool AddRefInPlace() noexcept {
    if (outer_ != nullptr || DeadCount(refCount_)) return false;
    ++refCount_;
    return true;
  }
  bool ReleaseInPlace() noexcept {
    if (outer_ != nullptr || refCount_ <= 1 || DeadCount(refCount_)) return false;
    --refCount_;
    return true;
  }

 protected:
  // For a class whose AddRef and Release are this base's own and stay so (a final class that
  // overrides neither), from its constructor.
  void MarkCountedPlainly() noexcept { countedPlainly_ = true; }
  // For a class whose memory is not a heap block of its own (its own operator delete gives it
  // back elsewhere): while quarantine is on (KELComponentAccounting), makes the memory of the
  // component just destroyed a tombstone and keeps it, to be given back by giveBack(memory,
  // context) when the quarantine is released, and returns true. Returns false, doing nothing,
  // when quarantine is off or there is no room to keep it: the caller gives the memory back.
  using GiveBackFunction = void (*)(void* memory, void* context) noexcept;
  static bool KeepInQuarantine(void* memory, GiveBackFunction giveBack, void* context) noexcept;

 private:
  friend struct KELAggregation;
  // Count value marking a destroyed component (kept in memory only under quarantine).
  static constexpr ULONG kDeadCount = 0xDEADC0DEu;
  // Whether a count is that of no live component: 0, or the mark of a destroyed one. One
  // comparison (0 wraps to the largest count): a live count never reaches the mark, which would
  // take billions of references.
  static bool DeadCount(ULONG count) noexcept { return count - 1u >= kDeadCount - 1u; }
  ULONG refCount_;
  bool countedPlainly_ = false;
  KELBaseUnknown* outer_;
};

#endif
