/*
 * Writes fixed-length work records to a file and reads them back in sequence through a buffer. One
 * descriptor serves both directions, and writing_ tells which one is open, so the file must be
 * closed between writing and reading. Failed system calls leave a message with the path in
 * last_error_ and return a status.
 */
#include "reports/work_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace olvd {

namespace {
constexpr std::size_t kReadChunk = 512 * 512;  // 256 KiB
}

WorkFile::~WorkFile() { (void)close(); }

FileStatus WorkFile::fail(FileStatus s, std::string_view what, int error_number) {
  last_error_ = std::string(what) + " " + path_ + ": " + std::strerror(error_number);
  return s;
}

int WorkFile::delete_file(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

FileStatus WorkFile::open_output() {
  if (fd_ >= 0) return FileStatus::already_open();
  // A missing file is the normal case and no error.
  if (const int e = delete_file(path_); e != 0 && e != ENOENT) {
    return fail(FileStatus::permission_refused(), "cannot replace", e);
  }
  // O_EXCL makes the open fail if something has taken the name again since the removal, instead of
  // writing into it.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd_ < 0) return fail(FileStatus(errno == EACCES ? "37" : "30"), "cannot create", errno);
  writing_ = true;
  return FileStatus::success();
}

FileStatus WorkFile::write_records(const char* records, std::size_t count) {
  if (fd_ < 0 || !writing_) return FileStatus::not_open_for_write();
  std::size_t left = count * kRecordLength;
  while (left > 0) {
    const ssize_t n = ::write(fd_, records, left);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so EIO stands in for the message.
    if (n <= 0) return fail(FileStatus::failure(), "cannot write", n < 0 ? errno : EIO);
    records += n;
    left -= static_cast<std::size_t>(n);
  }
  return FileStatus::success();
}

FileStatus WorkFile::open_input() {
  if (fd_ >= 0) return FileStatus::already_open();
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return fail(FileStatus(errno == ENOENT ? "35" : "30"), "cannot open", errno);
  writing_ = false;
  buffer_.clear();
  buffer_at_ = 0;
  return FileStatus::success();
}

FileStatus WorkFile::read_next(LibRecord& area) {
  if (fd_ < 0 || writing_) return FileStatus::not_open_for_read();
  // Refills when less than one record is left. The unread rest moves to the front and the new
  // bytes go behind it, so a record split between two reads is joined. One full read brings 512
  // records.
  while (buffer_.size() - buffer_at_ < kRecordLength) {
    buffer_.erase(0, buffer_at_);
    buffer_at_ = 0;
    const std::size_t had = buffer_.size();
    buffer_.resize(had + kReadChunk);
    ssize_t n;
    do {
      n = ::read(fd_, buffer_.data() + had, kReadChunk);
    } while (n < 0 && errno == EINTR);
    buffer_.resize(had + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n < 0) return fail(FileStatus::failure(), "cannot read", errno);
    if (n == 0) {
      // Nothing left over means that the file ended on a record boundary; leftover bytes mean that
      // the last record is cut short.
      if (had == 0) return FileStatus::end_of_file();
      last_error_ = path_ + " ends inside a work record";
      return FileStatus::failure();
    }
  }
  area.assign(std::string_view(buffer_.data() + buffer_at_, LibRecord::size));
  // Steps over the 128 blanks as well, which were not copied to the caller.
  buffer_at_ += kRecordLength;
  return FileStatus::success();
}

FileStatus WorkFile::close() {
  if (fd_ < 0) return FileStatus::not_open();
  const int rc = ::close(fd_);
  fd_ = -1;
  buffer_.clear();
  buffer_at_ = 0;
  // A delayed write error may first show at close, so it is reported for output. After reading, a
  // close error loses no data.
  if (rc != 0 && writing_ && errno != EINTR) return fail(FileStatus::failure(), "cannot write", errno);
  return FileStatus::success();
}

}  // namespace olvd
