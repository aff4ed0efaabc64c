/*
 * Reads a model file with simdjson On-Demand into element records, then resolves the ids they
 * mention to indexes and checks the links. Parsing runs to the end first, because an element may
 * name a parent or target that stands later in the file. JSON errors, duplicate or unknown ids and
 * parent cycles all end in std::runtime_error, so the caller gets either a resolved model or an
 * exception.
 */
#include "KELX9X8BareLoad.h"

#include <stdexcept>
#include <string_view>
#include <functional>

#include <simdjson.h>

namespace {

using simdjson::ondemand::array;
using simdjson::ondemand::object;

// Turns simdjson's error codes into exceptions, so the readers below can nest without passing
// codes back.
void Check(simdjson::error_code error) {
  if (error != simdjson::SUCCESS) throw std::runtime_error(simdjson::error_message(error));
}

std::string String(simdjson::ondemand::value value) {
  std::string_view text;
  Check(value.get_string().get(text));
  // The view points into memory of the parser, which is gone once the load returns, so the text is
  // copied.
  return std::string(text);
}

bool Bool(simdjson::ondemand::value value) {
  bool flag = false;
  Check(value.get_bool().get(flag));
  return flag;
}

// Appends in file order and keeps repeats; an entry that is not a string throws.
void Strings(simdjson::ondemand::value value, std::vector<std::string>& out) {
  array items;
  Check(value.get_array().get(items));
  for (auto item : items) {
    simdjson::ondemand::value element;
    Check(std::move(item).get(element));
    out.push_back(String(element));
  }
}

void Faults(simdjson::ondemand::value value, KELX9X8BareElement& element) {
  object fields;
  Check(value.get_object().get(fields));
  for (auto item : fields) {
    simdjson::ondemand::field field;
    Check(std::move(item).get(field));
    std::string_view key;
    // The key is read before the value, as On-Demand moves through the text in one direction.
    Check(field.unescaped_key().get(key));
    if (key == "buildPath") {
      element.faultBuildPath = String(field.value());
    } else if (key == "removal") {
      element.faultRemoval = String(field.value());
    } else if (key == "holder") {
      element.faultHolder = String(field.value());
    } else if (key == "noPointingList") {
      element.noPointingList = Bool(field.value());
    } else if (key == "raiseOn") {
      Strings(field.value(), element.raiseOn);
    }
  }
}

// Fields may come in any order. Those absent keep the defaults of the record, and unknown keys are
// passed over without an error.
void Element(simdjson::ondemand::value value, KELX9X8BareElement& element) {
  object fields;
  Check(value.get_object().get(fields));
  for (auto item : fields) {
    simdjson::ondemand::field field;
    Check(std::move(item).get(field));
    std::string_view key;
    Check(field.unescaped_key().get(key));
    if (key == "id") {
      element.id = String(field.value());
    } else if (key == "class") {
      element.className = String(field.value());
    } else if (key == "alias") {
      element.alias = String(field.value());
    } else if (key == "featureName") {
      element.featureName = String(field.value());
    } else if (key == "parent") {
      element.parent = String(field.value());
    } else if (key == "pointsAt") {
      Strings(field.value(), element.pointsAt);
    } else if (key == "removesWith") {
      Strings(field.value(), element.removesWith);
    } else if (key == "deleteAfter") {
      Strings(field.value(), element.deleteAfter);
    } else if (key == "visible") {
      element.visible = Bool(field.value());
    } else if (key == "checkerInfos") {
      element.checkerInfos = Bool(field.value());
    } else if (key == "buildPath") {
      element.buildPath = Bool(field.value());
    } else if (key == "attrAccess") {
      element.attrAccess = Bool(field.value());
    } else if (key == "lifeCycle") {
      element.lifeCycle = Bool(field.value());
    } else if (key == "faults") {
      // The fault fields have no record of their own; they land in the same element.
      Faults(field.value(), element);
    }
  }
}

}  // namespace

KELX9X8BareModel KELX9X8BareLoad(const std::string& path) {
  // The text and the parser must both live until the last value has been read, since On-Demand
  // parses lazily from them.
  simdjson::padded_string text;
  Check(simdjson::padded_string::load(path).get(text));
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document document;
  Check(parser.iterate(text).get(document));
  KELX9X8BareModel model;
  object top;
  Check(document.get_object().get(top));
  for (auto item : top) {
    simdjson::ondemand::field field;
    Check(std::move(item).get(field));
    std::string_view key;
    Check(field.unescaped_key().get(key));
    if (key == "name") {
      model.name = String(field.value());
    } else if (key == "elements") {
      array elements;
      Check(field.value().get_array().get(elements));
      // Only a hint to save reallocations: 9600 bytes reserve room for 101 elements, and the
      // vector still grows if there are more.
      model.elements.reserve(text.size() / 96 + 1);  // about the size of an element
      for (auto element : elements) {
        simdjson::ondemand::value value;
        Check(std::move(element).get(value));
        model.elements.emplace_back();
        // The reference from back() is used only until the next emplace_back, which may move the
        // elements.
        Element(value, model.elements.back());
      }
    }
  }

  // Ids resolved, through a flat table of (hash, index) probed linearly.
  const std::size_t n = model.elements.size();
  // A power of two, so a mask can replace the modulo, and at least 2n, so half the slots stay
  // empty and each probe ends at one. Ten elements take 32 slots.
  std::size_t capacity = 16;
  while (capacity < 2 * n) capacity <<= 1;
  struct Slot {
    std::size_t hash;
    std::uint32_t index;  // + 1; 0 is empty
  };
  std::vector<Slot> slots(capacity, Slot{0, 0});
  // Returns the index of the element with this id, or -1. A nonzero insert, the new index plus 1,
  // fills the empty slot where the search ended; 0 only looks. An id already present is left as it
  // is.
  const auto probe = [&](std::string_view id, std::uint32_t insert) -> std::int64_t {
    const std::size_t hash = std::hash<std::string_view>{}(id);
    for (std::size_t s = hash & (capacity - 1);; s = (s + 1) & (capacity - 1)) {
      if (slots[s].index == 0) {
        if (insert != 0) slots[s] = Slot{hash, insert};
        return -1;
      }
      // Comparing hashes first spares most string comparisons; the id itself decides, as different
      // ids can share a hash.
      if (slots[s].hash == hash && model.elements[slots[s].index - 1].id == id) {
        return slots[s].index - 1;
      }
    }
  };
  for (std::size_t i = 0; i < n; ++i) {
    // The whole table is filled before the first find, so links to later elements resolve too.
    if (probe(model.elements[i].id, static_cast<std::uint32_t>(i + 1)) >= 0) {
      throw std::runtime_error("duplicate id " + model.elements[i].id);
    }
  }
  const auto find = [&probe](const std::string& id) {
    const std::int64_t found = probe(id, 0);
    if (found < 0) throw std::runtime_error("unknown element " + id);
    return static_cast<std::uint32_t>(found);
  };
  model.parent.assign(n, -1);
  model.linkBegin.assign(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const KELX9X8BareElement& element = model.elements[i];
    if (!element.parent.empty()) model.parent[i] = static_cast<std::int32_t>(find(element.parent));
    // Element i owns links[linkBegin[i]] up to linkBegin[i + 1], in file order with repeats: 2, 0
    // and 1 targets give 0, 2, 2, 3. The entry at n closes the last range.
    model.linkBegin[i] = static_cast<std::uint32_t>(model.links.size());
    for (const std::string& id : element.pointsAt) model.links.push_back(find(id));
    // Looked up only to reject unknown ids; the indexes are dropped and the lists remain as
    // strings.
    for (const std::string& id : element.removesWith) find(id);
    for (const std::string& id : element.deleteAfter) find(id);
  }
  model.linkBegin[n] = static_cast<std::uint32_t>(model.links.size());

  // Parent cycles: each walk up stops at a top element or one already cleared.
  std::vector<std::int32_t> trail(n, -1);
  for (std::size_t s = 0; s < n; ++s) {
    if (trail[s] != -1) continue;
    const auto walk = static_cast<std::int32_t>(s);
    std::int32_t i = walk;
    while (i >= 0 && trail[static_cast<std::size_t>(i)] == -1) {
      trail[static_cast<std::size_t>(i)] = walk;
      i = model.parent[static_cast<std::size_t>(i)];
    }
    // Meeting this walk's own mark means the chain has returned to itself. With parents 0 to 1, 1
    // to 2 and 2 to 1, the walk from 0 stops at 1, which the message names.
    if (i >= 0 && trail[static_cast<std::size_t>(i)] == walk) {
      throw std::runtime_error("parent cycle at " + model.elements[static_cast<std::size_t>(i)].id);
    }
    // Goes over the same chain again to clear it, so later walks stop there and each element is
    // marked and cleared once.
    for (i = walk; i >= 0 && trail[static_cast<std::size_t>(i)] == walk;
         i = model.parent[static_cast<std::size_t>(i)]) {
      trail[static_cast<std::size_t>(i)] = -2;
    }
  }
  return model;
}
