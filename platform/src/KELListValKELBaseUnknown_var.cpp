#include "KELListValKELBaseUnknown_var.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "KELError.h"

namespace {

// Lists shorter than this are always searched linearly, and have their repeats taken out without
// an index.
constexpr int kIndexThreshold = 8;
// Room of a list's first entries when it is built by appending one handle at a time.
constexpr std::size_t kFirstCapacity = 4;
// A longer list gets its index once the linear searches of its buffer have read this many times
// its size: a list searched once or twice never pays for an index, one searched over and over
// (the visible elements, once per element examined) soon searches in O(1).
constexpr long kScansBeforeIndex = 2;

// Multiplicative hashing: the high bits of the address times 2^64 / golden ratio pick the slot,
// so every address bit counts (component addresses share their low, aligned bits).
// The first slot of a pointer in a table of `capacity` slots (any size, not only powers of two):
// the high half of its Fibonacci hash scaled to the table.
std::size_t SlotOf(const void* p, std::size_t capacity) {
  const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
  return static_cast<std::size_t>((((bits * 0x9E3779B97F4A7C15ULL) >> 32) * capacity) >> 32);
}

// Open-addressing map from component pointer to the first 0-based position holding it. The null
// pointer is kept apart, since null marks an empty slot.
//
// An index made with a filter also keeps one bit per few slots, set for every pointer it holds:
// a search for a pointer whose bit is clear ends there, without reading the slots. The index of
// a long list searched over and over (the visible elements, asked about every element and each
// of its ancestors) is large and read at random, and most searches are for pointers it does not
// hold; the filter, an eighth of a slot per entry, stays in the processor's caches.
class PositionIndex {
 public:
  // An index not built: it holds nothing and must not be searched.
  PositionIndex() noexcept = default;
  PositionIndex(std::size_t expected, bool withFilter) : PositionIndex(expected) {
    if (!withFilter) return;
    std::size_t bits = 64;
    unsigned bitCount = 6;
    while (bits < expected * kFilterBitsPerEntry) {
      bits <<= 1;
      ++bitCount;
    }
    filter_.assign(bits / 64, 0);
    filterShift_ = 64 - bitCount;
  }
  explicit PositionIndex(std::size_t expected) {
    // At most half full; at most a quarter for lists of up to 4096 entries, where the room is
    // cheap and fewer collisions keep a search to its first slot.
    slots_.assign(std::max<std::size_t>(16, expected * (expected <= 4096 ? 4 : 2)), Slot{nullptr, 0});
  }
  bool Built() const noexcept { return slots_.data() != nullptr; }
  // Records the position unless the pointer already has one. Returns false when it had one.
  bool InsertFirst(const KELBaseUnknown* p, int position) {
    if (p == nullptr) {
      if (nullPosition_ >= 0) return false;
      nullPosition_ = position;
      return true;
    }
    if (!filter_.empty()) {
      const std::size_t bit = FilterBitOf(p);
      filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    for (std::size_t i = SlotOf(p, slots_.size());; i = Next(i)) {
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
    if (!filter_.empty()) {
      const std::size_t bit = FilterBitOf(p);
      if ((filter_[bit / 64] & (std::uint64_t{1} << (bit % 64))) == 0) return -1;
    }
    for (std::size_t i = SlotOf(p, slots_.size());; i = Next(i)) {
      if (slots_[i].key == p) return slots_[i].position;
      if (slots_[i].key == nullptr) return -1;
    }
  }

 private:
  struct Slot {
    const KELBaseUnknown* key;
    int position;
  };
  // Bits of filter per entry: with one bit per pointer, about one search in nine for a pointer
  // not held reads the slots all the same.
  static constexpr std::size_t kFilterBitsPerEntry = 8;
  // The filter bit of a pointer: other bits of the address than those that pick its slot.
  std::size_t FilterBitOf(const KELBaseUnknown* p) const noexcept {
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
    return static_cast<std::size_t>((bits * 0xC2B2AE3D27D4EB4FULL) >> filterShift_);
  }
  std::size_t Next(std::size_t i) const noexcept { return i + 1 == slots_.size() ? 0 : i + 1; }
  std::vector<Slot> slots_;
  int nullPosition_ = -1;
  std::vector<std::uint64_t> filter_;  // empty: no filter
  unsigned filterShift_ = 58;
};

// The entries of a buffer: a growable array of handles whose first entry is held in place, so
// that a list of one handle (most search answers) is a single heap block with its buffer. The
// place of that entry holds the pointer to the heap array once there is one, which keeps a
// buffer within the small block sizes of the allocator. Handles are moved between slots without
// touching their counts.
class HandleVector {
 public:
  HandleVector() noexcept = default;
  HandleVector(const HandleVector&) = delete;
  HandleVector& operator=(const HandleVector&) = delete;
  ~HandleVector() {
    Destroy(0);
    if (OnHeap()) ::operator delete(heap_);
  }

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  KELBaseUnknown_var& operator[](std::size_t i) noexcept { return Data()[i]; }
  const KELBaseUnknown_var& operator[](std::size_t i) const noexcept { return Data()[i]; }

  void reserve(std::size_t wanted) {
    if (wanted <= capacity_) return;
    auto* fresh = static_cast<KELBaseUnknown_var*>(::operator new(wanted * sizeof(KELBaseUnknown_var)));
    KELBaseUnknown_var* old = Data();
    for (std::size_t i = 0; i < size_; ++i) {
      new (fresh + i) KELBaseUnknown_var(std::move(old[i]));
      old[i].~KELBaseUnknown_var();
    }
    // The entry in place, if any, has ended: its room takes the pointer.
    if (OnHeap()) ::operator delete(heap_);
    heap_ = fresh;
    capacity_ = static_cast<std::uint32_t>(wanted);
  }
  void push_back(KELBaseUnknown_var&& handle) {
    if (size_ == capacity_) reserve(std::size_t{capacity_} * 2);
    new (Data() + size_) KELBaseUnknown_var(std::move(handle));
    ++size_;
  }
  // Adds copies of the other's entries at the end; the other may be this array.
  void append(const HandleVector& other) {
    const std::size_t added = other.size_;
    if (size_ + added > capacity_) reserve(std::max<std::size_t>(size_ + added, std::size_t{capacity_} * 2));
    KELBaseUnknown_var* data = Data();
    const KELBaseUnknown_var* source = other.Data();
    for (std::size_t i = 0; i < added; ++i) new (data + size_ + i) KELBaseUnknown_var(source[i]);
    size_ += static_cast<std::uint32_t>(added);
  }
  // Gives back the entries from the given size on.
  void shrink(std::size_t size) noexcept {
    Destroy(size);
  }

 private:
  // Capacity 1 is the entry in place; a larger one is a heap array.
  bool OnHeap() const noexcept { return capacity_ > 1; }
  KELBaseUnknown_var* Data() noexcept {
    return OnHeap() ? heap_ : std::launder(reinterpret_cast<KELBaseUnknown_var*>(inPlace_));
  }
  const KELBaseUnknown_var* Data() const noexcept {
    return OnHeap() ? heap_ : std::launder(reinterpret_cast<const KELBaseUnknown_var*>(inPlace_));
  }
  // Ends the entries from `from` on, the last first.
  void Destroy(std::size_t from) noexcept {
    KELBaseUnknown_var* data = Data();
    while (size_ > from) {
      --size_;
      data[size_].~KELBaseUnknown_var();
    }
  }
  static_assert(sizeof(KELBaseUnknown_var) == sizeof(KELBaseUnknown_var*),
                "the entry in place and the pointer to the heap array share their room");
  union {
    alignas(KELBaseUnknown_var) unsigned char inPlace_[sizeof(KELBaseUnknown_var)];
    KELBaseUnknown_var* heap_;
  };
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 1;
};

[[noreturn]] void RaiseOutOfRange() {
  KELError::Raise("IndexOutOfRange", "list position outside 1 to Size()");
}

// Drops the repeats of a list whose first repeat is at `firstRepeat`: every later entry that
// `isFirst(items, kept, i)` takes for a first occurrence (the entries kept so far are
// items[0..kept)) moves down to the next kept place, the others go. Gives how many went.
template <class IsFirst>
int DropRepeatsFrom(HandleVector& items, std::size_t firstRepeat, IsFirst isFirst) {
  std::size_t kept = firstRepeat;
  for (std::size_t i = firstRepeat + 1; i < items.size(); ++i) {
    if (isFirst(static_cast<const HandleVector&>(items), kept, i)) items[kept++] = std::move(items[i]);
  }
  const int removed = static_cast<int>(items.size() - kept);
  items.shrink(kept);
  return removed;
}

}  // namespace

struct KELListValKELBaseUnknown_var::Buffer : BufferHead {
  Buffer() noexcept : BufferHead{1, 0, false, false} {}
  // Notes a handle put in: one on a component not counted plainly stops the sharing.
  void Took(const KELBaseUnknown_var& handle) noexcept {
    if (!observed && handle.Get() != nullptr && !handle.Get()->CountedPlainly()) observed = true;
  }
  // Whether copies of these entries must take references of their own: an unsharable buffer may
  // have been written through a reference behind Took's back, so its entries are looked at.
  bool Observes() const noexcept {
    if (observed || !unsharable) return observed;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].Get() != nullptr && !items[i].Get()->CountedPlainly()) return true;
    }
    return false;
  }
  // Entries read by linear searches since the buffer last changed (see kScansBeforeIndex).
  mutable std::uint32_t scanned = 0;
  HandleVector items;
  // Built by the searches of a long list (see kScansBeforeIndex), kept while the buffer is
  // unchanged, dropped with the entries read so far by any mutation. Held by pointer, so that
  // the many short lists (search answers, sorted data) that never get one stay small.
  mutable std::unique_ptr<PositionIndex> index;

  static Buffer* Of(BufferHead* head) noexcept { return static_cast<Buffer*>(head); }
  // A buffer of one handle, the usual search answer, fits the allocator's 48-byte blocks.
  static constexpr std::size_t kSmallBytes = 40;
  static const Buffer* Of(const BufferHead* head) noexcept { return static_cast<const Buffer*>(head); }
  static void Retain(BufferHead* buffer) noexcept {
    if (buffer != nullptr) ++buffer->taken;
  }
  // Gives one list's hold back; the last list frees the buffer and releases its handles.
  static void Drop(BufferHead* buffer) noexcept {
    if (buffer != nullptr && ++buffer->givenBack == buffer->taken) delete Of(buffer);
  }
  void Mutated() noexcept {
    index.reset();
    scanned = 0;
  }
  // Every search but an indexed one from the first position: builds the index when the list has
  // been searched enough, else searches linearly from the start.
  __attribute__((noinline)) int SlowLocate(const KELBaseUnknown* wanted, int start) const {
    const int size = static_cast<int>(items.size());
    if (start < 1) start = 1;
    if (start > size) return 0;
    // An unsharable buffer may be written behind the list's back: no index can be trusted.
    if (size >= kIndexThreshold && !unsharable) {
      const PositionIndex* found = index.get();
      if (found == nullptr && scanned >= kScansBeforeIndex * size) found = BuildIndex();
      if (found != nullptr) {
        const int first = found->Find(wanted);
        if (first < 0) return 0;
        if (first + 1 >= start) return first + 1;
      }
    }
    for (int i = start - 1; i < size; ++i) {
      if (items[static_cast<std::size_t>(i)].Get() == wanted) {
        scanned += i - start + 2;
        return i + 1;
      }
    }
    scanned += size - start + 1;
    return 0;
  }
  // Out of the search's way: builds the index, or gives null when memory runs short (the search
  // then stays linear).
  __attribute__((noinline)) const PositionIndex* BuildIndex() const noexcept {
    try {
      auto built = std::make_unique<PositionIndex>(items.size(), true);
      for (std::size_t i = 0; i < items.size(); ++i) built->InsertFirst(items[i].Get(), static_cast<int>(i));
      index = std::move(built);
      return index.get();
    } catch (const std::bad_alloc&) {
      scanned = 0;
      return nullptr;
    }
  }
};

KELListValKELBaseUnknown_var::KELListValKELBaseUnknown_var(
    KELListValKELBaseUnknown_var&& other) noexcept
    : buffer_(other.buffer_) {
  other.buffer_ = nullptr;
}

KELListValKELBaseUnknown_var& KELListValKELBaseUnknown_var::operator=(
    const KELListValKELBaseUnknown_var& other) {
  Share(other.buffer_);
  return *this;
}

KELListValKELBaseUnknown_var& KELListValKELBaseUnknown_var::operator=(
    KELListValKELBaseUnknown_var&& other) noexcept {
  if (this != &other) {
    BufferHead* old = buffer_;
    buffer_ = other.buffer_;
    other.buffer_ = nullptr;
    // Last: the old handles may own the source list.
    Buffer::Drop(old);
  }
  return *this;
}

void KELListValKELBaseUnknown_var::FreeBuffer(BufferHead* buffer) noexcept {
  static_assert(sizeof(Buffer) <= Buffer::kSmallBytes, "a buffer of one handle stays small");
  delete Buffer::Of(buffer);
}

KELListValKELBaseUnknown_var::BufferHead* KELListValKELBaseUnknown_var::CopyOf(
    const BufferHead* buffer) {
  auto copy = std::make_unique<Buffer>();
  copy->items.append(Buffer::Of(buffer)->items);
  copy->observed = Buffer::Of(buffer)->Observes();
  return copy.release();
}

void KELListValKELBaseUnknown_var::Share(BufferHead* buffer) {
  if (buffer == buffer_) return;  // self-assignment: a reference handed out stays valid
  if (buffer != nullptr && buffer->CopiedNotShared()) {
    // Copied while the old buffer still stands: the source may be owned through its handles.
    BufferHead* copy = CopyOf(buffer);
    BufferHead* old = buffer_;
    buffer_ = copy;
    Buffer::Drop(old);
    return;
  }
  // Retain first: the buffer may be owned only through a handle of the old one.
  Buffer::Retain(buffer);
  BufferHead* old = buffer_;
  buffer_ = buffer;
  Buffer::Drop(old);
}

void KELListValKELBaseUnknown_var::Detach() {
  if (buffer_ == nullptr) {
    buffer_ = new Buffer;
  } else if (buffer_->Holders() > 1) {
    BufferHead* shared = buffer_;
    buffer_ = CopyOf(shared);
    Buffer::Drop(shared);
  } else {
    Buffer::Of(buffer_)->Mutated();
  }
}

void KELListValKELBaseUnknown_var::GiveUpBuffer(KELCollec::MemoryHandling) { Share(nullptr); }

int KELListValKELBaseUnknown_var::Size() const noexcept {
  return buffer_ != nullptr ? static_cast<int>(Buffer::Of(buffer_)->items.size()) : 0;
}

const KELBaseUnknown_var& KELListValKELBaseUnknown_var::operator[](int position) const {
  if (position < 1 || position > Size()) RaiseOutOfRange();
  return Buffer::Of(buffer_)->items[static_cast<std::size_t>(position - 1)];
}

KELBaseUnknown_var& KELListValKELBaseUnknown_var::operator[](int position) {
  if (position < 1 || position > Size()) RaiseOutOfRange();
  Detach();
  buffer_->unsharable = true;
  return Buffer::Of(buffer_)->items[static_cast<std::size_t>(position - 1)];
}

void KELListValKELBaseUnknown_var::Append(const KELBaseUnknown_var& handle) {
  // The handle may live in this list's own buffer: copy it before the buffer can move.
  Append(KELBaseUnknown_var(handle));
}

void KELListValKELBaseUnknown_var::Append(KELBaseUnknown_var&& handle) {
  // Taken out of the caller's handle first: that handle may live in this list's own buffer.
  KELBaseUnknown_var copy(std::move(handle));
  Detach();
  Buffer::Of(buffer_)->Took(copy);
  HandleVector& items = Buffer::Of(buffer_)->items;
  // Lists built one handle at a time (sorted data) grow from one in place to a few at once.
  if (items.size() == 1) items.reserve(kFirstCapacity);
  items.push_back(std::move(copy));
}

void KELListValKELBaseUnknown_var::Append(const KELListValKELBaseUnknown_var& other) {
  if (other.Size() == 0) return;
  if (Size() == 0) {
    Share(other.buffer_);
    return;
  }
  // Hold the source's buffer so that it stays alive and unchanged while this list detaches (it
  // may be this list's own).
  BufferHead* source = other.buffer_;
  Buffer::Retain(source);
  try {
    Detach();
    Buffer::Of(buffer_)->items.append(Buffer::Of(source)->items);
    buffer_->observed = buffer_->observed || Buffer::Of(source)->Observes();
  } catch (...) {
    Buffer::Drop(source);
    throw;
  }
  Buffer::Drop(source);
}

int KELListValKELBaseUnknown_var::Locate(const KELBaseUnknown_var& handle, int start) const {
  if (buffer_ == nullptr) return 0;
  const Buffer* buffer = Buffer::Of(buffer_);
  // The common case, kept small: a search from the first position through the index. The first
  // position of the handle is at or after the start, or there is none (-1 gives 0).
  if (start <= 1 && buffer->index != nullptr) return buffer->index->Find(handle.Get()) + 1;
  return buffer->SlowLocate(handle.Get(), start);
}

int KELListValKELBaseUnknown_var::RemoveDuplicates() {
  const int size = Size();
  if (size < 2) return 0;
  if (size < kIndexThreshold) {
    // A short list: each entry compared with those kept before it, nothing allocated unless a
    // repeat is found.
    const HandleVector& items = Buffer::Of(buffer_)->items;
    int firstRepeat = -1;
    for (int i = 1; i < size && firstRepeat < 0; ++i) {
      for (int j = 0; j < i; ++j) {
        if (items[static_cast<std::size_t>(j)].Get() == items[static_cast<std::size_t>(i)].Get()) {
          firstRepeat = i;
          break;
        }
      }
    }
    if (firstRepeat < 0) return 0;
    Detach();
    return DropRepeatsFrom(Buffer::Of(buffer_)->items, static_cast<std::size_t>(firstRepeat),
                           [](const HandleVector& own, std::size_t kept, std::size_t i) {
                             for (std::size_t j = 0; j < kept; ++j) {
                               if (own[j].Get() == own[i].Get()) return false;
                             }
                             return true;
                           });
  }
  // Find the first repeat without touching the buffer; most lists have none.
  PositionIndex seen(static_cast<std::size_t>(size));
  const HandleVector& items = Buffer::Of(buffer_)->items;
  int firstRepeat = -1;
  for (int i = 0; i < size; ++i) {
    if (!seen.InsertFirst(items[static_cast<std::size_t>(i)].Get(), i)) {
      firstRepeat = i;
      break;
    }
  }
  if (firstRepeat < 0) return 0;
  Detach();
  return DropRepeatsFrom(Buffer::Of(buffer_)->items, static_cast<std::size_t>(firstRepeat),
                         [&seen](const HandleVector& own, std::size_t, std::size_t i) {
                           return seen.InsertFirst(own[i].Get(), static_cast<int>(i));
                         });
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
