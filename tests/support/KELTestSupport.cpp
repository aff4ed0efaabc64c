/*
 * Runs the given nm tool in a shell, parses its lines into pairs of type letter and name, and
 * turns a tool that fails into a test failure.
 */
#include "KELTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace kel_test {

std::vector<std::pair<char, std::string>> DefinedDynamicSymbols(const std::string& nm,
                                                                const std::string& file) {
  std::vector<std::pair<char, std::string>> symbols;
  const std::string command = nm + " -D --defined-only -C '" + file + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return symbols;
  }
  char line[4096];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // "<address> <type> <name>", the name possibly with blanks.
    const std::size_t first = text.find(' ');
    // For "0000 T foo()" the first blank is at 4, the letter at 5 and the name starts at 7.
    if (first == std::string::npos || first + 3 > text.size()) continue;
    symbols.emplace_back(text[first + 1], text.substr(first + 3));
  }
  // release() keeps the deleter from closing the stream a second time.
  EXPECT_EQ(pclose(pipe.release()), 0) << command;
  return symbols;
}

}  // namespace kel_test
