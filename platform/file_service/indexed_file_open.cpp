// The indexed file service over SQLite: the only file that knows SQLite.
//
// Each file is a database with the table
//   records (key1 BLOB NOT NULL PRIMARY KEY, key2 BLOB, data BLOB NOT NULL) WITHOUT ROWID
// (key1 and key2 are copies of the key byte ranges, data the record's exact
// bytes), an index records_key2 on (key2, key1) when the file has key 2, and
// a one-row table layout that an open checks against the expected layout.
// The header carries application_id "OLVD" and user_version 1.
//
// Reads forward in key 1 take their rows from the file's pages themselves
// (page_walk.h), inside a read transaction of SQLite's, and hand every
// doubt back to SQLite.
#include "platform/file_service/indexed_file.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/file_service/file_set.h"
#include "platform/file_service/leftover_journals.h"
#include "platform/file_service/page_walk.h"
#include "platform/file_service/pending_records.h"
#include "platform/file_service/shared_read.h"

namespace olvd {

namespace {

constexpr int kApplicationId = 1330402884;  // "OLVD"
constexpr int kUserVersion = 1;

// The whole schema of a file of ours, as SQLite keeps it.
constexpr const char* kCreateLayout =
    "CREATE TABLE layout (record_length, key1_offset, key1_length, key2_offset, key2_length)";
constexpr const char* kCreateRecords =
    "CREATE TABLE records (key1 BLOB NOT NULL PRIMARY KEY, key2 BLOB, data BLOB NOT NULL) WITHOUT ROWID";
constexpr const char* kCreateKey2Index = "CREATE INDEX records_key2 ON records (key2, key1)";

constexpr FileStatus kOk = FileStatus::success(), kEnd = FileStatus::end_of_file(),
    kDuplicate = FileStatus::duplicate(), kNotFound = FileStatus::not_found(), kFailure = FileStatus::failure(),
    kMissing = FileStatus::missing(), kPermission = FileStatus::permission_refused(),
    kNotOurs = FileStatus::not_ours(), kAlreadyOpen = FileStatus::already_open(),
    kNotOpen = FileStatus::not_open(), kNoPosition = FileStatus::no_position(),
    kNoRead = FileStatus::not_open_for_read(), kNoWrite = FileStatus::not_open_for_write(),
    kNoRewrite = FileStatus::not_open_for_rewrite();

std::string sqlite_error(sqlite3* db, const char* what) {
  std::string s = what;
  if (db) {
    s += ": ";
    s += sqlite3_errmsg(db);
  }
  return s;
}

// Reads a big-endian number from the header.
unsigned long be(const unsigned char* p, int n) {
  unsigned long v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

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

}  // namespace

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

namespace {

// Every open connection of the process, so that a write can first end the
// sequential reads that would hold the file locked.
std::vector<IndexedFile::Impl*>& open_files() {
  static std::vector<IndexedFile::Impl*> files;
  return files;
}

// Before anything writes: every sequential read of the process ends and
// every read transaction is closed, so that no connection holds a file
// locked against the write and the write commits when it returns.
void quiesce() {
  for (IndexedFile::Impl* f : open_files()) f->reset_cursor();
  for (IndexedFile::Impl* f : open_files()) {
    if (f->conn && f->conn->reading) {
      sqlite3_exec(f->conn->db, "COMMIT", nullptr, nullptr, nullptr);
      f->conn->reading = false;
    }
  }
}

// Reads run inside a read transaction that stays open until something
// writes, so that a run of reads takes the file's lock once.
void begin_reading(IndexedFile::Impl& f) {
  f.reset_cursor();
  if (!f.conn->transaction && !f.conn->reading) {
    if (sqlite3_exec(f.conn->db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) f.conn->reading = true;
  }
}

bool exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

FileStatus status_of_sqlite(int result_code) {
  switch (result_code & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return kOk;
    case SQLITE_CONSTRAINT:
      return kDuplicate;
    case SQLITE_NOTFOUND:
      return kNotFound;
    case SQLITE_CANTOPEN:
      return kMissing;
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_READONLY:
      return kPermission;
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
      return kNotOurs;
    default:  // IOERR, FULL, CORRUPT, BUSY, LOCKED, NOMEM, ...
      return kFailure;
  }
}

FileStatus status_of_errno(int error_number) {
  switch (error_number) {
    case 0:
      return kOk;
    case ENOENT:
    case ENOTDIR:
      return kMissing;
    case EACCES:
    case EPERM:
    case EROFS:
      return kPermission;
    case EISDIR:
      return kNotOurs;
    default:
      return kFailure;
  }
}

std::string building_name(const std::string& path) { return path + ".building"; }

IndexedFile::IndexedFile(const IndexedFileSpec& spec)
    : spec_(spec), path_(spec.name), impl_(std::make_unique<Impl>()) {}

IndexedFile::~IndexedFile() { (void)close(); }

void IndexedFile::set_path(std::string path) { path_ = std::move(path); }

bool IndexedFile::is_open() const { return impl_->conn != nullptr; }

bool IndexedFile::in_transaction() const { return impl_->conn && impl_->conn->transaction; }

FileStatus IndexedFile::set(FileStatus s, std::string error) {
  status_ = s;
  last_error_ = std::move(error);
  return s;
}

namespace {

std::string layout_row(const IndexedFileSpec& spec) {
  auto n = [](std::size_t v) { return std::to_string(v); };
  std::string k2o = spec.key2 ? n(spec.key2->offset) : "NULL";
  std::string k2l = spec.key2 ? n(spec.key2->length) : "NULL";
  return n(spec.record_length) + ", " + n(spec.key1.offset) + ", " + n(spec.key1.length) + ", " +
         k2o + ", " + k2l;
}


// How long a lock held by another program is waited for.
constexpr int kLockWaitMs = 5000;
// How long a change waits for the readers beside the program (olvd's
// find, export, check and backup) to finish their read before it commits.
constexpr int kReadersWaitMs = 15000;

// SQLite opens a file by its full path, links resolved, and names its
// journal after it; the whole must fit in 512 characters.
constexpr std::size_t kLongestJournalPath = 512;


// "" when SQLite can open `name`; otherwise the reason in words, so that a
// catalogue deep in the tree is not taken for a missing or damaged one.
std::string path_too_long(const std::string& name) {
  std::string full;
  if (char* real = ::realpath(name.c_str(), nullptr)) {
    full = real;
    std::free(real);
  } else if (char* dir = ::realpath(directory_of(name).c_str(), nullptr)) {
    const auto slash = name.rfind('/');
    full = std::string(dir) + "/" + (slash == std::string::npos ? name : name.substr(slash + 1));
    std::free(dir);
  }
  const std::size_t longest = kLongestJournalPath - std::strlen("-journal");
  if (full.size() <= longest) return {};
  return name + ": the path is too long (" + std::to_string(full.size()) + " characters with its directory; at most " +
         std::to_string(longest) + ")";
}

// What can be told about the file before SQLite sees it: there, readable,
// a SQLite file, ours; for update, also that its directory takes the
// journal every change writes beside it, so that a catalogue that cannot
// be changed says so at its open rather than at the first change.
//
// Beside other programs (a shared read held) the header is left to SQLite
// (header_of_ours()): a descriptor of our own on the file, closed, would
// give up every lock this process holds on it, the shared read's with it.
FileStatus check_file(const std::string& path, bool for_update, std::string& error, bool beside_others = false) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) {
    error = path + ": " + std::strerror(errno);
    return status_of_errno(errno);
  }
  if (!S_ISREG(sb.st_mode)) {
    error = path + ": not a regular file";
    return kNotOurs;
  }
  if (beside_others) {
    if (::access(path.c_str(), R_OK) == 0) return kOk;
    error = path + ": " + std::strerror(errno);
    return status_of_errno(errno);
  }
  int fd = ::open(path.c_str(), for_update ? O_RDWR : O_RDONLY);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return status_of_errno(errno);
  }
  unsigned char h[100] = {};
  ssize_t got = ::pread(fd, h, sizeof h, 0);
  ::close(fd);
  static const char kMagic[] = "SQLite format 3";
  if (got < 16 || std::memcmp(h, kMagic, 16) != 0) {
    error = path + ": not a catalogue file";
    return kNotOurs;
  }
  if (got < 100) {
    error = path + ": truncated";
    return kFailure;
  }
  if (be(h + 68, 4) != static_cast<unsigned long>(kApplicationId) || be(h + 60, 4) != kUserVersion) {
    error = path + ": a database of another application";
    return kNotOurs;
  }
  if (for_update && ::access(directory_of(path).c_str(), W_OK) != 0) {
    error = path + ": its directory cannot be written (" + std::strerror(errno) + ")";
    return status_of_errno(errno);
  }
  return kOk;
}

// The header's marks of our files, read through SQLite.
FileStatus header_of_ours(sqlite3* db, const std::string& path, std::string& error) {
  sqlite3_int64 marks[2] = {-1, -1};
  int i = 0;
  for (const char* pragma : {"PRAGMA application_id", "PRAGMA user_version"}) {
    sqlite3_stmt* q = nullptr;
    int rc = sqlite3_prepare_v2(db, pragma, -1, &q, nullptr);
    if (rc == SQLITE_OK && (rc = sqlite3_step(q)) == SQLITE_ROW) marks[i] = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    ++i;
    if (rc != SQLITE_ROW) {
      error = (rc & 0xff) == SQLITE_NOTADB ? path + ": not a catalogue file" : sqlite_error(db, path.c_str());
      return (rc & 0xff) == SQLITE_NOTADB ? kNotOurs : status_of_sqlite(rc);
    }
  }
  if (marks[0] == kApplicationId && marks[1] == kUserVersion) return kOk;
  error = path + ": a database of another application";
  return kNotOurs;
}

}  // namespace

FileStatus IndexedFile::fail_open(FileStatus s, std::string error) {
  impl_->st.finalize();
  impl_->conn.reset();
  return set(s, std::move(error));
}

FileStatus IndexedFile::open(OpenMode mode) noexcept {
  if (is_open()) return set(kAlreadyOpen, path_ + ": already open");
  *impl_ = Impl{};
  Impl& f = *impl_;
  f.mode = mode;
  // A link to a file elsewhere (a catalogue kept on another disk) stays a
  // link: the new file is built beside its target and replaces the target.
  const std::string replacing = mode == OpenMode::output ? file_behind(path_) : path_;
  std::string build = building_name(replacing);
  // A temporary left by a run that was killed is of no use to anyone; one
  // that an output open of this process is still building is kept.
  bool being_built = false;
  for (const IndexedFile::Impl* other : open_files())
    being_built = being_built || (other->mode == OpenMode::output && other->building == build);
  // A reader beside other programs leaves their temporaries and journals
  // alone: another program may be building or changing the file.
  const bool beside_others = mode == OpenMode::input && SharedRead::any_held();
  if (!being_built && !beside_others) {
    ::unlink(build.c_str());
    ::unlink((build + "-journal").c_str());
  }

  auto conn = std::make_shared<Connection>();
  if (mode == OpenMode::output) {
    // A directory of the file's name cannot be replaced: say so now, not
    // at close, after the work was done.
    struct stat old {};
    if (::stat(path_.c_str(), &old) == 0 && S_ISDIR(old.st_mode))
      return set(kNotOurs, path_ + ": a directory, not a file");
    if (std::string e = path_too_long(build); !e.empty()) return set(kFailure, e);
    // A file another program keeps locked is in use, not to be replaced;
    // an old journal must not be played onto the new file.
    if (std::string e; !wait_while_locked(replacing, e).ok()) return set(kFailure, e);
    if (std::string e; !settle_before_replacing(replacing, e).ok()) return set(kFailure, e);
    int rc = sqlite3_open_v2(build.c_str(), &conn->db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::string sql =
        (spec_.page_size ? "PRAGMA page_size=" + std::to_string(spec_.page_size) + ";" : std::string()) +
        "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE;"
        "PRAGMA cache_size=-8192;"
        "PRAGMA application_id=" + std::to_string(kApplicationId) +
        "; PRAGMA user_version=" + std::to_string(kUserVersion) +
        "; BEGIN; " + kCreateLayout + "; INSERT INTO layout VALUES (" + layout_row(spec_) + "); " + kCreateRecords + ";";
    if (rc != SQLITE_OK || !exec(conn->db, sql)) {
      int err = errno;
      std::string e = sqlite_error(conn->db, build.c_str());
      int code = conn->db ? sqlite3_extended_errcode(conn->db) : rc;
      conn.reset();
      ::unlink(build.c_str());
      // SQLite's errno is that of its last try, a read-only open of the
      // file that is not there yet: the directory tells why it cannot be made.
      if ((code & 0xff) == SQLITE_CANTOPEN && err == ENOENT && ::access(directory_of(build).c_str(), W_OK) != 0)
        err = errno;
      FileStatus s = (code & 0xff) == SQLITE_CANTOPEN ? status_of_errno(err) : status_of_sqlite(code);
      if (s.ok() || s == kMissing) s = (code & 0xff) == SQLITE_CANTOPEN && err == ENOENT ? kMissing : kFailure;
      return set(s, e);
    }
    f.building = build;
    f.replacing = replacing;
    f.conn = conn;
    f.pending = std::make_unique<PendingRecords>(spec_.record_length, spec_.key1);
    return prepare(build);
  }

  std::string error;
  FileStatus s = check_file(path_, mode == OpenMode::update, error, beside_others);
  if (!s.ok()) return set(s, error);
  if (std::string e = path_too_long(path_); !e.empty()) return set(kFailure, e);
  bool writable = ::access(path_.c_str(), W_OK) == 0;
  // What a crash left is recovered now, for this file and the others of
  // its last commit, and nothing of it stays in the directory.  Not while
  // a change of this process is under way: its journal is in use.
  bool changing = false;
  for (const IndexedFile::Impl* other : open_files()) changing = changing || (other->conn && other->conn->transaction);
  if (writable && !changing && !beside_others) {
    if (std::string e; !settle_before_replacing(path_, e).ok()) return set(kFailure, e);
  }
  if (mode == OpenMode::update && !writable) return set(kPermission, path_ + ": " + std::strerror(errno));
  // Read-write even for input where the file allows it, so that a journal
  // left by an interrupted change can be rolled back.
  int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path_.c_str(), &conn->db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string e = sqlite_error(conn->db, path_.c_str());
    return set(status_of_sqlite(rc), e);
  }
  exec(conn->db, "PRAGMA synchronous=FULL");
  if (mode == OpenMode::input) exec(conn->db, "PRAGMA query_only=1");
  if (beside_others) {
    sqlite3_busy_timeout(conn->db, kLockWaitMs);
    if (FileStatus h = header_of_ours(conn->db, path_, error); !h.ok()) return set(h, error);
  }
  f.conn = conn;
  return prepare_waiting(path_);
}

// The open's checks wait a while for a lock that another program holds
// (a healthy file in use is not damage).  The changes after it wait for
// the readers beside the program to finish (a reader holds its files for
// the moment of one command); the reads of an open for input do not wait:
// a lock met then is "30" at once.
FileStatus IndexedFile::prepare_waiting(const std::string& name) {
  sqlite3* db = impl_->conn->db;
  sqlite3_busy_timeout(db, kLockWaitMs);
  FileStatus s = prepare(name);
  sqlite3_busy_timeout(db, impl_->mode == OpenMode::update ? kReadersWaitMs : 0);
  return s;
}

FileStatus IndexedFile::open_in(IndexedFile& other) noexcept {
  if (is_open()) return set(kAlreadyOpen, path_ + ": already open");
  if (!other.is_open() || other.impl_->mode != OpenMode::update)
    return set(kNotOpen, other.path_ + ": not open for update");
  *impl_ = Impl{};
  Impl& f = *impl_;
  f.mode = OpenMode::update;
  std::string error;
  FileStatus s = check_file(path_, true, error);
  if (!s.ok()) return set(s, error);
  if (::access(path_.c_str(), W_OK) != 0) return set(kPermission, path_ + ": " + std::strerror(errno));
  auto conn = other.impl_->conn;
  if (conn->transaction) return set(kFailure, "cannot attach a file inside a transaction");
  if (std::string e; !settle_before_replacing(path_, e).ok()) return set(kFailure, e);
  quiesce();
  std::string schema = "f" + std::to_string(++conn->attached);
  sqlite3_stmt* attach = nullptr;
  sqlite3_busy_timeout(conn->db, kLockWaitMs);
  int rc = sqlite3_prepare_v2(conn->db, "ATTACH DATABASE ?1 AS ?2", -1, &attach, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(attach, 1, path_.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(attach, 2, schema.c_str(), -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(attach);
  }
  sqlite3_finalize(attach);
  sqlite3_busy_timeout(conn->db, 0);
  if ((rc & 0xff) == SQLITE_BUSY)
    return set(kFailure, path_ + ": locked by another program (it was waited for; the file is not damaged)");
  if (rc != SQLITE_DONE) return set(status_of_sqlite(rc), sqlite_error(conn->db, path_.c_str()));
  f.conn = conn;
  f.schema = schema;
  return prepare_waiting(path_);
}

namespace {

// "00" when the schema is exactly the tables (and the index) of our files.
FileStatus check_schema(sqlite3* db, const std::string& schema, bool with_key2) {
  sqlite3_stmt* q = nullptr;
  std::string sql = "SELECT type, name, tbl_name, sql FROM " + schema + ".sqlite_schema ORDER BY name";
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr);
  if (rc != SQLITE_OK) return (rc & 0xff) == SQLITE_ERROR ? kNotOurs : status_of_sqlite(rc);
  std::vector<std::string> rows;
  while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < 4; ++i) {
      const unsigned char* t = sqlite3_column_text(q, i);
      row += t ? reinterpret_cast<const char*>(t) : "";
      row += '|';
    }
    rows.push_back(row);
  }
  sqlite3_finalize(q);
  if (rc != SQLITE_DONE) return status_of_sqlite(rc);
  std::vector<std::string> ours = {std::string("table|layout|layout|") + kCreateLayout + "|",
                                   std::string("table|records|records|") + kCreateRecords + "|"};
  if (with_key2) ours.push_back(std::string("index|records_key2|records|") + kCreateKey2Index + "|");
  return rows == ours ? kOk : kNotOurs;
}

}  // namespace

// Checks the layout of an opened file against the expected one and prepares
// the statements of every operation.
FileStatus IndexedFile::prepare(const std::string& name) {
  Impl& f = *impl_;
  sqlite3* db = f.conn->db;
  const std::string t = f.schema + ".records";

  if (f.mode != OpenMode::output) {
    // Nothing a file holds may run code of its own: a file whose schema is
    // not exactly ours (views, triggers, other tables) is not one of ours.
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    if (FileStatus s = check_schema(db, f.schema, spec_.key2.has_value()); !s.ok()) {
      // A healthy file that another program keeps locked is not damaged.
      if ((sqlite3_errcode(db) & 0xff) == SQLITE_BUSY)
        return fail_open(s, name + ": locked by another program (it was waited for; the file is not damaged)");
      return fail_open(s, name + ": " + (s == kNotOurs ? "not a catalogue file of this layout" : "cannot be read"));
    }
    // Reading the header rolls back a journal left by an interrupted change.
    sqlite3_stmt* q = nullptr;
    std::string sql = "SELECT record_length, key1_offset, key1_length, key2_offset, key2_length FROM " +
                      f.schema + ".layout";
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr);
    if (rc != SQLITE_OK) {
      std::string e = sqlite_error(db, name.c_str());
      FileStatus s = (rc & 0xff) == SQLITE_ERROR ? kNotOurs : status_of_sqlite(rc);
      return fail_open(s, e);
    }
    rc = sqlite3_step(q);
    bool same = false;
    if (rc == SQLITE_ROW) {
      auto col = [&](int i) { return sqlite3_column_type(q, i) == SQLITE_NULL ? -1 : sqlite3_column_int64(q, i); };
      auto val = [](std::size_t v) { return static_cast<sqlite3_int64>(v); };
      same = col(0) == val(spec_.record_length) && col(1) == val(spec_.key1.offset) &&
             col(2) == val(spec_.key1.length) &&
             col(3) == (spec_.key2 ? val(spec_.key2->offset) : -1) &&
             col(4) == (spec_.key2 ? val(spec_.key2->length) : -1);
    }
    std::string e = sqlite_error(db, name.c_str());
    sqlite3_finalize(q);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail_open(status_of_sqlite(rc), e);
    if (!same) return fail_open(kNotOurs, name + ": a file of another layout");

    // A file cut short: the pages its header counts are not all there.
    sqlite3_int64 pages = 0, page_size = 0;
    for (auto [pragma, out] : {std::pair{"page_count", &pages}, std::pair{"page_size", &page_size}}) {
      std::string p = "PRAGMA " + f.schema + "." + pragma;
      if (sqlite3_prepare_v2(db, p.c_str(), -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
        *out = sqlite3_column_int64(q, 0);
      sqlite3_finalize(q);
    }
    struct stat sb {};
    if (::stat(path_.c_str(), &sb) != 0 || pages * page_size > sb.st_size)
      return fail_open(kFailure, name + ": the file is shorter than its header says (truncated)");
  }

  auto prep = [&](sqlite3_stmt** s, const std::string& sql) {
    return sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, s, nullptr) == SQLITE_OK;
  };
  // The key columns come with the record, to be checked against its bytes.
  const std::string cols = "SELECT data, key1, key2 FROM " + t;
  bool ok = prep(&f.st.read1, cols + " WHERE key1 = ?1") &&
            prep(&f.st.next[0][0], cols + " WHERE key1 > ?1 ORDER BY key1") &&
            prep(&f.st.next[0][1], cols + " WHERE key1 >= ?1 ORDER BY key1") &&
            prep(&f.st.prev[0][0], cols + " WHERE key1 < ?1 ORDER BY key1 DESC") &&
            prep(&f.st.prev[0][1], cols + " WHERE key1 <= ?1 ORDER BY key1 DESC") &&
            prep(&f.st.insert, "INSERT INTO " + t + " (key1, key2, data) VALUES (?1, ?2, ?3)") &&
            prep(&f.st.update, "UPDATE " + t + " SET key2 = ?2, data = ?3 WHERE key1 = ?1") &&
            prep(&f.st.erase, "DELETE FROM " + t + " WHERE key1 = ?1") &&
            prep(&f.st.exists, "SELECT 1 FROM " + t + " WHERE key1 = ?1") &&
            // Keys that are not blobs sort before every blob: one step of
            // the index finds them.
            prep(&f.st.foreign[0], "SELECT 1 FROM " + t + " WHERE key1 < x'' LIMIT 1") &&
            prep(&f.st.root, "SELECT rootpage FROM " + f.schema + ".sqlite_schema WHERE type = 'table' AND name = 'records'");
  if (ok && spec_.key2) {
    // Records with equal key 2 come in ascending key 1.
    ok = prep(&f.st.read2, cols + " WHERE key2 = ?1 ORDER BY key2, key1 LIMIT 1") &&
         prep(&f.st.foreign[1], "SELECT 1 FROM " + t + " WHERE key2 < x'' OR key2 IS NULL LIMIT 1") &&
         prep(&f.st.next[1][0], cols + " WHERE (key2, key1) > (?1, ?2) ORDER BY key2, key1") &&
         prep(&f.st.next[1][1], cols + " WHERE (key2, key1) >= (?1, ?2) ORDER BY key2, key1") &&
         prep(&f.st.prev[1][0], cols + " WHERE (key2, key1) < (?1, ?2) ORDER BY key2 DESC, key1 DESC") &&
         prep(&f.st.prev[1][1], cols + " WHERE (key2, key1) <= (?1, ?2) ORDER BY key2 DESC, key1 DESC");
  }
  if (!ok) {
    std::string e = sqlite_error(db, name.c_str());
    int rc = sqlite3_errcode(db);
    return fail_open((rc & 0xff) == SQLITE_ERROR ? kNotOurs : status_of_sqlite(rc), e);
  }
  f.where = Impl::Where::before_first;
  f.key_of_reference = 1;
  open_files().push_back(impl_.get());
  return set(kOk);
}

namespace {

// Inserts rows row(0) .. row(n - 1), in that order, many to a statement:
// the rows go in at a fraction of the cost of one statement each.
constexpr std::size_t kRowsPerInsert = 64;

template <typename Row>
int insert_rows(IndexedFile::Impl& f, const IndexedFileSpec& spec, std::size_t n, const Row& row) {
  auto bind_row = [&](sqlite3_stmt* s, int first, const char* r) {
    sqlite3_bind_blob(s, first, r + spec.key1.offset, static_cast<int>(spec.key1.length), SQLITE_STATIC);
    if (spec.key2)
      sqlite3_bind_blob(s, first + 1, r + spec.key2->offset, static_cast<int>(spec.key2->length), SQLITE_STATIC);
    else
      sqlite3_bind_null(s, first + 1);
    sqlite3_bind_blob(s, first + 2, r, static_cast<int>(spec.record_length), SQLITE_STATIC);
  };
  if (n >= kRowsPerInsert && !f.st.insert_many) {
    std::string sql = "INSERT INTO records (key1, key2, data) VALUES (?, ?, ?)";
    for (std::size_t i = 1; i < kRowsPerInsert; ++i) sql += ", (?, ?, ?)";
    if (sqlite3_prepare_v2(f.conn->db, sql.c_str(), -1, &f.st.insert_many, nullptr) != SQLITE_OK)
      return sqlite3_errcode(f.conn->db);
  }
  std::size_t next = 0;
  int rc = SQLITE_DONE;
  for (; next + kRowsPerInsert <= n && rc == SQLITE_DONE; next += kRowsPerInsert) {
    for (std::size_t i = 0; i < kRowsPerInsert; ++i)
      bind_row(f.st.insert_many, static_cast<int>(i * 3 + 1), row(next + i));
    rc = sqlite3_step(f.st.insert_many);
    sqlite3_reset(f.st.insert_many);
  }
  for (; next < n && rc == SQLITE_DONE; ++next) {
    bind_row(f.st.insert, 1, row(next));
    rc = sqlite3_step(f.st.insert);
    sqlite3_reset(f.st.insert);
  }
  return rc;
}

// The records written in key order that wait for a full statement.
int flush_batch(IndexedFile::Impl& f, const IndexedFileSpec& spec) {
  if (f.batched == 0) return SQLITE_DONE;
  int rc = insert_rows(f, spec, f.batched, [&](std::size_t i) { return f.batch.data() + i * spec.record_length; });
  f.batched = 0;
  return rc;
}

int flush_pending(IndexedFile::Impl& f, const IndexedFileSpec& spec) {
  if (int rc = flush_batch(f, spec); rc != SQLITE_DONE) return rc;
  if (!f.pending) return SQLITE_DONE;
  const std::vector<std::uint32_t> order = f.pending->sorted();
  // Gathered in key order a run at a time, the records reach SQLite one
  // after the other rather than from all over the store.
  constexpr std::size_t kRun = 4096;
  std::vector<char> run(std::min(order.size(), kRun) * spec.record_length);
  for (std::size_t from = 0; from < order.size(); from += kRun) {
    const std::size_t n = std::min(kRun, order.size() - from);
    f.pending->gather(order.data() + from, n, run.data());
    int rc = insert_rows(f, spec, n, [&](std::size_t i) { return run.data() + i * spec.record_length; });
    if (rc != SQLITE_DONE) return rc;
  }
  return SQLITE_DONE;
}

// The records an output held are freed at its close, but the allocator
// keeps large freed blocks (each one freed raises the size it maps pages
// of their own for), so a program that builds a file and goes on would
// keep the megabytes of the build: they go back to the system here.
void release_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

bool sync_path(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

namespace {

// The close of an output: the held records go in, the key 2 index is
// made, and the new file, durable, takes the old one's place.  It touches
// nothing but the file's own connection and names, so that the files a
// program builds can be finished at the same time.
FileStatus finish_output(IndexedFile::Impl& f, const IndexedFileSpec& spec, const std::string& path,
                         std::string& error) {
  sqlite3* db = f.conn->db;
  int rc = flush_pending(f, spec);
  bool ok = rc == SQLITE_DONE;
  if (ok && spec.key2) ok = exec(db, kCreateKey2Index);
  if (ok) ok = exec(db, "COMMIT");
  if (!ok) error = sqlite_error(db, f.building.c_str());
  f.st.finalize();
  f.conn.reset();
  // The old file's permissions and owner, durable, before it takes its place.
  if (ok) take_mode_of(f.replacing, f.building);
  if (ok && !sync_path(f.building, O_RDONLY)) {
    ok = false;
    error = f.building + ": " + std::strerror(errno);
  }
  if (ok && ::rename(f.building.c_str(), f.replacing.c_str()) != 0) {
    ok = false;
    error = path + ": " + std::strerror(errno);
  }
  if (ok) sync_path(directory_of(f.replacing), O_RDONLY | O_DIRECTORY);
  if (!ok) ::unlink(f.building.c_str());
  f.pending.reset();
  f.where = IndexedFile::Impl::Where::none;
  return ok ? kOk : kFailure;
}

}  // namespace

FileStatus IndexedFile::close() noexcept {
  Impl& f = *impl_;
  if (!f.conn) return set(kNotOpen);
  quiesce();
  auto& files = open_files();
  files.erase(std::remove(files.begin(), files.end(), impl_.get()), files.end());
  if (f.mode == OpenMode::output) {
    std::string error;
    const FileStatus result = finish_output(f, spec_, path_, error);
    release_freed_memory();
    return set(result, error);
  }
  if (f.conn->transaction && f.conn.use_count() == 1) {
    exec(f.conn->db, "ROLLBACK");
    f.conn->transaction = false;
  }
  f.st.finalize();
  f.conn.reset();
  f.where = Impl::Where::none;
  return set(kOk);
}

void IndexedFile::close_together(std::initializer_list<IndexedFile*> files) noexcept {
  std::vector<IndexedFile*> outputs;
  for (IndexedFile* file : files)
    if (file->impl_->conn && file->impl_->mode == OpenMode::output) outputs.push_back(file);
  if (outputs.size() > 1 && sqlite3_threadsafe() != 0) {
    quiesce();
    auto& open = open_files();
    for (IndexedFile* file : outputs) open.erase(std::remove(open.begin(), open.end(), file->impl_.get()), open.end());
    // Each output but the first on a thread of its own (when one can be
    // started), the first on this one.
    std::vector<FileStatus> results(outputs.size(), kOk);
    std::vector<std::string> errors(outputs.size());
    auto finish = [&](std::size_t i) {
      IndexedFile& file = *outputs[i];
      results[i] = finish_output(*file.impl_, file.spec_, file.path_, errors[i]);
    };
    std::vector<std::thread> threads;
    std::vector<std::size_t> here = {0};
    for (std::size_t i = 1; i < outputs.size(); ++i) {
      try {
        threads.emplace_back(finish, i);
      } catch (...) {
        here.push_back(i);
      }
    }
    for (std::size_t i : here) finish(i);
    for (std::thread& t : threads) t.join();
    release_freed_memory();
    for (std::size_t i = 0; i < outputs.size(); ++i) (void)outputs[i]->set(results[i], errors[i]);
  }
  // The rest (all of them, when there was but one output) one after the other.
  for (IndexedFile* file : files)
    if (file->is_open()) (void)file->close();
}

void IndexedFile::abandon() noexcept {
  Impl& f = *impl_;
  if (f.conn && f.mode == OpenMode::output) {
    auto& files = open_files();
    files.erase(std::remove(files.begin(), files.end(), impl_.get()), files.end());
    f.st.finalize();
    f.conn.reset();
    ::unlink(f.building.c_str());
    f.pending.reset();
    release_freed_memory();
    f.where = Impl::Where::none;
    (void)set(kOk);
    return;
  }
  (void)close();
}

namespace {

void bind_key(sqlite3_stmt* s, int index, const char* area, Field k) {
  sqlite3_bind_blob(s, index, area + k.offset, static_cast<int>(k.length), SQLITE_STATIC);
}

}  // namespace

// Whether the key columns of the current row of `s` (columns 1 and 2) are
// exactly the key byte ranges of its record `data`, as blobs.  A row put in
// by other means (a text key, the key of another record) would be found by
// no READ and skipped by none, so it is damage like any other.
static bool keys_match(const IndexedFileSpec& spec, sqlite3_stmt* s, const char* data) {
  auto same = [&](int column, Field k) {
    return sqlite3_column_type(s, column) == SQLITE_BLOB &&
           sqlite3_column_bytes(s, column) == static_cast<int>(k.length) &&
           std::memcmp(sqlite3_column_blob(s, column), data + k.offset, k.length) == 0;
  };
  if (!same(1, spec.key1)) return false;
  return spec.key2 ? same(2, *spec.key2) : sqlite3_column_type(s, 2) == SQLITE_NULL;
}

// Whether the file holds a row whose key `key` is not a blob (a row put in
// by other means).  Such rows sort before every record, where no read in
// key order meets them, so a read that finds nothing asks for them: a
// record that cannot be found must not pass for one that is not there.
static bool foreign_keys(IndexedFile::Impl& f, int key) {
  sqlite3_stmt* q = f.st.foreign[key - 1];
  if (!q) return false;
  const bool found = sqlite3_step(q) == SQLITE_ROW;
  sqlite3_reset(q);
  return found;
}

// Copies the current row of `s` into the area and moves the position after
// it.  A row whose bytes are not a whole record, or whose keys are not its
// bytes', is damage.
static FileStatus take_row(IndexedFile::Impl& f, const IndexedFileSpec& spec, sqlite3_stmt* s, char* area,
                           std::string& error) {
  const char* data = static_cast<const char*>(sqlite3_column_blob(s, 0));
  int n = sqlite3_column_bytes(s, 0);
  if (n != static_cast<int>(spec.record_length) || data == nullptr) {
    error = "a record of " + std::to_string(n) + " bytes where " + std::to_string(spec.record_length) +
            " belong";
    return kFailure;
  }
  if (!keys_match(spec, s, data)) {
    error = "a record whose stored keys are not its own key bytes";
    return kFailure;
  }
  std::memcpy(area, data, spec.record_length);
  // The keys are copies of the record's own key bytes.
  f.pos_key1.assign(data + spec.key1.offset, spec.key1.length);
  if (spec.key2) f.pos_key2.assign(data + spec.key2->offset, spec.key2->length);
  f.where = IndexedFile::Impl::Where::after;
  return kOk;
}

FileStatus IndexedFile::read(char* area, int key) noexcept {
  Impl& f = *impl_;
  if (!f.conn) return set(kNotOpen);
  if (f.mode == OpenMode::output) return set(kNoRead);
  if (key != 1 && !(key == 2 && spec_.key2)) return set(kNotFound, "no such key");
  begin_reading(f);
  sqlite3_stmt* s = key == 1 ? f.st.read1 : f.st.read2;
  bind_key(s, 1, area, key == 1 ? spec_.key1 : *spec_.key2);
  int rc = sqlite3_step(s);
  f.key_of_reference = key;
  FileStatus result = kOk;
  std::string error;
  if (rc == SQLITE_ROW) {
    result = take_row(f, spec_, s, area, error);
    if (!result.ok()) f.where = Impl::Where::none;
  } else {
    f.where = Impl::Where::none;
    result = rc == SQLITE_DONE ? kNotFound : status_of_sqlite(rc);
    if (rc != SQLITE_DONE) error = sqlite_error(f.conn->db, path_.c_str());
  }
  sqlite3_reset(s);
  if (result == kNotFound && foreign_keys(f, key))
    return set(kFailure, path_ + ": a record whose stored key is not its own key bytes");
  return set(result, error);
}

FileStatus IndexedFile::start(const char* area, int key, std::size_t length) noexcept {
  Impl& f = *impl_;
  if (!f.conn) return set(kNotOpen);
  if (f.mode == OpenMode::output) return set(kNoRead);
  if (key != 1 && !(key == 2 && spec_.key2)) return set(kNotFound, "no such key");
  begin_reading(f);
  Field k = key == 1 ? spec_.key1 : *spec_.key2;
  if (length == 0 || length > k.length) length = k.length;
  int ki = key - 1;
  sqlite3_stmt* s = f.st.next[ki][1];
  // Not less over the first `length` bytes: not less than that prefix.
  sqlite3_bind_blob(s, 1, area + k.offset, static_cast<int>(length), SQLITE_TRANSIENT);
  if (key == 2) sqlite3_bind_blob(s, 2, "", 0, SQLITE_STATIC);
  int rc = sqlite3_step(s);
  f.key_of_reference = key;
  if (rc == SQLITE_ROW) {
    // On the found record: keep the row for the first READ NEXT.
    const char* data = static_cast<const char*>(sqlite3_column_blob(s, 0));
    if (sqlite3_column_bytes(s, 0) != static_cast<int>(spec_.record_length) || data == nullptr) {
      sqlite3_reset(s);
      f.where = Impl::Where::none;
      return set(kFailure, "a record of the wrong length");
    }
    if (!keys_match(spec_, s, data)) {
      sqlite3_reset(s);
      f.where = Impl::Where::none;
      return set(kFailure, path_ + ": a record whose stored keys are not its own key bytes");
    }
    f.pos_key1.assign(data + spec_.key1.offset, spec_.key1.length);
    if (spec_.key2) f.pos_key2.assign(data + spec_.key2->offset, spec_.key2->length);
    f.where = Impl::Where::on;
    f.cursor = s;
    f.cursor_forward = true;
    f.peeked = true;
    return set(kOk);
  }
  std::string error = rc == SQLITE_DONE ? "" : sqlite_error(f.conn->db, path_.c_str());
  sqlite3_reset(s);
  f.where = Impl::Where::none;
  if (rc == SQLITE_DONE && foreign_keys(f, key))
    return set(kFailure, path_ + ": a record whose stored key is not its own key bytes");
  return set(rc == SQLITE_DONE ? kNotFound : status_of_sqlite(rc), error);
}

namespace {

constexpr int kReadsBeforeWalk = 64;

// The walk over the file's pages for the reads forward in key 1 from the
// position, started when there is none (or when it was started with
// another filter): inside the connection's read transaction, whose shared
// lock (taken by the look-up of the root page) keeps every other program
// from committing until the walk is dropped.  A row is taken only when it
// is a whole record whose key columns are its own key bytes; any other is
// left to SQLite.  False when the reads must go through SQLite: a
// transaction of ours is open (what it wrote is not yet in the file), or
// the walk cannot be used.
bool walk_from_position(IndexedFile::Impl& f, const IndexedFileSpec& spec,
                        const std::shared_ptr<const RecordFilter::Test>& test, const std::shared_ptr<SearchCrew>& crew) {
  if (f.walk && f.walk_test == test) return true;
  f.drop_walk();
  if (f.walk_refused || f.conn->transaction) return false;
  begin_reading(f);
  if (!f.conn->reading) return false;
  sqlite3_stmt* q = f.st.root;
  const bool found = sqlite3_step(q) == SQLITE_ROW && sqlite3_column_type(q, 0) == SQLITE_INTEGER;
  const sqlite3_int64 root = found ? sqlite3_column_int64(q, 0) : 0;
  sqlite3_reset(q);
  sqlite3_file* file = nullptr;
  if (root < 2 || root > UINT32_MAX ||
      sqlite3_file_control(f.conn->db, f.schema.c_str(), SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    f.walk_refused = true;
    return false;
  }
  // One read of the file is the same whichever thread makes it.
  auto read = [file](void* buffer, std::size_t n, std::uint64_t offset) {
    return n <= INT32_MAX && file->pMethods->xRead(file, buffer, static_cast<int>(n),
                                                    static_cast<sqlite3_int64>(offset)) == SQLITE_OK;
  };
  // The walk and the filter's threads keep its test alive while they use it.
  auto judge = [spec, kept = test](const PageWalk::Row& row) {
    // A key is a few bytes: compared in place, without a call.
    auto own = [&](std::string_view key, Field k) {
      if (key.size() != k.length) return false;
      const char* d = row.data.data() + k.offset;
      for (std::size_t i = 0; i < key.size(); ++i)
        if (key[i] != d[i]) return false;
      return true;
    };
    const bool whole = row.data.size() == spec.record_length && own(row.key1, spec.key1) &&
                       (spec.key2 ? !row.key2_null && own(row.key2, *spec.key2) : row.key2_null);
    if (!whole) return PageSearch::Verdict::doubtful;
    return !kept || (*kept)(row.data.data()) ? PageSearch::Verdict::wanted : PageSearch::Verdict::passed_over;
  };
  f.walk = std::make_unique<PageSearch>(read, static_cast<std::uint32_t>(root), judge, test ? crew : nullptr);
  f.walk_test = test;
  using Where = IndexedFile::Impl::Where;
  if (!f.walk->seek(f.where == Where::before_first ? std::string_view() : std::string_view(f.pos_key1),
                    f.where == Where::on)) {
    f.drop_walk();
    f.walk_refused = true;
    return false;
  }
  return true;
}

}  // namespace

// READ NEXT in key 1 by the walk over the pages, passing over the records
// `test` (when given) turns down.  Empty when the read must go through
// SQLite instead, from the same position: the walk met a row it cannot
// vouch for (SQLite then gives what is wrong with it) or could not be used
// at all.
std::optional<FileStatus> IndexedFile::walk_next(char* area, std::string& error,
                                                 const std::shared_ptr<const RecordFilter::Test>& test,
                                                 const std::shared_ptr<SearchCrew>& crew) noexcept {
  Impl& f = *impl_;
  if (!walk_from_position(f, spec_, test, crew)) return std::nullopt;
  PageWalk::Row row;
  switch (f.walk->next(row)) {
    case PageWalk::Step::row:
      std::memcpy(area, row.data.data(), spec_.record_length);
      f.pos_key1.assign(row.key1);
      if (spec_.key2) f.pos_key2.assign(row.key2);
      f.where = Impl::Where::after;
      return kOk;
    case PageWalk::Step::end:
      f.drop_walk();
      if (foreign_keys(f, 1)) {
        error = path_ + ": a record whose stored key is not its own key bytes";
        return kFailure;
      }
      return kEnd;
    case PageWalk::Step::unsure: break;
  }
  f.drop_walk();
  f.walk_refused = true;
  return std::nullopt;
}

namespace {

// The crew of a filter: null when it has no threads.
std::shared_ptr<SearchCrew> crew_of(unsigned threads) {
  if (threads == 0) return nullptr;
  try {
    auto crew = std::make_shared<SearchCrew>(threads);
    return crew->size() > 0 ? crew : nullptr;
  } catch (...) {
    return nullptr;
  }
}

// A filter that searches ahead has a thread for each processor but this
// thread's, three at most: the reads from the page cache share the
// machine's memory, and more gain little.
unsigned threads_ahead() {
  // The processors this program may run on, which a container or taskset
  // may make fewer than the machine's.
  cpu_set_t set;
  CPU_ZERO(&set);
  const unsigned processors = sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set))
                                                                            : std::thread::hardware_concurrency();
  return processors > 1 ? std::min(processors - 1, 3u) : 0u;
}

}  // namespace

RecordFilter::RecordFilter(Test test, bool ahead)
    : test_(std::make_shared<const Test>(std::move(test))), crew_(crew_of(ahead ? threads_ahead() : 0)) {}

RecordFilter RecordFilter::with_threads(Test test, unsigned threads) {
  RecordFilter f(std::move(test), false);
  f.crew_ = crew_of(threads);
  return f;
}

FileStatus IndexedFile::read_next_wanted(char* area, const RecordFilter& filter) noexcept {
  Impl& f = *impl_;
  if (f.conn && f.mode != OpenMode::output && f.where != Impl::Where::none && f.key_of_reference == 1 &&
      !f.peeked) {
    std::string error;
    if (std::optional<FileStatus> walked = walk_next(area, error, filter.test_, filter.crew_)) return set(*walked, error);
  }
  // Through SQLite, READ NEXT after READ NEXT; when none is wanted, the
  // position goes back to where it was, after the last record handed over.
  const Impl::Where where = f.where;
  const std::string key1 = f.pos_key1, key2 = f.pos_key2;
  std::vector<char> scratch(spec_.record_length);
  FileStatus s;
  while ((s = read_next(scratch.data())).ok()) {
    if ((*filter.test_)(scratch.data())) {
      std::memcpy(area, scratch.data(), spec_.record_length);
      return s;
    }
  }
  if (f.conn && f.where != Impl::Where::none && s.end()) {
    f.reset_cursor();
    f.where = where;
    f.pos_key1 = key1;
    f.pos_key2 = key2;
  }
  return s;
}

FileStatus IndexedFile::read_next(char* area) noexcept { return read_in_order(area, true); }

FileStatus IndexedFile::read_previous(char* area) noexcept { return read_in_order(area, false); }

// READ NEXT (forward) and READ PREVIOUS: the running statement goes on while
// the reads keep their direction; otherwise a new one starts from the
// position, taking the record positioned on when a START placed it there.
FileStatus IndexedFile::read_in_order(char* area, bool forward) noexcept {
  Impl& f = *impl_;
  if (!f.conn) return set(kNotOpen);
  if (f.mode == OpenMode::output) return set(kNoRead);
  if (f.where == Impl::Where::none) return set(kNoPosition);
  if (f.where == Impl::Where::before_first && !forward) return set(kEnd);
  const int ki = f.key_of_reference - 1;
  std::string error;
  // A run of reads forward long enough to be a pass over the file goes on
  // by the walk over its pages; a few reads (a page of a list) stay with
  // SQLite, whose page cache holds what they read.
  if (forward && ki == 0 && !f.peeked && (f.walk || f.reads_in_a_row >= kReadsBeforeWalk)) {
    if (std::optional<FileStatus> walked = walk_next(area, error, nullptr, nullptr)) return set(*walked, error);
  }
  int rc;
  if (f.cursor && f.cursor_forward == forward) {
    rc = f.peeked ? SQLITE_ROW : sqlite3_step(f.cursor);
    f.peeked = false;
    ++f.reads_in_a_row;
  } else {
    begin_reading(f);
    const bool inclusive = f.where != Impl::Where::after;
    sqlite3_stmt* s = (forward ? f.st.next : f.st.prev)[ki][inclusive ? 1 : 0];
    if (f.where == Impl::Where::before_first) {
      sqlite3_bind_blob(s, 1, "", 0, SQLITE_STATIC);
      if (ki == 1) sqlite3_bind_blob(s, 2, "", 0, SQLITE_STATIC);
    } else if (ki == 0) {
      sqlite3_bind_blob(s, 1, f.pos_key1.data(), static_cast<int>(f.pos_key1.size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_blob(s, 1, f.pos_key2.data(), static_cast<int>(f.pos_key2.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(s, 2, f.pos_key1.data(), static_cast<int>(f.pos_key1.size()), SQLITE_TRANSIENT);
    }
    f.cursor = s;
    f.cursor_forward = forward;
    rc = sqlite3_step(s);
  }
  if (rc == SQLITE_ROW) {
    FileStatus r = take_row(f, spec_, f.cursor, area, error);
    if (!r.ok()) f.reset_cursor();
    return set(r, error);
  }
  if (rc != SQLITE_DONE) error = sqlite_error(f.conn->db, path_.c_str());
  f.reset_cursor();
  if (rc == SQLITE_DONE && foreign_keys(f, f.key_of_reference))
    return set(kFailure, path_ + ": a record whose stored key is not its own key bytes");
  return set(rc == SQLITE_DONE ? kEnd : status_of_sqlite(rc), error);
}

namespace {

constexpr std::size_t kPullBackLimit = 20000;

// Moves the records written so far out of the new file into the waiting
// records.
int pull_back(IndexedFile::Impl& f, const IndexedFileSpec& spec) {
  sqlite3_stmt* s = f.st.next[0][1];
  sqlite3_bind_blob(s, 1, "", 0, SQLITE_STATIC);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    if (sqlite3_column_bytes(s, 0) != static_cast<int>(spec.record_length)) continue;
    const char* data = static_cast<const char*>(sqlite3_column_blob(s, 0));
    f.pending->add(data);
  }
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return rc;
  if (sqlite3_exec(f.conn->db, "DELETE FROM records", nullptr, nullptr, nullptr) != SQLITE_OK)
    return sqlite3_errcode(f.conn->db);
  f.have_last = false;
  f.last_key1.clear();
  f.streamed = 0;
  return SQLITE_DONE;
}

int step_write(sqlite3_stmt* s, const char* area, const IndexedFileSpec& spec) {
  bind_key(s, 1, area, spec.key1);
  if (spec.key2)
    bind_key(s, 2, area, *spec.key2);
  else
    sqlite3_bind_null(s, 2);
  sqlite3_bind_blob(s, 3, area, static_cast<int>(spec.record_length), SQLITE_STATIC);
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc;
}

}  // namespace

FileStatus IndexedFile::write(const char* area) noexcept {
  Impl& f = *impl_;
  if (!f.conn) return set(kNotOpen);
  if (f.mode == OpenMode::input) return set(kNoWrite);
  std::string_view key(area + spec_.key1.offset, spec_.key1.length);
  if (f.mode == OpenMode::output) {
    // In ascending key order records go straight into the new file; a record
    // out of that order waits, sorted in at close.
    if (!f.have_last || key > std::string_view(f.last_key1)) {
      if (f.pending->empty()) {
        if (f.batch.empty()) f.batch.resize(kRowsPerInsert * spec_.record_length);
        std::memcpy(f.batch.data() + f.batched * spec_.record_length, area, spec_.record_length);
        if (++f.batched == kRowsPerInsert) {
          int rc = flush_batch(f, spec_);
          if (rc != SQLITE_DONE) return set(status_of_sqlite(rc), sqlite_error(f.conn->db, f.building.c_str()));
        }
        f.last_key1.assign(key);
        f.have_last = true;
        ++f.streamed;
        return set(kOk);
      }
    }
    if (f.have_last && key == std::string_view(f.last_key1)) return set(kDuplicate);
    if (int rc = flush_batch(f, spec_); rc != SQLITE_DONE)
      return set(status_of_sqlite(rc), sqlite_error(f.conn->db, f.building.c_str()));
    if (f.pending->empty() && f.streamed <= kPullBackLimit) {
      // Few records went straight in: take them back, so that from now on
      // every duplicate is found in memory.
      if (int rc = pull_back(f, spec_); rc != SQLITE_DONE)
        return set(status_of_sqlite(rc), sqlite_error(f.conn->db, f.building.c_str()));
    }
    if (f.have_last && key <= std::string_view(f.last_key1)) {
      sqlite3_stmt* e = f.st.exists;
      bind_key(e, 1, area, spec_.key1);
      int rc = sqlite3_step(e);
      sqlite3_reset(e);
      if (rc == SQLITE_ROW) return set(kDuplicate);
      if (rc != SQLITE_DONE) return set(status_of_sqlite(rc), sqlite_error(f.conn->db, f.building.c_str()));
    }
    return set(f.pending->add(area) ? kOk : kDuplicate);
  }
  quiesce();
  int rc = step_write(f.st.insert, area, spec_);
  if (rc == SQLITE_DONE) return set(kOk);
  if ((sqlite3_extended_errcode(f.conn->db)) == SQLITE_CONSTRAINT_PRIMARYKEY) return set(kDuplicate);
  std::string error = sqlite_error(f.conn->db, path_.c_str());
  if (f.conn->transaction && sqlite3_get_autocommit(f.conn->db)) f.conn->transaction = false;
  return set((rc & 0xff) == SQLITE_CONSTRAINT ? kFailure : status_of_sqlite(rc), error);
}

FileStatus IndexedFile::rewrite(const char* area) noexcept {
  Impl& f = *impl_;
  if (!f.conn) return set(kNotOpen);
  if (f.mode != OpenMode::update) return set(kNoRewrite);
  quiesce();
  int rc = step_write(f.st.update, area, spec_);
  if (rc == SQLITE_DONE) return set(sqlite3_changes(f.conn->db) == 0 ? kNotFound : kOk);
  std::string error = sqlite_error(f.conn->db, path_.c_str());
  if (f.conn->transaction && sqlite3_get_autocommit(f.conn->db)) f.conn->transaction = false;
  return set(status_of_sqlite(rc) == kDuplicate ? kFailure : status_of_sqlite(rc), error);
}

FileStatus IndexedFile::remove(const char* area) noexcept {
  Impl& f = *impl_;
  if (!f.conn) return set(kNotOpen);
  if (f.mode != OpenMode::update) return set(kNoRewrite);
  quiesce();
  sqlite3_stmt* s = f.st.erase;
  bind_key(s, 1, area, spec_.key1);
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  if (rc == SQLITE_DONE) return set(sqlite3_changes(f.conn->db) == 0 ? kNotFound : kOk);
  std::string error = sqlite_error(f.conn->db, path_.c_str());
  if (f.conn->transaction && sqlite3_get_autocommit(f.conn->db)) f.conn->transaction = false;
  return set(status_of_sqlite(rc), error);
}

FileStatus IndexedFile::begin() noexcept {
  Impl& f = *impl_;
  if (!f.conn) return set(kNotOpen);
  if (f.mode != OpenMode::update) return set(kNoRewrite);
  if (f.conn->transaction) return set(kOk);
  quiesce();
  if (!exec(f.conn->db, "BEGIN IMMEDIATE"))
    return set(status_of_sqlite(sqlite3_errcode(f.conn->db)), sqlite_error(f.conn->db, path_.c_str()));
  f.conn->transaction = true;
  return set(kOk);
}

FileStatus IndexedFile::commit() noexcept {
  Impl& f = *impl_;
  if (!f.conn) return set(kNotOpen);
  if (!f.conn->transaction) return set(kOk);
  quiesce();
  if (!exec(f.conn->db, "COMMIT")) {
    std::string error = sqlite_error(f.conn->db, path_.c_str());
    FileStatus s = status_of_sqlite(sqlite3_errcode(f.conn->db));
    exec(f.conn->db, "ROLLBACK");
    f.conn->transaction = false;
    // A commit refused part way (a full disk) leaves its super-journal.
    remove_stale_super_journals(directory_of(file_behind(path_)));
    return set(s.ok() ? kFailure : s, error);
  }
  f.conn->transaction = false;
  return set(kOk);
}

void IndexedFile::rollback() noexcept {
  Impl& f = *impl_;
  if (!f.conn || !f.conn->transaction) return;
  quiesce();
  exec(f.conn->db, "ROLLBACK");
  f.conn->transaction = false;
}

}  // namespace olvd
