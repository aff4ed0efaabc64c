// What libX9X8RuleSDK.so exports of the SDK's classes: each class whose virtual table it exports
// exports its type information too, so that a plugin or a rule's tests can catch the SDK's
// exceptions and test the SDK's types by their type (dynamic_cast, typeid) across the library.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

namespace {

// The demangled names of the dynamic symbols the shared object defines.
std::set<std::string> DefinedDynamicSymbols(const std::string& file) {
  std::set<std::string> names;
  const std::string command = std::string(X9X8_NM_COMMAND) + " -D --defined-only -C '" + file + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return names;
  }
  char line[4096];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // "<address> <type> <name>", the name possibly with blanks.
    const std::size_t first = text.find(' ');
    if (first == std::string::npos || first + 3 > text.size()) continue;
    names.insert(text.substr(first + 3));
  }
  EXPECT_EQ(pclose(pipe.release()), 0) << command;
  return names;
}

TEST(KELX9X8SDKSymbols, EachClassWithAnExportedVirtualTableExportsItsTypeInformation) {
  const std::set<std::string> names = DefinedDynamicSymbols(X9X8_SDK_LIBRARY_FILE);
  ASSERT_FALSE(names.empty());
  const std::string vtable = "vtable for ";
  int classes = 0;
  for (const std::string& name : names) {
    if (name.compare(0, vtable.size(), vtable) != 0) continue;
    const std::string cls = name.substr(vtable.size());
    ++classes;
    EXPECT_EQ(names.count("typeinfo for " + cls), 1u) << cls;
    EXPECT_EQ(names.count("typeinfo name for " + cls), 1u) << cls;
  }
  EXPECT_GT(classes, 0);
  // The exception the model-file reader and the rule tester's Findings raise.
  EXPECT_EQ(names.count("typeinfo for KELX9X8ModelFileError"), 1u);
  EXPECT_EQ(names.count("vtable for KELX9X8ModelFileError"), 1u);
}

}  // namespace
