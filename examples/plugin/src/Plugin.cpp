// The plugin's one entry point: x9x8check --plugin libbracket_rules.so runs both rules.
#include "BracketRules.h"
#include "KELX9X8Plugin.h"

X9X8_RULE_PLUGIN("bracket-rules", HiddenBodyRule, SketchOnHiddenSupportRule)
