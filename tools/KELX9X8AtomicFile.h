#ifndef KELX9X8AtomicFile_H
#define KELX9X8AtomicFile_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <stdexcept>
#include <string>

// Writing users' files without ever damaging them.
//
// A path names a regular file, a new file, a symbolic link (followed to its final target, the
// links themselves kept), or something that is not a regular file: a character device, a FIFO,
// a pipe (/dev/fd/N from a process substitution), a socket. A regular or new file is replaced
// atomically: the new content goes to an unnamed file in the target's folder (O_TMPFILE), is
// flushed to the disk and only then linked into place under a hidden name
// (".NAME.x9x8check-XXXXXX") and renamed over the target, so that a process killed at any moment
// leaves the old file or the complete new one. Where the file system has no O_TMPFILE, the file
// is made under the hidden name from the start (a kill during the write may then leave it). A
// replaced file keeps its mode, its access control list and other extended attributes (none
// inherited from the folder is added), and its owner and group where the process may give them;
// a new file gets 0666 less the umask. A regular file with more than one name (hard links) is not
// replaced, which would part its names: the complete new content is flushed to the hidden file
// first, then copied into the file itself (its room reserved first, or where the file system
// cannot reserve room, what goes beyond its old end written first, so that a full disk refuses
// the copy with the file untouched), which keeps its inode, mode and every name; a kill during
// that copy leaves the complete new content under the hidden name. Anything else is written in place, never replaced. A name of one
// of this process's open descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is written through
// that descriptor, in place, whatever it is open on (appending where it was opened to append);
// another process's (/proc/PID/fd/N) is opened through that entry and written in place.
class KELX9X8FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What tells whether two names are one file: its device and inode when it exists (through any
// links, /dev/stdout's too), else, for a file not made yet, its folder's and its final name.
struct KELX9X8FileKey {
  bool known = false;   // false: nothing could be told (its folder does not exist either)
  bool exists = false;  // false: a file not made yet, known by its folder and `name`
  dev_t device = 0;     // the file's, or its folder's when it does not exist
  ino_t inode = 0;
  std::string name;     // the final name in the folder, for a file not made yet
  mode_t mode = 0;      // the file's type and mode, when it exists
  dev_t specialDevice = 0;  // st_rdev, for a device
  // True when both are known and name one file (existing or not).
  bool SameFile(const KELX9X8FileKey& other) const;
};
KELX9X8FileKey KELX9X8KeyOfPath(const std::string& path);
// The key of what the descriptor is open on (unknown when it is not open).
KELX9X8FileKey KELX9X8KeyOfDescriptor(int fd);

// Opens a file the tool reads (a baseline, a configuration): a regular file, or a pipe or FIFO
// such as <(...), close-on-exec, its reads blocking. Nothing is read from it here, so a folder or
// a device is refused before any read. Returns the descriptor, with its status in `info`; -1 with
// errno set when it cannot be opened (a folder gives EISDIR); -1 with errno 0 when it is of
// another kind (a device, a socket), which `info` tells.
int KELX9X8OpenInput(const std::string& path, struct stat& info);

// The final target of `path` through symbolic links (the path itself when it is none, or when
// it does not exist); raises KELX9X8FileError for a loop of links.
std::string KELX9X8ResolveLinks(const std::string& path);

// What identifies a version of a file: where it lies, its size, its times, a hash of its bytes.
struct KELX9X8FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long mtimeNs = 0;
  long long ctimeNs = 0;
  std::uint64_t hash = 0;
  bool operator==(const KELX9X8FileVersion& other) const;
  bool operator!=(const KELX9X8FileVersion& other) const { return !(*this == other); }
};
// The version of the regular file at `path` (read whole for the hash); raises KELX9X8FileError.
KELX9X8FileVersion KELX9X8ReadFileVersion(const std::string& path);

// A new version of the file at `path`, put in place by Commit. Not committed, it leaves the
// target as it was (an unnamed file vanishes by itself; a named one is removed).
class KELX9X8NewFile {
 public:
  struct Options {
    // Refuse, before anything is written, a target that is not a regular file.
    bool regularOnly = false;
  };
  // Opens the destination; raises KELX9X8FileError naming the path and the system's reason
  // (a read-only file or folder, a directory, a missing folder, ...).
  explicit KELX9X8NewFile(const std::string& path) : KELX9X8NewFile(path, Options{}) {}
  KELX9X8NewFile(const std::string& path, const Options& options);
  ~KELX9X8NewFile();
  KELX9X8NewFile(const KELX9X8NewFile&) = delete;
  KELX9X8NewFile& operator=(const KELX9X8NewFile&) = delete;

  // The descriptor to write the content to.
  int Fd() const { return fd_; }
  // True when the target is written in place (not a regular file).
  bool InPlace() const { return inPlace_; }
  // The final target (after the links).
  const std::string& Target() const { return target_; }
  // Writes all of it; raises KELX9X8FileError.
  void Write(const char* data, std::size_t size);
  // Flushes the content and puts it in place; raises KELX9X8FileError (the target then is as it
  // was, unless PartWritten).
  void Commit();
  // After a failed Commit: the target has more than one name and the copy into it was cut short,
  // so that it is part written; its new content is whole under the hidden name the error gives.
  bool PartWritten() const { return keepNamed_; }

 private:
  void Fail(const char* what, int error) const;
  std::string path_;
  std::string target_;
  std::string folder_;
  std::string base_;
  std::string named_;  // the new file's name when it has one before Commit
  int fd_ = -1;
  bool inPlace_ = false;
  bool committed_ = false;
  // The target when it has more than one name: copied into at Commit instead of replaced.
  bool linked_ = false;
  dev_t targetDevice_ = 0;
  ino_t targetInode_ = 0;
  // Keep the named new file when the copy into a linked target was cut short.
  bool keepNamed_ = false;
  // Commit's end for a linked target that still is the file opened; false when it is no longer
  // (the caller then replaces it as any other).
  bool CopyIntoLinkedTarget();
};

// Writes `content` to `path` as KELX9X8NewFile does.
void KELX9X8ReplaceFile(const std::string& path, const std::string& content);

#endif
