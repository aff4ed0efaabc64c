// Replacing a file atomically.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KELX9X8AtomicFile.h"
#include "KELX9X8ToolTestSupport.h"

namespace {

using kel_tool_test::ReadFile;
using kel_tool_test::ScratchDir;
using kel_tool_test::WriteFile;

TEST(KELX9X8AtomicFile, ReplacesContentAndKeepsPermissions) {
  ScratchDir dir;
  const std::string path = dir.Path("model.json");
  WriteFile(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  KELX9X8ReplaceFile(path, "new content");
  EXPECT_EQ(ReadFile(path), "new content");
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"model.json"});
}

TEST(KELX9X8AtomicFile, CreatesAMissingFile) {
  ScratchDir dir;
  KELX9X8ReplaceFile(dir.Path("new.json"), "x");
  EXPECT_EQ(ReadFile(dir.Path("new.json")), "x");
}

TEST(KELX9X8AtomicFile, FolderThatCannotTakeTheNewFileLeavesNothing) {
  try {
    KELX9X8ReplaceFile("/nonexistent-folder/model.json", "x");
    ADD_FAILURE() << "written";
  } catch (const KELX9X8FileError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("/nonexistent-folder/model.json: cannot create a new file beside it: ", 0), 0u)
        << error.what();
  }
}

// A write cut short (the file size limit stops it half-way): the old file is whole, and the
// half-written new file is gone.
TEST(KELX9X8AtomicFile, InterruptedWriteLeavesTheOldFileWhole) {
  ScratchDir dir;
  const std::string path = dir.Path("model.json");
  const std::string old(10000, 'o');
  WriteFile(path, old);

  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction savedAction;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &savedAction), 0);
  struct rlimit limited = saved;
  limited.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  bool raised = false;
  try {
    KELX9X8ReplaceFile(path, std::string(20000, 'n'));
  } catch (const KELX9X8FileError& error) {
    raised = true;
    EXPECT_NE(std::string(error.what()).find("cannot write"), std::string::npos) << error.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &savedAction, nullptr);
  EXPECT_TRUE(raised);
  EXPECT_EQ(ReadFile(path), old);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"model.json"});
}

}  // namespace
