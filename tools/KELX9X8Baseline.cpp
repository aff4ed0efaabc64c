#include "KELX9X8Baseline.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <nlohmann/json.hpp>

#include "KELX9X8AtomicFile.h"

#include "KELX9X8ModelFile.h"
#include "KELX9X8Report.h"

namespace {

using Json = nlohmann::json;

// Keeps, of a JSON report read as a stream of events, the few values a baseline needs.
class BaselineEvents : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool value) override {
    if (value && At({"findings", "[]", "ruleFailed"})) failed.back() = true;
    return true;
  }
  bool number_integer(number_integer_t value) override {
    return Version(std::to_string(value), value == KELX9X8_JSON_FORMAT_VERSION);
  }
  bool number_unsigned(number_unsigned_t value) override {
    return Version(std::to_string(value), value == static_cast<number_unsigned_t>(KELX9X8_JSON_FORMAT_VERSION));
  }
  // A version with a fraction or an exponent (or too large for an integer) is none this reader
  // knows: told as written.
  bool number_float(number_float_t, const string_t& text) override { return Version(text, false); }
  bool binary(binary_t&) override { return true; }
  bool string(string_t& value) override {
    if (At({"kind"})) kind = value;
    if (At({"model", "name"})) {
      hasModelName = true;
      modelName = value;
    }
    if (At({"findings", "[]", "fingerprint"})) fingerprints.back() = value;
    return true;
  }
  bool key(string_t& key) override {
    key_ = key;
    return true;
  }
  bool start_object(std::size_t) override { return Open(true); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    error = "not JSON (at byte " + std::to_string(position) + ")";
    return false;
  }

  std::string error;
  bool rootIsObject = false;
  bool hasVersion = false;
  std::string versionText;      // the format version as the file writes it
  bool currentVersion = false;  // whether it is the version this x9x8check writes
  std::string kind;
  bool hasModelName = false;
  std::string modelName;
  bool hasFindings = false;
  std::vector<std::string> fingerprints;  // one per finding ("" when it has none)
  std::vector<bool> failed;  // one per finding: the failure of a rule

 private:
  struct Frame {
    bool object;
    std::string key;  // where it stands in its parent: a key, "[]" in an array, "" at the root
  };
  // Where the value now read stands in its parent.
  std::string Here() const {
    if (frames_.empty()) return "";
    return frames_.back().object ? key_ : "[]";
  }
  // The value now read stands at this path from the root.
  bool At(std::initializer_list<const char*> path) const {
    if (frames_.size() != path.size()) return false;
    std::size_t depth = 1;
    for (const char* part : path) {
      const std::string& here = depth < frames_.size() ? frames_[depth].key : Here();
      if (here != part) return false;
      ++depth;
    }
    return true;
  }
  // A number read: the format version when it stands there.
  bool Version(const std::string& text, bool current) {
    if (At({"formatVersion"})) {
      hasVersion = true;
      versionText = text;
      currentVersion = current;
    }
    return true;
  }
  bool Open(bool object) {
    if (frames_.size() >= kMaxDepth) {
      error = "not a JSON report of x9x8check (nested deeper than " + std::to_string(kMaxDepth) + " levels)";
      return false;
    }
    if (object && At({"findings", "[]"})) {
      fingerprints.emplace_back();
      failed.push_back(false);
    }
    if (!object && At({"findings"})) hasFindings = true;
    if (frames_.empty()) rootIsObject = object;
    frames_.push_back(Frame{object, Here()});
    return true;
  }
  bool Close() {
    frames_.pop_back();
    return true;
  }

  // A report nests five levels at most; a deeper file is refused at once rather than held level
  // by level (each frame holds its key) to its end.
  static constexpr std::size_t kMaxDepth = 64;
  std::vector<Frame> frames_;
  std::string key_;
};

std::uint64_t FingerprintValue(const std::string& text, bool& valid) {
  valid = text.size() == 16;
  std::uint64_t value = 0;
  for (char c : text) {
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<std::uint64_t>(c - 'a' + 10);
    } else {
      valid = false;
    }
  }
  return value;
}

}  // namespace

KELX9X8Baseline KELX9X8Baseline::Read(const std::string& path, const std::string& modelName) {
  const std::string name = KELX9X8PrintableText(path);
  const auto fail = [&name](const std::string& fault) {
    return KELX9X8BaselineError("baseline " + name + ": " + fault);
  };
  const auto system = [&fail](int error) { return fail(std::string("cannot be read: ") + std::strerror(error)); };
  struct stat info {};
  const int fd = KELX9X8OpenInput(path, info);
  if (fd < 0 && errno != 0) throw system(errno);
  if (fd < 0) {
    throw fail(S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)
                   ? "cannot be read: a device, not a JSON report"
                   : "cannot be read: not a regular file, pipe or FIFO");
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    throw system(error);
  }
  struct Closer {
    std::FILE* file;
    ~Closer() { std::fclose(file); }
  } closer{file};
  BaselineEvents events;
  errno = 0;
  const bool parsed = Json::sax_parse(file, &events);
  if (std::ferror(file)) throw system(errno != 0 ? errno : EIO);
  if (!parsed || !events.error.empty()) {
    throw fail(events.error.empty() ? "not JSON" : events.error);
  }
  if (!events.rootIsObject || !events.hasVersion) {
    throw fail("not a JSON report of x9x8check (no formatVersion); write one with --write-baseline");
  }
  if (!events.currentVersion) {
    throw fail("format version " + KELX9X8PrintableText(events.versionText) + ", this x9x8check reads " +
               std::to_string(KELX9X8_JSON_FORMAT_VERSION) + "; write it again with --write-baseline");
  }
  if (events.kind != "check" || !events.hasFindings || !events.hasModelName) {
    throw fail("not the JSON report of a check (kind \"" + KELX9X8PrintableText(events.kind) +
               "\"); write one with --write-baseline");
  }
  if (events.modelName != modelName) {
    throw fail("of another model (\"" + KELX9X8PrintableText(events.modelName) + "\", not \"" +
               KELX9X8PrintableText(modelName) + "\")");
  }
  KELX9X8Baseline baseline;
  baseline.file_ = path;
  for (std::size_t i = 0; i < events.fingerprints.size(); ++i) {
    // A rule's failure is no finding to know again: it is reported each time the rule fails.
    if (events.failed[i]) continue;
    bool valid = false;
    const std::uint64_t value = FingerprintValue(events.fingerprints[i], valid);
    if (!valid) throw fail("finding " + std::to_string(i) + " has no valid fingerprint");
    ++baseline.left_[value];
    ++baseline.total_;
  }
  return baseline;
}

bool KELX9X8Baseline::Known(const KELX9X8Finding& finding) {
  bool valid = false;
  const auto found = left_.find(FingerprintValue(KELX9X8FindingFingerprint(finding), valid));
  if (found == left_.end() || found->second == 0) return false;
  --found->second;
  ++known_;
  return true;
}
