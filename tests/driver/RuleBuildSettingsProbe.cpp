// Compiled alone by the build-settings tests: a plugin's one include.
#include "KELX9X8Plugin.h"
