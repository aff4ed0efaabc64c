#ifndef KELBaseUnknown_var_H
#define KELBaseUnknown_var_H

#include "KELBaseUnknown.h"

// Tag that spells "take over a reference already counted" where a handle would otherwise retain:
//   KELBaseUnknown_var parent(KELAdoptRef, spec->GetParentFeature());
struct KELAdoptRefTag {
  explicit constexpr KELAdoptRefTag() = default;
};
inline constexpr KELAdoptRefTag KELAdoptRef{};

// KELBaseUnknown_var: a handle on a component. It holds one reference of its own, or nothing
// (a null handle).
//
// - Built from a pointer it retains (AddRef); built with KELAdoptRef it takes over the caller's
//   reference. A null pointer gives a null handle.
// - Copying retains; assigning releases what the target held, then holds the source's component
//   with a reference of its own; moving hands the reference over and leaves the source null.
// - Destroying releases.
// - operator-> on a null handle raises the platform's null-handle error (ThrowErrorNullVar).
// - Two handles compare equal when they hold the same component object (or are both null); a
//   handle compares equal to NULL_var exactly when it is null.
class KELPLATFORM_API KELBaseUnknown_var {
 public:
  // The handle's operations are inline: they run on every step of every search and sort, and
  // each is a test and at most one AddRef or Release of the component.
  KELBaseUnknown_var() noexcept : component_(nullptr) {}
  // Retains: the handle takes a reference of its own.
  KELBaseUnknown_var(KELBaseUnknown* component) noexcept  // NOLINT(google-explicit-constructor)
      : component_(component) {
    if (component_ != nullptr) Retain(component_);
  }
  // Adopts: the handle takes over the reference the caller holds.
  KELBaseUnknown_var(KELAdoptRefTag, KELBaseUnknown* component) noexcept : component_(component) {}
  KELBaseUnknown_var(const KELBaseUnknown_var& other) noexcept : component_(other.component_) {
    if (component_ != nullptr) Retain(component_);
  }
  KELBaseUnknown_var(KELBaseUnknown_var&& other) noexcept : component_(other.component_) {
    other.component_ = nullptr;
  }
  ~KELBaseUnknown_var() {
    if (component_ != nullptr) GiveBack(component_);
  }

  KELBaseUnknown_var& operator=(const KELBaseUnknown_var& other) noexcept {
    return *this = other.component_;
  }
  KELBaseUnknown_var& operator=(KELBaseUnknown_var&& other) noexcept {
    if (this != &other) {
      KELBaseUnknown* old = component_;
      component_ = other.component_;
      other.component_ = nullptr;
      if (old != nullptr) GiveBack(old);
    }
    return *this;
  }
  // Retains the given component; releases what the handle held.
  KELBaseUnknown_var& operator=(KELBaseUnknown* component) noexcept {
    // Retain first: the new component may be owned only through the old one.
    if (component != nullptr) Retain(component);
    KELBaseUnknown* old = component_;
    component_ = component;
    if (old != nullptr) GiveBack(old);
    return *this;
  }

  // Nonzero exactly when the handle is null.
  int operator!() const noexcept { return component_ == nullptr; }
  // The component; raises the null-handle error on a null handle.
  KELBaseUnknown* operator->() const {
    if (component_ == nullptr) ThrowErrorNullVar();
    return component_;
  }
  // The component, borrowed (no reference handed over); null for a null handle. Never raises.
  KELBaseUnknown* Get() const noexcept { return component_; }
  // Hands the handle's reference over to the caller and leaves the handle null.
  [[nodiscard]] KELBaseUnknown* Detach() noexcept {
    KELBaseUnknown* c = component_;
    component_ = nullptr;
    return c;
  }
  // Releases what the handle holds and makes it null.
  void Reset() noexcept {
    KELBaseUnknown* old = component_;
    component_ = nullptr;
    if (old != nullptr) GiveBack(old);
  }

  friend bool operator==(const KELBaseUnknown_var& a, const KELBaseUnknown_var& b) {
    return equal_to_symmetric(a.component_, b.component_) != 0;
  }
  friend bool operator!=(const KELBaseUnknown_var& a, const KELBaseUnknown_var& b) {
    return !(a == b);
  }

 protected:
  // Replaces the held component by one whose reference the handle takes over.
  void AdoptComponent(KELBaseUnknown* component) noexcept {
    KELBaseUnknown* old = component_;
    component_ = component;
    if (old != nullptr) GiveBack(old);
  }

 private:
  // A handle's AddRef and Release of a (non-null) component. On a component counted plainly
  // (KELBaseUnknown::CountedPlainly: neither it nor its outer component overrides them) the
  // virtual call would reach the base's own, so its counting cases are made inline here; every
  // copy, assignment and end of a handle comes this way. Any other case, and any other
  // component, goes through the virtual table.
  static void Retain(KELBaseUnknown* component) noexcept {
    if (!(component->CountedPlainly() && component->AddRefInPlace())) component->AddRef();
  }
  static void GiveBack(KELBaseUnknown* component) noexcept {
    if (!(component->CountedPlainly() && component->ReleaseInPlace())) component->Release();
  }
  // The platform's null-handle error; does not return.
  [[noreturn]] static void ThrowErrorNullVar();
  static int equal_to_symmetric(const IUnknown* a, const IUnknown* b) noexcept {
    return a == b ? 1 : 0;
  }
  KELBaseUnknown* component_;
};

// The null handle, for comparisons: `if (handle == NULL_var)`.
KELPLATFORM_API extern const KELBaseUnknown_var NULL_var;

// KELInterface_var<I>: a handle on interface I of a component. It is a KELBaseUnknown_var (tested,
// compared and appended to lists like one) whose component is the interface object.
//
// Set by a cast: from any component (or handle) it holds that component's interface I with a
// reference of its own, or is null when the component is null or does not offer I. A cast never
// raises and leaves counts balanced whatever its outcome. What the handle held before is
// released.
template <class I>
class KELPLATFORM_API KELInterface_var : public KELBaseUnknown_var {
 public:
  KELInterface_var() noexcept = default;
  // Retains the given interface object.
  explicit KELInterface_var(I* itf) noexcept : KELBaseUnknown_var(static_cast<KELBaseUnknown*>(itf)) {}
  // Takes over the caller's reference on the interface object.
  KELInterface_var(KELAdoptRefTag tag, I* itf) noexcept
      : KELBaseUnknown_var(tag, static_cast<KELBaseUnknown*>(itf)) {}
  // Casts the component held by any handle to I.
  KELInterface_var(const KELBaseUnknown_var& any) { __CastTo(any.Get()); }  // NOLINT
  // Casts the component to I (`KELISpecObject_var spec = component;`): the handle takes a
  // reference of its own; the caller's, if it holds one, stays the caller's.
  KELInterface_var(IUnknown* component) { __CastTo(component); }  // NOLINT
  KELInterface_var(const KELInterface_var&) noexcept = default;
  KELInterface_var(KELInterface_var&&) noexcept = default;
  KELInterface_var& operator=(const KELInterface_var&) noexcept = default;
  KELInterface_var& operator=(KELInterface_var&&) noexcept = default;
  ~KELInterface_var() = default;

  // Casts the component held by any handle to I.
  KELInterface_var& operator=(const KELBaseUnknown_var& any) {
    __CastTo(any.Get());
    return *this;
  }

  // Casts the component to I (see the class comment). A null pointer makes the handle null.
  void __CastTo(IUnknown* component) {
    I* itf = nullptr;
    if (component != nullptr) {
      void* out = nullptr;
      if (component->QueryInterface(I::ClassId(), &out) >= 0) itf = static_cast<I*>(out);
    }
    AdoptComponent(itf);
  }

  // The interface; raises the null-handle error on a null handle.
  I* operator->() const { return static_cast<I*>(KELBaseUnknown_var::operator->()); }
  // The interface, borrowed; null for a null handle.
  I* Get() const noexcept { return static_cast<I*>(KELBaseUnknown_var::Get()); }
};

#endif
