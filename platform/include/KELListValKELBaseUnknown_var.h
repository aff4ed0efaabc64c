#ifndef KELListValKELBaseUnknown_var_H
#define KELListValKELBaseUnknown_var_H

#include <memory>

#include "KELBaseUnknown_var.h"

namespace KELCollec {
// How RemoveAll treats the entries. A list of handles always gives back each handle's reference;
// both values empty the list the same way. Callers pass ReleaseEntries (1).
enum MemoryHandling { KeepEntries = 0, ReleaseEntries = 1 };
}  // namespace KELCollec

// KELListValKELBaseUnknown_var: an ordered list of handles, positions 1 to Size(). Null handles
// and repeats are entries like any other; two non-null handles are equal when they hold the same
// component object.
//
// Value semantics through implicit sharing: a copy shares the buffer of its source (O(1)), and
// every handle of either list still behaves as if it held its own reference. The first mutation
// of a shared buffer detaches it: the mutating list takes a private copy, and the other lists
// are unchanged. Const operations never copy.
//
// Locate from position 1 is O(1) on average on a list searched over and over: an index from
// component to first position is built lazily on the buffer once its linear searches have read
// about twice its entries (so a list searched once or twice never pays for one), kept while the
// buffer is shared and unmodified (so copies of one list search through one index), and dropped
// by any mutation. Lists of fewer than eight entries are always searched linearly.
// RemoveDuplicates is O(n).
//
// Not safe for concurrent use of lists that share a buffer: like the components' own counts, the
// count of lists sharing a buffer is plain, not atomic.
class KELPLATFORM_API KELListValKELBaseUnknown_var {
 public:
  // An empty list.
  KELListValKELBaseUnknown_var() noexcept;
  // A copy of all handles in order. O(1): shares the source's buffer.
  KELListValKELBaseUnknown_var(const KELListValKELBaseUnknown_var& other) noexcept
      : buffer_(other.buffer_) {
    if (buffer_ != nullptr) ++buffer_->taken;
  }
  KELListValKELBaseUnknown_var(KELListValKELBaseUnknown_var&& other) noexcept;
  // Replaces the whole content with a copy of the source. O(1).
  KELListValKELBaseUnknown_var& operator=(const KELListValKELBaseUnknown_var& other) noexcept;
  KELListValKELBaseUnknown_var& operator=(KELListValKELBaseUnknown_var&& other) noexcept;
  // Gives back every handle's reference (when this list was the last one on its buffer).
  virtual ~KELListValKELBaseUnknown_var() {
    if (buffer_ != nullptr && ++buffer_->givenBack == buffer_->taken) FreeBuffer(buffer_);
  }

  // Empties the list. Does not touch other lists sharing the buffer.
  void RemoveAll(KELCollec::MemoryHandling handling = KELCollec::ReleaseEntries);
  int Size() const noexcept;

  // The handle at a position from 1 to Size(); raises a KELError ("IndexOutOfRange") outside.
  // The const form never copies; read through it. The non-const form detaches and drops the
  // search index (the caller may assign through it): the reference it gives is for assigning
  // right away, and is valid only until the next call on this list or the next copy of it (a
  // write through it after that may reach a copy, or be missed by Locate).
  const KELBaseUnknown_var& operator[](int position) const;
  KELBaseUnknown_var& operator[](int position);

  // Adds a copy of the handle, null included, at the end. Detaches.
  void Append(const KELBaseUnknown_var& handle);
  // Adds copies of all handles of the given list at the end, in their order. Detaches. The
  // given list may be this list.
  void Append(const KELListValKELBaseUnknown_var& other);

  // The first position at or after start that holds an equal handle, or 0. Never copies.
  int Locate(const KELBaseUnknown_var& handle, int start = 1) const;

  // Takes out repeated entries so that each handle (null included) occurs once, keeping the
  // first occurrence of each and the order of the first occurrences. Returns the number of
  // entries taken out. Detaches only when something is taken out.
  int RemoveDuplicates();

  // Nonzero when both lists hold equal handles in the same order.
  int IsEqualTo(const KELListValKELBaseUnknown_var& other) const;

  // Whether this list currently shares its buffer with another list (for tests of sharing).
  bool SharesBufferWith(const KELListValKELBaseUnknown_var& other) const noexcept;

 private:
  // The part of the shared buffer that copying and destroying a list touch, kept here so that
  // both stay inline: the lists holding the buffer are those that took it minus those that gave
  // it back. (Two counters that only grow, so that a copy and the end of a copy do not wait on
  // each other.) The rest is private to the implementation.
  struct BufferHead {
    unsigned long long taken;
    unsigned long long givenBack;
    unsigned long long Holders() const noexcept { return taken - givenBack; }
  };
  struct Buffer;
  // Frees a buffer that no list holds any more, releasing its handles.
  static void FreeBuffer(BufferHead* buffer) noexcept;
  // Makes the buffer this list's own and unsearched (a new one for an empty list).
  void Detach();
  // Shares another list's buffer (null: none); gives up the one held before.
  void Share(BufferHead* buffer) noexcept;
  BufferHead* buffer_;  // null for an empty list; else counted by every list holding it
};

#endif
