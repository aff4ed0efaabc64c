#ifndef KELSysLogAbend_H
#define KELSysLogAbend_H

#include "KELPlatformExport.h"

// Writes text as one severe-error line of the platform's log, then returns.
//
// Where the line goes, first match wins: the sink set with KELSysLogSetSink; else the file named
// by the environment variable KEL_SYSLOG_FILE (appended to, read at each call); else standard
// error. Each line is written as "KEL-ABEND: <text>" followed by a line feed; a sink receives the
// text alone.
KELPLATFORM_API void KELSysLogAbend(const char* text);

// A sink receiving each severe-error line (the text alone) instead of the log. Null restores the
// default destination. Used by tests to capture the log.
typedef void (*KELSysLogSink)(const char* text, void* context);
KELPLATFORM_API void KELSysLogSetSink(KELSysLogSink sink, void* context);

#endif
