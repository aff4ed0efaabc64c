#include "KELX9X8ModelFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "KELX9X8DefaultCheckerInfos.h"

namespace {

using Json = nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Names of the fault knobs in the file.

struct NamedOp {
  const char* name;
  KELModelOp op;
};
constexpr NamedOp kOps[] = {
    {"GetAliasName", KELModelOp::GetAliasName},
    {"GetFeatureName", KELModelOp::GetFeatureName},
    {"GetParentFeature", KELModelOp::GetParentFeature},
    {"GetFeatureHolder", KELModelOp::GetFeatureHolder},
    {"GetPointingElements", KELModelOp::GetPointingElements},
    {"ComputeRemovalSet", KELModelOp::ComputeRemovalSet},
    {"RemoveSet", KELModelOp::RemoveSet},
    {"LifeCycleRemove", KELModelOp::LifeCycleRemove},
    {"BuildPathElement", KELModelOp::BuildPathElement},
};
constexpr const char* kBuildPathModes[] = {"normal", "pathWithFailureCode", "successWithoutPath",
                                           "failureWithoutPath"};
constexpr const char* kRemovalModes[] = {"normal", "answerZero", "emptySet"};
constexpr const char* kHolderModes[] = {"cutAndPaste", "noHolder", "holderWithoutCutAndPaste"};

template <std::size_t N>
int FindName(const char* const (&names)[N], std::string_view value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (value == names[i]) return static_cast<int>(i);
  }
  return -1;
}
const char* NameOf(const char* name) { return name; }
const char* NameOf(const NamedOp& named) { return named.name; }
// The names, quoted, for an error: "a", "b" or "c".
template <class Named, std::size_t N>
std::string OneOf(const Named (&names)[N]) {
  std::string text;
  for (std::size_t i = 0; i < N; ++i) {
    text += (i == 0 ? "\"" : (i + 1 == N ? " or \"" : ", \""));
    text += NameOf(names[i]);
    text += "\"";
  }
  return text;
}
const char* OpName(KELModelOp op) {
  for (const NamedOp& named : kOps) {
    if (named.op == op) return named.name;
  }
  return "?";
}

// Whether every knob is off.
bool NoFaults(const KELModelFaults& faults) {
  const KELModelFaults none;
  return faults.buildPath == none.buildPath && faults.removal == none.removal &&
         faults.holder == none.holder && faults.noPointingList == none.noPointingList &&
         faults.raiseOn.empty();
}

// What an error shows of a text from the file: at most this many bytes of it.
constexpr std::size_t kExcerptBytes = 64;

// The first `kExcerptBytes` bytes of `text` (cut at a character boundary) and whether it was
// cut.
std::pair<std::string, bool> Cut(std::string_view text) {
  if (text.size() <= kExcerptBytes) return {std::string(text), false};
  std::size_t end = kExcerptBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return {std::string(text.substr(0, end)), true};
}

// A text from the file as an error shows it: in quotes, quotes and backslashes escaped, cut
// short when long. (What would act on a terminal is escaped when the error is made.)
std::string Quoted(std::string_view text) {
  const std::pair<std::string, bool> cut = Cut(text);
  std::string out = "\"";
  for (char c : cut.first) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  if (cut.second) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

// An excerpt of a token of the file, unquoted.
std::string Excerpt(std::string_view text) {
  const std::pair<std::string, bool> cut = Cut(text);
  return cut.second ? cut.first + "... (" + std::to_string(text.size()) + " bytes)" : cut.first;
}

// An excerpt of the token the JSON parser stopped in: its start and its end, where the fault is.
// The parser writes the token's control characters as <U+XXXX>; no cut splits one.
std::string TokenExcerpt(const std::string& token) {
  constexpr std::size_t kHead = 40;
  constexpr std::size_t kTail = 16;
  if (token.size() <= kHead + kTail + 8) return token;
  // A cut at `at` moves to the start of a <U+XXXX> it would split, or of a UTF-8 sequence.
  const auto boundary = [&token](std::size_t at) {
    const std::size_t open = token.rfind("<U+", at);
    if (open != std::string::npos && at - open < 8 && open + 8 > at) return open;
    while (at > 0 && (static_cast<unsigned char>(token[at]) & 0xC0) == 0x80) --at;
    return at;
  };
  const std::size_t head = boundary(kHead);
  const std::size_t tail = boundary(token.size() - kTail);
  return token.substr(0, head) + "..." + token.substr(tail) + " (" + std::to_string(token.size()) +
         " bytes)";
}

// RFC 6901 escaping of one reference token, cut short when long.
std::string PointerToken(std::string_view token) {
  std::string out;
  for (char c : Excerpt(token)) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// 1-based line and column of the byte at `offset` (the end of the text counts as one more
// column), as "LINE:COLUMN". Linear in the offset.
KELX9X8SourcePosition PositionOf(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (const char* at = text.data(); ;) {
    const void* newline = std::memchr(at, '\n', static_cast<std::size_t>(text.data() + offset - at));
    if (newline == nullptr) break;
    ++line;
    at = static_cast<const char*>(newline) + 1;
    lineStart = static_cast<std::size_t>(at - text.data());
  }
  KELX9X8SourcePosition position;
  position.line = static_cast<std::uint32_t>(std::min<std::size_t>(line, UINT32_MAX));
  position.column =
      static_cast<std::uint32_t>(std::min<std::size_t>(offset - lineStart + 1, UINT32_MAX));
  return position;
}

std::string LineColumnText(const KELX9X8SourcePosition& position) {
  return std::to_string(position.line) + ":" + std::to_string(position.column);
}

// Positions of increasing offsets in one text, each found from the previous one: linear in the
// text over all calls, however long its lines. Columns count code points (the text is valid
// UTF-8 by then: every byte but a continuation byte starts one), as reports that point into the
// file (SARIF regions) expect.
class PositionCounter {
 public:
  // A byte order mark at the start is no character of the first line: columns count from after
  // it, as an editor shows them.
  explicit PositionCounter(std::string_view text)
      : text_(text.data()), at_(text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0) {}
  KELX9X8SourcePosition At(std::size_t offset) {
    while (at_ < offset) {
      const void* newline = std::memchr(text_ + at_, '\n', offset - at_);
      if (newline == nullptr) {
        codePoints_ += CodePointsIn(text_ + at_, offset - at_);
        at_ = offset;
        break;
      }
      ++line_;
      at_ = static_cast<std::size_t>(static_cast<const char*>(newline) - text_) + 1;
      codePoints_ = 0;
    }
    KELX9X8SourcePosition position;
    position.line = static_cast<std::uint32_t>(std::min<std::size_t>(line_, UINT32_MAX));
    position.column =
        static_cast<std::uint32_t>(std::min<std::size_t>(codePoints_ + 1, UINT32_MAX));
    return position;
  }

 private:
  static std::size_t CodePointsIn(const char* bytes, std::size_t size) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < size; ++i) {
      count += (static_cast<unsigned char>(bytes[i]) & 0xC0u) != 0x80u ? 1 : 0;
    }
    return count;
  }

  const char* text_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
  std::size_t codePoints_ = 0;  // from the start of the current line to at_
};

// An iterator over the text for the JSON parser that notes the last byte the parser took, so
// that the reader knows where each value begins.
// Thrown by the guard below: the string that begins at `start` is far longer than the limit.
struct TooLongString {
  const char* start;
};

// Follows the strings of the bytes the diagnosing parser takes, so that one far longer than any
// string may be stops the parse: the parser would build it whole and copy it into its message
// before anything could refuse it, several times the file's size for one unterminated string.
// Past `bound` bytes as written (an unescaped byte takes at most six, so such a string is surely
// over the limit) it throws. The parser takes each byte once, in order, and a string's bytes as
// they are here: a quote opens or ends one, a backslash escapes the next byte.
class StringGuard {
 public:
  explicit StringGuard(std::uint64_t bound) : bound_(bound) {}
  void See(const char* at) {
    if (at <= seen_) return;
    seen_ = at;
    const char c = *at;
    if (start_ == nullptr) {
      if (c == '"') start_ = at;
      return;
    }
    if (escape_) {
      escape_ = false;
    } else if (c == '\\') {
      escape_ = true;
    } else if (c == '"') {
      start_ = nullptr;
      return;
    }
    if (static_cast<std::uint64_t>(at - start_) > bound_) throw TooLongString{start_};
  }

 private:
  std::uint64_t bound_;
  const char* seen_ = nullptr;
  const char* start_ = nullptr;  // of the string being read, null between strings
  bool escape_ = false;
};

class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  TrackingIterator(const char* at, const char** last, StringGuard* guard)
      : at_(at), last_(last), guard_(guard) {}
  reference operator*() const {
    *last_ = at_;
    guard_->See(at_);
    return *at_;
  }
  TrackingIterator& operator++() {
    ++at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++at_;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const TrackingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  const char** last_;
  StringGuard* guard_;
};

// ---------------------------------------------------------------------------------------------
// The reader: a SAX handler that fills the model file as the parser goes, so that a file of a
// million elements never exists as a JSON tree.

enum class Kind { Null, Boolean, Number, String, Array, Object };
const char* KindText(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Boolean: return "a boolean";
    case Kind::Number: return "a number";
    case Kind::String: return "a string";
    case Kind::Array: return "an array";
    case Kind::Object: return "an object";
  }
  return "?";
}

enum class Field {
  // top level
  Name, Elements,
  // element
  Id, Class, Alias, FeatureName, Parent, PointsAt, RemovesWith, DeleteAfter, Visible,
  CheckerInfos, BuildPath, AttrAccess, LifeCycle, Faults,
  // faults
  FaultBuildPath, FaultRemoval, FaultHolder, FaultNoPointingList, FaultRaiseOn,
  Unknown
};
struct FieldName {
  std::string_view name;
  Field field;
};
constexpr FieldName kTopFields[] = {{"name", Field::Name}, {"elements", Field::Elements}};
constexpr FieldName kElementFields[] = {
    {"id", Field::Id}, {"class", Field::Class}, {"alias", Field::Alias},
    {"featureName", Field::FeatureName}, {"parent", Field::Parent}, {"pointsAt", Field::PointsAt},
    {"removesWith", Field::RemovesWith}, {"deleteAfter", Field::DeleteAfter},
    {"visible", Field::Visible}, {"checkerInfos", Field::CheckerInfos},
    {"buildPath", Field::BuildPath}, {"attrAccess", Field::AttrAccess},
    {"lifeCycle", Field::LifeCycle}, {"faults", Field::Faults}};
constexpr FieldName kFaultFields[] = {
    {"buildPath", Field::FaultBuildPath}, {"removal", Field::FaultRemoval},
    {"holder", Field::FaultHolder}, {"noPointingList", Field::FaultNoPointingList},
    {"raiseOn", Field::FaultRaiseOn}};

struct Found {
  Field field;
  int bit;                // its place in the table
  std::string_view name;  // the table's, which lives as long as the program
};
template <std::size_t N>
Found Lookup(const FieldName (&fields)[N], std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (key == fields[i].name) return {fields[i].field, static_cast<int>(i), fields[i].name};
  }
  return {Field::Unknown, -1, {}};
}

// Where the schema puts what it reads: the model's name, then each element once its object has
// ended (an element that the schema refused is never given).
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Name(std::string_view name) = 0;
  // Room for about this many elements.
  virtual void Reserve(std::size_t elements) = 0;
  // Takes the element read: it may move from `element`, which the schema resets before reading
  // the next one.
  virtual void Element(KELModelElementDesc& element, bool checkerInfos,
                       const KELX9X8SourcePosition& position) = 0;
  // Forgets everything given so far (for a second reading of the text).
  virtual void Clear() = 0;
};

// The format: one handler of the values of a model file in document order, whichever parser
// reads the text (the fast one below, or nlohmann's SAX parser that describes malformed JSON).
// It reads each element into one description of its own, reused from element to element, gives
// it to the sink, and raises KELX9X8ModelFileError at the first value the format refuses, naming
// its JSON pointer; pointers are built only then.
class Schema {
 public:
  Schema(std::string_view text, const std::string& fileName, const KELX9X8ReadOptions& options,
         Sink& out)
      : text_(text), fileName_(fileName), options_(options), positions_(text), out_(out) {
    frames_.reserve(8);
    frames_.push_back(Frame{Ctx::Root, nullptr, -1, 0, {}, Field::Unknown, 0, nullptr});
  }

  void Null() { Value(Kind::Null, nullptr, false, 0); }
  void Boolean(bool value) { Value(Kind::Boolean, nullptr, value, 0); }
  void Number() { Value(Kind::Number, nullptr, false, 0); }
  void String(std::string_view value) {
    CheckLength(value, false);
    Value(Kind::String, &value, false, 0);
  }
  // `offset`: of the object's "{" in the text.
  void StartObject(std::size_t offset) { Value(Kind::Object, nullptr, false, offset); }
  void StartArray() { Value(Kind::Array, nullptr, false, 0); }
  void Key(std::string_view key) {
    Frame& frame = frames_.back();
    frame.key = key;  // for the errors below; the field's own name once known
    CheckLength(key, true);
    Found found{Field::Unknown, -1, {}};
    switch (frame.ctx) {
      case Ctx::Top: found = Lookup(kTopFields, key); break;
      case Ctx::Element: found = Lookup(kElementFields, key); break;
      case Ctx::Faults: found = Lookup(kFaultFields, key); break;
      default: break;
    }
    if (found.field == Field::Unknown) Fail(ChildPointer(), "unknown field " + Quoted(key));
    const std::uint32_t bit = 1u << found.bit;
    if ((frame.seen & bit) != 0) Fail(ChildPointer(), "field " + Quoted(key) + " given twice");
    frame.seen |= bit;
    frame.field = found.field;
    frame.key = found.name;
  }
  void EndObject() {
    Frame& frame = frames_.back();
    if (frame.ctx == Ctx::Element) {
      if ((frame.seen & 1u) == 0) Fail(Pointer(frames_.size()), "missing field \"id\"");
      out_.Element(element_, checkerInfos_, position_);
    } else if (frame.ctx == Ctx::Top) {
      if ((frame.seen & 1u) == 0) Fail("(top level)", "missing field \"name\"");
      if ((frame.seen & 2u) == 0) Fail("(top level)", "missing field \"elements\"");
    }
    Pop();
  }
  void EndArray() { Pop(); }
  // Whether the whole model was read (its top-level object ended).
  bool Done() const { return frames_.size() == 1 && frames_.back().ctx == Ctx::Done; }

 private:
  enum class Ctx { Root, Top, Elements, Element, IdList, Faults, RaiseOn, Done };
  struct Frame {
    Ctx ctx;
    // The container's place in its parent: a field name, or an index when name is null.
    const char* name;
    int position;
    int index;            // arrays: the position of the next value
    std::string_view key; // objects: the key of the value being read (a known field's name)
    Field field;          // objects: the field of that key
    std::uint32_t seen;   // objects: the fields met so far
    std::vector<std::string>* ids;  // IdList: where the ids go
  };

  [[noreturn]] void Fail(const std::string& place, const std::string& fault) const {
    throw KELX9X8ModelFileError(fileName_, place.empty() ? "(top level)" : place, fault, false);
  }
  void CheckLength(std::string_view text, bool isKey) const {
    if (text.size() <= options_.limits.maxStringBytes) return;
    Fail(ChildPointer(), std::string(isKey ? "field name" : "string") + " of " +
                             std::to_string(text.size()) + " bytes, longer than the limit of " +
                             std::to_string(options_.limits.maxStringBytes));
  }
  // The JSON pointer of the container frames_[count - 1]; built only for an error.
  std::string Pointer(std::size_t count) const {
    std::string pointer;
    for (std::size_t i = 2; i < count; ++i) {  // after the root and the top-level object
      pointer += '/';
      pointer += frames_[i].name != nullptr ? std::string(frames_[i].name)
                                            : std::to_string(frames_[i].position);
    }
    return pointer;
  }
  // The pointer of the value about to be read in the current container.
  std::string ChildPointer() const {
    const Frame& frame = frames_.back();
    if (frame.ctx == Ctx::Root) return "";
    if (frame.ctx == Ctx::Elements || frame.ctx == Ctx::IdList || frame.ctx == Ctx::RaiseOn) {
      return Pointer(frames_.size()) + "/" + std::to_string(frame.index);
    }
    return Pointer(frames_.size()) + "/" + PointerToken(frame.key);
  }
  // Enters a container that is the value of the current field (a known one) or the next value
  // of the current array.
  void Push(Ctx ctx, const char* name, std::vector<std::string>* ids = nullptr) {
    Frame& parent = frames_.back();
    const int position = name == nullptr ? parent.index++ : -1;
    frames_.push_back(Frame{ctx, name, position, 0, {}, Field::Unknown, 0, ids});
  }
  void Pop() {
    frames_.pop_back();
    if (frames_.back().ctx == Ctx::Root) frames_.back().ctx = Ctx::Done;
  }
  void Expect(Kind kind, Kind expected, const char* what) const {
    if (kind != expected) {
      Fail(ChildPointer(), std::string("expected ") + what + ", found " + KindText(kind));
    }
  }
  template <std::size_t N>
  int ExpectName(Kind kind, const std::string_view* value, const char* const (&names)[N]) const {
    Expect(kind, Kind::String, "a string");
    const int found = FindName(names, *value);
    if (found < 0) Fail(ChildPointer(), "unknown value " + Quoted(*value) + ", expected " + OneOf(names));
    return found;
  }
  static constexpr std::size_t kTypicalElementBytes = 96;
  // Makes the element description that of an element with no fields given yet (what its strings
  // hold is kept for the next one).
  void NewElement(std::size_t offset) {
    KELModelElementDesc& e = element_;
    e.id.clear();
    e.className.assign(kDefaultClass);
    e.alias.reset();
    e.featureName.reset();
    e.parent.clear();
    e.pointsAt.clear();
    e.removesWith.clear();
    e.deleteAfter.clear();
    e.visible = false;
    e.buildPath = e.attrAccess = e.lifeCycle = true;
    e.faults = KELModelFaults();
    checkerInfos_ = false;
    position_ = positions_.At(offset);
  }

  void Value(Kind kind, const std::string_view* text, bool flag, std::size_t offset) {
    Frame& frame = frames_.back();
    switch (frame.ctx) {
      case Ctx::Root:
        Expect(kind, Kind::Object, "an object");
        frames_.push_back(Frame{Ctx::Top, nullptr, -1, 0, {}, Field::Unknown, 0, nullptr});
        return;
      case Ctx::Done:
        Fail("(top level)", "more than one document");
      case Ctx::Top:
        if (frame.field == Field::Name) {
          Expect(kind, Kind::String, "a string");
          out_.Name(*text);
        } else {
          Expect(kind, Kind::Array, "an array");
          Push(Ctx::Elements, "elements");
          // Room for the elements the rest of the text may hold, going by the size of a typical
          // element (pages never written to cost no memory).
          out_.Reserve((text_.size() - std::min(offset, text_.size())) / kTypicalElementBytes + 1);
        }
        return;
      case Ctx::Elements: {
        Expect(kind, Kind::Object, "an object");
        NewElement(offset);
        if (options_.progress && (++elementCount_ & 0xFFFu) == 0) {
          options_.progress(
              KELX9X8LoadProgress{KELX9X8LoadProgress::Phase::Parsing, offset, text_.size()});
        }
        Push(Ctx::Element, nullptr);
        return;
      }
      case Ctx::IdList:
        Expect(kind, Kind::String, "a string");
        frame.ids->emplace_back(text->data(), text->size());
        ++frame.index;
        return;
      case Ctx::RaiseOn: {
        Expect(kind, Kind::String, "a string");
        bool known = false;
        for (const NamedOp& named : kOps) {
          if (*text == named.name) {
            element_.faults.raiseOn.push_back(named.op);
            known = true;
          }
        }
        if (!known) Fail(ChildPointer(), "unknown operation " + Quoted(*text) + ", expected " + OneOf(kOps));
        ++frame.index;
        return;
      }
      case Ctx::Faults:
        FaultValue(kind, text, flag);
        return;
      case Ctx::Element:
        ElementValue(kind, text, flag);
        return;
    }
  }

  void ElementValue(Kind kind, const std::string_view* text, bool flag) {
    KELModelElementDesc& element = element_;
    switch (frames_.back().field) {
      case Field::Id:
        Expect(kind, Kind::String, "a string");
        if (text->empty()) Fail(ChildPointer(), "empty id");
        element.id.assign(text->data(), text->size());
        break;
      case Field::Class:
        Expect(kind, Kind::String, "a string");
        element.className.assign(text->data(), text->size());
        break;
      case Field::Alias:
        Expect(kind, Kind::String, "a string");
        element.alias.emplace(text->data(), text->size());
        break;
      case Field::FeatureName:
        Expect(kind, Kind::String, "a string");
        element.featureName.emplace(text->data(), text->size());
        break;
      case Field::Parent:
        Expect(kind, Kind::String, "a string");
        element.parent.assign(text->data(), text->size());
        break;
      case Field::PointsAt:
        Expect(kind, Kind::Array, "an array of ids");
        Push(Ctx::IdList, "pointsAt", &element.pointsAt);
        break;
      case Field::RemovesWith:
        Expect(kind, Kind::Array, "an array of ids");
        Push(Ctx::IdList, "removesWith", &element.removesWith);
        break;
      case Field::DeleteAfter:
        Expect(kind, Kind::Array, "an array of ids");
        Push(Ctx::IdList, "deleteAfter", &element.deleteAfter);
        break;
      case Field::Visible:
        Expect(kind, Kind::Boolean, "a boolean");
        element.visible = flag;
        break;
      case Field::CheckerInfos:
        Expect(kind, Kind::Boolean, "a boolean");
        checkerInfos_ = flag;
        break;
      case Field::BuildPath:
        Expect(kind, Kind::Boolean, "a boolean");
        element.buildPath = flag;
        break;
      case Field::AttrAccess:
        Expect(kind, Kind::Boolean, "a boolean");
        element.attrAccess = flag;
        break;
      case Field::LifeCycle:
        Expect(kind, Kind::Boolean, "a boolean");
        element.lifeCycle = flag;
        break;
      case Field::Faults:
        Expect(kind, Kind::Object, "an object");
        Push(Ctx::Faults, "faults");
        break;
      default:
        break;
    }
  }

  void FaultValue(Kind kind, const std::string_view* text, bool flag) {
    KELModelFaults& faults = element_.faults;
    switch (frames_.back().field) {
      case Field::FaultBuildPath:
        faults.buildPath = static_cast<KELBuildPathMode>(ExpectName(kind, text, kBuildPathModes));
        break;
      case Field::FaultRemoval:
        faults.removal = static_cast<KELRemovalMode>(ExpectName(kind, text, kRemovalModes));
        break;
      case Field::FaultHolder:
        faults.holder = static_cast<KELHolderMode>(ExpectName(kind, text, kHolderModes));
        break;
      case Field::FaultNoPointingList:
        Expect(kind, Kind::Boolean, "a boolean");
        faults.noPointingList = flag;
        break;
      case Field::FaultRaiseOn:
        Expect(kind, Kind::Array, "an array of operation names");
        Push(Ctx::RaiseOn, "raiseOn");
        break;
      default:
        break;
    }
  }

  std::string_view text_;
  const std::string& fileName_;
  const KELX9X8ReadOptions& options_;
  PositionCounter positions_;
  Sink& out_;
  std::vector<Frame> frames_;
  // The element being read.
  KELModelElementDesc element_;
  bool checkerInfos_ = false;
  KELX9X8SourcePosition position_;
  std::size_t elementCount_ = 0;
  inline static const std::string kDefaultClass = KELModelElementDesc().className;
};

// The sink of the model file: each element's description kept as it is.
class FileSink final : public Sink {
 public:
  explicit FileSink(KELX9X8ModelFile& file) : file_(file) {}
  void Name(std::string_view name) override { file_.name.assign(name.data(), name.size()); }
  void Reserve(std::size_t elements) override {
    file_.elements.reserve(elements);
    file_.checkerInfos.reserve(elements);
    file_.positions.reserve(elements);
  }
  void Element(KELModelElementDesc& element, bool checkerInfos,
               const KELX9X8SourcePosition& position) override {
    file_.elements.push_back(std::move(element));
    file_.checkerInfos.push_back(checkerInfos);
    file_.positions.push_back(position);
  }
  void Clear() override { file_ = KELX9X8ModelFile(); }

 private:
  KELX9X8ModelFile& file_;
};

std::string ElementPointer(std::size_t index) { return "/elements/" + std::to_string(index); }

// ---------------------------------------------------------------------------------------------
// The writer.

void AppendString(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

class FieldWriter {
 public:
  explicit FieldWriter(std::string& out) : out_(out) {}
  void Key(const char* key) {
    out_ += first_ ? "" : ", ";
    first_ = false;
    out_ += '"';
    out_ += key;
    out_ += "\": ";
  }
  void String(const char* key, const std::string& value) {
    Key(key);
    AppendString(out_, value);
  }
  void Bool(const char* key, bool value) {
    Key(key);
    out_ += value ? "true" : "false";
  }
  void Ids(const char* key, const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    Key(key);
    out_ += '[';
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i != 0) out_ += ", ";
      AppendString(out_, ids[i]);
    }
    out_ += ']';
  }

 private:
  std::string& out_;
  bool first_ = true;
};

void AppendFaults(FieldWriter& fields, std::string& out, const KELModelFaults& faults) {
  const KELModelFaults none;
  if (NoFaults(faults)) return;
  fields.Key("faults");
  out += '{';
  FieldWriter inner(out);
  if (faults.buildPath != none.buildPath) {
    inner.String("buildPath", kBuildPathModes[static_cast<int>(faults.buildPath)]);
  }
  if (faults.removal != none.removal) {
    inner.String("removal", kRemovalModes[static_cast<int>(faults.removal)]);
  }
  if (faults.holder != none.holder) {
    inner.String("holder", kHolderModes[static_cast<int>(faults.holder)]);
  }
  if (faults.noPointingList) inner.Bool("noPointingList", true);
  if (!faults.raiseOn.empty()) {
    std::vector<std::string> names;
    for (KELModelOp op : faults.raiseOn) names.emplace_back(OpName(op));
    inner.Ids("raiseOn", names);
  }
  out += '}';
}

}  // namespace

KELX9X8ModelFileError::KELX9X8ModelFileError(std::string file, std::string place, std::string fault,
                                             bool lineColumn)
    : std::runtime_error(KELX9X8PrintableText(file) + (lineColumn ? ":" : ": ") +
                         KELX9X8PrintableText(place) + ": " + KELX9X8PrintableText(fault)),
      file_(std::move(file)),
      place_(KELX9X8PrintableText(place)),
      fault_(KELX9X8PrintableText(fault)) {}

std::string KELX9X8PrintableText(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  const auto byte = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c < 0x20 || c == 0x7F) {
        byte(c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // A UTF-8 sequence: its length, the smallest code point it may encode, and its value.
    std::size_t length = 0;
    std::uint32_t min = 0;
    std::uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2, min = 0x80, cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3, min = 0x800, cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4, min = 0x10000, cp = c & 0x07u;
    }
    bool valid = length != 0 && i + length <= n;
    for (std::size_t k = 1; valid && k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (s[i + k] & 0x3Fu);
    }
    valid = valid && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!valid) {
      byte(c);
      ++i;
      continue;
    }
    // C1 controls, line and paragraph separators, and every bidirectional control (the Arabic
    // letter mark, the marks, embeddings, overrides and isolates).
    const bool acts = (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0x061C ||
                      cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
                      (cp >= 0x2066 && cp <= 0x2069);
    if (acts) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

namespace {

// nlohmann's SAX parser feeding the schema: slower than the fast reader, but it describes
// malformed JSON in its own words at its own byte offset. It reads a file the fast reader
// refused, so that every error is named as this reader names it.
class DiagnosingEvents : public nlohmann::json_sax<Json> {
 public:
  // `last` is where the parser's input iterator notes the last byte it took.
  DiagnosingEvents(Schema& schema, std::string_view text, const std::string& fileName,
                   const char* const* last)
      : schema_(schema), text_(text), fileName_(fileName), last_(last) {}

  bool null() override { return schema_.Null(), true; }
  bool boolean(bool value) override { return schema_.Boolean(value), true; }
  bool number_integer(number_integer_t) override { return schema_.Number(), true; }
  bool number_unsigned(number_unsigned_t) override { return schema_.Number(), true; }
  bool number_float(number_float_t, const string_t&) override { return schema_.Number(), true; }
  bool string(string_t& value) override { return schema_.String(value), true; }
  bool binary(binary_t&) override { return schema_.Null(), true; }  // not in JSON text
  bool start_object(std::size_t) override {
    // The parser took the "{" last.
    return schema_.StartObject(static_cast<std::size_t>(*last_ - text_.data())), true;
  }
  bool start_array(std::size_t) override { return schema_.StartArray(), true; }
  bool key(string_t& key) override { return schema_.Key(key), true; }
  bool end_object() override { return schema_.EndObject(), true; }
  bool end_array() override { return schema_.EndArray(), true; }
  bool parse_error(std::size_t position, const std::string& lastToken,
                   const nlohmann::detail::exception& ex) override {
    // `position` counts the bytes the parser took, the one at fault included. Its message reads
    // "[json.exception.parse_error.101] parse error at line L, column C: FAULT", where FAULT may
    // end in "; last read: 'TOKEN'" with the whole token, however long.
    // A number too large for a double is valid JSON: the schema takes it for the number it is
    // and refuses it where it stands, as it refuses any other number (no field takes one).
    if (ex.id == 406) schema_.Number();
    const std::string what = ex.what();
    const std::string::size_type column = what.find(", column ");
    std::string fault = what;
    if (column != std::string::npos) {
      const std::string::size_type colon = what.find(": ", column);
      if (colon != std::string::npos) fault = what.substr(colon + 2);
    } else if (what.rfind("[json.exception.", 0) == 0 && what.find("] ") != std::string::npos) {
      fault = what.substr(what.find("] ") + 2);  // the parser's own tag is no help to a reader
    }
    // The parser takes a NUL byte for the end of the input: say what is there instead.
    const std::string ended = "unexpected end of input";
    const std::string::size_type endedAt = fault.find(ended);
    if (endedAt != std::string::npos && position != 0 && position <= text_.size() &&
        text_[position - 1] == '\0') {
      fault.replace(endedAt, ended.size(), "unexpected NUL byte");
    }
    const std::string token = "last read: '" + lastToken + "'";
    const std::string::size_type at = fault.find(token);
    if (at != std::string::npos) {
      fault.replace(at, token.size(), "last read: '" + TokenExcerpt(lastToken) + "'");
    }
    const KELX9X8SourcePosition place = PositionOf(text_, position == 0 ? 0 : position - 1);
    throw KELX9X8ModelFileError(fileName_, LineColumnText(place), "malformed JSON: " + fault, true);
  }

 private:
  Schema& schema_;
  std::string_view text_;
  const std::string& fileName_;
  const char* const* last_;
};

void DiagnosingParse(std::string_view text, const std::string& fileName,
                     const KELX9X8ReadOptions& options, Sink& sink) {
  Schema schema(text, fileName, options, sink);
  const char* last = text.data();
  DiagnosingEvents events(schema, text, fileName, &last);
  const std::uint64_t stringLimit = options.limits.maxStringBytes;
  StringGuard guard(stringLimit > UINT64_MAX / 8 ? UINT64_MAX : stringLimit * 6 + 6);
  const TrackingIterator begin(text.data(), &last, &guard);
  const TrackingIterator end(text.data() + text.size(), &last, &guard);
  try {
    Json::sax_parse(begin, end, &events);
  } catch (const TooLongString& tooLong) {
    const auto offset = static_cast<std::size_t>(tooLong.start - text.data());
    throw KELX9X8ModelFileError(fileName, LineColumnText(PositionOf(text, offset)),
                                "string longer than the limit of " + std::to_string(stringLimit) +
                                    " bytes",
                                true);
  }
  // The parser takes a NUL byte for the end of the input: anything after it went unread.
  const void* nul = std::memchr(text.data(), '\0', text.size());
  if (nul != nullptr) {
    const auto offset = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
    throw KELX9X8ModelFileError(fileName, LineColumnText(PositionOf(text, offset)),
                                "malformed JSON: a NUL byte after the model; expected end of input",
                                true);
  }
}

// The fast reader: simdjson's On-Demand parser walking the document in order, feeding the same
// schema. It stops at the first fault of any kind (Refused), and the diagnosing reader then
// reads the text again to name it.
struct Refused {};

class FastEvents {
 public:
  FastEvents(Schema& schema, std::string_view text) : schema_(schema), base_(text.data()), end_(text.data() + text.size()) {}

  // One value and all it holds. Recursion is bounded by the schema, which refuses a container
  // deeper than the format before it is entered.
  void Walk(simdjson::ondemand::value value) {
    simdjson::ondemand::json_type type{};
    Check(value.type().get(type));
    switch (type) {
      case simdjson::ondemand::json_type::object: {
        const char* at = nullptr;
        Check(value.current_location().get(at));
        simdjson::ondemand::object object;
        Check(value.get_object().get(object));
        schema_.StartObject(static_cast<std::size_t>(at - base_));
        for (auto item : object) {
          simdjson::ondemand::field field;
          Check(std::move(item).get(field));
          std::string_view key;
          if (!Unescaped(field.key().raw(), key)) Check(field.unescaped_key().get(key));
          schema_.Key(key);
          Walk(field.value());
        }
        schema_.EndObject();
        return;
      }
      case simdjson::ondemand::json_type::array: {
        simdjson::ondemand::array array;
        Check(value.get_array().get(array));
        schema_.StartArray();
        for (auto item : array) {
          simdjson::ondemand::value element;
          Check(std::move(item).get(element));
          Walk(element);
        }
        schema_.EndArray();
        return;
      }
      case simdjson::ondemand::json_type::string: {
        std::string_view text;
        if (Unescaped(value.raw_json_token().data() + 1, text)) {
          simdjson::ondemand::raw_json_string raw;
          Check(value.get_raw_json_string().get(raw));  // takes the value without copying it
        } else {
          Check(value.get_string().get(text));
        }
        schema_.String(text);
        return;
      }
      case simdjson::ondemand::json_type::boolean: {
        bool flag = false;
        Check(value.get_bool().get(flag));
        schema_.Boolean(flag);
        return;
      }
      case simdjson::ondemand::json_type::null: {
        bool null = false;
        Check(value.is_null().get(null));
        if (!null) throw Refused{};
        schema_.Null();
        return;
      }
      case simdjson::ondemand::json_type::number:
        // The format has no number: refused (the diagnosing reader tells a bad one apart).
        throw Refused{};
    }
    throw Refused{};
  }

 private:
  static void Check(simdjson::error_code error) {
    if (error != simdjson::SUCCESS) throw Refused{};
  }
  // The text of the string whose content begins at `start`, straight from the input, when it
  // holds no escape (nearly every string does): the parser then need not unescape it into its
  // own buffer, which would touch memory the size of all the file's strings while the file and
  // the model read so far are held too. False for a string with an escape. (The parser has
  // checked the whole text already: every string ends, holds valid UTF-8 and no raw control
  // character.)
  bool Unescaped(const char* start, std::string_view& text) const {
    const auto* quote =
        static_cast<const char*>(std::memchr(start, '"', static_cast<std::size_t>(end_ - start)));
    if (quote == nullptr) return false;
    const auto size = static_cast<std::size_t>(quote - start);
    if (std::memchr(start, '\\', size) != nullptr) return false;
    text = std::string_view(start, size);
    return true;
  }
  Schema& schema_;
  const char* base_;
  const char* end_;
};

// Reads `text`, whose buffer holds at least SIMDJSON_PADDING bytes past its end, with the fast
// reader; false when it refused the text.
bool FastParse(std::string_view text, const std::string& fileName,
               const KELX9X8ReadOptions& options, Sink& sink) {
  std::size_t skip = 0;
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) skip = 3;  // a UTF-8 BOM
  try {
    Schema schema(text, fileName, options, sink);
    FastEvents events(schema, text);
    simdjson::ondemand::parser parser;
    const simdjson::padded_string_view input(text.data() + skip, text.size() - skip,
                                             text.size() - skip + simdjson::SIMDJSON_PADDING);
    simdjson::ondemand::document document;
    if (parser.iterate(input).get(document) != simdjson::SUCCESS) return false;
    simdjson::ondemand::value root;
    if (document.get_value().get(root) != simdjson::SUCCESS) return false;
    events.Walk(root);
    // Nothing may follow the model: the document has no place left.
    const char* after = nullptr;
    if (document.current_location().get(after) == simdjson::SUCCESS) return false;
    return schema.Done();
  } catch (const Refused&) {
    return false;
  } catch (const KELX9X8ModelFileError&) {
    return false;
  }
}

// Reads model text from a buffer that holds at least SIMDJSON_PADDING bytes past its end into
// the sink; the ids and references are not checked yet.
void ParsePadded(std::string_view text, const std::string& fileName,
                 const KELX9X8ReadOptions& options, Sink& sink) {
  if (!FastParse(text, fileName, options, sink)) {
    sink.Clear();  // what the fast reader took in goes before the second reading
    DiagnosingParse(text, fileName, options, sink);
  }
  if (options.progress) {
    options.progress(
        KELX9X8LoadProgress{KELX9X8LoadProgress::Phase::Parsing, text.size(), text.size()});
  }
}

void ParseUnchecked(const std::string& text, const std::string& fileName,
                    const KELX9X8ReadOptions& options, Sink& sink) {
  if (text.capacity() - text.size() >= simdjson::SIMDJSON_PADDING) {
    ParsePadded(text, fileName, options, sink);
    return;
  }
  const simdjson::padded_string padded(text);
  ParsePadded(std::string_view(padded.data(), padded.size()), fileName, options, sink);
}

KELX9X8ModelFile ParseUnchecked(const std::string& text, const std::string& fileName,
                                const KELX9X8ReadOptions& options) {
  KELX9X8ModelFile file;
  FileSink sink(file);
  ParseUnchecked(text, fileName, options, sink);
  return file;
}

std::string ReadAll(const std::string& path, const KELX9X8ReadOptions& options);

}  // namespace

KELX9X8ModelFile KELX9X8ParseModelText(const std::string& text, const std::string& fileName,
                                       const KELX9X8ReadOptions& options) {
  KELX9X8ModelFile file = ParseUnchecked(text, fileName, options);
  KELX9X8ValidateModelFile(file, fileName);
  return file;
}

KELX9X8ModelFile KELX9X8ParseModelTextDiagnosing(const std::string& text,
                                                 const std::string& fileName,
                                                 const KELX9X8ReadOptions& options) {
  KELX9X8ModelFile file;
  FileSink sink(file);
  DiagnosingParse(text, fileName, options, sink);
  KELX9X8ValidateModelFile(file, fileName);
  return file;
}

namespace {

[[noreturn]] void FileFault(const std::string& path, const std::string& fault) {
  throw KELX9X8ModelFileError(path, "(file)", fault, false);
}
[[noreturn]] void SystemFault(const std::string& path, const char* doing, int error) {
  FileFault(path, std::string(doing) + ": " + std::strerror(error));
}

// Closes the descriptor it was given, unless it is the standard input.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd > 0) ::close(fd);
  }
};

std::string ReadAll(const std::string& path, const KELX9X8ReadOptions& options) {
  const std::uint64_t limit = options.limits.maxFileBytes;
  Descriptor in{path == "-" ? 0 : -1};
  if (in.fd != 0) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer, possibly for ever.
    in.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in.fd < 0) SystemFault(path, "cannot be read", errno);
  }
  struct stat info {};
  if (::fstat(in.fd, &info) != 0) SystemFault(path, "cannot be read", errno);
  const bool regular = S_ISREG(info.st_mode);
  if (S_ISDIR(info.st_mode)) SystemFault(path, "cannot be read", EISDIR);
  // A terminal on the standard input may be typed into; other devices are no model file.
  const bool terminal = in.fd == 0 && ::isatty(0) == 1;
  if (!regular && !S_ISFIFO(info.st_mode) && !(in.fd == 0 && S_ISSOCK(info.st_mode)) && !terminal) {
    FileFault(path, S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)
                        ? "cannot be read: a device, not a model file"
                        : "cannot be read: not a regular file, pipe or FIFO");
  }
  // A file's size is known; of a stream, only that it has more bytes than the limit.
  const auto tooLarge = [&](std::uint64_t size) {
    FileFault(path, regular ? std::to_string(size) + " bytes, larger than the limit of " +
                                  std::to_string(limit) + " bytes"
                            : "more than the limit of " + std::to_string(limit) + " bytes");
  };
  if (regular && static_cast<std::uint64_t>(info.st_size) > limit) {
    tooLarge(static_cast<std::uint64_t>(info.st_size));
  }
  if (in.fd != 0) {
    // Reads wait for data from now on; a FIFO without a writer reads as empty.
    const int flags = ::fcntl(in.fd, F_GETFL);
    if (flags < 0 || ::fcntl(in.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      SystemFault(path, "cannot be read", errno);
    }
  }
  const std::uint64_t total = regular ? static_cast<std::uint64_t>(info.st_size) : 0;
  std::string text;
  // One byte more than the size, to see a file that grew, and the padding the fast reader needs.
  text.reserve((regular ? static_cast<std::size_t>(total) + 1 : std::size_t{1} << 16) +
               simdjson::SIMDJSON_PADDING);
  text.resize(regular ? static_cast<std::size_t>(total) + 1 : std::size_t{1} << 16);
  std::size_t size = 0;
  std::uint64_t reported = 0;
  for (;;) {
    if (size == text.size()) {
      if (size > limit) tooLarge(size - 1);
      const std::size_t grown = std::min<std::uint64_t>(text.size() * 2, limit + 1);
      text.reserve(grown + simdjson::SIMDJSON_PADDING);
      text.resize(grown);
    }
    const ssize_t got = ::read(in.fd, &text[size], text.size() - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {  // a standard input left non-blocking by its owner
        pollfd wait{in.fd, POLLIN, 0};
        ::poll(&wait, 1, -1);
        continue;
      }
      SystemFault(path, "cannot be read", errno);
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
    if (size > limit) tooLarge(size);
    if (options.progress && size - reported >= (std::size_t{4} << 20)) {
      reported = size;
      options.progress(KELX9X8LoadProgress{KELX9X8LoadProgress::Phase::Reading, size, total});
    }
  }
  text.resize(size);
  if (options.progress) {
    options.progress(KELX9X8LoadProgress{KELX9X8LoadProgress::Phase::Reading, size, size});
  }
  if (size == 0 && !regular) FileFault(path, "no data (a pipe or FIFO closed or without a writer)");
  return text;
}

}  // namespace

KELX9X8ModelFile KELX9X8ReadModelFile(const std::string& path, const KELX9X8ReadOptions& options) {
  return KELX9X8ParseModelText(ReadAll(path, options), path, options);
}

namespace {

// The ids and references of a model file as Resolve reads them, from its descriptions.
class FileView {
 public:
  explicit FileView(const std::vector<KELModelElementDesc>& elements) : elements_(elements) {}
  std::size_t Count() const { return elements_.size(); }
  std::string_view Id(std::size_t i) const { return elements_[i].id; }
  // Where the id lies in memory, to prefetch it.
  const void* IdAddress(std::size_t i) const { return &elements_[i]; }
  std::string_view Parent(std::size_t i) const { return elements_[i].parent; }  // "" for none
  std::size_t Links(std::size_t i) const { return elements_[i].pointsAt.size(); }
  std::string_view Link(std::size_t i, std::size_t k) const { return elements_[i].pointsAt[k]; }
  const std::vector<std::string>& RemovesWith(std::size_t i) const { return elements_[i].removesWith; }
  const std::vector<std::string>& DeleteAfter(std::size_t i) const { return elements_[i].deleteAfter; }

 private:
  const std::vector<KELModelElementDesc>& elements_;
};

// Element ids to their indices, for the checks of a model file: open addressing over indices
// (with hash bits beside them, so that a probe rarely reads an id); the ids stay in the view.
template <class View>
class IdIndex {
 public:
  explicit IdIndex(const View& view) : view_(view) {
    std::size_t capacity = 16;
    while (capacity < view.Count() * 2) capacity <<= 1;
    slots_.assign(capacity, 0);
    mask_ = capacity - 1;
  }
  // Adds the id of element `index`; -1, or the index that already has this id.
  int Insert(std::uint32_t index) { return Probe(view_.Id(index), index); }
  // The index of the element with this id, or -1.
  int Find(std::string_view id) { return Probe(id, kNone); }
  // Prefetches for a Find of `id` soon: its first slot, and (once that slot is at hand) the
  // id it names. A million random look-ups spend most of their time waiting for memory; asked
  // some elements ahead, the waits overlap.
  void PrefetchSlot(std::string_view id) const {
    __builtin_prefetch(&slots_[std::hash<std::string_view>{}(id) & mask_]);
  }
  void PrefetchElement(std::string_view id) const {
    const std::uint64_t slot = slots_[std::hash<std::string_view>{}(id) & mask_];
    if (slot != 0) __builtin_prefetch(view_.IdAddress(static_cast<std::uint32_t>(slot) - 1u));
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  int Probe(std::string_view id, std::uint32_t insert) {
    const std::size_t hash = std::hash<std::string_view>{}(id);
    const std::uint64_t tag = (static_cast<std::uint64_t>(hash) >> 32) << 32;
    for (std::size_t s = hash & mask_;; s = (s + 1) & mask_) {
      const std::uint64_t slot = slots_[s];
      if (slot == 0) {
        if (insert != kNone) slots_[s] = tag | (insert + 1u);
        return -1;
      }
      const auto held = static_cast<std::uint32_t>(slot) - 1u;
      if ((slot & ~0xFFFFFFFFull) == tag && view_.Id(held) == id) return static_cast<int>(held);
    }
  }
  const View& view_;
  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0;
};

// Checks ids, references and the parent tree, and gives the references as indices; with
// `rareLinks`, also the indices of every element's removesWith then deleteAfter ids, one
// element after the other.
template <class View>
KELModelLinks Resolve(const View& view, const std::string& fileName,
                      std::vector<std::uint32_t>* rareLinks = nullptr) {
  const auto fail = [&](const std::string& place, const std::string& fault) {
    throw KELX9X8ModelFileError(fileName, place, fault, false);
  };
  const std::size_t count = view.Count();
  if (count >= static_cast<std::size_t>(INT32_MAX)) {
    fail("/elements", "more than " + std::to_string(INT32_MAX - 1) + " elements");
  }
  IdIndex<View> index(view);
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 16 < count) index.PrefetchSlot(view.Id(i + 16));
    const int earlier = index.Insert(static_cast<std::uint32_t>(i));
    if (earlier >= 0) {
      fail(ElementPointer(i) + "/id", "duplicate id " + Quoted(view.Id(i)) + " (also " +
                                          ElementPointer(static_cast<std::size_t>(earlier)) + ")");
    }
  }
  KELModelLinks links;
  links.parent.assign(count, -1);
  links.linkBegin.assign(count + 1, 0);
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += view.Links(i);
  links.links.reserve(total);
  // Look-ups asked ahead (IdIndex::PrefetchSlot and PrefetchElement): the slots of the element
  // kSlotsAhead places on, the ids of the one kElementsAhead places on.
  constexpr std::size_t kSlotsAhead = 16;
  constexpr std::size_t kElementsAhead = 8;
  const auto ahead = [&view, &index, count](std::size_t at, bool slots) {
    if (at >= count) return;
    const std::string_view parent = view.Parent(at);
    if (!parent.empty()) slots ? index.PrefetchSlot(parent) : index.PrefetchElement(parent);
    for (std::size_t k = 0; k < view.Links(at); ++k) {
      slots ? index.PrefetchSlot(view.Link(at, k)) : index.PrefetchElement(view.Link(at, k));
    }
  };
  for (std::size_t i = 0; i < count; ++i) {
    ahead(i + kSlotsAhead, true);
    ahead(i + kElementsAhead, false);
    const auto known = [&](std::string_view id, const char* field, std::size_t k) {
      const int found = index.Find(id);
      if (found < 0) {
        fail(ElementPointer(i) + "/" + field + (k == SIZE_MAX ? "" : "/" + std::to_string(k)),
             "unknown element " + Quoted(id));
      }
      return found;
    };
    const std::string_view parent = view.Parent(i);
    if (!parent.empty()) links.parent[i] = known(parent, "parent", SIZE_MAX);
    links.linkBegin[i] = static_cast<std::uint32_t>(links.links.size());
    for (std::size_t k = 0; k < view.Links(i); ++k) {
      links.links.push_back(static_cast<std::uint32_t>(known(view.Link(i, k), "pointsAt", k)));
    }
    const std::vector<std::string>& removesWith = view.RemovesWith(i);
    for (std::size_t k = 0; k < removesWith.size(); ++k) {
      const int found = known(removesWith[k], "removesWith", k);
      if (rareLinks != nullptr) rareLinks->push_back(static_cast<std::uint32_t>(found));
    }
    const std::vector<std::string>& deleteAfter = view.DeleteAfter(i);
    for (std::size_t k = 0; k < deleteAfter.size(); ++k) {
      const int found = known(deleteAfter[k], "deleteAfter", k);
      if (rareLinks != nullptr) rareLinks->push_back(static_cast<std::uint32_t>(found));
    }
  }
  links.linkBegin[count] = static_cast<std::uint32_t>(links.links.size());
  const std::vector<std::int32_t>& parentOf = links.parent;
  // Parent cycles: walk up from each element, marking the walk; meeting the current walk again
  // is a cycle.
  enum : char { kUnseen = 0, kOnWalk = 1, kDone = 2 };
  std::vector<char> state(count, kUnseen);
  std::vector<int> walk;
  for (std::size_t start = 0; start < count; ++start) {
    walk.clear();
    int at = static_cast<int>(start);
    while (at >= 0 && state[at] == kUnseen) {
      state[at] = kOnWalk;
      walk.push_back(at);
      at = parentOf[at];
    }
    if (at >= 0 && state[at] == kOnWalk) {
      std::size_t from = 0;
      while (walk[from] != at) ++from;
      // Named from where the walk met it: of a long cycle, its first ten elements only, and fewer
      // when their ids, as the message prints them, would make it longer than a line or two.
      constexpr std::size_t kShown = 10;
      constexpr std::size_t kShownBytes = 400;
      std::string cycle;
      std::size_t shown = 0;
      bool full = false;
      int first = walk[from];
      for (std::size_t k = from; k < walk.size(); ++k) {
        if (!full && shown < kShown) {
          std::string longer = cycle + Excerpt(view.Id(static_cast<std::size_t>(walk[k]))) + " -> ";
          if (shown == 0 || KELX9X8PrintableText(longer).size() <= kShownBytes) {
            cycle = std::move(longer);
            ++shown;
          } else {
            full = true;
          }
        }
        first = std::min(first, walk[k]);
      }
      if (walk.size() - from > shown) {
        cycle += "... (" + std::to_string(walk.size() - from) + " elements) -> ";
      }
      cycle += Excerpt(view.Id(static_cast<std::size_t>(at)));
      fail(ElementPointer(static_cast<std::size_t>(first)) + "/parent", "parent cycle: " + cycle);
    }
    for (int w : walk) state[w] = kDone;
  }
  return links;
}

}  // namespace

void KELX9X8ValidateModelFile(const KELX9X8ModelFile& file, const std::string& fileName) {
  Resolve(FileView(file.elements), fileName);
}

std::string KELX9X8ModelFileText(const KELX9X8ModelFile& file) {
  std::string out;
  out.reserve(64 + file.elements.size() * 96);
  out += "{\n  \"name\": ";
  AppendString(out, file.name);
  out += ",\n  \"elements\": [";
  const KELModelElementDesc defaults;
  for (std::size_t i = 0; i < file.elements.size(); ++i) {
    const KELModelElementDesc& element = file.elements[i];
    out += i == 0 ? "\n    {" : ",\n    {";
    FieldWriter fields(out);
    fields.String("id", element.id);
    if (element.className != defaults.className) fields.String("class", element.className);
    if (element.alias) fields.String("alias", *element.alias);
    if (element.featureName) fields.String("featureName", *element.featureName);
    if (!element.parent.empty()) fields.String("parent", element.parent);
    fields.Ids("pointsAt", element.pointsAt);
    fields.Ids("removesWith", element.removesWith);
    fields.Ids("deleteAfter", element.deleteAfter);
    if (element.visible) fields.Bool("visible", true);
    if (i < file.checkerInfos.size() && file.checkerInfos[i]) fields.Bool("checkerInfos", true);
    if (!element.buildPath) fields.Bool("buildPath", false);
    if (!element.attrAccess) fields.Bool("attrAccess", false);
    if (!element.lifeCycle) fields.Bool("lifeCycle", false);
    AppendFaults(fields, out, element.faults);
    out += '}';
  }
  out += file.elements.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

namespace {

// The sink of the one-call load: each element straight into the model's compact form, so that a
// large model never exists as one description per element; the ids that elements name are kept
// as text (`refs`) until every id is known and Resolve has checked them.
class CompactSink final : public Sink {
 public:
  KELModelCompactDesc model;  // parents, links and rare links still to resolve
  std::vector<bool> checkerInfos;
  std::vector<KELX9X8SourcePosition> positions;
  // The ids an element names, by element: its parent (empty span for none), its pointsAt ids in
  // links[linkBegin[i] .. linkBegin[i + 1]) (spans of `text`), and those of its rare fields.
  struct RareRefs {
    std::uint32_t element;
    std::vector<std::string> removesWith;
    std::vector<std::string> deleteAfter;
  };
  struct Refs {
    std::string text;
    std::vector<kel_model::TextSpan> parent;
    std::vector<std::uint32_t> linkBegin;
    std::vector<kel_model::TextSpan> links;
    std::vector<RareRefs> rare;  // in element order, one entry per entry of model.rare
  };
  Refs refs;

  void Name(std::string_view name) override { model.name.assign(name.data(), name.size()); }
  void Reserve(std::size_t elements) override {
    model.ids.reserve(elements);
    model.classOf.reserve(elements);
    model.records.reserve(elements);
    refs.parent.reserve(elements);
    refs.linkBegin.reserve(elements + 1);
    refs.links.reserve(elements);
    checkerInfos.reserve(elements);
    positions.reserve(elements);
  }
  void Element(KELModelElementDesc& element, bool infos,
               const KELX9X8SourcePosition& position) override {
    const auto index = static_cast<std::uint32_t>(model.ids.size());
    appender_.Append(element);
    refs.parent.push_back(Keep(refs.text, element.parent));
    refs.linkBegin.push_back(static_cast<std::uint32_t>(refs.links.size()));
    for (const std::string& id : element.pointsAt) refs.links.push_back(Keep(refs.text, id));
    if (!element.removesWith.empty() || !element.deleteAfter.empty() || !NoFaults(element.faults)) {
      kel_model::Rare rare;
      rare.faults = std::move(element.faults);
      model.rare.emplace_back(index, std::move(rare));
      refs.rare.push_back(RareRefs{index, std::move(element.removesWith), std::move(element.deleteAfter)});
    }
    checkerInfos.push_back(infos);
    positions.push_back(position);
  }
  void Clear() override {
    model = KELModelCompactDesc();
    checkerInfos = {};
    positions = {};
    refs = Refs();
    appender_.Clear();
  }

  // As Resolve reads it.
  std::size_t Count() const { return model.ids.size(); }
  std::string_view Id(std::size_t i) const { return model.ids[i]; }
  const void* IdAddress(std::size_t i) const { return &model.ids[i]; }
  std::string_view Parent(std::size_t i) const { return Ref(refs.parent[i]); }
  std::size_t Links(std::size_t i) const { return LinkEnd(i) - refs.linkBegin[i]; }
  std::string_view Link(std::size_t i, std::size_t k) const {
    return Ref(refs.links[refs.linkBegin[i] + k]);
  }
  const std::vector<std::string>& RemovesWith(std::size_t i) const {
    const RareRefs* entry = RareOf(i);
    return entry != nullptr ? entry->removesWith : kNone;
  }
  const std::vector<std::string>& DeleteAfter(std::size_t i) const {
    const RareRefs* entry = RareOf(i);
    return entry != nullptr ? entry->deleteAfter : kNone;
  }

  // Takes the resolved references in and lets the text of the ids go: the model's compact
  // description is then complete.
  void TakeResolved(KELModelLinks&& links, const std::vector<std::uint32_t>& rareLinks) {
    model.links = std::move(links);
    std::size_t next = 0;
    for (std::size_t r = 0; r < refs.rare.size(); ++r) {
      kel_model::Rare& rare = model.rare[r].second;
      const auto take = [&](std::vector<std::uint32_t>& out, std::size_t count) {
        out.assign(rareLinks.begin() + static_cast<std::ptrdiff_t>(next),
                   rareLinks.begin() + static_cast<std::ptrdiff_t>(next + count));
        next += count;
      };
      take(rare.removesWith, refs.rare[r].removesWith.size());
      take(rare.deleteAfter, refs.rare[r].deleteAfter.size());
    }
    refs = Refs();
  }

 private:
  // Spans are 32-bit: the caller reads a text of at most 4 GiB this way (a text holds every
  // name and id it gives, unescaped).
  static kel_model::TextSpan Keep(std::string& text, const std::string& piece) {
    const kel_model::TextSpan span{static_cast<std::uint32_t>(text.size()),
                                   static_cast<std::uint32_t>(piece.size())};
    text += piece;
    return span;
  }
  std::string_view Ref(const kel_model::TextSpan& span) const {
    return std::string_view(refs.text).substr(span.offset, span.length);
  }
  std::size_t LinkEnd(std::size_t i) const {
    return i + 1 < refs.linkBegin.size() ? refs.linkBegin[i + 1] : refs.links.size();
  }
  const RareRefs* RareOf(std::size_t i) const {
    const auto found = std::lower_bound(refs.rare.begin(), refs.rare.end(), i,
                                        [](const RareRefs& entry, std::size_t at) { return entry.element < at; });
    return found != refs.rare.end() && found->element == i ? &*found : nullptr;
  }
  inline static const std::vector<std::string> kNone;
  KELModelCompactAppender appender_{model};
};

// Builds the model with `create`, then attaches default checker infos to the elements that offer
// them; what the model refuses becomes a KELX9X8ModelFileError.
template <class Create>
KELX9X8LoadedModel Build(const std::string& fileName, std::vector<bool>&& checkerInfos,
                         std::vector<KELX9X8SourcePosition>&& positions, Create&& create) {
  KELX9X8LoadedModel loaded;
  loaded.checkerInfos = std::move(checkerInfos);
  loaded.positions = std::move(positions);
  try {
    loaded.model = create();
  } catch (const KELModelError& error) {
    const std::string place =
        error.ElementId().empty() ? std::string("(model)") : "element " + Quoted(error.ElementId());
    throw KELX9X8ModelFileError(fileName, place, error.what(), false);
  }
  loaded.checkerInfos.resize(static_cast<std::size_t>(loaded.model->Size()), false);
  loaded.positions.resize(static_cast<std::size_t>(loaded.model->Size()));
  for (int i = 0; i < loaded.model->Size(); ++i) {
    if (!loaded.checkerInfos[static_cast<std::size_t>(i)]) continue;
    KELIX9X8CheckerInfos* infos = new KELX9X8DefaultCheckerInfos();
    if (FAILED(loaded.model->AttachCheckerInfos(i, infos))) {
      infos->Release();
      throw KELX9X8ModelFileError(fileName, "element " + Quoted(loaded.model->Id(i)),
                                  "checker infos cannot be attached", false);
    }
  }
  return loaded;
}

}  // namespace

KELX9X8LoadedModel KELX9X8BuildModel(KELX9X8ModelFile&& file, const std::string& fileName) {
  return Build(fileName, std::move(file.checkerInfos), std::move(file.positions), [&file] {
    std::unique_ptr<KELModel> model = KELModel::Create(std::move(file.name), std::move(file.elements));
    file.elements.clear();
    return model;
  });
}

// Memory comes first here: the file's text and the parser's buffers go before the model is made,
// and the model is made from its compact form, which the model keeps as it is.
KELX9X8LoadedModel KELX9X8LoadModelFile(const std::string& path, const KELX9X8ReadOptions& options) {
  CompactSink sink;
  {
    const std::string text = ReadAll(path, options);
    if (text.size() > UINT32_MAX) {
      // Beyond what the compact form's 32-bit spans reach: one description per element, checked
      // with the same messages.
      KELX9X8ModelFile file = ParseUnchecked(text, path, options);
      KELX9X8ValidateModelFile(file, path);
      return KELX9X8BuildModel(std::move(file), path);
    }
    ParseUnchecked(text, path, options, sink);
  }
  std::vector<std::uint32_t> rareLinks;
  KELModelLinks links = Resolve(sink, path, &rareLinks);
  sink.TakeResolved(std::move(links), rareLinks);
  return Build(path, std::move(sink.checkerInfos), std::move(sink.positions),
               [&sink] { return KELModel::Create(std::move(sink.model)); });
}

KELX9X8ModelFile KELX9X8RemainingModelFile(const KELX9X8LoadedModel& loaded) {
  KELX9X8ModelFile file;
  file.name = loaded.model->Name();
  file.elements = loaded.model->RemainingElements();
  file.checkerInfos.reserve(file.elements.size());
  for (const KELModelElementDesc& element : file.elements) {
    const int index = loaded.model->IndexOf(element.id);
    file.checkerInfos.push_back(index >= 0 && loaded.checkerInfos[static_cast<std::size_t>(index)]);
  }
  return file;
}
