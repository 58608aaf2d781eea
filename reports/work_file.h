// WorkFile: the report's work file, "$$WORK" in the current
// directory.  A sequential file of 512-byte work records, each the 384-byte
// library record followed by 128 blanks.  The sort writes it, the report
// reads it back from the start, one record at a time.
//
// Opening for output replaces any file of the name: the old one is removed
// first (a link of that name is removed, never followed).  Reads give "00"
// with the record, "10" at the end, "30" when the file cannot be read or
// ends inside a record; opening a missing file for input gives "35".
#pragma once

#include <string>
#include <string_view>

#include "catalogue/lib_record.h"
#include "platform/file_service/file_status.h"

namespace olvd {

class WorkFile {
 public:
  static constexpr std::size_t kRecordLength = 512;
  static constexpr const char* kName = "$$WORK";

  explicit WorkFile(std::string path = kName) : path_(std::move(path)) {}
  ~WorkFile();
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  FileStatus open_output();
  // Whole work records, `count` of them, back to back.
  FileStatus write_records(const char* records, std::size_t count);
  FileStatus open_input();
  // The first 384 bytes of the next work record into `area`.
  FileStatus read_next(LibRecord& area);
  FileStatus close();
  bool is_open() const { return fd_ >= 0; }

  // Removes the file by name; 0 when it was removed, else the errno value.
  static int delete_file(const std::string& path = kName);

  const std::string& path() const { return path_; }
  const std::string& last_error() const { return last_error_; }

 private:
  FileStatus fail(FileStatus s, std::string_view what, int error_number);

  std::string path_;
  int fd_ = -1;
  bool writing_ = false;
  std::string buffer_;
  std::size_t buffer_at_ = 0;
  std::string last_error_;
};

}  // namespace olvd
