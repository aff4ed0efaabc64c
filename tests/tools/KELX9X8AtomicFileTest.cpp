// Replacing a file atomically.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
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

// A POSIX access control list as the kernel keeps it in an extended attribute: a version, then
// (tag, permissions, id) per entry, in the order of the tags.
std::string AclValue(const std::vector<std::vector<std::uint32_t>>& entries) {
  std::string value;
  const auto put = [&value](std::uint32_t number, int bytes) {
    for (int i = 0; i < bytes; ++i) value += static_cast<char>((number >> (8 * i)) & 0xFF);
  };
  put(2, 4);
  for (const std::vector<std::uint32_t>& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return value;
}
constexpr std::uint32_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

// The value of an extended attribute, or "(none)".
std::string Attribute(const std::string& path, const char* name) {
  std::vector<char> buffer(4096);
  const ssize_t size = ::getxattr(path.c_str(), name, buffer.data(), buffer.size());
  return size < 0 ? std::string("(none)") : std::string(buffer.data(), static_cast<std::size_t>(size));
}

// A replaced file keeps its access control list and its other extended attributes, and gets
// none it did not have (such as one its folder's default list would give a new file): a file
// shared with another user stays shared, and its group gets no more than it had (with a list,
// the mode's group bits are the list's mask, not the group's own permissions).
TEST(KELX9X8AtomicFile, AReplacedFileKeepsItsAccessControlListAndAttributes) {
  const std::string shared = AclValue({{kUserObj, 6, kNoId}, {kUser, 6, 4321}, {kGroupObj, 4, kNoId},
                                       {kMask, 6, kNoId}, {kOther, 0, kNoId}});
  const std::string folderDefault = AclValue({{kUserObj, 7, kNoId}, {kUser, 7, 4321}, {kGroupObj, 7, kNoId},
                                              {kMask, 7, kNoId}, {kOther, 7, kNoId}});
  const struct {
    const char* what;
    std::string fileAcl;      // empty: none
    std::string folderAcl;    // the folder's default list; empty: none
    const char* note;         // a user attribute; null: none
  } cases[] = {
      {"a list and a user attribute", shared, "", "mine"},
      {"no list, in a folder whose default list would give one", "", folderDefault, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string path = dir.Path("model.json");
    WriteFile(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const auto set = [](const std::string& on, const char* name, const std::string& value) {
      return ::setxattr(on.c_str(), name, value.data(), value.size(), 0) == 0;
    };
    if ((!c.fileAcl.empty() && !set(path, "system.posix_acl_access", c.fileAcl)) ||
        (c.note != nullptr && !set(path, "user.note", c.note)) ||
        (!c.folderAcl.empty() && !set(dir.Root(), "system.posix_acl_default", c.folderAcl))) {
      GTEST_SKIP() << "no access control lists or user attributes here: " << std::strerror(errno);
    }
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const std::string acl = Attribute(path, "system.posix_acl_access");

    KELX9X8ReplaceFile(path, "new content");

    EXPECT_EQ(ReadFile(path), "new content");
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(Attribute(path, "system.posix_acl_access"), acl);
    EXPECT_EQ(Attribute(path, "user.note"), c.note != nullptr ? c.note : "(none)");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"model.json"});
  }
}

}  // namespace
