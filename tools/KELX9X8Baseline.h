#ifndef KELX9X8Baseline_H
#define KELX9X8Baseline_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "KELX9X8CheckDriver.h"

// A baseline: the findings of an earlier run (its JSON report, as --write-baseline or --format
// json writes it), known by their fingerprints, so that a check reports only the new ones.

// A baseline that cannot be used: unreadable, not a JSON check report, of another format
// version or of another model. what() names the file and the fault.
class KELX9X8BaselineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class KELX9X8Baseline {
 public:
  // Reads the JSON report at `path` without building it in memory (only the format version,
  // kind, model name and fingerprints are kept). Raises KELX9X8BaselineError when it is no JSON
  // check report of the current format version, or when it is of another model than
  // `modelName`.
  static KELX9X8Baseline Read(const std::string& path, const std::string& modelName);

  // True when the finding is in the baseline (and not matched yet): it is then matched, known.
  // The baseline holds no rule failures (those of the report read are left out), so a failure is
  // never known.
  bool Known(const KELX9X8Finding& finding);
  // The findings matched so far.
  long KnownCount() const { return known_; }
  // The findings of the baseline not matched (gone, once every finding was asked).
  long GoneCount() const { return total_ - known_; }
  const std::string& File() const { return file_; }

 private:
  std::string file_;
  std::unordered_map<std::uint64_t, int> left_;  // fingerprint -> findings not matched yet
  long total_ = 0;
  long known_ = 0;
};

#endif
