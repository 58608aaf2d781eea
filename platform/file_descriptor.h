// FileDescriptor: an open file descriptor that closes itself when it goes
// out of scope, on every way out of the function that opened it.  For a
// close whose result matters (the last write of a file may fail only
// there), close() closes at once and says how it went.  Closing on the way
// out leaves errno as it was when the close succeeds, as POSIX has it.
#pragma once

#include <unistd.h>

#include <utility>

namespace olvd {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { (void)close(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      (void)close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Hands the descriptor to another owner (a stdio stream).
  int release() { return std::exchange(fd_, -1); }
  // Closes now; false when the close failed (errno says why).
  bool close() { return fd_ < 0 || ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_ = -1;
};

}  // namespace olvd
