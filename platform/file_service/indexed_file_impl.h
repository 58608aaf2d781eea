// What the parts of the indexed file service share (indexed_file.h): the
// layout of a file of ours, the connection, the prepared statements and the
// state of one open file.  Only the file service includes it; the other
// parts know SQLite through it.
//
// Each file is a database with the table
//   records (key1 BLOB NOT NULL PRIMARY KEY, key2 BLOB, data BLOB NOT NULL) WITHOUT ROWID
// (key1 and key2 are copies of the key byte ranges, data the record's exact
// bytes), an index records_key2 on (key2, key1) when the file has key 2, and
// a one-row table layout that an open checks against the expected layout.
// The header carries application_id "OLVD" and user_version 1.
//
// The parts: indexed_file_open.cpp (open, the checks that a file is ours,
// close), indexed_file_read.cpp (READ, START, READ NEXT and PREVIOUS, the
// filtered search), indexed_file_write.cpp (WRITE, REWRITE, DELETE and
// transactions in update mode), indexed_file_output.cpp (the output
// builder: a new file built beside the old one and put in its place) and
// indexed_file_registry.cpp (the open files of the process).
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_service/indexed_file.h"
#include "platform/file_service/page_walk.h"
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

// Records written to an output go in this many to one statement.
inline constexpr std::size_t kRowsPerInsert = 64;

// The prepared statements of one open file.
struct Statements {
  sqlite3_stmt* read1 = nullptr;       // key1 = ?
  sqlite3_stmt* read2 = nullptr;       // key2 = ? (lowest key1)
  sqlite3_stmt* next[2][2] = {};       // [key-1][inclusive]
  sqlite3_stmt* prev[2][2] = {};
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* update = nullptr;
  sqlite3_stmt* erase = nullptr;
  sqlite3_stmt* exists = nullptr;
  sqlite3_stmt* insert_many = nullptr;  // output: many rows to one statement
  sqlite3_stmt* foreign[2] = {};       // a key 1 / key 2 that is not a blob
  sqlite3_stmt* root = nullptr;        // the records table's root page, for a walk over its pages

  void finalize() {
    for (sqlite3_stmt** s : all()) {
      sqlite3_finalize(*s);
      *s = nullptr;
    }
  }
  std::vector<sqlite3_stmt**> all() {
    return {&read1, &read2, &next[0][0], &next[0][1], &next[1][0], &next[1][1],
            &prev[0][0], &prev[0][1], &prev[1][0], &prev[1][1], &insert, &update, &erase, &exists, &insert_many,
            &foreign[0], &foreign[1], &root};
  }
};


// A SQLite connection, shared by the files opened in it.
struct Connection {
  sqlite3* db = nullptr;
  int attached = 0;
  bool transaction = false;  // begin() ... commit()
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
  // Reads forward in key 1 take the rows straight from the file's pages
  // while nothing else touches the files; a walk that met anything it does
  // not know leaves this connection's reads to SQLite.
  std::unique_ptr<PageSearch> walk;
  int reads_in_a_row = 0;  // by the running statement
  std::shared_ptr<const RecordFilter::Test> walk_test;  // the filter the walk passes records over with
  bool walk_refused = false;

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
    reads_in_a_row = 0;
    drop_walk();
  }
  void drop_walk() {
    walk.reset();
    walk_test.reset();
  }
};

// "what: SQLite's message".
std::string sqlite_error(sqlite3* db, const char* what);
bool exec(sqlite3* db, const std::string& sql);

inline void bind_key(sqlite3_stmt* s, int index, const char* area, Field k) {
  sqlite3_bind_blob(s, index, area + k.offset, static_cast<int>(k.length), SQLITE_STATIC);
}

// --- The registry (indexed_file_registry.cpp) ---

// Every open file of the process, so that a write can first end the
// sequential reads that would hold the file locked.
std::vector<IndexedFile::Impl*>& open_files();
// Takes a file out of the registry (at its close).
void forget_open_file(IndexedFile::Impl* f);
// Before anything writes: every sequential read of the process ends and
// every read transaction is closed, so that no connection holds a file
// locked against the write and the write commits when it returns.
void quiesce();

// --- Reads (indexed_file_read.cpp) ---

// Reads run inside a read transaction that stays open until something
// writes, so that a run of reads takes the file's lock once.
void begin_reading(IndexedFile::Impl& f);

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
