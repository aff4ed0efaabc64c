#include "KELIX9X8CheckerInfosAdapter.h"

#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "KELISpecAttrAccess.h"
#include "KELISpecObject.h"
#include "KELIX9X8CheckerContext.h"
#include "internal/KELX9X8BorrowedHandle.h"
#include "internal/KELX9X8SearchedElements.h"

namespace {

// The parents met on an iterative walk up the feature tree, each holding the reference that
// GetParentFeature handed out. They are given back nearest-to-top first, whether the walk ends
// normally or by an error, exactly as a walk that recursed once per level would give them back.
// The first levels are held in place, so that a walk of an ordinary depth allocates nothing;
// deeper levels go to blocks of their own, which never move, so every level's handle stays put
// while the walk goes on.
class ParentChain {
 public:
  ParentChain() = default;
  ParentChain(const ParentChain&) = delete;
  ParentChain& operator=(const ParentChain&) = delete;
  ~ParentChain() {
    while (size_ > 0) {
      --size_;
      Slot(size_)->~KELBaseUnknown_var();
    }
  }
  // Takes over a parent handle; returns it, borrowed, for the next level of the walk.
  const KELBaseUnknown_var& Push(KELBaseUnknown_var parent) {
    if (size_ >= kInPlace && (size_ - kInPlace) % kBlock == 0) {
      blocks_.push_back(std::make_unique<Storage[]>(kBlock));
    }
    KELBaseUnknown_var* slot = new (Room(size_)) KELBaseUnknown_var(std::move(parent));
    ++size_;
    return *slot;
  }

 private:
  // Room for one handle, constructed only once a level is pushed.
  struct Storage {
    alignas(KELBaseUnknown_var) unsigned char bytes[sizeof(KELBaseUnknown_var)];
  };
  static constexpr std::size_t kInPlace = 32;
  static constexpr std::size_t kBlock = 256;
  void* Room(std::size_t level) {
    if (level < kInPlace) return inPlace_[level].bytes;
    const std::size_t deeper = level - kInPlace;
    return blocks_[deeper / kBlock][deeper % kBlock].bytes;
  }
  KELBaseUnknown_var* Slot(std::size_t level) {
    return std::launder(static_cast<KELBaseUnknown_var*>(Room(level)));
  }
  Storage inPlace_[kInPlace];
  std::vector<std::unique_ptr<Storage[]>> blocks_;
  std::size_t size_ = 0;
};

// The parent of a feature with the reference GetParentFeature hands out; null when the element is
// no feature or is at the top of the tree.
KELBaseUnknown_var ParentFeatureOf(const KELBaseUnknown_var& element) {
  KELISpecObject_var feature(element);
  if (!feature) return KELBaseUnknown_var();
  return KELBaseUnknown_var(KELAdoptRef, feature->GetParentFeature());
}

// The caller's element handle, held for the call only when it could go while the call runs: it
// may live in the out list (or be the out handle) that the call empties first, or in something
// that emptying them frees. Emptying an empty list or nulling a null handle gives nothing back,
// so then the caller's handle is used as it is, without taking a reference.
class HeldElement {
 public:
  HeldElement(const KELBaseUnknown_var& element, bool mayGo)
      : held_(mayGo ? element : KELBaseUnknown_var()), element_(mayGo ? held_ : element) {}
  HeldElement(const HeldElement&) = delete;
  HeldElement& operator=(const HeldElement&) = delete;
  const KELBaseUnknown_var& Get() const noexcept { return element_; }

 private:
  KELBaseUnknown_var held_;
  const KELBaseUnknown_var& element_;
};

// The registry's protocol around one search, into `entries` (already emptied): refuse an element
// whose search is running, hand back a stored answer, else mark the element running, search, and
// store what the search gave. A search that cannot be recorded (no registry, or its record
// refused) runs all the same, guarded for its length so that a request coming back to it through a
// cycle is refused. `elementOf` is asked afresh for every step; it gives a new handle, or a
// reference to one that outlives the search.
template <class ElementOf, class Search>
HRESULT MemoisedSearch(ElementOf elementOf, Search search, KELListValKELBaseUnknown_var& entries) {
  {
    const KELBaseUnknown_var& element = elementOf();
    if (x9x8::IsNotSearching(element) < 1) return E_FAIL;
    if (x9x8::UnrecordedSearchRunning(element)) return E_FAIL;
  }
  {
    HRESULT storedCode = E_FAIL;
    KELListValKELBaseUnknown_var stored;
    const int answer = x9x8::GetSearchResult(elementOf(), storedCode, stored);
    if (answer < 0) return E_FAIL;
    if (answer == 0) {
      entries = stored;
      return storedCode;
    }
  }
  std::optional<x9x8::UnrecordedSearch> unrecorded;
  {
    const KELBaseUnknown_var& element = elementOf();
    if (x9x8::StartSearch(element) != S_OK) unrecorded.emplace(element);
  }
  const HRESULT result = search(entries);
  x9x8::SetSearchResult(elementOf(), result, entries);
  return result;
}

}  // namespace

KELIX9X8CheckerInfosAdapter::KELIX9X8CheckerInfosAdapter() noexcept = default;

KELIX9X8CheckerInfosAdapter::KELIX9X8CheckerInfosAdapter(
    const KELIX9X8CheckerInfosAdapter& other) noexcept = default;

KELIX9X8CheckerInfosAdapter::~KELIX9X8CheckerInfosAdapter() = default;

KELIX9X8CheckerInfosAdapter& KELIX9X8CheckerInfosAdapter::operator=(
    const KELIX9X8CheckerInfosAdapter& other) noexcept = default;

HRESULT KELIX9X8CheckerInfosAdapter::GetX9X8CheckerEntries(KELListValKELBaseUnknown_var& entries) {
  entries.RemoveAll(KELCollec::ReleaseEntries);
  return MemoisedSearch([this] { return GetElement(); },
                        [this](KELListValKELBaseUnknown_var& out) {
                          return InternalGetX9X8CheckerEntries(out);
                        },
                        entries);
}

KELListValKELBaseUnknown_var KELIX9X8CheckerInfosAdapter::GetListOfVisibleElements() {
  return KELIX9X8CheckerContext::GetListOfVisibleElements();
}

KELBaseUnknown_var KELIX9X8CheckerInfosAdapter::GetElement() {
  return KELBaseUnknown_var(GetImpl(0));
}

HRESULT KELIX9X8CheckerInfosAdapter::InternalGetX9X8CheckerEntries(
    KELListValKELBaseUnknown_var& entries) {
  return GenericSearchForVisibles(GetElement(), entries);
}

KELBoolean KELIX9X8CheckerInfosAdapter::IsVisible(const KELBaseUnknown_var& element) {
  const KELListValKELBaseUnknown_var visibles = GetListOfVisibleElements();
  if (!element) return 0;
  // Only compared: borrowed, since the element keeps its implementation alive.
  const x9x8::BorrowedHandle implementation(element->GetImpl(0));
  return visibles.Locate(implementation.Get(), 1) != 0 ? 1 : 0;
}

HRESULT KELIX9X8CheckerInfosAdapter::GenericSearchForVisibles(
    const KELBaseUnknown_var& elementArg, KELListValKELBaseUnknown_var& visibles) {
  const HeldElement held(elementArg, visibles.Size() != 0);
  const KELBaseUnknown_var& element = held.Get();
  visibles.RemoveAll(KELCollec::ReleaseEntries);
  if (!element) return E_FAIL;

  if (IsVisible(element)) {
    visibles.Append(KELBaseUnknown_var(element->GetImpl(0)));
    visibles.RemoveDuplicates();
    return S_OK;
  }
  KELBaseUnknown_var visibleParent;
  if (SUCCEEDED(FindVisibleParent(element, visibleParent))) {
    const KELIX9X8CheckerInfos_var parentInfos(visibleParent);
    HRESULT answer = E_FAIL;
    if (!!parentInfos) answer = parentInfos->GetX9X8CheckerEntries(visibles);
    if (!parentInfos || FAILED(answer) || visibles.Size() == 0) {
      visibles.Append(KELBaseUnknown_var(visibleParent->GetImpl(0)));
    }
  } else {
    KELListValKELBaseUnknown_var pointingAnswers;
    if (SUCCEEDED(DelegateToPointings(element, pointingAnswers))) visibles.Append(pointingAnswers);
  }
  visibles.RemoveDuplicates();
  return visibles.Size() != 0 ? S_OK : E_FAIL;
}

HRESULT KELIX9X8CheckerInfosAdapter::GenericGetVisibleSpecsToDelete(
    const KELBaseUnknown_var& element, KELListValKELBaseUnknown_var& visibles) {
  return GenericSearchForVisibles(element, visibles);
}

HRESULT KELIX9X8CheckerInfosAdapter::FindVisibleParent(const KELBaseUnknown_var& elementArg,
                                                       KELBaseUnknown_var& parent) {
  const HeldElement held(elementArg, &elementArg == &parent || !!parent);
  const KELBaseUnknown_var& element = held.Get();
  ParentChain chain;
  const KELBaseUnknown_var* level = &element;
  for (;;) {
    parent.Reset();
    if (!*level) return E_FAIL;
    if (IsVisible(*level)) {
      parent = (*level)->GetImpl(0);
      return S_OK;
    }
    KELBaseUnknown_var next = ParentFeatureOf(*level);
    if (!next) return E_FAIL;
    level = &chain.Push(std::move(next));
  }
}

HRESULT KELIX9X8CheckerInfosAdapter::DelegateTo(const KELBaseUnknown_var& elementArg,
                                                KELListValKELBaseUnknown_var& entries) {
  const HeldElement held(elementArg, entries.Size() != 0);
  const KELBaseUnknown_var& element = held.Get();
  entries.RemoveAll(KELCollec::ReleaseEntries);
  if (!element) return E_INVALIDARG;

  const KELIX9X8CheckerInfos_var infos(element);
  if (!!infos) return infos->GetX9X8CheckerEntries(entries);

  return MemoisedSearch([&element]() -> const KELBaseUnknown_var& { return element; },
                        [this, &element](KELListValKELBaseUnknown_var& out) {
                          return GenericSearchForVisibles(element, out);
                        },
                        entries);
}

HRESULT KELIX9X8CheckerInfosAdapter::DelegateToParents(const KELBaseUnknown_var& elementArg,
                                                       KELListValKELBaseUnknown_var& entries) {
  const HeldElement held(elementArg, entries.Size() != 0);
  const KELBaseUnknown_var& element = held.Get();
  ParentChain chain;
  const KELBaseUnknown_var* level = &element;
  for (;;) {
    entries.RemoveAll(KELCollec::ReleaseEntries);
    if (!*level) return E_FAIL;
    KELBaseUnknown_var next = ParentFeatureOf(*level);
    if (!next) return E_FAIL;
    const KELBaseUnknown_var& parent = chain.Push(std::move(next));
    KELListValKELBaseUnknown_var answer;
    if (SUCCEEDED(DelegateTo(parent, answer))) {
      entries.Append(answer);
      return S_OK;
    }
    level = &parent;
  }
}

HRESULT KELIX9X8CheckerInfosAdapter::DelegateToPointings(const KELBaseUnknown_var& elementArg,
                                                         KELListValKELBaseUnknown_var& entries) {
  const HeldElement held(elementArg, entries.Size() != 0);
  const KELBaseUnknown_var& element = held.Get();
  entries.RemoveAll(KELCollec::ReleaseEntries);
  if (!element) return E_FAIL;

  const KELISpecAttrAccess_var attributes(element);
  if (!!attributes) {
    // Owned here, so that an error raised while the pointing elements are asked frees it too.
    std::unique_ptr<KELListValKELBaseUnknown_var> pointing(
        attributes->GetPointingElements(IID_KELISpecObject, 0, 0));
    if (pointing != nullptr) {
      const KELListValKELBaseUnknown_var& pointingElements = *pointing;
      const int count = pointingElements.Size();
      for (int position = 1; position <= count; ++position) {
        KELListValKELBaseUnknown_var answer;
        if (SUCCEEDED(DelegateTo(pointingElements[position], answer))) entries.Append(answer);
      }
      pointing.reset();
    }
  }
  entries.RemoveDuplicates();
  return entries.Size() != 0 ? S_OK : E_FAIL;
}
