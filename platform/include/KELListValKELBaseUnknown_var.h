#ifndef KELListValKELBaseUnknown_var_H
#define KELListValKELBaseUnknown_var_H

#include <cstdint>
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
// Sharing is kept to lists whose every handle is on a component counted plainly
// (KELBaseUnknown::CountedPlainly: the platform's model elements and their interfaces), whose
// AddRef and Release nobody sees. A list that holds a handle on any other component (a rule's
// entry, a caller's own component) has its handles copied by every copy, each taking its own
// reference with AddRef and giving it back with Release when the copy ends.
//
// A reference handed out by the non-const operator[] lets the caller write into the buffer
// behind the list's back. So once one has been handed out the buffer is unsharable: it stays
// this list's own, every later copy of the list (construction, assignment, Append to an empty
// list) copies the entries instead of sharing them, and its searches read the entries afresh
// instead of trusting an index. Writes through the reference thus reach this list alone and are
// seen by Locate. The buffer stays unsharable until the list lets go of it (RemoveAll,
// assignment, destruction); a list that is never written through operator[] never pays for it.
//
// Locate from position 1 is O(1) on average on a list searched over and over: an index from
// component to first position is built lazily on the buffer once its linear searches have read
// about twice its entries (so a list searched once or twice never pays for one), kept while the
// buffer is shared and unmodified (so copies of one list search through one index), and dropped
// by any mutation. Lists of fewer than eight entries, and unsharable buffers, are always searched
// linearly.
// RemoveDuplicates is O(n).
//
// Not safe for concurrent use of lists that share a buffer: like the components' own counts, the
// count of lists sharing a buffer is plain, not atomic.
class KELPLATFORM_API KELListValKELBaseUnknown_var {
 public:
  // An empty list.
  KELListValKELBaseUnknown_var() noexcept : buffer_(nullptr) {}
  // A copy of all handles in order. O(1): shares the source's buffer, unless the source has
  // handed out a reference into it (then the entries are copied).
  KELListValKELBaseUnknown_var(const KELListValKELBaseUnknown_var& other)
      : buffer_(other.buffer_) {
    if (buffer_ == nullptr) return;
    if (buffer_->CopiedNotShared()) {
      buffer_ = CopyOf(buffer_);
    } else {
      ++buffer_->taken;
    }
  }
  KELListValKELBaseUnknown_var(KELListValKELBaseUnknown_var&& other) noexcept;
  // Replaces the whole content with a copy of the source. O(1), as the copy constructor.
  KELListValKELBaseUnknown_var& operator=(const KELListValKELBaseUnknown_var& other);
  KELListValKELBaseUnknown_var& operator=(KELListValKELBaseUnknown_var&& other) noexcept;
  // Gives back every handle's reference (when this list was the last one on its buffer).
  virtual ~KELListValKELBaseUnknown_var() {
    if (buffer_ != nullptr && ++buffer_->givenBack == buffer_->taken) FreeBuffer(buffer_);
  }

  // Empties the list. Does not touch other lists sharing the buffer. Inline for an empty list,
  // which has nothing to give back: the searches empty their out lists at every step, and most
  // of them are empty already.
  void RemoveAll(KELCollec::MemoryHandling handling = KELCollec::ReleaseEntries) {
    if (buffer_ != nullptr) GiveUpBuffer(handling);
  }
  // The same with the handling given as its number (callers pass 1).
  void RemoveAll(int handling) { RemoveAll(static_cast<KELCollec::MemoryHandling>(handling)); }
  int Size() const noexcept;

  // The handle at a position from 1 to Size(); raises a KELError ("IndexOutOfRange") outside.
  // The const form never copies; read through it. The non-const form detaches and makes the
  // buffer unsharable (class comment): writes through the reference it gives reach this list
  // alone, also after later copies, and Locate sees them. The reference stays valid while the
  // list keeps its buffer and does not grow (Append may move the entries, as in a vector).
  const KELBaseUnknown_var& operator[](int position) const;
  KELBaseUnknown_var& operator[](int position);

  // Adds a copy of the handle, null included, at the end. Detaches.
  void Append(const KELBaseUnknown_var& handle);
  // The same for a handle the caller gives up: its reference moves into the list.
  void Append(KELBaseUnknown_var&& handle);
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
  // (32-bit counters: their difference, the number of holders, stays exact when they wrap.)
  struct BufferHead {
    std::uint32_t taken;
    std::uint32_t givenBack;
    // Set once a reference into the entries has been handed out: held by one list only.
    bool unsharable;
    // Set once a handle on a component not counted plainly is put in (and kept until the buffer
    // goes): copies of the list copy the handles.
    bool observed;
    std::uint32_t Holders() const noexcept { return taken - givenBack; }
    bool CopiedNotShared() const noexcept { return unsharable || observed; }
  };
  struct Buffer;
  // Frees a buffer that no list holds any more, releasing its handles.
  static void FreeBuffer(BufferHead* buffer) noexcept;
  // A new buffer, held by one list, with copies of the entries of the given one.
  static BufferHead* CopyOf(const BufferHead* buffer);
  // Makes the buffer this list's own and unsearched (a new one for an empty list).
  void Detach();
  // Shares another list's buffer (null: none), or copies it when it is not to be shared; gives up the
  // one held before.
  void Share(BufferHead* buffer);
  // RemoveAll of a list that holds a buffer.
  void GiveUpBuffer(KELCollec::MemoryHandling handling);
  BufferHead* buffer_;  // null for an empty list; else counted by every list holding it
};

#endif
