// OLVDXREF: rebuilds the cross-reference file DISK-XRF from the library file
// DISK-LIB.  One pass over the library in diskette-number order writes the
// entries the key-word rules derive from each record, then a statistics box
// shows four counts.  It never writes to the library.
//
// The new cross-reference file replaces the old one only when the pass has
// run to its end: a library that cannot be read (damaged, not ours, no
// permission, a read that fails in the middle) leaves DISK-XRF as it was and
// the run ends with a non-zero status.  A missing library rebuilds an empty
// cross-reference file.
#pragma once

#include <string>
#include <vector>

#include "catalogue/lib_record.h"
#include "catalogue/xrf_record.h"
#include "platform/console/batch_display.h"
#include "platform/file_service/indexed_file.h"

namespace olvd {

class Rebuild {
 public:
  explicit Rebuild(BatchDisplay& display);

  // The whole program; the exit status.  error() then says what failed.
  int run();
  const std::string& error() const { return error_; }

  unsigned long library_records_count() const { return library_records_count_; }
  unsigned long primary_count() const { return primary_count_; }
  unsigned long secondary_count() const { return secondary_count_; }
  unsigned long alternate_count() const { return alternate_count_; }

 private:
  bool open_files();
  void read_step();
  void entries_step();
  void write_step();
  void show_invalid_key_line(FileStatus status);
  void show_statistics_box();
  int fail(const std::string& what);

  BatchDisplay& display_;
  IndexedFile disk_lib_{kDiskLib};
  IndexedFile disk_xrf_{kDiskXrf};
  LibRecord lib_record_;
  std::vector<XrfRecord> entries_;  // the entries of the record read
  XrfRecord entry_;
  bool end_flag_ = false;
  bool lib_missing_ = false;
  bool failed_ = false;
  unsigned long library_records_count_ = 0;
  unsigned long primary_count_ = 0;
  unsigned long secondary_count_ = 0;
  unsigned long alternate_count_ = 0;
  std::string error_;
};

}  // namespace olvd
