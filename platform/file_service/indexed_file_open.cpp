// Opening an indexed file, the checks that it is a file of ours of the
// expected layout, and closing it; the mapping of SQLite's result codes and
// errno to statuses.
#include "platform/file_service/indexed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_descriptor.h"
#include "platform/file_service/file_set.h"
#include "platform/file_service/indexed_file_impl.h"
#include "platform/file_service/leftover_journals.h"
#include "platform/file_service/shared_read.h"

namespace olvd {

std::string sqlite_error(sqlite3* db, const char* what) {
  std::string s = what;
  if (db) {
    s += ": ";
    s += sqlite3_errmsg(db);
  }
  return s;
}

bool exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

namespace {

// Reads a big-endian number from the header.
unsigned long be(const unsigned char* p, int n) {
  unsigned long v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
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
  unsigned char h[100] = {};
  ssize_t got = 0;
  {
    const FileDescriptor fd(::open(path.c_str(), for_update ? O_RDWR : O_RDONLY));
    if (!fd.ok()) {
      error = path + ": " + std::strerror(errno);
      return status_of_errno(errno);
    }
    got = ::pread(fd.get(), h, sizeof h, 0);
  }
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
  const bool being_built = open_files().any(
      [&](const IndexedFile::Impl& other) { return other.mode == OpenMode::output && other.building == build; });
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
  const bool changing =
      open_files().any([](const IndexedFile::Impl& other) { return other.conn && other.conn->transaction; });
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

FileStatus IndexedFile::attach(const std::string& path, const std::string& schema) noexcept {
  Impl& f = *impl_;
  if (!f.conn) return set(kNotOpen, path_ + ": not open");
  if (f.conn->transaction) return set(kFailure, "cannot attach a file inside a transaction");
  std::string error;
  FileStatus s = check_file(path, f.mode == OpenMode::update, error);
  if (!s.ok()) return set(s, error);
  if (f.mode == OpenMode::update) {
    if (::access(path.c_str(), W_OK) != 0) return set(kPermission, path + ": " + std::strerror(errno));
    if (std::string e; !settle_before_replacing(path, e).ok()) return set(kFailure, e);
  }
  quiesce();
  sqlite3_stmt* attach = nullptr;
  sqlite3_busy_timeout(f.conn->db, kLockWaitMs);
  int rc = sqlite3_prepare_v2(f.conn->db, "ATTACH DATABASE ?1 AS ?2", -1, &attach, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(attach, 1, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(attach, 2, schema.c_str(), -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(attach);
  }
  sqlite3_finalize(attach);
  sqlite3_busy_timeout(f.conn->db, 0);
  if (rc != SQLITE_DONE) return set(status_of_sqlite(rc), sqlite_error(f.conn->db, path.c_str()));
  return set(kOk);
}

sqlite3* IndexedFile::connection() const noexcept { return impl_->conn ? impl_->conn->db : nullptr; }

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

int read_schema_rows(sqlite3* db, const std::string& schema, std::vector<std::string>& rows, bool& prepared) {
  sqlite3_stmt* q = nullptr;
  const std::string sql = "SELECT type, name, tbl_name, sql FROM " + schema + ".sqlite_schema ORDER BY name";
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr);
  prepared = rc == SQLITE_OK;
  if (!prepared) return rc;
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
  return rc;
}

std::vector<std::string> schema_rows_of(const std::vector<const char*>& statements) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) == SQLITE_OK) {
    bool made = true;
    for (const char* sql : statements) made = made && exec(db, sql);
    bool prepared = false;
    if (!made || read_schema_rows(db, "main", rows, prepared) != SQLITE_DONE) rows.clear();
  }
  sqlite3_close(db);
  return rows;
}

namespace {

// "00" when the schema is exactly the tables (and the index) of our files.
FileStatus check_schema(sqlite3* db, const std::string& schema, bool with_key2) {
  std::vector<std::string> rows;
  bool prepared = false;
  const int rc = read_schema_rows(db, schema, rows, prepared);
  if (!prepared) return (rc & 0xff) == SQLITE_ERROR ? kNotOurs : status_of_sqlite(rc);
  if (rc != SQLITE_DONE) return status_of_sqlite(rc);
  std::vector<std::string> ours = {std::string("table|layout|layout|") + kCreateLayout + "|",
                                   std::string("table|records|records|") + kCreateRecords + "|"};
  if (with_key2) ours.push_back(std::string("index|records_key2|records|") + kCreateKey2Index + "|");
  return rows == ours ? kOk : kNotOurs;
}

// A statement kept for the life of the open.
bool prepare_kept(sqlite3* db, sqlite3_stmt** s, const std::string& sql) {
  return sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, s, nullptr) == SQLITE_OK;
}

}  // namespace

bool prepare_in_order(IndexedFile::Impl& f, const IndexedFileSpec& spec) {
  if (f.st.next[0][0]) return true;
  // A group cut short by a failure keeps what it made and is finished at
  // the next try.
  auto prep = [db = f.conn->db](sqlite3_stmt** s, const std::string& sql) { return *s || prepare_kept(db, s, sql); };
  const std::string t = f.schema + ".records";
  const std::string cols = "SELECT data, key1, key2 FROM " + t;
  const std::string wanted = " AND olvd_wanted(?, data, key1, key2)";
  bool ok = prep(&f.st.next[0][1], cols + " WHERE key1 >= ?1 ORDER BY key1") &&
            prep(&f.st.wanted[0][0], cols + " WHERE key1 > ?1" + wanted + " ORDER BY key1") &&
            prep(&f.st.wanted[0][1], cols + " WHERE key1 >= ?1" + wanted + " ORDER BY key1") &&
            prep(&f.st.prev[0][0], cols + " WHERE key1 < ?1 ORDER BY key1 DESC") &&
            prep(&f.st.prev[0][1], cols + " WHERE key1 <= ?1 ORDER BY key1 DESC");
  if (ok && spec.key2) {
    ok = prep(&f.st.next[1][0], cols + " WHERE (key2, key1) > (?1, ?2) ORDER BY key2, key1") &&
         prep(&f.st.next[1][1], cols + " WHERE (key2, key1) >= (?1, ?2) ORDER BY key2, key1") &&
         prep(&f.st.wanted[1][0], cols + " WHERE (key2, key1) > (?1, ?2)" + wanted + " ORDER BY key2, key1") &&
         prep(&f.st.wanted[1][1], cols + " WHERE (key2, key1) >= (?1, ?2)" + wanted + " ORDER BY key2, key1") &&
         prep(&f.st.prev[1][0], cols + " WHERE (key2, key1) < (?1, ?2) ORDER BY key2 DESC, key1 DESC") &&
         prep(&f.st.prev[1][1], cols + " WHERE (key2, key1) <= (?1, ?2) ORDER BY key2 DESC, key1 DESC");
  }
  // The first of the group last: it marks the group made.
  return ok && prep(&f.st.next[0][0], cols + " WHERE key1 > ?1 ORDER BY key1");
}

// Checks the layout of an opened file against the expected one and prepares
// the statements of its operations.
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

  // The search's filter, which only our own statements may call.
  if (sqlite3_create_function_v2(db, "olvd_wanted", 4, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, wanted_row, nullptr,
                                 nullptr, nullptr) != SQLITE_OK)
    return fail_open(kFailure, sqlite_error(db, name.c_str()));
  auto prep = [db](sqlite3_stmt** s, const std::string& sql) { return prepare_kept(db, s, sql); };
  // The key columns come with the record, to be checked against its bytes.
  const std::string cols = "SELECT data, key1, key2 FROM " + t;
  bool ok = prep(&f.st.read1, cols + " WHERE key1 = ?1") &&
            // Keys that are not blobs sort before every blob: one step of
            // the index finds them.
            prep(&f.st.foreign[0], "SELECT 1 FROM " + t + " WHERE key1 < x'' LIMIT 1");
  if (ok && spec_.key2) {
    // Records with equal key 2 come in ascending key 1.
    ok = prep(&f.st.read2, cols + " WHERE key2 = ?1 ORDER BY key2, key1 LIMIT 1") &&
         prep(&f.st.foreign[1], "SELECT 1 FROM " + t + " WHERE key2 < x'' OR key2 IS NULL LIMIT 1");
  }
  // An open for input prepares no change, and the reads in order at the
  // first of them (prepare_in_order()): a find that reads a few records by
  // key then makes four statements, not twenty (0.2 ms of its 4.1).
  if (ok && f.mode != OpenMode::input) {
    ok = prep(&f.st.insert, "INSERT INTO " + t + " (key1, key2, data) VALUES (?1, ?2, ?3)") &&
         prep(&f.st.update, "UPDATE " + t + " SET key2 = ?2, data = ?3 WHERE key1 = ?1") &&
         prep(&f.st.erase, "DELETE FROM " + t + " WHERE key1 = ?1") &&
         prep(&f.st.exists, "SELECT 1 FROM " + t + " WHERE key1 = ?1") && prepare_in_order(f, spec_);
  }
  if (!ok) {
    std::string e = sqlite_error(db, name.c_str());
    int rc = sqlite3_errcode(db);
    return fail_open((rc & 0xff) == SQLITE_ERROR ? kNotOurs : status_of_sqlite(rc), e);
  }
  f.where = Impl::Where::before_first;
  f.key_of_reference = 1;
  open_files().add(impl_.get());
  return set(kOk);
}

FileStatus IndexedFile::close() noexcept {
  Impl& f = *impl_;
  if (!f.conn) return set(kNotOpen);
  quiesce();
  open_files().remove(impl_.get());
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

}  // namespace olvd
