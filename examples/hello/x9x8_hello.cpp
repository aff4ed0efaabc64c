// x9x8_hello: a first run of libX9toX8IntegrationBase.
//
// Plays the check driver on a small in-memory model: prints the checker context right after the
// module has loaded, after the driver has set it and after the driver has reset it, and shows the
// two debug switches through what the library does with them: whether an entry whose only
// element is internal names that element in its title (display-internal-names) and whether it can
// be deleted (delete-internals).
//
//   ./x9x8_hello
//   X9X8CHECKER_DBG_DISPLAY_INTERNAL_FEATURES_NAME=1 X9X8CHECKER_RUXDEBUG_ENABLE_DELETE_INTERNALS=1 ./x9x8_hello
//
// Exit code 0, or 1 when something the library answered is not what it promises.

#include <cstdio>
#include <memory>
#include <string>

#include "KELComponentAccounting.h"
#include "KELGetEnvValue.h"
#include "KELIAlias.h"
#include "KELISpecObject.h"
#include "KELIX9X8CheckerContext.h"
#include "KELIX9X8CheckerEntryAdapter.h"
#include "KELModel.h"
#include "KELMsgCatalog.h"
#include "KELX9X8CheckerDriverAccess.h"

extern "C" int TALVERA_QUOM_INTERNAL_X9toX8IntegrationBase();

namespace {

constexpr const char kDisplayVariable[] = "X9X8CHECKER_DBG_DISPLAY_INTERNAL_FEATURES_NAME";
constexpr const char kDeleteVariable[] = "X9X8CHECKER_RUXDEBUG_ENABLE_DELETE_INTERNALS";

// Gives back the reference of a path handed out with one.
struct PathRelease {
  void operator()(KELPathElement* path) const { path->Release(); }
};
using OwnedPath = std::unique_ptr<KELPathElement, PathRelease>;

// The entry of a rule that only reports the elements it is given.
class HelloEntry : public KELIX9X8CheckerEntryAdapter {
 public:
  explicit HelloEntry(const KELListValKELBaseUnknown_var& elements) {
    SetListOfAssociatedData(elements);
  }
};

// The alias, else the feature name, else the class name of an object.
std::string NameOf(KELBaseUnknown* object) {
  KELIAlias_var alias(object);
  if (alias != NULL_var) return alias->GetAliasName().Utf8();
  KELISpecObject_var spec(object);
  if (spec != NULL_var) return spec->GetFeatureName().Utf8();
  return object->IsA();
}

void PrintContext(const char* when) {
  const KELListValKELBaseUnknown_var visibles = KELIX9X8CheckerContext::GetListOfVisibleElements();
  std::printf("Context %s:\n  visible elements: %d", when, visibles.Size());
  for (int i = 1; i <= visibles.Size(); ++i) {
    std::printf("%s%s", i == 1 ? " (" : ", ",
                visibles[i] == NULL_var ? "null" : NameOf(visibles[i].Get()).c_str());
  }
  std::printf("%s\n", visibles.Size() > 0 ? ")" : "");
  const OwnedPath path(KELIX9X8CheckerContext::GetContextPathElement());
  if (!path) {
    std::printf("  context path: none\n");
  } else if (path->GetSize() == 0) {
    std::printf("  context path: empty\n");
  } else {
    std::printf("  context path:");
    for (int i = 1; i <= path->GetSize(); ++i) std::printf(" /%s", NameOf(path->GetItem(i)).c_str());
    std::printf("\n");
  }
}

const char* OnOff(bool on) { return on ? "on" : "off"; }
const char* DefinedOrNot(const char* variable) {
  return KELGetEnvValue(variable, nullptr) == 0 ? "defined" : "not defined";
}

int Run() {
  int faults = 0;
  std::printf("libX9toX8IntegrationBase loaded (marker answers %d)\n\n",
              TALVERA_QUOM_INTERNAL_X9toX8IntegrationBase());
  PrintContext("right after load");

  std::unique_ptr<KELModel> model = KELModel::Create("HelloModel", [] {
    KELModelElementDesc body;
    body.id = "Body";
    body.className = "Body";
    body.alias = "Body.1";
    body.visible = true;
    KELModelElementDesc pad;
    pad.id = "Pad";
    pad.className = "Pad";
    pad.featureName = "Pad.1";
    pad.parent = "Body";
    pad.visible = true;
    KELModelElementDesc sketch;
    sketch.id = "Sketch";
    sketch.className = "Sketch";
    sketch.featureName = "Sketch.1";
    sketch.parent = "Pad";
    return std::vector<KELModelElementDesc>{body, pad, sketch};
  }());
  {
    const OwnedPath contextPath(model->NewContextPath());
    if (contextPath) KELX9X8CheckerDriverAccess::SetContextData(model->VisibleElements(), *contextPath);
  }
  std::printf("\n");
  PrintContext("set by the driver (model HelloModel: Body.1 > Pad.1 > Sketch.1, Sketch.1 internal)");

  std::printf("\nAn entry on Pad.1 and Sketch.1:\n");
  {
    KELListValKELBaseUnknown_var data;
    data.Append(model->Element("Pad"));
    data.Append(model->Element("Sketch"));
    HelloEntry entry(data);
    KELUnicodeString title;
    KELUnicodeString description;
    entry.GetTitle(title);
    entry.GetLongDescription(description);
    std::printf("  title: %s\n  description:\n    ", title.ConvertToChar());
    std::string text = description.Utf8();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    for (const char c : text) {
      if (c == '\n') {
        std::printf("\n    ");
      } else {
        std::putchar(c);
      }
    }
    std::printf("\n");
  }

  std::printf("\nSwitches, as read when the module loaded (shown by an entry on Sketch.1 alone):\n");
  {
    KELListValKELBaseUnknown_var data;
    data.Append(model->Element("Sketch"));
    HelloEntry entry(data);
    KELUnicodeString title;
    entry.GetTitle(title);
    const bool names = title.Utf8().find("Sketch.1") != std::string::npos;
    const bool deletable = entry.CanBeDeleted() != 0;
    std::printf("  display-internal-names: %s (title \"%s\"; %s %s)\n", OnOff(names),
                title.ConvertToChar(), kDisplayVariable, DefinedOrNot(kDisplayVariable));
    std::printf("  delete-internals:       %s (CanBeDeleted %d; %s %s)\n", OnOff(deletable),
                deletable ? 1 : 0, kDeleteVariable, DefinedOrNot(kDeleteVariable));
  }

  KELX9X8CheckerDriverAccess::ResetContextData();
  std::printf("\n");
  PrintContext("reset by the driver");
  model.reset();

  const long live = KELComponentAccounting::Live();
  std::printf("\nComponents alive at the end: %ld\n", live);
  if (live != 0) ++faults;
  return faults == 0 ? 0 : 1;
}

}  // namespace

int main() {
  // Programs run from the build tree find the library's catalogs there; KEL_MSGCATALOG_PATH comes
  // first.
  KELMsgCatalog::AddSearchDirectory(X9X8_HELLO_CATALOG_DIR);
  try {
    return Run();
  } catch (...) {
    std::fprintf(stderr, "x9x8_hello: the platform raised an error\n");
    return 1;
  }
}
