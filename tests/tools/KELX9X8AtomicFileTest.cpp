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

// A file with a second name (a hard link) is written into, not replaced: both names still show
// one file, with the new content whole, whether it is longer or shorter than the old.
TEST(KELX9X8AtomicFile, AFileWithSeveralNamesKeepsThemAll) {
  const struct {
    const char* what;
    std::string old;
    std::string content;
  } cases[] = {
      {"longer", "old", std::string(3 << 20, 'n')},  // more than the copy's buffer
      {"shorter", std::string(100000, 'o'), "new"},
      {"empty", "old content", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string path = dir.Path("model.json");
    WriteFile(path, c.old);
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    ASSERT_EQ(::link(path.c_str(), dir.Path("other.json").c_str()), 0);
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    KELX9X8ReplaceFile(path, c.content);

    struct stat after, other;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(::stat(dir.Path("other.json").c_str(), &other), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(other.st_ino, after.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_TRUE(ReadFile(dir.Path("other.json")) == c.content);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"model.json", "other.json"}));
  }
}

// A linked file replaced by another one while the new content was being written is replaced as
// any file is: the new content is whole under the name, and the file put there is not written.
TEST(KELX9X8AtomicFile, ALinkedFileReplacedMeanwhileIsReplacedAsAnyFile) {
  ScratchDir dir;
  const std::string path = dir.Path("model.json");
  WriteFile(path, "old");
  ASSERT_EQ(::link(path.c_str(), dir.Path("other.json").c_str()), 0);
  KELX9X8NewFile file(path);
  file.Write("new", 3);
  WriteFile(dir.Path("meanwhile.json"), "meanwhile");
  ASSERT_EQ(::link(dir.Path("meanwhile.json").c_str(), dir.Path("kept.json").c_str()), 0);
  ASSERT_EQ(::rename(dir.Path("meanwhile.json").c_str(), path.c_str()), 0);
  file.Commit();
  EXPECT_EQ(ReadFile(path), "new");
  EXPECT_EQ(ReadFile(dir.Path("other.json")), "old");
  EXPECT_EQ(ReadFile(dir.Path("kept.json")), "meanwhile");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"kept.json", "model.json", "other.json"}));
}

}  // namespace
