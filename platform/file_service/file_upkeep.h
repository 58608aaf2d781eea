// Upkeep of indexed files as whole files: what a check of a catalogue and
// its backups need beyond the record operations of IndexedFile.  Part of
// the file service (the second file that knows SQLite); nothing here
// changes a file it examines.
//
// examine_file() tells whether a file is sound:
//   - our open checks, as an open for input makes them (a SQLite file, ours,
//     of the expected layout, as long as its header says);
//   - SQLite's quick check of every page, record and their order (PRAGMA
//     quick_check: the integrity check without its look at whether each
//     index holds exactly the table's rows, many times faster), on a thread
//     of its own (thread.h) beside the row check;
//   - every row's key columns equal, in type and value, to the key byte
//     ranges of its record bytes, and its bytes a whole record;
//   - for a file with key 2, the entries of the index on key 2 read and
//     compared with the rows' keys: every row once, nothing else.
// A file that fails its open checks is not put through the others.
//
// copy_file_consistently() makes a copy that is one moment of the file
// (SQLite's backup of every page), synced; the caller holds the catalogue
// lock, so no program changes the file meanwhile.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_service/file_definition.h"
#include "platform/file_service/file_status.h"

namespace olvd {

struct FileSoundness {
  // "00", or the status an open for input gives, with its words.
  FileStatus open_status;
  std::string open_error;
  // What the check of the pages, the order of the records and the index on
  // key 2 found wrong (empty: nothing); the first few complaints.
  std::vector<std::string> damage;
  // Rows whose key columns are not their record's key bytes, or whose
  // bytes are not a whole record; the key 1 of the first few.
  unsigned long bad_rows = 0;
  std::vector<std::string> bad_row_keys;
  // The records of the file, when it could be read.
  unsigned long records = 0;
  // Why the file could not be examined past its open (a read that failed).
  std::string unreadable;

  bool opens() const { return open_status.ok(); }
  bool sound() const { return opens() && damage.empty() && bad_rows == 0 && unreadable.empty(); }
};

// The bytes of one record, in key 1 order, as the row check meets them.
using EachRecord = std::function<void(std::string_view record)>;

// Examines the file at `path` as a file of `spec`, reading only; at most
// `most_reported` complaints and keys are kept.  Every whole record is
// passed to `each` (also one whose key columns are wrong: its bytes are the
// record), so that a caller reads the file once.  SQLite's check of the
// pages and the read of the index on key 2 run on a thread of their own
// beside the row check; several files may be examined at once on threads
// of the caller's.
FileSoundness examine_file(const IndexedFileSpec& spec, const std::string& path, std::size_t most_reported = 10,
                           const EachRecord& each = {});

// The number of records of the file at `path`; false with `error`.
bool count_records(const std::string& path, unsigned long& count, std::string& error);

// Copies the file at `from` to `to` (which must not exist) as one moment of
// it, page by page, and syncs the copy unless told not to (a caller that
// syncs it itself, beside other work).  False with `error`, the copy then
// removed.
bool copy_file_consistently(const std::string& from, const std::string& to, std::string& error, bool synced = true);


// The journal SQLite keeps beside a file while it changes it.
std::string journal_of(const std::string& path);

}  // namespace olvd
