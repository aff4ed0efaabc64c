// What libX9toX8IntegrationBase.so exports of the checker infos: the adapter class whole, and
// nothing of the registry's record operations.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The demangled names of the dynamic symbols the shared library defines.
std::vector<std::string> DefinedDynamicSymbols(const std::string& library, int& status) {
  std::vector<std::string> symbols;
  // Error output is merged in because popen only captures standard output. Demangling lets the
  // test search for readable signatures, and the quotes keep a path with spaces in one piece.
  const std::string command = "nm -D --defined-only -C '" + library + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    // Any value but 0 makes the caller's assertion fail, so a command that could not start is not
    // taken for a library without symbols.
    status = -1;
    return symbols;
  }
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // "<address> <type> <name>"
    const std::size_t first = text.find(' ');
    // For "1a2b T foo" the spaces are at 4 and 6, so the name starts at 7. A line with fewer than
    // two spaces is kept whole.
    const std::size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
    symbols.push_back(second == std::string::npos ? text : text.substr(second + 1));
  }
  status = pclose(pipe);
  return symbols;
}

bool Exports(const std::vector<std::string>& symbols, const std::string& part) {
  for (const std::string& symbol : symbols) {
    if (symbol.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(ExportedSymbols, RegistryRecordOperationsAreNotExported) {
  int status = 0;
  const std::vector<std::string> symbols = DefinedDynamicSymbols(X9X8_SHARED_LIBRARY_PATH, status);
  // Must stop the test here: against an empty list, every check that a name is absent would pass.
  ASSERT_EQ(status, 0) << "nm failed on " << X9X8_SHARED_LIBRARY_PATH;

  for (const char* exported : {
           "KELIX9X8CheckerInfosAdapter::GetX9X8CheckerEntries(",
           "KELIX9X8CheckerInfosAdapter::InternalGetX9X8CheckerEntries(",
           "KELIX9X8CheckerInfosAdapter::GenericSearchForVisibles(",
           "KELIX9X8CheckerInfosAdapter::DelegateToPointings(",
           "KELIX9X8CheckerInfosAdapter::InitSearchedElements(int)",
           "KELIX9X8CheckerInfosAdapter::ResetSearchedElements()",
           "vtable for KELIX9X8CheckerInfosAdapter",
           "typeinfo for KELIX9X8CheckerInfosAdapter",
       }) {
    SCOPED_TRACE(exported);
    EXPECT_TRUE(Exports(symbols, exported));
  }
  // These are matched anywhere in a demangled name, so "x9x8::" also rules out an exported
  // function that merely has a type of that namespace among its parameters.
  for (const char* internal : {
           "FindSearchedElement", "StartSearch", "IsNotSearching", "GetSearchResult",
           "SetSearchResult", "HashSearchedElement", "CompareSearchedElements",
           "FreeSearchedElement", "SearchedElementsTable", "UnrecordedSearch", "x9x8::",
       }) {
    SCOPED_TRACE(internal);
    EXPECT_FALSE(Exports(symbols, internal));
  }
}

}  // namespace
