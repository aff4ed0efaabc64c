#ifndef KELX9X8ContextTestUtil_H
#define KELX9X8ContextTestUtil_H

#include <initializer_list>
#include <memory>
#include <vector>

#include "KELBaseUnknown_var.h"
#include "KELListValKELBaseUnknown_var.h"
#include "KELPathElement.h"

// Small tools shared by the tests of the checker context and the module.
namespace x9x8_test {

// Gives back the one reference of a path handed out with it (GetContextPathElement, Clone).
struct PathRelease {
  void operator()(KELPathElement* path) const { path->Release(); }
};
using OwnedPath = std::unique_ptr<KELPathElement, PathRelease>;

// A new plain component; the handle takes over its creator's reference.
inline KELBaseUnknown_var NewComponent() {
  return KELBaseUnknown_var(KELAdoptRef, new KELBaseUnknown());
}

// A path (by value) of the given objects from the top down; empty for none.
inline KELPathElement PathOf(std::initializer_list<KELBaseUnknown*> objects) {
  KELPathElement path(objects.size() > 0 ? *objects.begin() : nullptr);
  bool first = true;
  for (KELBaseUnknown* object : objects) {
    if (!first) path.AddChildElement(object);
    first = false;
  }
  return path;
}

// The objects of a path (borrowed), from the top down.
inline std::vector<KELBaseUnknown*> ObjectsOf(const KELPathElement& path) {
  std::vector<KELBaseUnknown*> objects;
  for (int i = 1; i <= path.GetSize(); ++i) objects.push_back(path.GetItem(i));
  return objects;
}

// The components a list holds (borrowed; null for a null handle), in order.
inline std::vector<KELBaseUnknown*> EntriesOf(const KELListValKELBaseUnknown_var& list) {
  std::vector<KELBaseUnknown*> entries;
  for (int i = 1; i <= list.Size(); ++i) entries.push_back(list[i].Get());
  return entries;
}

inline KELListValKELBaseUnknown_var ListOf(std::initializer_list<KELBaseUnknown*> entries) {
  KELListValKELBaseUnknown_var list;
  for (KELBaseUnknown* entry : entries) list.Append(KELBaseUnknown_var(entry));
  return list;
}

}  // namespace x9x8_test

#endif
