// IndexedFile: one connection to an indexed file of fixed-length records,
// kept as a SQLite database at the file's physical name in the current
// directory.  Key 1 is unique; key 2, when the file has one, allows
// duplicates, and records with equal key 2 come in ascending key 1.
//
// Every operation returns a FileStatus and never throws.  A failed operation
// leaves the caller's record area unchanged.
//
// Open modes:
//   input   reads only.
//   output  builds a new, empty file as a temporary beside the old one; the
//           old file is replaced by rename at close() (or when the connection
//           is destroyed).  Until then the old file is whole; abandon() drops
//           the new one.  Records may be written in any key order.
//   update  reads and writes; every WRITE, REWRITE and DELETE is committed
//           durably before it returns, unless a transaction is open on the
//           connection (begin() ... commit()).
//
// Position (per connection), in the key of reference:
//
//   open ------------------> before the first record
//   START found -----------> on that record (the first READ NEXT or READ
//                            PREVIOUS returns it)
//   READ, READ NEXT/PREV --> after the record read (the next read returns
//                            the one beyond it)
//   READ/START failed -----> no position (READ NEXT/PREVIOUS give "46")
//   READ NEXT/PREV at end -> unchanged ("10")
//   WRITE, REWRITE, DELETE   unchanged
//
// The position is a key, not an open statement, so records written or
// deleted between two reads, through this connection or another, are seen
// by the next read.
//
// Several connections to one file may be open in one process (one for
// update, one for input); each sees what the other has written.  A file
// opened for update with open_in() shares the connection of another open
// file, so that begin()/commit() on either makes a change over both files
// all-or-nothing.
//
// Threads: a connection belongs to the thread that opened it, and only
// that thread calls its operations (close_together() finishes outputs on
// threads of its own, after taking them out of the caller's hands).
// Several threads may open, use and close connections of their own at the
// same time.  The process's registry of open files (so that a write first
// ends the reads that would hold its file locked) has a lock of its own;
// a write ends the reads of its own thread's connections only, and those
// of another thread meet it as another program's would, through SQLite's
// locks.  status_of_sqlite(), status_of_errno() and building_name() are
// pure and may be called from any thread.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_service/file_definition.h"
#include "platform/file_service/file_status.h"
#include "platform/record.h"

struct sqlite3;

namespace olvd {

enum class OpenMode { input, output, update };

// A test of a record's bytes, for read_next_wanted().  SQLite applies it
// to each row as it steps through the file, so that a record the test
// turns down is never copied out; it must be a pure function of the bytes.
// Each filter made is one of its own: a run of reads goes on with the
// filter it was started with, and a read with another starts afresh.
class RecordFilter {
 public:
  using Test = std::function<bool(const char* record)>;
  explicit RecordFilter(Test test) : test_(std::make_shared<const Test>(std::move(test))) {}

 private:
  friend class IndexedFile;
  std::shared_ptr<const Test> test_;
};

class IndexedFile {
 public:
  explicit IndexedFile(const IndexedFileSpec& spec);
  ~IndexedFile();  // closes (an output open is then committed and replaces the old file)
  IndexedFile(const IndexedFile&) = delete;
  IndexedFile& operator=(const IndexedFile&) = delete;

  const IndexedFileSpec& spec() const { return spec_; }
  // The physical name; by default the file's own name in the current directory.
  void set_path(std::string path);
  const std::string& path() const { return path_; }

  FileStatus open(OpenMode mode) noexcept;
  // Open for update inside the connection of `other` (open for update), so
  // that both files take part in one transaction.
  FileStatus open_in(IndexedFile& other) noexcept;
  FileStatus close() noexcept;
  // Closes the files, finishing those open for output at the same time (a
  // thread each), as for a program that builds several files: a close of
  // an output is mostly its own file's work (the held records sorted and
  // put in, the key 2 index made, the file synced).  Each file's status()
  // and last_error() then say how its close went.
  static void close_together(std::initializer_list<IndexedFile*> files) noexcept;
  // Output: drop the file being built; the old file stays.  Otherwise close().
  void abandon() noexcept;
  bool is_open() const;

  // READ by key n (1 or 2): the record whose key n equals the area's.
  FileStatus read(char* area, int key = 1) noexcept;
  // Input: the reads that follow keep only a few of the file's pages in
  // the process's memory, for a few reads by key in a large file (a find
  // by file names reading its hits' records): with pages of 64 KiB, memory
  // a read touches for the first time costs more than the search.
  void keep_few_pages() noexcept;
  // START on key n: the first record whose key n over its first `length`
  // bytes (0: the whole key) is not less than the area's.
  FileStatus start(const char* area, int key = 1, std::size_t length = 0) noexcept;
  FileStatus read_next(char* area) noexcept;
  // READ NEXT, passing over the records `filter` turns down: the next
  // record in the key of reference that it accepts, as if read by READ
  // NEXT after READ NEXT, but with the position after the record handed
  // over (at the end: after the last one handed over).  The filter runs
  // inside SQLite's scan; a row that is not a whole record of this file
  // is handed back as READ NEXT would, so damage gives "30" at the same
  // place.
  FileStatus read_next_wanted(char* area, const RecordFilter& filter) noexcept;
  FileStatus read_previous(char* area) noexcept;
  FileStatus write(const char* area) noexcept;
  FileStatus rewrite(const char* area) noexcept;
  FileStatus remove(const char* area) noexcept;  // DELETE by key 1

  // Typed forms for records of the file's length.
  template <std::size_t N> FileStatus read(FixedRecord<N>& r, int key = 1) noexcept { return read(r.data(), key); }
  template <std::size_t N> FileStatus start(const FixedRecord<N>& r, int key = 1, std::size_t length = 0) noexcept { return start(r.data(), key, length); }
  template <std::size_t N> FileStatus read_next(FixedRecord<N>& r) noexcept { return read_next(r.data()); }
  template <std::size_t N> FileStatus read_next_wanted(FixedRecord<N>& r, const RecordFilter& filter) noexcept {
    return read_next_wanted(r.data(), filter);
  }
  template <std::size_t N> FileStatus read_previous(FixedRecord<N>& r) noexcept { return read_previous(r.data()); }
  template <std::size_t N> FileStatus write(const FixedRecord<N>& r) noexcept { return write(r.data()); }
  template <std::size_t N> FileStatus rewrite(const FixedRecord<N>& r) noexcept { return rewrite(r.data()); }
  template <std::size_t N> FileStatus remove(const FixedRecord<N>& r) noexcept { return remove(r.data()); }

  // One transaction over every file of this connection (update mode).
  // Nothing is committed before commit(); rollback() undoes it all.
  FileStatus begin() noexcept;
  FileStatus commit() noexcept;
  void rollback() noexcept;
  bool in_transaction() const;

  // Attaches the SQLite database at `path`, a store of its own schema (the
  // file index), to this file's connection as `schema`, so that begin() ...
  // commit() covers it too: one commit, one super-journal.  The file is
  // checked as an open checks (there, SQLite, ours, not truncated), what a
  // crash left beside it settled first, and its lock waited for.  Its
  // schema is the caller's to check.
  FileStatus attach(const std::string& path, const std::string& schema) noexcept;
  // The connection this file is open in, for the store attached to it;
  // null when closed.  Its statements are the caller's; any write through
  // it goes inside begin() ... commit().
  sqlite3* connection() const noexcept;

  FileStatus status() const { return status_; }
  // What went wrong in words (SQLite's message, errno), for a user or a log.
  const std::string& last_error() const { return last_error_; }

  struct Impl;

 private:
  FileStatus set(FileStatus s, std::string error = {});
  FileStatus prepare(const std::string& path_for_errors);
  FileStatus prepare_waiting(const std::string& path_for_errors);
  FileStatus fail_open(FileStatus s, std::string error);
  FileStatus read_in_order(char* area, bool forward,
                           const std::shared_ptr<const RecordFilter::Test>& wanted) noexcept;

  IndexedFileSpec spec_;
  std::string path_;
  FileStatus status_;
  std::string last_error_;
  std::unique_ptr<Impl> impl_;
};

// The name the temporary of an output open is built under.
std::string building_name(const std::string& path);

// Lets SQLite recover whatever a crash left beside the file at `path` (a
// hot journal, and a super-journal naming it, whose other files are rolled
// back with it), so that the file may then be replaced or moved aside
// without an old journal being played onto what takes its place.  Every
// output open and every move aside of a catalogue file calls it first.
// "00" when the file is at rest or missing; otherwise the file must not be
// replaced (a journal could not be rolled back, or another program is
// changing the file).
FileStatus settle_before_replacing(const std::string& path) noexcept;


// Waits up to a few seconds for any other program that keeps the file at
// `path` locked (in the middle of a change, or holding it exclusively),
// as a program that is about to replace or change the file must: "30"
// with `error` saying the file is locked by another program (and is not
// damaged) when the wait ran out; "00" otherwise, also for a file that is
// missing or not a database (its own open says what it is).  A journal a
// crash left beside the file is rolled back on the way.
FileStatus wait_while_locked(const std::string& path, std::string& error) noexcept;

// Whether `error` (a last_error()) says the file is locked by another
// program: a healthy file in use, never one to call damaged or replace.
bool locked_by_another_program(const std::string& error);

// The one mapping from SQLite result codes and errno values to statuses.
FileStatus status_of_sqlite(int result_code);
FileStatus status_of_errno(int error_number);

}  // namespace olvd
