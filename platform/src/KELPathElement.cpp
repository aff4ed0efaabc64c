#include "KELPathElement.h"

#include <algorithm>
#include <new>
#include <utility>

#include "KELFaultInjection.h"
#include "KELServiceCallCount.h"

// ---- the objects of a path ----------------------------------------------------------------

KELPathElement::Objects::Objects(const Objects& other) : beyond_(other.beyond_) {
  const std::size_t used = other.InPlaceUsed();
  for (std::size_t i = 0; i < used; ++i) {
    inPlace_[i] = other.inPlace_[i];
    inPlace_[i]->AddRef();
  }
  size_ = other.size_;
}

KELPathElement::Objects::Objects(Objects&& other) noexcept { take(other); }

void KELPathElement::Objects::take(Objects& other) noexcept {
  std::copy(other.inPlace_, other.inPlace_ + other.InPlaceUsed(), inPlace_);
  beyond_ = std::move(other.beyond_);
  other.beyond_.clear();
  size_ = other.size_;
  other.size_ = 0;
}

void KELPathElement::Objects::clear() noexcept {
  if (size_ == 0) return;
  // Emptied before anything is given back: a release may end an object that leads back here.
  KELBaseUnknown* given[kInPlace];
  const std::size_t used = InPlaceUsed();
  std::copy(inPlace_, inPlace_ + used, given);
  std::vector<KELBaseUnknown_var> rest;
  rest.swap(beyond_);
  size_ = 0;
  for (std::size_t i = 0; i < used; ++i) given[i]->Release();
  rest.clear();  // first to last
}

void KELPathElement::Objects::swap(Objects& other) noexcept {
  const std::size_t used = std::max(InPlaceUsed(), other.InPlaceUsed());
  std::swap_ranges(inPlace_, inPlace_ + used, other.inPlace_);
  beyond_.swap(other.beyond_);
  std::swap(size_, other.size_);
}

// ---- the path ---------------------------------------------------------------------------------

KELPathElement::KELPathElement(KELBaseUnknown* root) : walk_(0) { AddChildElement(root); }

KELPathElement::KELPathElement(const KELPathElement& other)
    : KELBaseUnknown(other), objects_(other.objects_), walk_(0) {}

KELPathElement::KELPathElement(KELPathElement&& other) noexcept
    : KELBaseUnknown(other), objects_(std::move(other.objects_)), walk_(0) {
  other.walk_ = 0;
}

// Both assignments take the source's objects before they let the old ones go: the source may be
// owned only through one of this path's old objects, and go with it.
KELPathElement& KELPathElement::operator=(const KELPathElement& other) {
  if (this != &other) {
    Objects objects(other.objects_);
    objects_.swap(objects);
    walk_ = 0;
  }
  return *this;
}

KELPathElement& KELPathElement::operator=(KELPathElement&& other) noexcept {
  if (this != &other) {
    // Done with the source before any old object goes: the source may go with them.
    other.walk_ = 0;
    walk_ = 0;
    if (objects_.size() == 0) {
      objects_.take(other.objects_);  // nothing to give back (the usual reset of an output)
    } else {
      Objects old(std::move(objects_));  // given back last, after the source's are taken
      objects_.take(other.objects_);
    }
  }
  return *this;
}

KELPathElement::~KELPathElement() = default;

KELPathElement* KELPathElement::Clone() const {
  kel_fault::EnterServiceCall("KELPathElement::Clone");
  if (KELFaultInjection::ConsumeCloneFailure()) return nullptr;
  try {
    return new KELPathElement(*this);
  } catch (const std::bad_alloc&) {
    return nullptr;  // no clone can be made
  }
}

void KELPathElement::InitToTopElement() {
  kel_fault::EnterServiceCall("KELPathElement::InitToTopElement");
  walk_ = 0;
}

KELBaseUnknown* KELPathElement::NextChildElement() {
  kel_fault::EnterServiceCall("KELPathElement::NextChildElement");
  if (walk_ >= objects_.size()) return nullptr;
  return objects_.Get(walk_++);
}

void KELPathElement::Reserve(int count) {
  if (count > 0) objects_.reserve(static_cast<std::size_t>(count));
}

int KELPathElement::GetSize() const { return static_cast<int>(objects_.size()); }

KELBaseUnknown* KELPathElement::GetItem(int position) const {
  if (position < 1 || position > GetSize()) return nullptr;
  return objects_.Get(static_cast<std::size_t>(position - 1));
}
