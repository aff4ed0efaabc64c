#ifndef KELX9X8Output_H
#define KELX9X8Output_H

#include <functional>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "KELX9X8AtomicFile.h"

// Where x9x8check writes what it makes: standard output or a file, written as it is made, with
// every write error kept so that lost output is never reported as success.

// A buffered stream buffer on a file descriptor (borrowed). A failed write puts the stream in
// error and keeps the system's reason; a reader that went away (EPIPE) is told apart, so that it
// can end the work quietly.
class KELX9X8FdStreamBuf : public std::streambuf {
 public:
  explicit KELX9X8FdStreamBuf(int fd, std::size_t bufferBytes = 1 << 16);
  ~KELX9X8FdStreamBuf() override;
  KELX9X8FdStreamBuf(const KELX9X8FdStreamBuf&) = delete;
  KELX9X8FdStreamBuf& operator=(const KELX9X8FdStreamBuf&) = delete;
  int Fd() const { return fd_; }
  // The errno of the first failed write, 0 when none failed.
  int Error() const { return error_; }
  // True when the descriptor is a pipe or socket whose reader has gone (checked without writing).
  bool ReaderGone() const;
  // True once any byte was given to it (buffered, written or copied).
  bool Given() const { return given_ || pptr() != pbase(); }
  // Writes what is buffered, then the rest of the file `from` (from its offset on), copied in the
  // kernel (sendfile) so that the bytes need not pass through this process: the outputs of -j's
  // processes. Copied when every byte was written; Failed when a write failed (Error() tells
  // why); Unsupported, nothing copied, when the two descriptors cannot be copied between so.
  enum class Copy { Copied, Failed, Unsupported };
  Copy CopyFrom(int from);
  // Called before any bytes are written to the descriptor (the progress line wipes itself from
  // the terminal the report shares with it). Gives the hook it replaces.
  std::function<void()> ExchangeBeforeWrite(std::function<void()> hook);
  // True when nothing was written to the descriptor yet, or the last byte written ended a line.
  bool AtLineStart() const { return atLineStart_; }
  // Writes what is buffered up to its last line end, keeping the unfinished line buffered; false
  // when a write failed.
  bool FlushLines();

 protected:
  int_type overflow(int_type c) override;
  int sync() override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;

 private:
  bool Drain();
  bool WriteAll(const char* data, std::size_t size);
  int fd_;
  std::vector<char> buffer_;
  int error_ = 0;
  bool given_ = false;
  std::function<void()> beforeWrite_;
  bool atLineStart_ = true;
};

// The reason a stream lost output: the system's reason when it writes on a KELX9X8FdStreamBuf,
// else "write error".
std::string KELX9X8StreamErrorReason(std::ostream& stream);
// True when the stream lost output because its reader went away (EPIPE).
bool KELX9X8StreamReaderGone(std::ostream& stream);

// Output lost because the reader went away (a closed pipe): the work ends quietly.
class KELX9X8ReaderGone : public std::runtime_error {
 public:
  KELX9X8ReaderGone() : std::runtime_error("the reader of the output went away") {}
};

// One destination: "-" (or "") is `standardOutput`; any other path a file written as
// KELX9X8NewFile writes it (replaced atomically, or in place when it is no regular file).
class KELX9X8Output {
 public:
  // Raises KELX9X8FileError when the file cannot be opened.
  KELX9X8Output(const std::string& path, std::ostream& standardOutput);
  ~KELX9X8Output();
  KELX9X8Output(const KELX9X8Output&) = delete;
  KELX9X8Output& operator=(const KELX9X8Output&) = delete;

  std::ostream& Stream() { return *stream_; }
  // "standard output", or the path.
  const std::string& Name() const { return name_; }
  // True for a file that is replaced at Finish (its final target is `Target()`).
  bool Replaces() const { return file_ && !file_->InPlace(); }
  // After a failed Finish: the file was left part written (KELX9X8NewFile::PartWritten).
  bool PartWritten() const { return file_ && file_->PartWritten(); }
  std::string Target() const { return file_ ? file_->Target() : std::string(); }
  // Flushes and, for a file, puts it in place. Raises KELX9X8ReaderGone for a reader that went
  // away, KELX9X8FileError (naming the destination and the reason) for any other lost output.
  void Finish();
  // Raises as Finish would when output was already lost; nothing when all is well so far.
  void ThrowIfLost();
  // True once anything was written to a file's stream (unknown for standard output: false).
  bool Written() const { return buffer_ && buffer_->Given(); }

 private:
  std::string name_;
  std::unique_ptr<KELX9X8NewFile> file_;
  std::unique_ptr<KELX9X8FdStreamBuf> buffer_;
  std::unique_ptr<std::ostream> owned_;
  std::ostream* stream_ = nullptr;
};

#endif
