#ifndef KELAggregation_H
#define KELAggregation_H

#include "KELBaseUnknown.h"

// Makes one component an interface part of another (its outer component). Used by the model
// services to give an element its interfaces and to attach checker infos to an element.
//
// After Attach, the part forwards AddRef, Release and queries for interfaces it does not declare
// itself to the outer component, and GetImpl(0) on it answers the outer component's
// implementation. The part's own count is frozen: the outer component owns the part and destroys
// it with `delete` when it is destroyed itself. Attach a part before any handle on it exists;
// a part that already carries references other than its creator's is refused.
struct KELPLATFORM_API KELAggregation {
  // Returns S_OK, or E_INVALIDARG when part or outer is null, part is already attached, part is
  // outer, or part carries more than its creator's reference.
  static HRESULT Attach(KELBaseUnknown* part, KELBaseUnknown* outer);
  // The outer component of a part, or null for a component that is no part. Inline: every
  // service call of an element's interface part asks it.
  static KELBaseUnknown* OuterOf(const KELBaseUnknown* part) noexcept {
    return part != nullptr ? part->outer_ : nullptr;
  }
};

#endif
