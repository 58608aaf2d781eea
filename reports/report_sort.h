// ReportSort: the sort of the library records for a report.  Library records
// are released to it one at a time, sorted ascending on a list of key
// fields compared byte for byte, and delivered into the work file as
// 512-byte work records.  Records whose keys are all equal keep the order in
// which they were released (the reports release in diskette-number order).
//
// Memory: only each record's key bytes (at most 45) and its place are held,
// about 52 bytes a record, 5 MB for a full library of 100,000 diskettes.
// The records themselves wait in an unnamed scratch file in the current
// directory (gone with the process, whatever happens) and are delivered in
// windows of at most 16 MB.
//
// A sort that cannot be carried out (no scratch file, a full disk, no
// memory) says so in failure() and takes no more records; nothing is thrown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/lib_record.h"
#include "reports/work_file.h"

namespace olvd {

class ReportSort {
 public:
  static constexpr std::size_t kMostKeyBytes = 45;

  // The key fields in order of significance; together at most 45 bytes.
  explicit ReportSort(std::vector<Field> keys);
  ~ReportSort();
  ReportSort(const ReportSort&) = delete;
  ReportSort& operator=(const ReportSort&) = delete;

  bool start();
  bool release(const LibRecord& r);
  bool sort();
  // Opens `work` for output, writes every record in order, closes it.
  bool deliver(WorkFile& work);
  // Drops the scratch file and the keys.
  void end();

  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }
  std::size_t released() const { return entries_.size(); }

 private:
  struct Entry {
    char key[kMostKeyBytes];
    std::uint32_t place;  // in release order
  };
  bool fail(std::string why);
  bool flush_scratch();
  bool fill_window(std::vector<char>& window, const std::vector<std::uint32_t>& rank,
                   std::uint32_t first, std::uint32_t count);

  std::vector<Field> keys_;
  std::vector<Entry> entries_;
  int scratch_fd_ = -1;
  std::string scratch_buffer_;
  std::string failure_;
};

}  // namespace olvd
