#ifndef KELX9X8CrashNote_H
#define KELX9X8CrashNote_H

#include <string>

// The note x9x8check leaves on standard error when a plugin's rule crashes it. A fault in a
// rule's code (a Release too many, a pointer into freed memory) can end the process by a signal
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) with no word of which rule it was. While a note is
// set, such a signal first writes one line, "x9x8check: <signal> <note>: most likely a fault in a
// plugin rule's code...", then goes on as it would have without the note (the default action
// ends the process by that signal).

// Installs the handler of those signals. Once, by the program's main, before any rule runs.
void KELX9X8InstallCrashNote();
// What is going on, such as `during the run of rule "pocket-depth" of plugin
// build/libpocket_depth.so`; "" for nothing worth telling.
void KELX9X8SetCrashNote(const std::string& note);
// Whether a progress line stands on standard error, to be wiped before the note.
void KELX9X8SetCrashNoteLineShown(bool shown);

#endif
