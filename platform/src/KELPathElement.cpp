#include "KELPathElement.h"

#include <new>

#include "KELFaultInjection.h"

namespace {
// Objects a path built one by one has room for before it grows.
constexpr std::size_t kUsualDepth = 8;
}  // namespace

KELPathElement::KELPathElement(KELBaseUnknown* root) : walk_(0) {
  if (root != nullptr) objects_.emplace_back(root);
}

KELPathElement::KELPathElement(const KELPathElement& other)
    : KELBaseUnknown(other), objects_(other.objects_), walk_(0) {}

KELPathElement::KELPathElement(KELPathElement&& other) noexcept
    : KELBaseUnknown(other), objects_(std::move(other.objects_)), walk_(0) {
  other.objects_.clear();
  other.walk_ = 0;
}

// Both assignments take the source's objects before they let the old ones go: the source may be
// owned only through one of this path's old objects, and go with it.
KELPathElement& KELPathElement::operator=(const KELPathElement& other) {
  if (this != &other) {
    std::vector<KELBaseUnknown_var> objects(other.objects_);
    objects_.swap(objects);
    walk_ = 0;
  }
  return *this;
}

KELPathElement& KELPathElement::operator=(KELPathElement&& other) noexcept {
  if (this != &other) {
    std::vector<KELBaseUnknown_var> objects(std::move(other.objects_));
    other.objects_.clear();
    other.walk_ = 0;
    objects_.swap(objects);
    walk_ = 0;
  }
  return *this;
}

KELPathElement::~KELPathElement() = default;

KELPathElement* KELPathElement::Clone() const {
  KELFaultInjection::EnterServiceCall("KELPathElement::Clone");
  if (KELFaultInjection::ConsumeCloneFailure()) return nullptr;
  try {
    return new KELPathElement(*this);
  } catch (const std::bad_alloc&) {
    return nullptr;  // no clone can be made
  }
}

void KELPathElement::InitToTopElement() {
  KELFaultInjection::EnterServiceCall("KELPathElement::InitToTopElement");
  walk_ = 0;
}

KELBaseUnknown* KELPathElement::NextChildElement() {
  KELFaultInjection::EnterServiceCall("KELPathElement::NextChildElement");
  if (walk_ >= objects_.size()) return nullptr;
  return objects_[walk_++].Get();
}

void KELPathElement::AddChildElement(KELBaseUnknown* child) {
  if (child == nullptr) return;
  // A path is built one object at a time down from its top: room for a usual depth at once.
  if (objects_.capacity() == 0) objects_.reserve(kUsualDepth);
  objects_.emplace_back(child);
}

void KELPathElement::Reserve(int count) {
  if (count > 0) objects_.reserve(static_cast<std::size_t>(count));
}

int KELPathElement::GetSize() const { return static_cast<int>(objects_.size()); }

KELBaseUnknown* KELPathElement::GetItem(int position) const {
  if (position < 1 || position > GetSize()) return nullptr;
  return objects_[static_cast<std::size_t>(position - 1)].Get();
}
