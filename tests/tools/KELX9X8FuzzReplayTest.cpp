// The fuzz target's check (fuzz/KELX9X8FuzzCheck.h) on the seed corpus and on every input that
// once broke it (fuzz/regressions): each must pass it in the ordinary builds too. A broken
// property aborts the test binary with its reason.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "KELMsgCatalog.h"
#include "KELX9X8FuzzCheck.h"
#include "KELX9X8ToolTestSupport.h"

namespace {

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> files;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && name != "README.md") files.push_back(folder + "/" + name);
    }
    ::closedir(dir);
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(KELX9X8FuzzReplay, SeedsAndRegressionsPassTheFuzzCheck) {
  KELMsgCatalog::AddSearchDirectory(X9X8_BUILD_CATALOGDIR);
  const std::vector<std::string> seeds = FilesIn(X9X8_FUZZ_DIR "/corpus");
  ASSERT_GE(seeds.size(), 5u);
  std::vector<std::string> inputs = seeds;
  for (const std::string& file : FilesIn(X9X8_FUZZ_DIR "/regressions")) inputs.push_back(file);
  for (const std::string& path : inputs) {
    SCOPED_TRACE(path);
    const std::string content = kel_tool_test::ReadFile(path);
    KELX9X8FuzzCheck(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  }
}

}  // namespace
