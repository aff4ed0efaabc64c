#include "KELX9X8CrashNote.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

// The note, written by the main thread between rule runs and read by the handler on any thread.
// The handler reads only `length` bytes once `length` is published, so a note being replaced is
// read as none.
constexpr std::size_t kNoteBytes = 1024;
char note[kNoteBytes];
std::atomic<std::size_t> noteLength{0};
std::atomic<bool> lineShown{false};

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "Segmentation fault";
    case SIGBUS: return "Bus error";
    case SIGILL: return "Illegal instruction";
    case SIGFPE: return "Floating point exception";
    case SIGABRT: return "Aborted";
  }
  return "Fatal signal";
}

void Put(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, size);
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}
void Put(const char* text) { Put(text, std::strlen(text)); }

// The actions the signals had before, handed the signal once the note is written (the default
// ends the process; a sanitizer's handler reports the fault).
struct sigaction previous[sizeof kSignals / sizeof kSignals[0]];

// Async-signal-safe: write(2), sigaction(2) and raise(3) only.
void OnFatalSignal(int signal, siginfo_t* info, void*) {
  const std::size_t length = noteLength.load(std::memory_order_acquire);
  if (length > 0) {
    if (lineShown.load(std::memory_order_relaxed)) Put("\r\033[K");
    Put("x9x8check: ");
    Put(SignalName(signal));
    Put(" ");
    Put(note, length);
    Put(": most likely a fault in a plugin rule's code (a Release too many, a pointer into freed "
        "memory); the rule tester's cases count such faults\n");
  }
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    if (kSignals[i] == signal) ::sigaction(signal, &previous[i], nullptr);
  }
  // A fault of an instruction comes again as the handler returns, to the previous action; a
  // signal sent (raise, abort, kill) is sent again.
  if (info == nullptr || info->si_code <= 0) ::raise(signal);
}

}  // namespace

void KELX9X8InstallCrashNote() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    ::sigaction(kSignals[i], &action, &previous[i]);
  }
}

void KELX9X8SetCrashNote(const std::string& text) {
  noteLength.store(0, std::memory_order_release);
  const std::size_t length = text.size() < kNoteBytes ? text.size() : kNoteBytes;
  std::memcpy(note, text.data(), length);
  noteLength.store(length, std::memory_order_release);
}

void KELX9X8SetCrashNoteLineShown(bool shown) { lineShown.store(shown, std::memory_order_relaxed); }
