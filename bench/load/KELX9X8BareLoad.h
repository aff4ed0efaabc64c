#ifndef KELX9X8BareLoad_H
#define KELX9X8BareLoad_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The bare load, the reference of the model reader's benchmark: a plain program doing the same
// work with simdjson's On-Demand parser and the standard library, nothing more. It reads the
// file, copies every field of every element, resolves the ids (a hash map from id to index) and
// checks the parent tree for cycles. It checks no more than that (no unknown fields, no types
// beyond what it reads, no error places): what is left over is the reader's cost of its checks
// and of building the model.
struct KELX9X8BareElement {
  std::string id;
  std::string className = "Element";
  std::optional<std::string> alias;
  std::optional<std::string> featureName;
  std::string parent;
  std::vector<std::string> pointsAt;
  std::vector<std::string> removesWith;
  std::vector<std::string> deleteAfter;
  bool visible = false;
  bool checkerInfos = false;
  bool buildPath = true;
  bool attrAccess = true;
  bool lifeCycle = true;
  std::string faultBuildPath;
  std::string faultRemoval;
  std::string faultHolder;
  bool noPointingList = false;
  std::vector<std::string> raiseOn;
};

struct KELX9X8BareModel {
  std::string name;
  std::vector<KELX9X8BareElement> elements;
  std::vector<std::int32_t> parent;      // index, -1 for none
  std::vector<std::uint32_t> linkBegin;  // pointsAt of element i: links[linkBegin[i] ..]
  std::vector<std::uint32_t> links;
};

// Raises std::runtime_error for a file it cannot read.
KELX9X8BareModel KELX9X8BareLoad(const std::string& path);

#endif
