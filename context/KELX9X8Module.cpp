#include "KELX9X8Module.h"

#include "KELGetEnvValue.h"
#include "KELIX9X8CheckerContext.h"
#include "X9toX8IntegrationBaseExport.h"

namespace x9x8 {

KELIX9X8CheckerContext* gContextInstance = nullptr;

namespace {

int gDisplayInternalNames = 0;
int gDeleteInternals = 0;

int ReadSwitch(const char* variable) { return KELGetEnvValue(variable, nullptr) == 0 ? 1 : 0; }

// Start-up and tear-down of the module, tied to the loading and unloading of the shared object
// through the construction and destruction of this one static object.
struct ModuleLifetime {
  ModuleLifetime() {
    gContextInstance = new KELIX9X8CheckerContext();
    gDisplayInternalNames = ReadSwitch(kDisplayInternalNamesVariable);
    gDeleteInternals = ReadSwitch(kDeleteInternalsVariable);
  }
  ~ModuleLifetime() {
    delete gContextInstance;
    gContextInstance = nullptr;
  }
  ModuleLifetime(const ModuleLifetime&) = delete;
  ModuleLifetime& operator=(const ModuleLifetime&) = delete;
};

const ModuleLifetime gModuleLifetime;

}  // namespace

int DisplayInternalNamesSwitch() { return gDisplayInternalNames; }
int DeleteInternalsSwitch() { return gDeleteInternals; }

}  // namespace x9x8

// Marker of the module: plain linkage, no argument, always 1.
extern "C" X9X8_API int TALVERA_QUOM_INTERNAL_X9toX8IntegrationBase() { return 1; }
