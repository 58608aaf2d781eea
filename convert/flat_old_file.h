// The old catalogue DISK-OLD.DAT comes in one of two forms, told apart by
// its content: an indexed file of this system (a catalogue file with the
// layout of DISK-OLD), or a flat file of fixed 384-byte records as an old
// system exports them, one after another with no separator, or each
// followed by "\n" or "\r\n".
//
// FlatOldFile reads the flat form in ascending diskette number, as the
// indexed form is read.  open() checks the whole file before the first
// record is delivered: every record the same length with the same line end
// (the last one may lack it, and one end-of-file mark, byte 1A hex, may
// follow), and each beginning with a five-digit diskette number, so that a
// file that is not such an export, or was cut or shifted, is refused rather
// than converted into nonsense.  It keeps the order (number and place of
// every record, 8 bytes each) and a part of the file, never the whole file.
// A file in ascending order, or nearly so, is read once more straight
// through; a file in no order is read in a few passes, each of which
// gathers the next 8 MB of records in ascending order (99,999 records in
// five passes), since reading one record at a time from all over the file
// costs more than reading it whole.  Records with equal numbers come in the
// order they stand in the file.
//
// Nothing is thrown; failures come back as false / Read::failed with the
// reason in error(), in words, without the file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/old_record.h"

namespace olvd {

enum class OldFileForm { indexed, flat, unusable };

// Which form the file at `path` has, from its first bytes.  unusable: it is
// missing, not a regular file or cannot be read; `why` says which.
OldFileForm old_file_form(const std::string& path, std::string& why);

class FlatOldFile {
 public:
  enum class LineEnd { none, lf, crlf };
  enum class Read { record, end, failed };

  FlatOldFile() = default;
  ~FlatOldFile();
  FlatOldFile(const FlatOldFile&) = delete;
  FlatOldFile& operator=(const FlatOldFile&) = delete;

  // Opens and checks the whole file and orders its records.  false: it is
  // not a flat file of 384-byte records, or cannot be read (error()).
  bool open(const std::string& path);
  // The next record in ascending diskette number into `area`; end after the
  // last.  failed: the file could not be read, or changed since open().
  Read read_next(OldRecord& area);
  void close();

  std::size_t record_count() const { return order_.size(); }
  LineEnd line_end() const { return line_end_; }
  const std::string& error() const { return error_; }

 private:
  struct Entry {
    std::uint32_t number;  // the five digits' value: same order as their bytes
    std::uint32_t place;   // the record's position in the file, from 0
  };
  bool scan();
  bool fill_window(std::size_t from);
  bool fill_batch(std::size_t from);
  bool fail(std::string why);

  int fd_ = -1;
  LineEnd line_end_ = LineEnd::none;
  std::size_t stride_ = OldRecord::size;  // record plus its line end
  std::uint64_t data_length_ = 0;         // without an end-of-file mark
  std::vector<Entry> order_;
  std::size_t next_ = 0;                  // in order_
  // A run of records in file order, read at once when the order follows the
  // file; records [window_first_, window_first_ + window_count_).
  std::vector<char> window_;
  std::uint32_t window_first_ = 0;
  std::size_t window_count_ = 0;
  // A file in no order: the records [batch_first_, batch_first_ +
  // batch_count_) of the order, gathered in one pass over the file; the
  // place in the order of each record of the file.
  bool scattered_ = false;
  std::vector<char> batch_;
  std::size_t batch_first_ = 0, batch_count_ = 0;
  std::vector<std::uint32_t> rank_;
  std::string error_;
};

}  // namespace olvd
