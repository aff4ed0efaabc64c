#ifndef KELX9X8ModelFile_H
#define KELX9X8ModelFile_H

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "KELModel.h"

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

// The content of a model file.
struct KELX9X8ModelFile {
  std::string name;
  std::vector<KELModelElementDesc> elements;
  // Per element, in the same order: whether it offers checker infos (the infos adapter's default
  // search).
  std::vector<bool> checkerInfos;
};

// Bad input: names the file, the place (a JSON pointer such as /elements/3/parent, an element
// id, or LINE:COLUMN for malformed JSON) and the fault. what() is "FILE: PLACE: FAULT", or
// "FILE:LINE:COLUMN: FAULT" for malformed JSON.
class KELX9X8ModelFileError : public std::runtime_error {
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

// Reads and validates a model file; raises KELX9X8ModelFileError.
KELX9X8ModelFile KELX9X8ReadModelFile(const std::string& path);
// Parses and validates model text; `fileName` names it in errors.
KELX9X8ModelFile KELX9X8ParseModelText(const std::string& text, const std::string& fileName);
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
};

// Builds the in-memory model, moving the element descriptions out of `file`, and attaches
// default checker infos (KELX9X8DefaultCheckerInfos) to the elements that offer them. Raises
// KELX9X8ModelFileError for what the model refuses.
KELX9X8LoadedModel KELX9X8BuildModel(KELX9X8ModelFile&& file, const std::string& fileName);

// The file of a model after deletions: its remaining elements in order, with their checker infos
// flags.
KELX9X8ModelFile KELX9X8RemainingModelFile(const KELX9X8LoadedModel& loaded);

#endif
