#ifndef KELPlatformExport_H
#define KELPlatformExport_H

// Marks the platform layer's public symbols; everything else in libKELPlatform.so is hidden.
#define KELPLATFORM_API __attribute__((visibility("default")))

#endif
