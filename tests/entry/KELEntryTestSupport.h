#ifndef KELEntryTestSupport_H
#define KELEntryTestSupport_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KELBaseUnknown_var.h"
#include "KELIX9X8CheckerEntryAdapter.h"
#include "KELListValKELBaseUnknown_var.h"
#include "KELModel.h"
#include "KELMsgCatalog.h"
#include "KELPathElement.h"
#include "KELTestSupport.h"
#include "KELX9X8CheckerDriverAccess.h"

// Helpers shared by the entry adapter's tests.
namespace entry_test {

// The environment variables of the two module switches.
inline constexpr const char kDisplayInternalNames[] = "X9X8CHECKER_DBG_DISPLAY_INTERNAL_FEATURES_NAME";
inline constexpr const char kDeleteInternals[] = "X9X8CHECKER_RUXDEBUG_ENABLE_DELETE_INTERNALS";

// The state of a switch as the module read it at load: the environment of this process is not
// changed by these tests, so it is still what the module saw.
inline bool SwitchOn(const char* variable) { return std::getenv(variable) != nullptr; }
inline bool DisplayInternalNamesOn() { return SwitchOn(kDisplayInternalNames); }
inline bool DeleteInternalsOn() { return SwitchOn(kDeleteInternals); }

// The severe-error line of the deletion fallback, before the class name.
inline constexpr const char kFallbackLog[] =
    "KELIX9X8CheckerEntryAdapter::GenericDelete(). Deletion with LifeCycleObject::remove ! We "
    "should NEVER pass here. Guilty object is :";

// An entry with every protected operation of the adapter opened for tests. Its class name (IsA)
// is "ProbeEntry".
class ProbeEntry : public KELIX9X8CheckerEntryAdapter {
 public:
  // Keeps the default associated data (a handle on the entry itself).
  ProbeEntry() = default;
  explicit ProbeEntry(const KELListValKELBaseUnknown_var& data) { SetListOfAssociatedData(data); }

  using KELIX9X8CheckerEntryAdapter::ConvertPathElementIntoString;
  using KELIX9X8CheckerEntryAdapter::GenericBuildPathElement;
  using KELIX9X8CheckerEntryAdapter::GenericDelete;
  using KELIX9X8CheckerEntryAdapter::GenericMultiDelete;
  using KELIX9X8CheckerEntryAdapter::GetContextPathElement;
  using KELIX9X8CheckerEntryAdapter::GetEltName;
  using KELIX9X8CheckerEntryAdapter::GetListOfAssociatedData;
  using KELIX9X8CheckerEntryAdapter::GetListOfVisibleElements;
  using KELIX9X8CheckerEntryAdapter::GetPathElement;
  using KELIX9X8CheckerEntryAdapter::GetPathElementAsString;
  using KELIX9X8CheckerEntryAdapter::InternalDeleteData;
  using KELIX9X8CheckerEntryAdapter::IsVisible;
  using KELIX9X8CheckerEntryAdapter::SetListOfAssociatedData;
  using KELIX9X8CheckerEntryAdapter::SortAssociatedData;

  // The associated data as the adapter stores it.
  KELListValKELBaseUnknown_var Data() {
    KELListValKELBaseUnknown_var data;
    KELIX9X8CheckerEntryAdapter::GetListOfAssociatedData(data);
    return data;
  }
  // Replaces the associated data by an empty list: gives back the default handle on the entry
  // itself, so that the entry can go with its last outside reference.
  void DropAssociatedData() { SetListOfAssociatedData(KELListValKELBaseUnknown_var()); }
};

// Holds the creator's reference on a new heap component of type T and gives it back when it
// goes.
template <class T>
class Owned {
 public:
  template <class... Args>
  explicit Owned(Args&&... args)
      : object_(new T(std::forward<Args>(args)...)), handle_(KELAdoptRef, object_) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  T* get() const { return object_; }
  // A handle of its own on the component.
  KELBaseUnknown_var Handle() const { return handle_; }

 private:
  T* object_;
  KELBaseUnknown_var handle_;
};

// An entry that relies on the default associated data (a handle on itself) for the length of a
// test: drops that data before giving back the creator's reference, so that the entry goes.
class DefaultEntry {
 public:
  DefaultEntry() = default;
  DefaultEntry(const DefaultEntry&) = delete;
  DefaultEntry& operator=(const DefaultEntry&) = delete;
  ~DefaultEntry() { entry_->DropAssociatedData(); }
  ProbeEntry* operator->() const { return entry_.get(); }
  ProbeEntry* get() const { return entry_.get(); }

 private:
  Owned<ProbeEntry> entry_;
};

// Plays the driver: sets the checker context for its lifetime. Afterwards the context holds an
// empty list and an empty path, as right after module load, so that the number of live
// components is the same before and after the test.
class ContextScope {
 public:
  ContextScope(const KELListValKELBaseUnknown_var& visibles, const KELPathElement& contextPath) {
    KELX9X8CheckerDriverAccess::SetContextData(visibles, contextPath);
  }
  // The model's visible elements under its context path.
  explicit ContextScope(const KELModel& model) {
    KELBaseUnknown_var path(KELAdoptRef, model.NewContextPath());
    KELX9X8CheckerDriverAccess::SetContextData(model.VisibleElements(),
                                               *static_cast<KELPathElement*>(path.Get()));
  }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;
  ~ContextScope() { Restore(); }

  // Back to an empty list and an empty path.
  static void Restore() {
    KELX9X8CheckerDriverAccess::SetContextData(KELListValKELBaseUnknown_var(), KELPathElement(nullptr));
  }
};

// Chooses where the entry's catalog is found for its lifetime: nowhere (the default messages
// come back) or in the project's catalogs folder. Forgets the choice afterwards.
class CatalogScope {
 public:
  enum Kind { kAbsent, kProject };
  explicit CatalogScope(Kind kind) : noEnvironmentPath_("KEL_MSGCATALOG_PATH", nullptr) {
    KELMsgCatalog::ResetSearchPath();
    if (kind == kProject) KELMsgCatalog::AddSearchDirectory(X9X8_CATALOG_DIR);
  }
  CatalogScope(const CatalogScope&) = delete;
  CatalogScope& operator=(const CatalogScope&) = delete;
  ~CatalogScope() { KELMsgCatalog::ResetSearchPath(); }

 private:
  kel_test::ScopedEnv noEnvironmentPath_;
};

// A list of the given handles, in order.
inline KELListValKELBaseUnknown_var ListOf(std::initializer_list<KELBaseUnknown_var> handles) {
  KELListValKELBaseUnknown_var list;
  for (const KELBaseUnknown_var& handle : handles) list.Append(handle);
  return list;
}

// A list of the model's elements with the given ids, in order; "" stands for a null handle.
inline KELListValKELBaseUnknown_var Elements(const KELModel& model,
                                            const std::vector<std::string>& ids) {
  KELListValKELBaseUnknown_var list;
  for (const std::string& id : ids) list.Append(id.empty() ? KELBaseUnknown_var() : model.Element(id));
  return list;
}

// The ids of the model's elements in a list, in order; "" for a null handle or a foreign object.
inline std::vector<std::string> IdsOf(const KELModel& model, const KELListValKELBaseUnknown_var& list) {
  std::vector<std::string> ids;
  for (int position = 1; position <= list.Size(); ++position) {
    const KELListValKELBaseUnknown_var& constList = list;
    ids.push_back(model.IdOf(constList[position]));
  }
  return ids;
}

// The ids of the objects of a path, from the top; "" for an object that is no element of the
// model (the model's root object of a context path).
inline std::vector<std::string> IdsOf(const KELModel& model, const KELPathElement& path) {
  std::vector<std::string> ids;
  for (int position = 1; position <= path.GetSize(); ++position) {
    ids.push_back(model.IdOf(KELBaseUnknown_var(path.GetItem(position))));
  }
  return ids;
}

// A description of one element, for the tables.
inline KELModelElementDesc Desc(std::string id) {
  KELModelElementDesc desc;
  desc.id = std::move(id);
  return desc;
}

}  // namespace entry_test

#endif
