#include "KELX9X8AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

namespace {

std::string Reason(int error) { return std::strerror(error); }

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process's umask, read without changing it where /proc tells it.
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

std::string HiddenName(const std::string& folder, const std::string& base) {
  static std::mt19937_64 random{std::random_device{}()};
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = folder + "/." + base + ".x9x8check-";
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

long long Nanoseconds(const struct timespec& time) {
  return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() < 10 && text.find_first_not_of("0123456789") == std::string::npos;
}

KELX9X8FileKey KeyOf(const struct stat& info) {
  KELX9X8FileKey key;
  key.known = true;
  key.exists = true;
  key.device = info.st_dev;
  key.inode = info.st_ino;
  key.mode = info.st_mode;
  key.specialDevice = info.st_rdev;
  return key;
}

// The names of a file's extended attributes (its access control list among them); empty where
// the file system keeps none. `list` is listxattr or flistxattr bound to the file.
template <class List>
std::vector<std::string> AttributeNames(List list) {
  std::vector<char> buffer;
  for (;;) {
    const ssize_t size = list(nullptr, 0);
    if (size <= 0) return {};
    buffer.resize(static_cast<std::size_t>(size));
    const ssize_t got = list(buffer.data(), buffer.size());
    if (got >= 0) {
      buffer.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return {};  // grown meanwhile: asked again
  }
  std::vector<std::string> names;
  for (std::size_t at = 0; at < buffer.size();) {
    const std::string name(buffer.data() + at);
    at += name.size() + 1;
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// Attributes the system keeps by its own rules (security labels, those only a privileged
// process sees): left to it where the process may not copy them.
bool SystemsOwn(const std::string& name, int error) {
  return (name.rfind("security.", 0) == 0 || name.rfind("trusted.", 0) == 0) &&
         (error == EPERM || error == EACCES || error == EOPNOTSUPP);
}

// Gives the new file `to` the extended attributes of the file at `from`, its access control
// list among them, and takes away those it got that `from` has not (a list inherited from the
// folder's default). 0, or the error and the attribute's name in `failed`.
int CopyAttributes(const std::string& from, int to, std::string& failed) {
  const std::vector<std::string> names = AttributeNames(
      [&from](char* list, std::size_t size) { return ::listxattr(from.c_str(), list, size); });
  for (const std::string& name : AttributeNames([to](char* list, std::size_t size) { return ::flistxattr(to, list, size); })) {
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    if (::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA && !SystemsOwn(name, errno)) {
      failed = name;
      return errno;
    }
  }
  std::vector<char> value;
  for (const std::string& name : names) {
    ssize_t size = ::getxattr(from.c_str(), name.c_str(), nullptr, 0);
    if (size >= 0) {
      value.resize(static_cast<std::size_t>(size) + 1);
      size = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
    }
    if (size < 0 && errno == ENODATA) continue;  // removed meanwhile
    if (size < 0 || ::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(size), 0) != 0) {
      if (SystemsOwn(name, errno)) continue;
      failed = name;
      return errno;
    }
  }
  return 0;
}

}  // namespace

bool KELX9X8FileKey::SameFile(const KELX9X8FileKey& other) const {
  return known && other.known && exists == other.exists && device == other.device && inode == other.inode &&
         name == other.name;
}

KELX9X8FileKey KELX9X8KeyOfPath(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) return KeyOf(info);
  KELX9X8FileKey key;
  std::string target;
  try {
    target = KELX9X8ResolveLinks(path);
  } catch (const KELX9X8FileError&) {
    return key;  // a loop of links: nothing can be told
  }
  struct stat folder;
  if (::stat(FolderOf(target).c_str(), &folder) != 0) return key;
  key.known = true;
  key.device = folder.st_dev;
  key.inode = folder.st_ino;
  key.name = BaseOf(target);
  return key;
}

KELX9X8FileKey KELX9X8KeyOfDescriptor(int fd) {
  struct stat info;
  return ::fstat(fd, &info) == 0 ? KeyOf(info) : KELX9X8FileKey{};
}

namespace {

// One step along a chain of symbolic links: `path` becomes what the link it names points at
// (relative to the link's folder). False, leaving it as it was, when it names no link or the link
// cannot be read.
bool FollowLink(std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
  std::vector<char> buffer(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 2);
  const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
  if (length < 0) return false;
  const std::string link(buffer.data(), static_cast<std::size_t>(length));
  path = (!link.empty() && link[0] == '/') ? link : FolderOf(path) + "/" + link;
  return true;
}

// A process's descriptor that a path names through its links: its number, whether the process
// is this one, and the entry of /proc/PID/fd (or /proc/PID/task/TID/fd) that names it.
struct DescriptorLink {
  int fd = -1;
  bool own = false;
  std::string entry;
};

// The process id as this /proc counts it ("" where there is no /proc).
std::string OwnProcessInProc() {
  char buffer[64];
  const ssize_t length = ::readlink("/proc/self", buffer, sizeof buffer - 1);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

// The process id whose descriptors `folder` (a canonical path) lists, or "".
std::string ProcessListedIn(const std::string& folder) {
  if (folder.rfind("/proc/", 0) != 0 || folder.size() < 9 || folder.compare(folder.size() - 3, 3, "/fd") != 0) {
    return std::string();
  }
  const std::string inner = folder.substr(6, folder.size() - 9);  // PID or PID/task/TID
  const std::size_t slash = inner.find('/');
  const std::string pid = inner.substr(0, slash);
  if (!AllDigits(pid)) return std::string();
  if (slash == std::string::npos) return pid;
  const std::string rest = inner.substr(slash);
  return rest.rfind("/task/", 0) == 0 && AllDigits(rest.substr(6)) ? pid : std::string();
}

DescriptorLink DescriptorNamed(const std::string& path) {
  DescriptorLink found;
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    // An entry of a descriptor folder is a link to what the descriptor is open on, whose text is
    // no path to follow ("pipe:[N]", "NAME (deleted)", a name the file may no longer have). It
    // counts as one whether the descriptor is open or not.
    const std::string base = BaseOf(current);
    if (AllDigits(base)) {
      char* canonical = ::realpath(FolderOf(current).c_str(), nullptr);
      const std::string folder = canonical != nullptr ? canonical : "";
      std::free(canonical);
      const std::string pid = ProcessListedIn(folder);
      if (!pid.empty()) {
        found.fd = std::stoi(base);
        found.own = pid == OwnProcessInProc();
        found.entry = folder + "/" + base;
        return found;
      }
    }
    if (!FollowLink(current)) return found;
  }
  return found;
}

}  // namespace

int KELX9X8OpenInput(const std::string& path, struct stat& info) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  int error = ::fstat(fd, &info) != 0 ? errno : 0;
  if (error == 0 && S_ISDIR(info.st_mode)) error = EISDIR;
  if (error == 0 && !S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) {
    ::close(fd);
    errno = 0;
    return -1;
  }
  if (error == 0) {
    // Reads wait for data from now on; a FIFO without a writer reads as empty.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
  }
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

std::string KELX9X8ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    if (!FollowLink(current)) return current;
  }
  throw KELX9X8FileError(path + ": " + Reason(ELOOP));
}

bool KELX9X8FileVersion::operator==(const KELX9X8FileVersion& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         mtimeNs == other.mtimeNs && ctimeNs == other.ctimeNs && hash == other.hash;
}

KELX9X8FileVersion KELX9X8ReadFileVersion(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw KELX9X8FileError(path + ": cannot be read: " + Reason(errno));
  KELX9X8FileVersion version;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno;
    ::close(fd);
    throw KELX9X8FileError(path + ": " + (S_ISREG(info.st_mode) ? Reason(error) : "not a regular file"));
  }
  version.device = info.st_dev;
  version.inode = info.st_ino;
  version.size = info.st_size;
  version.mtimeNs = Nanoseconds(info.st_mtim);
  version.ctimeNs = Nanoseconds(info.st_ctim);
  // FNV-1a, 64 bits, over the bytes.
  std::uint64_t hash = 14695981039346656037ULL;
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      throw KELX9X8FileError(path + ": cannot be read: " + Reason(error));
    }
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) hash = (hash ^ buffer[static_cast<std::size_t>(i)]) * 1099511628211ULL;
  }
  ::close(fd);
  version.hash = hash;
  return version;
}

void KELX9X8NewFile::Fail(const char* what, int error) const {
  throw KELX9X8FileError(path_ + ": " + what + ": " + Reason(error));
}

KELX9X8NewFile::KELX9X8NewFile(const std::string& path, const Options& options) : path_(path) {
  struct stat info;
  // One of this process's descriptors (/dev/stdout with standard output on a file, a pipe or a
  // terminal): written through a copy of it, so that it goes where the descriptor goes, at its
  // offset or appended as it was opened; the file it is open on is never replaced.
  // Another process's descriptor (/proc/PID/fd/N) is opened through its entry, which reaches
  // the very file it is open on, and written in place (a regular file emptied first, as a
  // shell's redirection does), never replaced by the name its link text shows.
  const DescriptorLink descriptor = options.regularOnly ? DescriptorLink{} : DescriptorNamed(path);
  if (descriptor.fd >= 0) {
    target_ = path;
    inPlace_ = true;
    if (descriptor.own) {
      const int flags = ::fcntl(descriptor.fd, F_GETFL);
      if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) Fail("cannot be written", EBADF);
      fd_ = ::fcntl(descriptor.fd, F_DUPFD_CLOEXEC, 0);
    } else {
      const bool regular = ::stat(descriptor.entry.c_str(), &info) == 0 && S_ISREG(info.st_mode);
      fd_ = ::open(descriptor.entry.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (regular ? O_TRUNC : 0));
    }
    if (fd_ < 0) Fail("cannot be written", errno);
    return;
  }
  // Something that is not a regular file, reached through links or not (a magic link such as
  // /dev/fd/63 names a pipe, not a path): written in place.
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) Fail("cannot be written", EISDIR);
    if (options.regularOnly) throw KELX9X8FileError(path + ": not a regular file");
    target_ = path;
    inPlace_ = true;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) Fail("cannot be written", errno);
    return;
  }
  target_ = KELX9X8ResolveLinks(path);
  folder_ = FolderOf(target_);
  base_ = BaseOf(target_);
  const bool exists = ::stat(target_.c_str(), &info) == 0;
  if (!exists && errno != ENOENT) Fail("cannot be written", errno);
  if (exists && ((info.st_mode & 0222) == 0 || ::access(target_.c_str(), W_OK) != 0)) {
    throw KELX9X8FileError(path + ": the file is read-only; nothing written");
  }
  const mode_t newMode = 0666 & ~CurrentUmask();
  // Read and written: a linked target gets its content copied from it at Commit.
  fd_ = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, newMode);
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT) &&
      ::access(folder_.c_str(), F_OK) == 0) {
    // No O_TMPFILE on this file system: a named file from the start.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      const std::string name = HiddenName(folder_, base_);
      fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd_ >= 0) {
        named_ = name;
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (fd_ >= 0 && !exists && ::fchmod(fd_, newMode) != 0) Fail("cannot set the permissions", errno);
  }
  if (fd_ < 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM || error == EROFS) {
      Fail("cannot create a new file in its folder (read-only folder?)", error);
    }
    Fail("cannot create a new file beside it", error);
  }
  if (exists && S_ISREG(info.st_mode) && info.st_nlink > 1) {
    linked_ = true;
    targetDevice_ = info.st_dev;
    targetInode_ = info.st_ino;
  }
  if (exists) {
    // Owner and group first (a change of owner may clear the set-id bits), where the process may.
    if (::fchown(fd_, info.st_uid, info.st_gid) != 0 && errno == EPERM) {
      static_cast<void>(::fchown(fd_, static_cast<uid_t>(-1), info.st_gid));
    }
    if (::fchmod(fd_, info.st_mode & 07777) != 0) Fail("cannot set the permissions", errno);
    // Its access control list (the mode's group bits are then its mask) and other attributes.
    std::string attribute;
    const int error = CopyAttributes(target_, fd_, attribute);
    if (error != 0) {
      // Nothing is left of the new file.
      ::close(fd_);
      fd_ = -1;
      if (!named_.empty()) ::unlink(named_.c_str());
      Fail(("cannot keep its extended attribute " + attribute).c_str(), error);
    }
  }
}

KELX9X8NewFile::~KELX9X8NewFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !keepNamed_ && !named_.empty()) ::unlink(named_.c_str());
}

void KELX9X8NewFile::Write(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      Fail("cannot write", errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void KELX9X8NewFile::Commit() {
  if (inPlace_) {
    const int closing = ::close(fd_);
    fd_ = -1;
    if (closing != 0 && errno != EINTR) Fail("cannot write", errno);
    committed_ = true;
    return;
  }
  if (::fsync(fd_) != 0) Fail("cannot flush", errno);
  if (named_.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < 100 && named_.empty(); ++attempt) {
      const std::string name = HiddenName(folder_, base_);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        named_ = name;
      } else if (errno != EEXIST) {
        Fail("cannot put the new file in place", errno);
      }
    }
    if (named_.empty()) Fail("cannot put the new file in place", EEXIST);
  }
  if (linked_ && CopyIntoLinkedTarget()) return;
  const int closing = ::close(fd_);
  fd_ = -1;
  if (closing != 0 && errno != EINTR) Fail("cannot write", errno);
  if (::rename(named_.c_str(), target_.c_str()) != 0) Fail("cannot replace", errno);
  committed_ = true;
  const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

bool KELX9X8NewFile::CopyIntoLinkedTarget() {
  const int target = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  struct stat info;
  if (target < 0 || ::fstat(target, &info) != 0 || info.st_dev != targetDevice_ ||
      info.st_ino != targetInode_ || !S_ISREG(info.st_mode)) {
    // Replaced or removed meanwhile: no longer the file whose names are to be kept.
    if (target >= 0) ::close(target);
    return false;
  }
  struct stat content;
  if (::fstat(fd_, &content) != 0) {
    const int error = errno;
    ::close(target);
    Fail("cannot write", error);
  }
  const off_t size = content.st_size;
  const off_t oldSize = info.st_size;
  std::vector<char> buffer(std::size_t{1} << 20);
  bool touched = false;  // a byte of the file has changed
  // Copies [from, to) of the content into the file; 0 or the error.
  const auto copy = [&](off_t from, off_t to) {
    for (off_t at = from; at < to;) {
      const auto length = static_cast<std::size_t>(std::min<off_t>(to - at, static_cast<off_t>(buffer.size())));
      const ssize_t got = ::pread(fd_, buffer.data(), length, at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return got < 0 ? errno : EIO;
      for (ssize_t done = 0; done < got;) {
        const ssize_t put = ::pwrite(target, buffer.data() + done, static_cast<std::size_t>(got - done), at + done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return put < 0 ? errno : EIO;
        touched = true;
        done += put;
      }
      at += got;
    }
    return 0;
  };
  // A failure once the file has changed keeps the new content under its hidden name and says
  // where it is; one before leaves the file as it was.
  bool targetOpen = true;
  const auto failCopy = [&](int error) {
    if (targetOpen) ::close(target);
    if (!touched) Fail("cannot write", error);
    keepNamed_ = true;
    throw KELX9X8FileError(path_ + ": cannot write: " + Reason(error) + "; its new content is in " + named_);
  };
  // Room for the whole content first, so that a full disk refuses the write before the file is
  // touched. Where the file system cannot reserve room, the part beyond the file's end is written
  // first, which takes the room the file grows by: refused, the file is cut back to its length,
  // with not one of its bytes changed.
  off_t copied = size;
  if (size > 0 && ::fallocate(target, FALLOC_FL_KEEP_SIZE, 0, size) != 0) {
    int error = errno;
    if (error == EOPNOTSUPP || error == ENOSYS || error == EINVAL) {
      error = 0;
      if (size > oldSize) {
        copied = oldSize;
        error = copy(oldSize, size);
        if (error != 0 && ::ftruncate(target, oldSize) != 0) failCopy(error);
      }
    }
    if (error != 0) {
      ::close(target);
      Fail("cannot write", error);
    }
  }
  const int error = copy(0, copied);
  if (error != 0) failCopy(error);
  touched = true;
  if (::ftruncate(target, size) != 0 || ::fsync(target) != 0) failCopy(errno);
  targetOpen = false;
  if (::close(target) != 0 && errno != EINTR) failCopy(errno);
  ::close(fd_);
  fd_ = -1;
  committed_ = true;
  ::unlink(named_.c_str());
  return true;
}

void KELX9X8ReplaceFile(const std::string& path, const std::string& content) {
  KELX9X8NewFile file(path);
  file.Write(content.data(), content.size());
  file.Commit();
}
