/*
 * Collects output in a buffer in front of a file descriptor and keeps the first write error, after
 * which every later write is refused. Bytes reach the descriptor by two ways, WriteAll for
 * buffered or large data and CopyFrom for whole files, and both update the same error and
 * line-start state. KELX9X8Output puts such a buffer over a new file, or uses the given standard
 * output as it is. Its Finish has to be called last, since only that commits the file.
 */
#include "KELX9X8Output.h"

#include <poll.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

KELX9X8FdStreamBuf::KELX9X8FdStreamBuf(int fd, std::size_t bufferBytes) : fd_(fd), buffer_(bufferBytes) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

KELX9X8FdStreamBuf::~KELX9X8FdStreamBuf() { Drain(); }

bool KELX9X8FdStreamBuf::WriteAll(const char* data, std::size_t size) {
  if (error_ != 0) return false;
  given_ = given_ || size > 0;
  if (size > 0 && beforeWrite_) beforeWrite_();
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    // Taken from the bytes actually written, so it stays right when a write is partial and the
    // next one fails.
    if (written > 0) atLineStart_ = data[written - 1] == '\n';
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

std::function<void()> KELX9X8FdStreamBuf::ExchangeBeforeWrite(std::function<void()> hook) {
  std::swap(hook, beforeWrite_);
  return hook;
}

// With "ab\ncd" buffered, 3 bytes are written, "cd" moves to the front and the put pointer is set
// to 2.
bool KELX9X8FdStreamBuf::FlushLines() {
  const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
  std::size_t lines = pending;
  while (lines > 0 && pbase()[lines - 1] != '\n') --lines;
  if (lines == 0) return error_ == 0;
  const bool written = WriteAll(pbase(), lines);
  std::memmove(buffer_.data(), pbase() + lines, pending - lines);
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  pbump(static_cast<int>(pending - lines));
  return written;
}

// The pointers are reset before the write, so bytes that fail are dropped, not tried again.
bool KELX9X8FdStreamBuf::Drain() {
  const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return pending == 0 ? error_ == 0 : WriteAll(buffer_.data(), pending);
}

KELX9X8FdStreamBuf::int_type KELX9X8FdStreamBuf::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  // Called with no character this is only a flush, and success must be a value other than eof.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int KELX9X8FdStreamBuf::sync() { return Drain() ? 0 : -1; }

std::streamsize KELX9X8FdStreamBuf::xsputn(const char* data, std::streamsize size) {
  const std::size_t count = static_cast<std::size_t>(size);
  if (count <= static_cast<std::size_t>(epptr() - pptr())) {
    std::memcpy(pptr(), data, count);
    pbump(static_cast<int>(count));
    return size;
  }
  if (!Drain()) return 0;
  if (count < buffer_.size()) {
    std::memcpy(pptr(), data, count);
    pbump(static_cast<int>(count));
    return size;
  }
  // Data at least as large as the buffer skips it, as 70000 bytes would with the default 65536.
  return WriteAll(data, count) ? size : 0;
}

bool KELX9X8FdStreamBuf::ReaderGone() const {
  if (error_ == EPIPE) return true;
  struct pollfd watch = {fd_, 0, 0};
  // POLLERR is reported even though no events are asked for, and the timeout of 0 keeps this from
  // waiting.
  return ::poll(&watch, 1, 0) == 1 && (watch.revents & POLLERR) != 0;
}

KELX9X8FdStreamBuf::Copy KELX9X8FdStreamBuf::CopyFrom(int from) {
  // Buffered bytes go first to keep the output in order.
  if (!Drain()) return Copy::Failed;
  bool first = true;
  for (;;) {
    if (first && beforeWrite_) beforeWrite_();
    const ssize_t sent = ::sendfile(fd_, from, nullptr, std::size_t{1} << 30);
    if (sent > 0) {
      first = false;
      given_ = true;
      // The last byte copied, read back from the file copied from.
      const off_t end = ::lseek(from, 0, SEEK_CUR);
      char last = 0;
      if (end > 0 && ::pread(from, &last, 1, end - 1) == 1) atLineStart_ = last == '\n';
      continue;
    }
    if (sent == 0) return Copy::Copied;
    if (errno == EINTR) continue;
    // Only before the first byte is copied: a caller that then copies by reading would otherwise
    // repeat bytes.
    if (first && (errno == EINVAL || errno == ENOSYS)) return Copy::Unsupported;
    error_ = errno;
    return Copy::Failed;
  }
}

std::string KELX9X8StreamErrorReason(std::ostream& stream) {
  if (auto* buffer = dynamic_cast<KELX9X8FdStreamBuf*>(stream.rdbuf())) {
    if (buffer->Error() != 0) return std::strerror(buffer->Error());
  }
  return "write error";
}

bool KELX9X8StreamReaderGone(std::ostream& stream) {
  auto* buffer = dynamic_cast<KELX9X8FdStreamBuf*>(stream.rdbuf());
  return buffer != nullptr && buffer->Error() == EPIPE;
}

KELX9X8Output::KELX9X8Output(const std::string& path, std::ostream& standardOutput) {
  if (path.empty() || path == "-") {
    name_ = "standard output";
    stream_ = &standardOutput;
    return;
  }
  name_ = path;
  file_ = std::make_unique<KELX9X8NewFile>(path);
  // Declared after file_, the buffer is destroyed before it, while the descriptor it borrows still
  // exists.
  buffer_ = std::make_unique<KELX9X8FdStreamBuf>(file_->Fd());
  owned_ = std::make_unique<std::ostream>(buffer_.get());
  stream_ = owned_.get();
}

KELX9X8Output::~KELX9X8Output() {
  // Not finished: whatever was buffered is dropped with the unnamed file.
  if (owned_) owned_->rdbuf(nullptr);
}

void KELX9X8Output::ThrowIfLost() {
  if (stream_->good()) return;
  if (KELX9X8StreamReaderGone(*stream_)) throw KELX9X8ReaderGone();
  throw KELX9X8FileError(name_ + ": cannot write: " + KELX9X8StreamErrorReason(*stream_));
}

void KELX9X8Output::Finish() {
  stream_->flush();
  // Checked before the commit, so a file with lost output is not put in place.
  ThrowIfLost();
  if (file_) file_->Commit();
}
