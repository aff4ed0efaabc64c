/*
 * Looks up message texts in .msgcat files of key=value lines and fills in their numbered
 * placeholders. A look-up goes from BuildMessage to the remembered last catalog, then to the map
 * of catalogs by name, and searches the directories only when the map has no entry for the name.
 * Directories from the environment come before added ones, and the first file found wins. All
 * state is in one process-wide object: the public operations lock its mutex, and the helpers that
 * take the state rely on that lock.
 */
#include "KELMsgCatalog.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using Messages = std::unordered_map<std::string, std::string>;

struct CatalogState {
  std::mutex mutex;
  bool environmentRead = false;
  std::vector<std::string> environmentDirectories;
  std::vector<std::string> addedDirectories;
  // Catalogs read so far, by name; null when no file was found for the name.
  std::map<std::string, std::unique_ptr<Messages>> catalogs;
  // The catalog of the last look-up, by name, so that the messages of one catalog asked one
  // after the other (every finding's texts) skip the search by name. Forgotten whenever
  // `catalogs` changes.
  std::string lastName;
  // Borrowed from `catalogs`: erasing its entry there without ForgetLast would leave it dangling.
  // Null while lastKnown is true is a remembered miss.
  const Messages* lastMessages = nullptr;
  bool lastKnown = false;
  void ForgetLast() {
    lastKnown = false;
    lastMessages = nullptr;
  }
};

// The state is never deleted, so look-ups from destructors of static objects at exit still find
// it.
CatalogState& State() {
  static CatalogState* state = new CatalogState();
  return *state;
}

std::string Trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  const auto end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// Works in one pass from the left and takes escapes in pairs: an escaped backslash followed by n
// gives a backslash and the letter, not a line break. Other escapes, and a backslash at the very
// end, stay as written.
std::string Unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == 'n') {
        out += '\n';
        ++i;
        continue;
      }
      if (next == 't') {
        out += '\t';
        ++i;
        continue;
      }
      if (next == '\\') {
        out += '\\';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

void ReadEnvironment(CatalogState& state) {
  if (state.environmentRead) return;
  state.environmentRead = true;
  state.environmentDirectories.clear();
  const char* value = std::getenv("KEL_MSGCATALOG_PATH");
  if (value == nullptr) return;
  std::string all(value);
  std::size_t start = 0;
  // After a closing colon start equals the size, where substr still gives an empty piece. Empty
  // pieces are dropped, so "/a::/b:" yields /a and /b.
  while (start <= all.size()) {
    const std::size_t colon = all.find(':', start);
    const std::string dir = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty()) state.environmentDirectories.push_back(dir);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
}

std::unique_ptr<Messages> ReadCatalogFile(const std::string& path) {
  // Only a regular file is a catalog: a directory of that name opens but reads as empty, and
  // would hide the catalog of a later directory.
  std::error_code error;
  // With the error code passed, a path that cannot be examined answers false instead of throwing.
  if (!std::filesystem::is_regular_file(path, error)) return nullptr;
  std::ifstream in(path);
  if (!in) return nullptr;
  auto messages = std::make_unique<Messages>();
  std::string line;
  bool firstLine = true;
  while (std::getline(in, line)) {
    // A UTF-8 byte order mark, as some editors write, is no part of the first key.
    if (firstLine && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    firstLine = false;
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    // The first equals sign splits, so "k = a=b" gives key k and text "a=b". A key given twice
    // keeps its last text. Trimming comes before unescaping, so an escaped tab at either end of
    // the text survives.
    const auto equal = trimmed.find('=');
    if (equal == std::string::npos) continue;
    const std::string key = Trim(trimmed.substr(0, equal));
    if (key.empty()) continue;
    (*messages)[key] = Unescape(Trim(trimmed.substr(equal + 1)));
  }
  return messages;
}

// The catalog of that name, read at its first look-up.
const Messages* FindCatalogByName(CatalogState& state, const std::string& name) {
  auto found = state.catalogs.find(name);
  if (found != state.catalogs.end()) return found->second.get();
  ReadEnvironment(state);
  std::unique_ptr<Messages> messages;
  // A catalog name is a plain file name: anything that could lead elsewhere finds nothing.
  if (!name.empty() && name.find('/') == std::string::npos && name != "." && name != "..") {
    for (const auto* dirs : {&state.environmentDirectories, &state.addedDirectories}) {
      for (const std::string& dir : *dirs) {
        messages = ReadCatalogFile(dir + "/" + name + ".msgcat");
        if (messages) break;
      }
      if (messages) break;
    }
  }
  const Messages* result = messages.get();
  // A miss is stored as null too, so the name is not searched for again. Moving the pointer leaves
  // the messages where they are, so result stays valid.
  state.catalogs.emplace(name, std::move(messages));
  return result;
}

const Messages* FindCatalog(CatalogState& state, const std::string& name) {
  if (state.lastKnown && state.lastName == name) return state.lastMessages;
  const Messages* result = FindCatalogByName(state, name);
  state.lastName = name;
  state.lastMessages = result;
  state.lastKnown = true;
  return result;
}

// Replaces {1} to {9} in a single pass, so braces inside an inserted parameter are not replaced in
// turn. With two parameters, "{1} of {3}" gets its first value and keeps {3} as written.
std::string Substitute(const std::string& message, const KELUnicodeString* parameters, int count) {
  if (parameters == nullptr || count <= 0) return message;
  std::string out;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '{' && i + 2 < message.size() && message[i + 2] == '}' &&
        message[i + 1] >= '1' && message[i + 1] <= '9') {
      const int index = message[i + 1] - '1';
      if (index < count) {
        out += parameters[index].Utf8();
        i += 2;
        continue;
      }
    }
    out += message[i];
  }
  return out;
}

}  // namespace

// A missing catalog or key gives the default message as passed, with no placeholders filled in.
const KELUnicodeString KELMsgCatalog::BuildMessage(const KELString& catalogName,
                                                   const KELString& key,
                                                   const KELUnicodeString* parameters,
                                                   int parameterCount,
                                                   const KELUnicodeString& defaultMessage,
                                                   const KELString*) {
  std::string text;
  {
    CatalogState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    const Messages* messages = FindCatalog(state, catalogName.Str());
    if (messages == nullptr) return defaultMessage;
    auto found = messages->find(key.Str());
    if (found == messages->end()) return defaultMessage;
    if (parameters == nullptr || parameterCount <= 0) return KELUnicodeString(found->second);
    // Copied because another thread may clear the catalogs once the lock is released, before the
    // substitution runs.
    text = found->second;
  }
  return KELUnicodeString(Substitute(text, parameters, parameterCount));
}

// The new directory is searched last, so catalogs already found stay valid and only the remembered
// misses are dropped.
void KELMsgCatalog::AddSearchDirectory(const std::string& directory) {
  CatalogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.addedDirectories.push_back(directory);
  state.ForgetLast();
  // A catalog not found so far may be found now.
  for (auto it = state.catalogs.begin(); it != state.catalogs.end();) {
    it = it->second ? std::next(it) : state.catalogs.erase(it);
  }
}

// Forgets found catalogs as well as misses, and has the environment variable read again at the
// next need.
void KELMsgCatalog::ResetSearchPath() {
  CatalogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.addedDirectories.clear();
  state.catalogs.clear();
  state.ForgetLast();
  state.environmentRead = false;
}

std::vector<std::string> KELMsgCatalog::SearchPath() {
  CatalogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  ReadEnvironment(state);
  std::vector<std::string> path = state.environmentDirectories;
  path.insert(path.end(), state.addedDirectories.begin(), state.addedDirectories.end());
  return path;
}
