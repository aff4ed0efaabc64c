// A program built outside the project against an installed X9toX8IntegrationBase, once through
// find_package and once through pkg-config. It plays the check driver through the installed
// headers, derives a rule's entry and checker infos from the exported adapters, and finds the
// installed catalogs.
//
//   consumer <catalog directory> <1 when a catalog is installed, else 0>
//
// Prints "consumer: ok" and exits 0 when everything answered as promised; otherwise prints each
// fault and exits 1. Expects neither debug-switch variable to be defined.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "KELBaseUnknown_var.h"
#include "KELComponentAccounting.h"
#include "KELIX9X8CheckerContext.h"
#include "KELIX9X8CheckerEntryAdapter.h"
#include "KELIX9X8CheckerInfosAdapter.h"
#include "KELListValKELBaseUnknown_var.h"
#include "KELMsgCatalog.h"
#include "KELPathElement.h"
#include "KELX9X8CheckerDriverAccess.h"

extern "C" int TALVERA_QUOM_INTERNAL_X9toX8IntegrationBase();

namespace {

int faults = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::printf("consumer: FAULT: %s\n", what);
    ++faults;
  }
}

class ConsumerEntry : public KELIX9X8CheckerEntryAdapter {
 public:
  explicit ConsumerEntry(const KELListValKELBaseUnknown_var& data) { SetListOfAssociatedData(data); }
};

class ConsumerInfos : public KELIX9X8CheckerInfosAdapter {};

void Run(const char* catalogDir, bool catalogInstalled) {
  Check(TALVERA_QUOM_INTERNAL_X9toX8IntegrationBase() == 1, "the marker answers 1");

  Check(KELIX9X8CheckerContext::GetListOfVisibleElements().Size() == 0, "empty list after load");
  KELPathElement* initial = KELIX9X8CheckerContext::GetContextPathElement();
  Check(initial != nullptr && initial->GetSize() == 0, "empty path, not null, after load");
  if (initial != nullptr) initial->Release();

  const KELBaseUnknown_var element(KELAdoptRef, new KELBaseUnknown());
  {
    KELListValKELBaseUnknown_var visibles;
    visibles.Append(element);
    KELX9X8CheckerDriverAccess::SetContextData(visibles, KELPathElement(element.Get()));
  }
  Check(KELIX9X8CheckerContext::GetListOfVisibleElements().Size() == 1, "the list set by the driver");
  KELPathElement* path = KELIX9X8CheckerContext::GetContextPathElement();
  Check(path != nullptr && path->GetSize() == 1 && path->GetItem(1) == element.Get(),
        "a clone of the path set by the driver");
  if (path != nullptr) path->Release();

  {
    KELListValKELBaseUnknown_var data;
    data.Append(element);
    ConsumerEntry entry(data);
    Check(entry.CanBeDeleted() == 1, "an entry whose data is all visible can be deleted");
    KELX9X8CheckerDriverAccess::ResetContextData();
    Check(entry.CanBeDeleted() == 0, "an entry with an internal element cannot (switch off)");
  }
  { ConsumerInfos infos; }
  Check(KELIX9X8CheckerContext::GetContextPathElement() == nullptr, "no path after reset");

  KELMsgCatalog::AddSearchDirectory(catalogDir);
  const KELUnicodeString fallback("<no catalog>");
  const KELUnicodeString message = KELMsgCatalog::BuildMessage(
      "KELX9X8CheckerEntryBasic", "Title_PlusOthers", nullptr, 0, fallback);
  if (catalogInstalled) {
    Check(message != fallback, "the installed catalog is found");
  } else {
    Check(message == fallback, "the default message without a catalog");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: consumer <catalog directory> <0|1>\n");
    return 2;
  }
  try {
    Run(argv[1], std::string(argv[2]) == "1");
  } catch (...) {
    Check(false, "no platform error is raised");
  }
  Check(KELComponentAccounting::Live() == 0, "no component left alive");
  if (faults == 0) std::printf("consumer: ok\n");
  return faults == 0 ? 0 : 1;
}
