/*
 * Hands an abend text to one place: the sink if one is set, else the file named by
 * KEL_SYSLOG_FILE, else standard error, which also serves when that file cannot be opened.
 */
#include "KELSysLogAbend.h"

#include <cstdio>
#include <cstdlib>

namespace {
KELSysLogSink gSink = nullptr;
void* gSinkContext = nullptr;
}  // namespace

void KELSysLogSetSink(KELSysLogSink sink, void* context) {
  gSink = sink;
  gSinkContext = sink != nullptr ? context : nullptr;
}

void KELSysLogAbend(const char* text) {
  if (text == nullptr) text = "";
  if (gSink != nullptr) {
    gSink(text, gSinkContext);
    return;
  }
  if (const char* path = std::getenv("KEL_SYSLOG_FILE")) {
    if (*path != '\0') {
      if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "KEL-ABEND: %s\n", text);
        std::fclose(file);
        return;
      }
    }
  }
  std::fprintf(stderr, "KEL-ABEND: %s\n", text);
  std::fflush(stderr);
}
