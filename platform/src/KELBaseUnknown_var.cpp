#include "KELBaseUnknown_var.h"

#include "KELError.h"

const KELBaseUnknown_var NULL_var;

KELBaseUnknown_var::KELBaseUnknown_var(KELBaseUnknown* component) noexcept : component_(component) {
  if (component_ != nullptr) component_->AddRef();
}

KELBaseUnknown_var::KELBaseUnknown_var(const KELBaseUnknown_var& other) noexcept
    : component_(other.component_) {
  if (component_ != nullptr) component_->AddRef();
}

KELBaseUnknown_var::~KELBaseUnknown_var() {
  if (component_ != nullptr) component_->Release();
}

KELBaseUnknown_var& KELBaseUnknown_var::operator=(const KELBaseUnknown_var& other) noexcept {
  return *this = other.component_;
}

KELBaseUnknown_var& KELBaseUnknown_var::operator=(KELBaseUnknown_var&& other) noexcept {
  if (this != &other) {
    KELBaseUnknown* old = component_;
    component_ = other.component_;
    other.component_ = nullptr;
    if (old != nullptr) old->Release();
  }
  return *this;
}

KELBaseUnknown_var& KELBaseUnknown_var::operator=(KELBaseUnknown* component) noexcept {
  // Retain first: the new component may be owned only through the old one.
  if (component != nullptr) component->AddRef();
  KELBaseUnknown* old = component_;
  component_ = component;
  if (old != nullptr) old->Release();
  return *this;
}

KELBaseUnknown* KELBaseUnknown_var::operator->() const {
  if (component_ == nullptr) ThrowErrorNullVar();
  return component_;
}

void KELBaseUnknown_var::Reset() noexcept {
  KELBaseUnknown* old = component_;
  component_ = nullptr;
  if (old != nullptr) old->Release();
}

void KELBaseUnknown_var::AdoptComponent(KELBaseUnknown* component) noexcept {
  KELBaseUnknown* old = component_;
  component_ = component;
  if (old != nullptr) old->Release();
}

int KELBaseUnknown_var::equal_to_symmetric(const IUnknown* a, const IUnknown* b) noexcept {
  return a == b ? 1 : 0;
}
