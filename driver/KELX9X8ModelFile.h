#ifndef KELX9X8ModelFile_H
#define KELX9X8ModelFile_H

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "KELModel.h"
#include "X9X8RuleSDKExport.h"

// The model file: a JSON document describing one in-memory model (KELModel.h).
//
//   {
//     "name": "Part",
//     "elements": [
//       { "id": "part", "class": "Part", "alias": "Part.1", "visible": true, "checkerInfos": true },
//       { "id": "pad", "class": "Pad", "featureName": "Pad.1", "parent": "part",
//         "pointsAt": ["sketch"], "visible": true, "removesWith": ["sketch"] }
//     ]
//   }
//
// Element fields: "id" (required, unique, not empty), "class" (default "Element"), "alias",
// "featureName", "parent", "pointsAt", "removesWith", "deleteAfter" (ids), "visible",
// "checkerInfos" (default false), "buildPath", "attrAccess", "lifeCycle" (default true) and
// "faults" (the knobs of KELModelFaults: "buildPath", "removal", "holder", "noPointingList",
// "raiseOn"). Unknown fields are refused, so that a misspelt field never goes unnoticed.

// A place in the model file's text: 1-based line and column (the column counts Unicode code
// points, so "é" before an element on its line moves it by one). {0, 0} is "no place" (an
// element that was not read from a file). Error messages give their places in bytes, as the
// parsers report them.
struct KELX9X8SourcePosition {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// The content of a model file.
struct KELX9X8ModelFile {
  std::string name;
  std::vector<KELModelElementDesc> elements;
  // Per element, in the same order: whether it offers checker infos (the infos adapter's default
  // search).
  std::vector<bool> checkerInfos;
  // Per element, in the same order, when read from text: where its JSON object begins (its "{").
  // Empty for a model file made in memory.
  std::vector<KELX9X8SourcePosition> positions;
};

// What the reader refuses to take in, each a KELX9X8ModelFileError. The nesting depth needs no
// limit of its own: the format nests five levels at most and a value nested deeper than the
// format allows is refused at its first level too many.
struct KELX9X8ModelFileLimits {
  // A larger regular file is refused before anything is read; a larger stream once read so far.
  std::uint64_t maxFileBytes = std::uint64_t{1} << 30;
  // Any string of the file (ids, names, keys), in bytes once unescaped.
  std::uint64_t maxStringBytes = std::uint64_t{1} << 16;
};

// How far a load has come, for a progress line: `done` of `total` bytes of the file read
// (Reading; total 0 when the size is not known in advance, for a pipe) or parsed (Parsing).
struct KELX9X8LoadProgress {
  enum class Phase { Reading, Parsing };
  Phase phase = Phase::Reading;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
// Called from the loading thread now and then (every few MiB), and once at the end of each
// phase with done == total. It may throw to abandon the load.
using KELX9X8LoadProgressFn = std::function<void(const KELX9X8LoadProgress&)>;

struct KELX9X8ReadOptions {
  KELX9X8ModelFileLimits limits;
  KELX9X8LoadProgressFn progress;  // may be empty
};

// Bad input: names the file, the place (a JSON pointer such as /elements/3/parent, an element
// id, "(file)" for the file itself, or LINE:COLUMN for malformed JSON) and the fault. what() is
// "FILE: PLACE: FAULT", or "FILE:LINE:COLUMN: FAULT" for malformed JSON. It is always one line
// that is safe to print on a terminal: control characters, escape sequences, invalid UTF-8 and
// the characters that reorder text are shown escaped (KELX9X8PrintableText), and what the file
// gave is cut short where it is long.
class X9X8_SDK_API KELX9X8ModelFileError : public std::runtime_error {
 public:
  KELX9X8ModelFileError(std::string file, std::string place, std::string fault, bool lineColumn);
  const std::string& File() const { return file_; }
  const std::string& Place() const { return place_; }
  const std::string& Fault() const { return fault_; }

 private:
  std::string file_;
  std::string place_;
  std::string fault_;
};

// Reads and validates a model file; raises KELX9X8ModelFileError. "-" is the standard input. A
// regular file, a pipe or a FIFO is read (a FIFO without a writer reads as empty at once, it is
// not waited for); a directory, a device or a socket is refused. File errors carry the system's
// reason ("cannot be read: No such file or directory").
KELX9X8ModelFile KELX9X8ReadModelFile(const std::string& path,
                                      const KELX9X8ReadOptions& options = {});
// Parses and validates model text; `fileName` names it in errors. Nothing but white space may
// follow the model's JSON object.
KELX9X8ModelFile KELX9X8ParseModelText(const std::string& text, const std::string& fileName,
                                       const KELX9X8ReadOptions& options = {});
// The same, read with the slower parser alone that describes malformed JSON (the reader falls
// back on it for any text it refuses): for tests and the fuzz target, which check that both
// readers agree.
KELX9X8ModelFile KELX9X8ParseModelTextDiagnosing(const std::string& text,
                                                 const std::string& fileName,
                                                 const KELX9X8ReadOptions& options = {});
// Checks references, ids and the parent tree; raises KELX9X8ModelFileError.
void KELX9X8ValidateModelFile(const KELX9X8ModelFile& file, const std::string& fileName);

// The model file's JSON text (two-space indentation, fields in the order documented above,
// fields at their default left out).
std::string KELX9X8ModelFileText(const KELX9X8ModelFile& file);

// A model built from a model file, with what the model does not keep of the file.
struct KELX9X8LoadedModel {
  std::unique_ptr<KELModel> model;
  // By model index: whether the element offers checker infos.
  std::vector<bool> checkerInfos;
  // By model index: where the element's JSON object begins in the file ({0, 0} when the model
  // file was made in memory).
  std::vector<KELX9X8SourcePosition> positions;
};

// Builds the in-memory model, moving the element descriptions out of `file`, and attaches
// default checker infos (KELX9X8DefaultCheckerInfos) to the elements that offer them. Raises
// KELX9X8ModelFileError for what the model refuses.
KELX9X8LoadedModel KELX9X8BuildModel(KELX9X8ModelFile&& file, const std::string& fileName);

// Reads, checks and builds a model file in one go (KELX9X8ReadModelFile, then
// KELX9X8BuildModel), the references resolved once: what a tool loading a model calls.
KELX9X8LoadedModel KELX9X8LoadModelFile(const std::string& path,
                                        const KELX9X8ReadOptions& options = {});

// The file of a model after deletions: its remaining elements in order, with their checker infos
// flags.
KELX9X8ModelFile KELX9X8RemainingModelFile(const KELX9X8LoadedModel& loaded);

// Text safe to show on a terminal, on one line: C0 and C1 control characters (ESC among them),
// DEL, the characters that reorder or break lines (U+2028, U+2029, the bidirectional
// controls) shown as \n, \t, \r, \xNN or \uNNNN, and each byte of invalid UTF-8 as \xNN.
// Everything else, backslashes included, is left as it is.
std::string KELX9X8PrintableText(const std::string& text);

#endif
