#include "KELX9X8AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& path, const char* what, int error) {
  throw KELX9X8FileError(path + ": " + what + ": " + std::strerror(error));
}

// Closes the new file and removes it unless it was renamed into place.
class NewFile {
 public:
  explicit NewFile(std::string name) : name_(std::move(name)) {}
  ~NewFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(name_.c_str());
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  int& Fd() { return fd_; }
  std::string& Name() { return name_; }
  void Keep() { kept_ = true; }

 private:
  std::string name_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace

void KELX9X8ReplaceFile(const std::string& path, const std::string& content) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

  std::string pattern = folder + "/." + base + ".x9x8check-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) Fail(path, "cannot create a new file beside it", errno);
  NewFile file(name.data());
  file.Fd() = fd;

  struct stat old;
  if (::stat(path.c_str(), &old) == 0) {
    if (::fchmod(fd, old.st_mode & 07777) != 0) Fail(path, "cannot set the permissions", errno);
  }
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      Fail(path, "cannot write", errno);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fsync(fd) != 0) Fail(path, "cannot flush", errno);
  const int closing = ::close(fd);
  file.Fd() = -1;
  if (closing != 0) Fail(path, "cannot write", errno);
  if (::rename(file.Name().c_str(), path.c_str()) != 0) Fail(path, "cannot replace", errno);
  file.Keep();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}
