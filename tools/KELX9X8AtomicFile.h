#ifndef KELX9X8AtomicFile_H
#define KELX9X8AtomicFile_H

#include <stdexcept>
#include <string>

// Replaces the file at `path` by `content` so that the file is at every moment either the old
// one, whole, or the new one, whole: the content goes to a new file beside it
// (".NAME.x9x8check-XXXXXX" in the same folder), is flushed to the disk (fsync), takes the old
// file's permissions and is renamed over the old file; the folder is then flushed too. When
// anything fails the new file is removed and the old one is left as it was; the error raised
// (KELX9X8FileError) names the file and the cause. A process killed during the write leaves at
// most the new file beside the old one.
class KELX9X8FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
void KELX9X8ReplaceFile(const std::string& path, const std::string& content);

#endif
