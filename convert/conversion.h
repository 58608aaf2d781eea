// OLVDCNVT: converts the old-format catalogue DISK-OLD into a new library
// file DISK-LIB and a new, empty cross-reference file DISK-XRF, then shows
// a statistics box with the number of old records read and of new records
// offered to the library.  Every old record is rearranged byte for byte into
// a diskette record; nothing is tested or derived on the way.
//
// DISK-OLD.DAT is an indexed file of this system or a flat export of fixed
// 384-byte records (flat_old_file.h); either is converted in ascending
// diskette number.  A record refused by the library (a number converted
// already) gives the invalid-key line and the run goes on.
//
// A library that held records (or that cannot be read, so may have held
// some) is not lost with the conversion: before the new one takes its
// place it is kept, by a second name of the same file, as
// DISK-LIB.DAT.replaced-YYYYMMDD-HHMMSS, and the lines below the statistics
// box say so.  When any record was refused, a line below the box gives how
// many and their numbers, and the run ends with status 1.
//
// The two output files are replaced only when the conversion has run to its
// end.  DISK-OLD.DAT is checked before anything else: missing, unreadable or
// of neither form, the run ends with a non-zero status and error() saying
// so, and DISK-LIB.DAT and DISK-XRF.DAT are left exactly as they were.  The
// same holds for a read or write that fails in the middle, and for a run
// that is killed: until the end the new files are built beside the old ones.
#pragma once

#include <string>
#include <vector>

#include "catalogue/lib_record.h"
#include "catalogue/old_record.h"
#include "catalogue/xrf_record.h"
#include "convert/flat_old_file.h"
#include "platform/console/batch_display.h"
#include "platform/file_service/indexed_file.h"

namespace olvd {

class Conversion {
 public:
  explicit Conversion(BatchDisplay& display);
  // A run that did not reach its end replaces nothing.
  ~Conversion();
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  // The whole program; the exit status.  error() then says what failed.
  int run();
  const std::string& error() const { return error_; }

  unsigned long input_count() const { return input_count_; }
  unsigned long output_count() const { return output_count_; }
  // The form DISK-OLD.DAT was read in (after run()).
  OldFileForm old_form() const { return old_form_; }
  // Where the replaced library was kept ("" when none was replaced that
  // held records), and the numbers of the records refused.
  const std::string& kept_as() const { return kept_as_; }
  // The command that puts the kept library back (its index rebuilt from
  // it), "" when none was kept or it could not be read.
  std::string undo_command() const;
  const std::vector<unsigned long>& refused() const { return refused_; }

 private:
  bool open_disk_old();
  bool open_outputs();
  void read_step();
  void convert_step();
  void build_new_record();
  void write_new_record();
  void show_invalid_key_line(FileStatus status);
  bool close_files();
  void show_statistics_box();
  void check_old_library();
  bool keep_old_library();
  void show_refused_line();
  void show_kept_line();
  void abandon_outputs();
  void fail(const std::string& what);

  BatchDisplay& display_;
  OldFileForm old_form_ = OldFileForm::unusable;
  IndexedFile disk_old_{kDiskOld};
  FlatOldFile flat_old_;
  IndexedFile disk_lib_{kDiskLib};
  IndexedFile disk_xrf_{kDiskXrf};
  OldRecord old_record_;
  LibRecord new_record_;
  bool end_flag_ = false;
  bool failed_ = false;
  unsigned long input_count_ = 0;
  unsigned long output_count_ = 0;
  bool keep_old_library_ = false;
  bool kept_library_readable_ = false;
  std::string kept_as_;
  std::vector<unsigned long> refused_;
  std::string error_;
};

}  // namespace olvd
