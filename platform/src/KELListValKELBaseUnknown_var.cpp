#include "KELListValKELBaseUnknown_var.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "KELError.h"

namespace {

// Lists shorter than this are searched linearly: building an index would cost more.
constexpr int kIndexThreshold = 32;

std::size_t HashPointer(const void* p) {
  auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
  bits ^= bits >> 33;
  bits *= 0xff51afd7ed558ccdULL;
  bits ^= bits >> 33;
  return static_cast<std::size_t>(bits);
}

// Open-addressing map from component pointer to the first 0-based position holding it. The null
// pointer is kept apart, since null marks an empty slot.
class PositionIndex {
 public:
  explicit PositionIndex(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity <<= 1;
    slots_.assign(capacity, Slot{nullptr, 0});
    mask_ = capacity - 1;
  }
  // Records the position unless the pointer already has one. Returns false when it had one.
  bool InsertFirst(const KELBaseUnknown* p, int position) {
    if (p == nullptr) {
      if (nullPosition_ >= 0) return false;
      nullPosition_ = position;
      return true;
    }
    for (std::size_t i = HashPointer(p) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].key == nullptr) {
        slots_[i] = Slot{p, position};
        return true;
      }
      if (slots_[i].key == p) return false;
    }
  }
  // The first position of the pointer, or -1.
  int Find(const KELBaseUnknown* p) const {
    if (p == nullptr) return nullPosition_;
    for (std::size_t i = HashPointer(p) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].key == p) return slots_[i].position;
      if (slots_[i].key == nullptr) return -1;
    }
  }

 private:
  struct Slot {
    const KELBaseUnknown* key;
    int position;
  };
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  int nullPosition_ = -1;
};

[[noreturn]] void RaiseOutOfRange() {
  KELError::Raise("IndexOutOfRange", "list position outside 1 to Size()");
}

}  // namespace

struct KELListValKELBaseUnknown_var::Buffer {
  std::vector<KELBaseUnknown_var> items;
  // Built on first search of a long list, dropped by any mutation of this buffer.
  mutable std::unique_ptr<PositionIndex> index;

  const PositionIndex& Index() const {
    if (!index) {
      auto built = std::make_unique<PositionIndex>(items.size());
      for (std::size_t i = 0; i < items.size(); ++i) {
        built->InsertFirst(items[i].Get(), static_cast<int>(i));
      }
      index = std::move(built);
    }
    return *index;
  }
};

KELListValKELBaseUnknown_var::KELListValKELBaseUnknown_var() noexcept = default;

KELListValKELBaseUnknown_var::KELListValKELBaseUnknown_var(
    const KELListValKELBaseUnknown_var& other) noexcept
    : buffer_(other.buffer_) {}

KELListValKELBaseUnknown_var::KELListValKELBaseUnknown_var(
    KELListValKELBaseUnknown_var&& other) noexcept
    : buffer_(std::move(other.buffer_)) {}

KELListValKELBaseUnknown_var& KELListValKELBaseUnknown_var::operator=(
    const KELListValKELBaseUnknown_var& other) noexcept {
  buffer_ = other.buffer_;
  return *this;
}

KELListValKELBaseUnknown_var& KELListValKELBaseUnknown_var::operator=(
    KELListValKELBaseUnknown_var&& other) noexcept {
  buffer_ = std::move(other.buffer_);
  return *this;
}

KELListValKELBaseUnknown_var::~KELListValKELBaseUnknown_var() = default;

void KELListValKELBaseUnknown_var::Detach() {
  if (!buffer_) {
    buffer_ = std::make_shared<Buffer>();
  } else if (buffer_.use_count() > 1) {
    auto copy = std::make_shared<Buffer>();
    copy->items = buffer_->items;
    buffer_ = std::move(copy);
  } else {
    buffer_->index.reset();
  }
}

void KELListValKELBaseUnknown_var::RemoveAll(KELCollec::MemoryHandling) { buffer_.reset(); }

int KELListValKELBaseUnknown_var::Size() const noexcept {
  return buffer_ ? static_cast<int>(buffer_->items.size()) : 0;
}

const KELBaseUnknown_var& KELListValKELBaseUnknown_var::operator[](int position) const {
  if (position < 1 || position > Size()) RaiseOutOfRange();
  return buffer_->items[static_cast<std::size_t>(position - 1)];
}

KELBaseUnknown_var& KELListValKELBaseUnknown_var::operator[](int position) {
  if (position < 1 || position > Size()) RaiseOutOfRange();
  Detach();
  return buffer_->items[static_cast<std::size_t>(position - 1)];
}

void KELListValKELBaseUnknown_var::Append(const KELBaseUnknown_var& handle) {
  // The handle may live in this list's own buffer: copy it before the buffer can move.
  KELBaseUnknown_var copy(handle);
  Detach();
  buffer_->items.push_back(std::move(copy));
}

void KELListValKELBaseUnknown_var::Append(const KELListValKELBaseUnknown_var& other) {
  if (other.Size() == 0) return;
  // Keep the source's buffer alive and unchanged while this list detaches (it may be this list).
  const std::shared_ptr<Buffer> source = other.buffer_;
  if (Size() == 0) {
    buffer_ = source;
    return;
  }
  Detach();
  buffer_->items.insert(buffer_->items.end(), source->items.begin(), source->items.end());
}

int KELListValKELBaseUnknown_var::Locate(const KELBaseUnknown_var& handle, int start) const {
  const int size = Size();
  if (start < 1) start = 1;
  if (start > size) return 0;
  const std::vector<KELBaseUnknown_var>& items = buffer_->items;
  const KELBaseUnknown* wanted = handle.Get();
  if (size >= kIndexThreshold) {
    const int first = buffer_->Index().Find(wanted);
    if (first < 0) return 0;
    if (first + 1 >= start) return first + 1;
  }
  for (int i = start - 1; i < size; ++i) {
    if (items[static_cast<std::size_t>(i)].Get() == wanted) return i + 1;
  }
  return 0;
}

int KELListValKELBaseUnknown_var::RemoveDuplicates() {
  const int size = Size();
  if (size < 2) return 0;
  // Find the first repeat without touching the buffer; most lists have none.
  PositionIndex seen(static_cast<std::size_t>(size));
  const std::vector<KELBaseUnknown_var>& items = buffer_->items;
  int firstRepeat = -1;
  for (int i = 0; i < size; ++i) {
    if (!seen.InsertFirst(items[static_cast<std::size_t>(i)].Get(), i)) {
      firstRepeat = i;
      break;
    }
  }
  if (firstRepeat < 0) return 0;
  Detach();
  std::vector<KELBaseUnknown_var>& own = buffer_->items;
  std::size_t kept = static_cast<std::size_t>(firstRepeat);
  for (std::size_t i = static_cast<std::size_t>(firstRepeat) + 1; i < own.size(); ++i) {
    if (seen.InsertFirst(own[i].Get(), static_cast<int>(i))) own[kept++] = std::move(own[i]);
  }
  const int removed = static_cast<int>(own.size() - kept);
  own.resize(kept);
  return removed;
}

int KELListValKELBaseUnknown_var::IsEqualTo(const KELListValKELBaseUnknown_var& other) const {
  const int size = Size();
  if (size != other.Size()) return 0;
  if (buffer_ == other.buffer_) return 1;
  for (int i = 1; i <= size; ++i) {
    if ((*this)[i] != other[i]) return 0;
  }
  return 1;
}

bool KELListValKELBaseUnknown_var::SharesBufferWith(
    const KELListValKELBaseUnknown_var& other) const noexcept {
  return buffer_ != nullptr && buffer_ == other.buffer_;
}
