#ifndef KELX9X8FuzzCheck_H
#define KELX9X8FuzzCheck_H

#include <cstddef>
#include <cstdint>

// One input of the model-file fuzz target through the reader and the whole check, with the
// properties that must hold for any input; a broken property aborts with a line on standard
// error (a crash for libFuzzer, a failed test when the regression test replays it):
//   - the fast reader and the diagnosing reader agree: the same model, or the same error;
//   - an error is one printable line of bounded length, and the text report holds no control
//     character but its line ends;
//   - a model that reads is checked with every example rule and in every report format, its
//     deletions are simulated (--dry-run) and its checker infos asked (infos), each ending with
//     exit code 0, 1, or 2 with its message lines, leaving no component alive and causing no
//     reference error.
// Crashes, hangs and sanitizer reports are libFuzzer's to see.
void KELX9X8FuzzCheck(const std::uint8_t* data, std::size_t size);

#endif
