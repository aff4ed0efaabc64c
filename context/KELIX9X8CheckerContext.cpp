/*
 * Holds the visible elements and context path of a check run in the one module-wide instance.
 * SetContextData fills it before a run, the getters hand out its contents, and ResetContextData
 * empties it afterwards. While no instance exists, setting and resetting do nothing and the
 * getters return null or an empty list.
 */
#include "KELIX9X8CheckerContext.h"

#include <new>

#include "KELX9X8Module.h"

namespace {

// Clone of a path, or null for a null path.
KELPathElement* CloneOrNull(const KELPathElement* path) {
  return path != nullptr ? path->Clone() : nullptr;
}

}  // namespace

// If the allocation fails the path stays null, which the other members test for before using it.
KELIX9X8CheckerContext::KELIX9X8CheckerContext()
    : contextPath_(new (std::nothrow) KELPathElement(nullptr)) {}

KELIX9X8CheckerContext::KELIX9X8CheckerContext(const KELIX9X8CheckerContext& other)
    : visibleElements_(other.visibleElements_), contextPath_(CloneOrNull(other.contextPath_)) {}

KELIX9X8CheckerContext::~KELIX9X8CheckerContext() {
  visibleElements_.RemoveAll(KELCollec::ReleaseEntries);
  if (contextPath_ != nullptr) contextPath_->Release();
  contextPath_ = nullptr;
}

KELIX9X8CheckerContext& KELIX9X8CheckerContext::operator=(const KELIX9X8CheckerContext& other) {
  if (this == &other) return *this;
  visibleElements_ = other.visibleElements_;
  // Cloned before the old path is released, so the source is still held even if both contexts
  // share one path object.
  KELPathElement* clone = CloneOrNull(other.contextPath_);
  if (contextPath_ != nullptr) contextPath_->Release();
  contextPath_ = clone;
  return *this;
}

KELPathElement* KELIX9X8CheckerContext::GetContextPathElement() {
  const KELIX9X8CheckerContext* instance = x9x8::ContextInstance();
  if (instance == nullptr || instance->contextPath_ == nullptr) return nullptr;
  // The caller owns this clone and must release it; a later reset does not take it away.
  return instance->contextPath_->Clone();
}

KELListValKELBaseUnknown_var KELIX9X8CheckerContext::GetListOfVisibleElements() {
  const KELIX9X8CheckerContext* instance = x9x8::ContextInstance();
  if (instance == nullptr) return KELListValKELBaseUnknown_var();
  return KELListValKELBaseUnknown_var(instance->visibleElements_);
}

void KELIX9X8CheckerContext::ResetContextData() {
  KELIX9X8CheckerContext* instance = x9x8::ContextInstance();
  if (instance == nullptr) return;
  instance->visibleElements_.RemoveAll(KELCollec::ReleaseEntries);
  if (instance->contextPath_ != nullptr) instance->contextPath_->Release();
  // Without the null, the next reset or the destructor would release the path again.
  instance->contextPath_ = nullptr;
}

void KELIX9X8CheckerContext::SetContextData(const KELListValKELBaseUnknown_var& visibleElements,
                                            const KELPathElement& contextPath) {
  KELIX9X8CheckerContext* instance = x9x8::ContextInstance();
  if (instance == nullptr) return;
  // Releases the previous path, which the assignment below would otherwise overwrite and leak.
  ResetContextData();
  instance->visibleElements_ = visibleElements;
  instance->contextPath_ = contextPath.Clone();
}
