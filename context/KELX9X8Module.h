#ifndef KELX9X8Module_H
#define KELX9X8Module_H

// Module-wide state of libX9toX8IntegrationBase, internal to the module (not exported).
//
// At load, in this order: the module-wide context instance is made with the default constructor,
// then the display-internal-names switch and the delete-internals switch are each set to 1 when
// their environment variable is defined (any value), else 0. At unload the instance is destroyed.
// The switches never change after load.

class KELIX9X8CheckerContext;

namespace x9x8 {

inline constexpr const char kDisplayInternalNamesVariable[] =
    "X9X8CHECKER_DBG_DISPLAY_INTERNAL_FEATURES_NAME";
inline constexpr const char kDeleteInternalsVariable[] =
    "X9X8CHECKER_RUXDEBUG_ENABLE_DELETE_INTERNALS";

// The module-wide context instance; null only before load and after unload. Set only by the
// module's start-up and tear-down; read through ContextInstance, inline since every visibility
// test reads it.
extern KELIX9X8CheckerContext* gContextInstance;
inline KELIX9X8CheckerContext* ContextInstance() { return gContextInstance; }
// 1 when on, 0 when off; 0 before load.
int DisplayInternalNamesSwitch();
int DeleteInternalsSwitch();

}  // namespace x9x8

#endif
