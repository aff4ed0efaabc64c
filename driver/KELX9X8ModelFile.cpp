#include "KELX9X8ModelFile.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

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
int FindName(const char* const (&names)[N], const std::string& value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (value == names[i]) return static_cast<int>(i);
  }
  return -1;
}
template <std::size_t N>
std::string OneOf(const char* const (&names)[N]) {
  std::string text;
  for (std::size_t i = 0; i < N; ++i) {
    text += (i == 0 ? "\"" : (i + 1 == N ? " or \"" : ", \""));
    text += names[i];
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

std::string Quoted(const std::string& text) { return Json(text).dump(); }

// RFC 6901 escaping of one reference token.
std::string PointerToken(const std::string& token) {
  std::string out;
  for (char c : token) {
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
  const char* name;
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

template <std::size_t N>
std::pair<Field, int> Lookup(const FieldName (&fields)[N], const std::string& key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (key == fields[i].name) return {fields[i].field, static_cast<int>(i)};
  }
  return {Field::Unknown, -1};
}

class Reader : public nlohmann::json_sax<Json> {
 public:
  Reader(const std::string& text, const std::string& fileName, KELX9X8ModelFile& out)
      : text_(text), fileName_(fileName), out_(out) {
    frames_.push_back(Frame{Ctx::Root, "", 0, {}, Field::Unknown, 0, nullptr});
  }

  bool null() override { return Value(Kind::Null, nullptr, false); }
  bool boolean(bool value) override { return Value(Kind::Boolean, nullptr, value); }
  bool number_integer(number_integer_t) override { return Value(Kind::Number, nullptr, false); }
  bool number_unsigned(number_unsigned_t) override { return Value(Kind::Number, nullptr, false); }
  bool number_float(number_float_t, const string_t&) override {
    return Value(Kind::Number, nullptr, false);
  }
  bool string(string_t& value) override { return Value(Kind::String, &value, false); }
  bool binary(binary_t&) override { return Value(Kind::String, nullptr, false); }
  bool start_object(std::size_t) override { return Value(Kind::Object, nullptr, false); }
  bool start_array(std::size_t) override { return Value(Kind::Array, nullptr, false); }
  bool key(string_t& key) override {
    Frame& frame = frames_.back();
    frame.key = key;
    std::pair<Field, int> found{Field::Unknown, -1};
    switch (frame.ctx) {
      case Ctx::Top: found = Lookup(kTopFields, key); break;
      case Ctx::Element: found = Lookup(kElementFields, key); break;
      case Ctx::Faults: found = Lookup(kFaultFields, key); break;
      default: break;
    }
    if (found.first == Field::Unknown) Fail(ChildPointer(), "unknown field " + Quoted(key));
    const std::uint32_t bit = 1u << found.second;
    if ((frame.seen & bit) != 0) Fail(ChildPointer(), "field " + Quoted(key) + " given twice");
    frame.seen |= bit;
    frame.field = found.first;
    return true;
  }
  bool end_object() override {
    Frame& frame = frames_.back();
    if (frame.ctx == Ctx::Element) {
      if ((frame.seen & 1u) == 0) Fail(frame.pointer, "missing field \"id\"");
    } else if (frame.ctx == Ctx::Top) {
      if ((frame.seen & 1u) == 0) Fail("(top level)", "missing field \"name\"");
      if ((frame.seen & 2u) == 0) Fail("(top level)", "missing field \"elements\"");
    }
    Pop();
    return true;
  }
  bool end_array() override {
    Pop();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // The parser's message reads "[json.exception.parse_error.101] parse error at line L,
    // column C: what went wrong".
    static const std::regex kMessage(R"(at line (\d+), column (\d+): (.*)$)");
    std::smatch match;
    const std::string what = ex.what();
    std::string place;
    std::string fault;
    if (std::regex_search(what, match, kMessage)) {
      place = match[1].str() + ":" + match[2].str();
      fault = match[3].str();
    } else {
      place = LineColumn(position);
      fault = what;
    }
    throw KELX9X8ModelFileError(fileName_, place, "malformed JSON: " + fault, true);
  }

 private:
  enum class Ctx { Root, Top, Elements, Element, IdList, Faults, RaiseOn, Done };
  struct Frame {
    Ctx ctx;
    std::string pointer;  // of the container itself
    int index;            // arrays: the position of the next value
    std::string key;      // objects: the key of the value being read
    Field field;          // objects: the field of that key
    std::uint32_t seen;   // objects: the fields met so far
    std::vector<std::string>* ids;  // IdList: where the ids go
  };

  [[noreturn]] void Fail(const std::string& place, const std::string& fault) const {
    throw KELX9X8ModelFileError(fileName_, place.empty() ? "(top level)" : place, fault, false);
  }
  std::string LineColumn(std::size_t position) const {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < position && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return std::to_string(line) + ":" + std::to_string(column);
  }
  // The pointer of the value about to be read in the current container.
  std::string ChildPointer() const {
    const Frame& frame = frames_.back();
    if (frame.ctx == Ctx::Root) return "";
    if (frame.ctx == Ctx::Elements || frame.ctx == Ctx::IdList || frame.ctx == Ctx::RaiseOn) {
      return frame.pointer + "/" + std::to_string(frame.index);
    }
    return frame.pointer + "/" + PointerToken(frame.key);
  }
  void Push(Ctx ctx, std::vector<std::string>* ids = nullptr) {
    std::string pointer = ChildPointer();
    frames_.push_back(Frame{ctx, std::move(pointer), 0, {}, Field::Unknown, 0, ids});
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
  int ExpectName(Kind kind, const std::string* value, const char* const (&names)[N]) const {
    Expect(kind, Kind::String, "a string");
    const int found = FindName(names, *value);
    if (found < 0) Fail(ChildPointer(), "unknown value " + Quoted(*value) + ", expected " + OneOf(names));
    return found;
  }

  bool Value(Kind kind, const std::string* text, bool flag) {
    Frame& frame = frames_.back();
    switch (frame.ctx) {
      case Ctx::Root:
        Expect(kind, Kind::Object, "an object");
        Push(Ctx::Top);
        return true;
      case Ctx::Done:
        Fail("(top level)", "more than one document");
      case Ctx::Top:
        if (frame.field == Field::Name) {
          Expect(kind, Kind::String, "a string");
          out_.name = *text;
        } else {
          Expect(kind, Kind::Array, "an array");
          Push(Ctx::Elements);
        }
        return true;
      case Ctx::Elements:
        Expect(kind, Kind::Object, "an object");
        out_.elements.emplace_back();
        out_.checkerInfos.push_back(false);
        Push(Ctx::Element);
        ++frames_[frames_.size() - 2].index;
        return true;
      case Ctx::IdList:
        Expect(kind, Kind::String, "a string");
        frame.ids->push_back(*text);
        ++frame.index;
        return true;
      case Ctx::RaiseOn: {
        Expect(kind, Kind::String, "a string");
        bool known = false;
        for (const NamedOp& named : kOps) {
          if (*text == named.name) {
            out_.elements.back().faults.raiseOn.push_back(named.op);
            known = true;
          }
        }
        if (!known) Fail(ChildPointer(), "unknown operation " + Quoted(*text));
        ++frame.index;
        return true;
      }
      case Ctx::Faults:
        return FaultValue(kind, text, flag);
      case Ctx::Element:
        return ElementValue(kind, text, flag);
    }
    return true;
  }

  bool ElementValue(Kind kind, const std::string* text, bool flag) {
    KELModelElementDesc& element = out_.elements.back();
    switch (frames_.back().field) {
      case Field::Id:
        Expect(kind, Kind::String, "a string");
        if (text->empty()) Fail(ChildPointer(), "empty id");
        element.id = *text;
        break;
      case Field::Class:
        Expect(kind, Kind::String, "a string");
        element.className = *text;
        break;
      case Field::Alias:
        Expect(kind, Kind::String, "a string");
        element.alias = *text;
        break;
      case Field::FeatureName:
        Expect(kind, Kind::String, "a string");
        element.featureName = *text;
        break;
      case Field::Parent:
        Expect(kind, Kind::String, "a string");
        element.parent = *text;
        break;
      case Field::PointsAt:
        Expect(kind, Kind::Array, "an array of ids");
        Push(Ctx::IdList, &element.pointsAt);
        break;
      case Field::RemovesWith:
        Expect(kind, Kind::Array, "an array of ids");
        Push(Ctx::IdList, &element.removesWith);
        break;
      case Field::DeleteAfter:
        Expect(kind, Kind::Array, "an array of ids");
        Push(Ctx::IdList, &element.deleteAfter);
        break;
      case Field::Visible:
        Expect(kind, Kind::Boolean, "a boolean");
        element.visible = flag;
        break;
      case Field::CheckerInfos:
        Expect(kind, Kind::Boolean, "a boolean");
        out_.checkerInfos.back() = flag;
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
        Push(Ctx::Faults);
        break;
      default:
        break;
    }
    return true;
  }

  bool FaultValue(Kind kind, const std::string* text, bool flag) {
    KELModelFaults& faults = out_.elements.back().faults;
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
        Push(Ctx::RaiseOn);
        break;
      default:
        break;
    }
    return true;
  }

  const std::string& text_;
  const std::string& fileName_;
  KELX9X8ModelFile& out_;
  std::vector<Frame> frames_;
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
  if (faults.buildPath == none.buildPath && faults.removal == none.removal &&
      faults.holder == none.holder && faults.noPointingList == none.noPointingList &&
      faults.raiseOn.empty()) {
    return;
  }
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
    : std::runtime_error(file + (lineColumn ? ":" : ": ") + place + ": " + fault),
      file_(std::move(file)),
      place_(std::move(place)),
      fault_(std::move(fault)) {}

KELX9X8ModelFile KELX9X8ParseModelText(const std::string& text, const std::string& fileName) {
  KELX9X8ModelFile file;
  Reader reader(text, fileName, file);
  Json::sax_parse(text, &reader);
  KELX9X8ValidateModelFile(file, fileName);
  return file;
}

KELX9X8ModelFile KELX9X8ReadModelFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw KELX9X8ModelFileError(path, "(file)", "cannot be read", false);
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw KELX9X8ModelFileError(path, "(file)", "cannot be read", false);
  return KELX9X8ParseModelText(content.str(), path);
}

void KELX9X8ValidateModelFile(const KELX9X8ModelFile& file, const std::string& fileName) {
  const auto fail = [&](const std::string& place, const std::string& fault) {
    throw KELX9X8ModelFileError(fileName, place, fault, false);
  };
  const std::size_t count = file.elements.size();
  std::unordered_map<std::string, std::size_t> index;
  index.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    const auto inserted = index.emplace(file.elements[i].id, i);
    if (!inserted.second) {
      fail(ElementPointer(i) + "/id", "duplicate id " + Quoted(file.elements[i].id) + " (also " +
                                          ElementPointer(inserted.first->second) + ")");
    }
  }
  std::vector<int> parentOf(count, -1);
  for (std::size_t i = 0; i < count; ++i) {
    const KELModelElementDesc& element = file.elements[i];
    const auto known = [&](const std::string& id, const std::string& place) {
      const auto found = index.find(id);
      if (found == index.end()) fail(place, "unknown element " + Quoted(id));
      return static_cast<int>(found->second);
    };
    if (!element.parent.empty()) parentOf[i] = known(element.parent, ElementPointer(i) + "/parent");
    const std::pair<const char*, const std::vector<std::string>*> lists[] = {
        {"pointsAt", &element.pointsAt},
        {"removesWith", &element.removesWith},
        {"deleteAfter", &element.deleteAfter}};
    for (const auto& list : lists) {
      for (std::size_t k = 0; k < list.second->size(); ++k) {
        known((*list.second)[k],
              ElementPointer(i) + "/" + list.first + "/" + std::to_string(k));
      }
    }
  }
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
      std::string cycle;
      int first = walk[from];
      for (std::size_t k = from; k < walk.size(); ++k) {
        cycle += file.elements[walk[k]].id + " -> ";
        first = std::min(first, walk[k]);
      }
      cycle += file.elements[at].id;
      fail(ElementPointer(first) + "/parent", "parent cycle: " + cycle);
    }
    for (int w : walk) state[w] = kDone;
  }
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

KELX9X8LoadedModel KELX9X8BuildModel(KELX9X8ModelFile&& file, const std::string& fileName) {
  KELX9X8LoadedModel loaded;
  loaded.checkerInfos = std::move(file.checkerInfos);
  try {
    loaded.model = KELModel::Create(file.name, std::move(file.elements));
  } catch (const KELModelError& error) {
    const std::string place =
        error.ElementId().empty() ? std::string("(model)") : "element " + Quoted(error.ElementId());
    throw KELX9X8ModelFileError(fileName, place, error.what(), false);
  }
  file.elements.clear();
  loaded.checkerInfos.resize(static_cast<std::size_t>(loaded.model->Size()), false);
  for (int i = 0; i < loaded.model->Size(); ++i) {
    if (!loaded.checkerInfos[static_cast<std::size_t>(i)]) continue;
    KELIX9X8CheckerInfos* infos = new KELX9X8DefaultCheckerInfos();
    if (FAILED(loaded.model->AttachCheckerInfos(i, infos))) {
      infos->Release();
      throw KELX9X8ModelFileError(fileName, "element " + Quoted(loaded.model->Desc(i).id),
                                  "checker infos cannot be attached", false);
    }
  }
  return loaded;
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
