// Names and paths of the entry's elements.

#include <utility>

#include "KELIAlias.h"
#include "KELIBuildPath.h"
#include "KELISpecObject.h"
#include "KELIX9X8CheckerEntryAdapter.h"
#include "KELX9X8EntryPathRef.h"

using x9x8::detail::AdoptedPath;

namespace {

// Bytes of path string a level usually takes: "/" and a short name.
constexpr std::size_t kUsualSegmentBytes = 16;

// The pieces of a path string, made once.
const KELUnicodeString& Separator() {
  static const KELUnicodeString separator("/");
  return separator;
}
const KELUnicodeString& Unnamed() {
  static const KELUnicodeString unnamed("?");
  return unnamed;
}

}  // namespace

HRESULT KELIX9X8CheckerEntryAdapter::GetEltName(const KELBaseUnknown_var& element,
                                                KELUnicodeString& name, int classNameFlag) {
  name = "";
  const KELIAlias_var alias(element);
  if (!!alias) {
    name = alias->GetAliasName();
  } else {
    const KELISpecObject_var feature(element);
    if (!!feature) {
      name = feature->GetFeatureName();
    } else if (classNameFlag != 0 && !!element) {
      name = element->IsA();
    }
  }
  // A name has a character exactly when it has a byte: no need to count its code points.
  return name.Utf8().empty() ? E_FAIL : S_OK;
}

HRESULT KELIX9X8CheckerEntryAdapter::GenericBuildPathElement(const KELBaseUnknown_var& element,
                                                             KELPathElement& path,
                                                             unsigned char contextFlag) {
  path = KELPathElement(nullptr);
  if (!element) return E_FAIL;
  if (element->IsNull() != 0) return E_FAIL;
  const KELIBuildPath_var buildPath(element);
  if (!buildPath) return E_FAIL;

  // Declared after the build-path handle: given back before it.
  AdoptedPath contextPath(contextFlag != 0 ? GetContextPathElement() : nullptr);

  KELPathElement* builtPointer = nullptr;
  buildPath->BuildPathElement(contextPath.Get(), &builtPointer);
  AdoptedPath built(builtPointer);

  HRESULT result = E_FAIL;
  if (built.Get() != nullptr) {
    if (built->ReferenceCount() == 1) {
      // Nobody else holds the built path, and it goes right after: handing its objects over
      // leaves the output exactly as a copy would, without copying them and giving them back.
      path = std::move(*built.Get());
    } else {
      path = *built.Get();
    }
    built.Reset();
    result = S_OK;
  }
  return result;
}

HRESULT KELIX9X8CheckerEntryAdapter::GetPathElement(const KELBaseUnknown_var& element,
                                                    KELPathElement& path,
                                                    unsigned char contextFlag) {
  return GenericBuildPathElement(element, path, contextFlag);
}

HRESULT KELIX9X8CheckerEntryAdapter::ConvertPathElementIntoString(const KELPathElement& path,
                                                                  KELUnicodeString& text) {
  text = "";
  // The walk moves the clone's position, never that of the given path.
  const AdoptedPath clone(path.Clone());
  if (clone.Get() == nullptr) return E_FAIL;

  clone->InitToTopElement();
  KELBaseUnknown* object = clone->NextChildElement();
  if (object == nullptr) return E_FAIL;

  // The whole text in one block for usual names, and one name string refilled at every level.
  text.Reserve(static_cast<std::size_t>(clone->GetSize()) * kUsualSegmentBytes);
  KELUnicodeString name;
  while (object != nullptr) {
    {
      const KELBaseUnknown_var held(object);  // a reference of our own while naming it
      GetEltName(held, name, 0);
    }
    text += Separator();
    text += name.Utf8().empty() ? Unnamed() : name;
    object = clone->NextChildElement();
  }
  return S_OK;
}

HRESULT KELIX9X8CheckerEntryAdapter::GetPathElementAsString(const KELBaseUnknown_var& element,
                                                            KELUnicodeString& text,
                                                            unsigned char contextFlag) {
  KELPathElement local(nullptr);
  if (GetPathElement(element, local, contextFlag) < 0) return E_FAIL;
  return ConvertPathElementIntoString(local, text);
}

HRESULT KELIX9X8CheckerEntryAdapter::GetMainPathElement(KELPathElement& path) {
  KELListValKELBaseUnknown_var visibles;
  KELListValKELBaseUnknown_var internals;
  SortAssociatedData(visibles, internals);
  if (visibles.Size() == 0) return E_FAIL;
  const KELListValKELBaseUnknown_var& sorted = visibles;
  return GetPathElement(sorted[1], path, 1);
}
