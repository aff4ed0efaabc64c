// x9x8_limit: the least work a whole x9x8check run can do, as a reference for the whole-tool
// benchmark. It reads a model file, parses it with simdjson On-Demand (every value of every
// element is visited and its strings copied into one arena, as a loader must), then writes a
// report of a given size, made of lines drawn from the parsed elements, to a file.
//
//   x9x8_limit MODEL.json REPORT BYTES
//
// Prints "<elements> <bytes written>" and exits with 0; 2 on a bad file or a failed write.
#include <simdjson.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Every string value of the model (ids, names, links), one after the other.
struct Arena {
  std::string bytes;
  std::vector<std::size_t> ends;  // end of each string in `bytes`
  void Add(std::string_view text) {
    bytes.append(text.data(), text.size());
    ends.push_back(bytes.size());
  }
  std::string_view At(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(bytes).substr(begin, ends[i] - begin);
  }
};

// Visits a value: strings go into the arena, arrays and objects are walked, the rest is read.
simdjson::error_code Visit(simdjson::ondemand::value value, Arena& arena, long& scalars) {
  simdjson::ondemand::json_type type;
  if (auto error = value.type().get(type)) return error;
  switch (type) {
    case simdjson::ondemand::json_type::string: {
      std::string_view text;
      if (auto error = value.get_string().get(text)) return error;
      arena.Add(text);
      return simdjson::SUCCESS;
    }
    case simdjson::ondemand::json_type::array: {
      simdjson::ondemand::array array;
      if (auto error = value.get_array().get(array)) return error;
      for (auto item : array) {
        simdjson::ondemand::value inner;
        if (auto error = item.get(inner)) return error;
        if (auto error = Visit(inner, arena, scalars)) return error;
      }
      return simdjson::SUCCESS;
    }
    case simdjson::ondemand::json_type::object: {
      simdjson::ondemand::object object;
      if (auto error = value.get_object().get(object)) return error;
      for (auto field : object) {
        std::string_view key;
        if (auto error = field.unescaped_key().get(key)) return error;
        simdjson::ondemand::value inner;
        if (auto error = field.value().get(inner)) return error;
        if (auto error = Visit(inner, arena, scalars)) return error;
      }
      return simdjson::SUCCESS;
    }
    case simdjson::ondemand::json_type::boolean: {
      bool flag = false;
      if (auto error = value.get_bool().get(flag)) return error;
      scalars += flag ? 1 : 0;
      return simdjson::SUCCESS;
    }
    case simdjson::ondemand::json_type::number: {
      double number = 0;
      if (auto error = value.get_double().get(number)) return error;
      scalars += number != 0 ? 1 : 0;
      return simdjson::SUCCESS;
    }
    case simdjson::ondemand::json_type::null: {
      bool isNull = false;
      if (auto error = value.is_null().get(isNull)) return error;
      return simdjson::SUCCESS;
    }
  }
  return simdjson::INCORRECT_TYPE;
}

int Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "x9x8_limit: %s: %s\n", what, detail.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Fail("usage", "x9x8_limit MODEL.json REPORT BYTES");
  const std::string model = argv[1];
  const std::string report = argv[2];
  const long long wanted = std::atoll(argv[3]);

  simdjson::padded_string text;
  if (auto error = simdjson::padded_string::load(model).get(text)) {
    return Fail(model.c_str(), simdjson::error_message(error));
  }
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document document;
  if (auto error = parser.iterate(text).get(document)) {
    return Fail(model.c_str(), simdjson::error_message(error));
  }
  Arena arena;
  arena.bytes.reserve(text.size() / 3);
  long scalars = 0;
  std::size_t elements = 0;
  simdjson::ondemand::object root;
  if (auto error = document.get_object().get(root)) {
    return Fail(model.c_str(), simdjson::error_message(error));
  }
  for (auto field : root) {
    std::string_view key;
    if (auto error = field.unescaped_key().get(key)) {
      return Fail(model.c_str(), simdjson::error_message(error));
    }
    simdjson::ondemand::value value;
    if (auto error = field.value().get(value)) {
      return Fail(model.c_str(), simdjson::error_message(error));
    }
    if (key == "elements") {
      simdjson::ondemand::array array;
      if (auto error = value.get_array().get(array)) {
        return Fail(model.c_str(), simdjson::error_message(error));
      }
      for (auto item : array) {
        simdjson::ondemand::value element;
        if (auto error = item.get(element)) return Fail(model.c_str(), simdjson::error_message(error));
        if (auto error = Visit(element, arena, scalars)) {
          return Fail(model.c_str(), simdjson::error_message(error));
        }
        ++elements;
      }
    } else if (auto error = Visit(value, arena, scalars)) {
      return Fail(model.c_str(), simdjson::error_message(error));
    }
  }

  // The report: one line per parsed string, round and round, in 1 MiB writes.
  std::FILE* out = std::fopen(report.c_str(), "wb");
  if (out == nullptr) return Fail(report.c_str(), "cannot open");
  std::string buffer;
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  buffer.reserve(kChunk + 4096);
  long long written = 0;
  std::size_t next = 0;
  const std::size_t strings = arena.ends.size();
  while (written < wanted) {
    buffer.clear();
    while (buffer.size() < kChunk && written + static_cast<long long>(buffer.size()) < wanted) {
      buffer += "    {\"id\":\"";
      if (strings > 0) buffer += arena.At(next++ % strings);
      buffer += "\",\"visible\":true},\n";
    }
    const std::size_t take =
        static_cast<std::size_t>(std::min<long long>(static_cast<long long>(buffer.size()), wanted - written));
    if (std::fwrite(buffer.data(), 1, take, out) != take) {
      std::fclose(out);
      return Fail(report.c_str(), "write failed");
    }
    written += static_cast<long long>(take);
  }
  if (std::fclose(out) != 0) return Fail(report.c_str(), "write failed");
  std::printf("%zu %lld\n", elements, written);
  return scalars < 0 ? 1 : 0;
}
