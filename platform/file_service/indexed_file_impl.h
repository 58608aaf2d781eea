// What the parts of the indexed file service share (indexed_file.h): the
// layout of a file of ours, the connection, the prepared statements, the
// state of one open file and the registry of the open files.  Only the
// file service includes it; the other parts know SQLite through it.
//
// Each file is a database with the table
//   records (key1 BLOB NOT NULL PRIMARY KEY, key2 BLOB, data BLOB NOT NULL) WITHOUT ROWID
// (key1 and key2 are copies of the key byte ranges, data the record's exact
// bytes), an index records_key2 on (key2, key1) when the file has key 2, and
// a one-row table layout that an open checks against the expected layout.
// The header carries application_id "OLVD" and user_version 1.
//
// A search (read_next_wanted) is one statement whose WHERE clause calls the
// function olvd_wanted, registered on every connection, with the filter
// bound as a pointer: the rows the filter turns down stay inside SQLite.
//
// The parts: indexed_file_open.cpp (open, the checks that a file is ours,
// close), indexed_file_read.cpp (READ, START, READ NEXT and PREVIOUS, the
// search), indexed_file_write.cpp (WRITE, REWRITE, DELETE and transactions
// in update mode), indexed_file_output.cpp (the output builder: a new file
// built beside the old one and put in its place) and
// indexed_file_registry.cpp (the open files of the process).
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_service/indexed_file.h"
#include "platform/file_service/pending_records.h"

namespace olvd {

inline constexpr int kApplicationId = 1330402884;  // "OLVD"
inline constexpr int kUserVersion = 1;

// The whole schema of a file of ours, as SQLite keeps it.
inline constexpr const char* kCreateLayout =
    "CREATE TABLE layout (record_length, key1_offset, key1_length, key2_offset, key2_length)";
inline constexpr const char* kCreateRecords =
    "CREATE TABLE records (key1 BLOB NOT NULL PRIMARY KEY, key2 BLOB, data BLOB NOT NULL) WITHOUT ROWID";
inline constexpr const char* kCreateKey2Index = "CREATE INDEX records_key2 ON records (key2, key1)";

inline constexpr FileStatus kOk = FileStatus::success(), kEnd = FileStatus::end_of_file(),
    kDuplicate = FileStatus::duplicate(), kNotFound = FileStatus::not_found(), kFailure = FileStatus::failure(),
    kMissing = FileStatus::missing(), kPermission = FileStatus::permission_refused(),
    kNotOurs = FileStatus::not_ours(), kAlreadyOpen = FileStatus::already_open(),
    kNotOpen = FileStatus::not_open(), kNoPosition = FileStatus::no_position(),
    kNoRead = FileStatus::not_open_for_read(), kNoWrite = FileStatus::not_open_for_write(),
    kNoRewrite = FileStatus::not_open_for_rewrite();

// The rows of a schema table ("main" or an attached name), each
// "type|name|tbl_name|sql|", in name order: what an open holds a file's
// schema to, so that a file with anything more (a trigger, a view) is not
// taken for ours.  SQLite's result code of the read, SQLITE_DONE when
// every row was read; `prepared` says whether the statement was made.
int read_schema_rows(sqlite3* db, const std::string& schema, std::vector<std::string>& rows, bool& prepared);
// The schema rows, as read_schema_rows gives them, of a new database made
// by `statements`: what a file of a schema of its own is held to.
std::vector<std::string> schema_rows_of(const std::vector<const char*>& statements);

// --- Statements of the files with a schema of their own (the file index,
// the list file) ---

// A statement finalized when it goes.
struct Statement {
  sqlite3_stmt* q = nullptr;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(q); }
};

// A column's text or bytes; empty for NULL.
inline std::string column_text(sqlite3_stmt* q, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(q, i));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(q, i))) : std::string();
}
inline std::string column_blob(sqlite3_stmt* q, int i) {
  const void* p = sqlite3_column_blob(q, i);
  return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(q, i)))
           : std::string();
}

// Binds text, or bytes, or NULL for empty ones.  The bytes stay the
// caller's: they must last until the statement is stepped.
inline void bind_text(sqlite3_stmt* q, int i, const std::string& s) {
  sqlite3_bind_text(q, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
}
inline void bind_text_or_null(sqlite3_stmt* q, int i, const std::string& s) {
  if (s.empty()) sqlite3_bind_null(q, i);
  else bind_text(q, i, s);
}
inline void bind_blob_or_null(sqlite3_stmt* q, int i, const std::string& s) {
  if (s.empty()) sqlite3_bind_null(q, i);
  else sqlite3_bind_blob(q, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
}
inline void bind_count_or_null(sqlite3_stmt* q, int i, const std::optional<std::uint64_t>& n) {
  if (n) sqlite3_bind_int64(q, i, static_cast<sqlite3_int64>(*n));
  else sqlite3_bind_null(q, i);
}

// Steps `q` through its rows, handing each to take() until it returns
// false.  SQLite's result code: SQLITE_DONE when every row was taken or
// take() stopped, the error of the step that failed otherwise.
template <typename Take>
int step_rows(sqlite3_stmt* q, Take take) {
  int rc;
  while ((rc = sqlite3_step(q)) == SQLITE_ROW)
    if (!take()) return SQLITE_DONE;
  return rc;
}

// Records written to an output go in this many to one statement.
inline constexpr std::size_t kRowsPerInsert = 64;

// The prepared statements of one open file.
struct Statements {
  sqlite3_stmt* read1 = nullptr;       // key1 = ?
  sqlite3_stmt* read2 = nullptr;       // key2 = ? (lowest key1)
  sqlite3_stmt* next[2][2] = {};       // [key-1][inclusive]
  sqlite3_stmt* wanted[2][2] = {};     // the same, passing over what a filter turns down
  sqlite3_stmt* prev[2][2] = {};
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* update = nullptr;
  sqlite3_stmt* erase = nullptr;
  sqlite3_stmt* exists = nullptr;
  sqlite3_stmt* insert_many = nullptr;  // output: many rows to one statement
  sqlite3_stmt* foreign[2] = {};       // a key 1 / key 2 that is not a blob

  void finalize() {
    for (sqlite3_stmt** s : all()) {
      sqlite3_finalize(*s);
      *s = nullptr;
    }
  }
  std::vector<sqlite3_stmt**> all() {
    return {&read1, &read2, &next[0][0], &next[0][1], &next[1][0], &next[1][1],
            &wanted[0][0], &wanted[0][1], &wanted[1][0], &wanted[1][1], &prev[0][0], &prev[0][1], &prev[1][0],
            &prev[1][1], &insert, &update, &erase, &exists, &insert_many, &foreign[0], &foreign[1]};
  }
};

// A SQLite connection, shared by the files opened in it.
struct Connection {
  sqlite3* db = nullptr;
  int attached = 0;
  // begin() ... commit(); read by the opens of other threads.
  std::atomic<bool> transaction = false;
  bool reading = false;      // a read transaction of ours is open
  ~Connection() {
    if (db) sqlite3_close_v2(db);
  }
};

struct IndexedFile::Impl {
  OpenMode mode = OpenMode::input;
  std::shared_ptr<Connection> conn;
  std::string schema = "main";
  Statements st;

  // Position, as keys in the key of reference.
  enum class Where { none, before_first, on, after } where = Where::none;
  int key_of_reference = 1;
  std::string pos_key1, pos_key2;

  // The statement of the last sequential read, kept running while reads go
  // on in the same direction; reset before anything else touches the files.
  sqlite3_stmt* cursor = nullptr;
  bool cursor_forward = true;
  bool peeked = false;  // START left the found row in the cursor
  const RecordFilter::Test* cursor_filter = nullptr;  // what the cursor passes over (null: nothing)
  // What the cursor's olvd_wanted is bound to: the file's layout and the
  // filter, kept alive while the cursor runs.
  struct Wanted {
    const IndexedFileSpec* spec = nullptr;
    std::shared_ptr<const RecordFilter::Test> test;
  } wanted;

  // Output: records that came out of key order wait here until close.
  std::string building;
  std::string replacing;  // the file renamed over at close: a link's target
  std::string last_key1;
  bool have_last = false;
  std::size_t streamed = 0;
  std::vector<char> batch;  // records in key order not yet inserted
  std::size_t batched = 0;
  std::unique_ptr<PendingRecords> pending;

  void reset_cursor() {
    if (cursor) sqlite3_reset(cursor);
    cursor = nullptr;
    peeked = false;
    cursor_filter = nullptr;
    wanted.test.reset();
  }
};

// The statements of the reads in order (READ NEXT, READ PREVIOUS, START),
// made at their first use by an open for input, at the open otherwise;
// false with SQLite's error on the connection.
bool prepare_in_order(IndexedFile::Impl& f, const IndexedFileSpec& spec);

// "what: SQLite's message".
std::string sqlite_error(sqlite3* db, const char* what);
bool exec(sqlite3* db, const std::string& sql);

inline void bind_key(sqlite3_stmt* s, int index, const char* area, Field k) {
  sqlite3_bind_blob(s, index, area + k.offset, static_cast<int>(k.length), SQLITE_STATIC);
}

// --- The registry (indexed_file_registry.cpp) ---

// Every open file of the process with the thread it belongs to, under a
// lock of its own: files are opened and closed on several threads at once.
// A file is in it from the end of a good open to the start of its close,
// and while it is, its mode, building name and connection do not change.
class OpenFiles {
 public:
  void add(IndexedFile::Impl* f);
  void remove(IndexedFile::Impl* f);
  // The files the calling thread opened: only it touches their reads.
  std::vector<IndexedFile::Impl*> of_this_thread();
  // Whether any open file of the process, whatever its thread, is `such`.
  template <typename Such>
  bool any(Such such) {
    std::lock_guard<std::mutex> lock(m_);
    return std::any_of(files_.begin(), files_.end(), [&](const Entry& e) { return such(*e.file); });
  }

 private:
  struct Entry {
    IndexedFile::Impl* file;
    std::thread::id owner;
  };
  std::mutex m_;
  std::vector<Entry> files_;
};

OpenFiles& open_files();

// Before anything writes: every sequential read of this thread's files
// ends and their read transactions are closed, so that no connection of
// the thread holds a file locked against the write and the write commits
// when it returns.  (Another thread's reads are its own, kept apart from
// this thread's write by SQLite's locks, as another program's are.)
void quiesce();

// --- Reads (indexed_file_read.cpp) ---

// Reads run inside a read transaction that stays open until something
// writes, so that a run of reads takes the file's lock once.
void begin_reading(IndexedFile::Impl& f);

// The pointer type a search binds its filter under (sqlite3_bind_pointer).
inline constexpr const char* kWantedPointer = "olvd_wanted";
// olvd_wanted(filter, data, key1, key2): 1 for a row the search hands out,
// 0 for one its filter turns down.  A row that is not a whole record whose
// key columns are its own key bytes is handed out, so that the read that
// takes it reports the damage where READ NEXT would.
void wanted_row(sqlite3_context* ctx, int, sqlite3_value** argv);

// --- The output builder (indexed_file_output.cpp) ---

// WRITE to a file open for output; `error` for the status's detail.
FileStatus write_to_output(IndexedFile::Impl& f, const IndexedFileSpec& spec, const char* area, std::string& error);
// The close of an output: the held records go in, the key 2 index is
// made, and the new file, durable, takes the old one's place.  It touches
// nothing but the file's own connection and names, so that the files a
// program builds can be finished at the same time.
FileStatus finish_output(IndexedFile::Impl& f, const IndexedFileSpec& spec, const std::string& path,
                         std::string& error);
// Gives the memory of the records an output held back to the system.
void release_freed_memory();

}  // namespace olvd
