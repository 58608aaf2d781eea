// The list file over SQLite.
#include "platform/file_service/hash_lists.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/file_service/indexed_file_impl.h"

namespace olvd {

namespace {

// In milliseconds, as sqlite3_busy_timeout() takes it: a lock held by another connection is waited
// for up to five seconds before a call gives SQLITE_BUSY.
constexpr int kWaitMs = 5000;

// open() runs these to make a file and also holds an existing file to them, so another column,
// table or index here makes it refuse files made earlier. The index roms_list stays in place
// during a load of many lists, since replacing a list deletes its roms by list id.
const char* const kSchema[] = {
    "CREATE TABLE lists (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, format TEXT NOT NULL, "
    "title TEXT NOT NULL, source TEXT NOT NULL, loaded TEXT NOT NULL, entries INTEGER NOT NULL, "
    "digests INTEGER NOT NULL, skipped INTEGER NOT NULL)",
    "CREATE TABLE roms (list INTEGER NOT NULL REFERENCES lists(id), set_name TEXT NOT NULL, "
    "description TEXT NOT NULL, publisher TEXT NOT NULL, year TEXT NOT NULL, part TEXT NOT NULL, "
    "position INTEGER NOT NULL, count INTEGER NOT NULL, name TEXT NOT NULL, size INTEGER, crc32 BLOB, "
    "md5 BLOB, sha1 BLOB)",
    "CREATE INDEX roms_list ON roms (list)",
};

// The indexes by digest, made again whole at the end of a load of many
// lists: building one from its sorted rows is far quicker than keeping it
// up row by row in digest order (measured: the 238 diskette lists of
// mame-data load in about half the time).
const char* const kDigestIndexes =
    "CREATE INDEX roms_sha1 ON roms (sha1) WHERE sha1 IS NOT NULL;"
    "CREATE INDEX roms_md5 ON roms (md5) WHERE md5 IS NOT NULL AND sha1 IS NULL;"
    "CREATE INDEX roms_crc32 ON roms (crc32, size) WHERE crc32 IS NOT NULL AND md5 IS NULL AND sha1 IS NULL;";
// These names must stay those of kDigestIndexes. commit() creates the indexes without IF NOT
// EXISTS, so one left undropped by begin() would make it fail.
const char* const kDropDigestIndexes =
    "DROP INDEX IF EXISTS roms_sha1; DROP INDEX IF EXISTS roms_md5; DROP INDEX IF EXISTS roms_crc32;";

// The schema of a list file, as SQLite keeps it: what a file is held to.
const std::vector<std::string>& our_schema_rows() {
  // Worked out on the first call and kept for the life of the process.
  static const std::vector<std::string> rows = [] {
    std::vector<const char*> all(std::begin(kSchema), std::end(kSchema));
    // One string with three statements in it, put last because open() also runs the digest indexes
    // after the tables when it makes a file.
    all.push_back(kDigestIndexes);
    return schema_rows_of(all);
  }();
  return rows;
}

// match_of() reads these by number, from 0 for l.name to 12 for r.sha1, so a column added or moved
// here must be moved there too. A query that uses them has to name lists as l and roms as r.
constexpr const char* kEntryColumns =
    "l.name, r.set_name, r.description, r.publisher, r.year, r.part, r.position, r.count, r.name, r.size, "
    "r.crc32, r.md5, r.sha1";

// Reads the row the statement stands on, so it is to be called only after a step gave SQLITE_ROW.
ListMatch match_of(sqlite3_stmt* q) {
  ListMatch m;
  m.list = column_text(q, 0);
  ListEntry& e = m.entry;
  e.set_name = column_text(q, 1);
  e.description = column_text(q, 2);
  e.publisher = column_text(q, 3);
  e.year = column_text(q, 4);
  e.part = column_text(q, 5);
  e.position = static_cast<unsigned>(sqlite3_column_int64(q, 6));
  e.count = static_cast<unsigned>(sqlite3_column_int64(q, 7));
  e.name = column_text(q, 8);
  // A NULL size is one the list did not give. It leaves e.size unset, which keeps it apart from a
  // size of 0.
  if (sqlite3_column_type(q, 9) != SQLITE_NULL) e.size = static_cast<std::uint64_t>(sqlite3_column_int64(q, 9));
  e.crc32 = column_blob(q, 10);
  e.md5 = column_blob(q, 11);
  e.sha1 = column_blob(q, 12);
  return m;
}

}  // namespace

struct HashLists::Impl {
  sqlite3* db = nullptr;
  // Closing a null connection does nothing, so an Impl that was never opened, or was closed
  // before, goes the same way.
  ~Impl() { sqlite3_close(db); }
};

HashLists::HashLists() : impl_(std::make_unique<Impl>()) {}
// Defined here because destroying impl_ needs the whole Impl type, which only this source has.
HashLists::~HashLists() = default;

bool HashLists::is_open() const { return impl_->db != nullptr; }

// May be called at any time, also twice. The pointer is cleared so that is_open() turns false and
// ~Impl() does not close the same connection again.
void HashLists::close() {
  sqlite3_close(impl_->db);
  impl_->db = nullptr;
}

// With rc at -1 the words and the code come from the connection's last error, so this must run
// before a rollback or a close replaces them. With any other rc the words are SQLite's general
// ones for that code.
FileStatus HashLists::failed(const std::string& what, int rc) {
  sqlite3* db = impl_->db;
  error_ = std::string(kListFileName) + ": " + what + ": " +
           (rc != -1 ? sqlite3_errstr(rc) : db ? sqlite3_errmsg(db) : "no connection");
  // sqlite3_open_v2() leaves no connection at all only when it had no memory for one, hence
  // SQLITE_NOMEM.
  if (rc == -1) rc = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
  const FileStatus s = status_of_sqlite(rc);
  // A caller that came here has failed, so a code that maps to "00" is still given as "30".
  return s.ok() ? FileStatus::failure() : s;
}

FileStatus HashLists::not_a_list_file() {
  error_ = std::string(kListFileName) + " is not a list file of a catalogue";
  close();
  return FileStatus::not_ours();
}

// Any connection held before is closed first. On success the new one stays open; each failure past
// this point leaves none, so is_open() agrees with the status.
FileStatus HashLists::open(const std::string& path, bool write) {
  close();
  struct stat sb {};
  const bool exists = ::stat(path.c_str(), &sb) == 0;
  if (!exists && !write) {
    error_ = std::string(kListFileName) + ": no hash list is loaded";
    return FileStatus::missing();
  }
  // NOMUTEX leaves out SQLite's own locking of the connection, so one HashLists must not be used
  // by two threads at once.
  const int flags = (write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &impl_->db, flags, nullptr) != SQLITE_OK) {
    // The words are taken before the close, since they live in the connection; SQLite mostly gives
    // one even when the open failed, and it has to be closed.
    FileStatus s = failed("open");
    close();
    return s;
  }
  sqlite3_busy_timeout(impl_->db, kWaitMs);
  // A negative cache_size counts KiB, not pages: 65536 KiB is 64 MiB.
  sqlite3_exec(impl_->db, "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr);
  // From here on codes carry detail above their low byte, which is why the tests below mask with
  // 0xff. SQLITE_IOERR_READ, for one, is 266, and 266 & 0xff is 10, SQLITE_IOERR.
  sqlite3_extended_result_codes(impl_->db, 1);
  int app = -1, version = -1, tables = -1;
  int rc = SQLITE_OK;
  {
    // Finalized before the connection is closed or written: a statement
    // left open keeps a closed connection's memory.
    Statement q;
    // sqlite3_open_v2() does not read the file's contents, so this first query is where a file
    // that is no database, or a locked one, shows itself.
    rc = sqlite3_prepare_v2(impl_->db,
                            "SELECT (SELECT application_id FROM pragma_application_id), "
                            "(SELECT user_version FROM pragma_user_version), "
                            "(SELECT count(*) FROM sqlite_schema)",
                            -1, &q.q, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(q.q);
    if (rc == SQLITE_ROW) {
      app = sqlite3_column_int(q.q, 0);
      version = sqlite3_column_int(q.q, 1);
      tables = sqlite3_column_int(q.q, 2);
    }
  }
  // A file that is no database is not ours; one that could not be read
  // (busy past the wait, an I/O error) gives SQLite's status.
  if ((rc & 0xff) == SQLITE_NOTADB) return not_a_list_file();
  if (rc != SQLITE_ROW) {
    FileStatus s = failed("open", rc);
    close();
    return s;
  }
  // Nothing in the file and no mark of another application: a file just created, or an empty one.
  // Only an open for writing fills it.
  if (tables == 0 && app == 0 && write) {
    // Tables, indexes and both marks go in as one transaction, so a run killed midway leaves an
    // empty file, which the next open for writing makes afresh.
    std::string sql = "BEGIN IMMEDIATE;";
    for (const char* s : kSchema) sql += std::string(s) + ";";
    sql += kDigestIndexes;
    sql += "PRAGMA application_id=" + std::to_string(kApplicationId) +
           ";PRAGMA user_version=" + std::to_string(kUserVersion) + ";COMMIT";
    if (sqlite3_exec(impl_->db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      FileStatus s = failed("making the file");
      // sqlite3_exec() stops at the first statement that fails, so the transaction may still be
      // open here.
      sqlite3_exec(impl_->db, "ROLLBACK", nullptr, nullptr, nullptr);
      close();
      return s;
    }
    return FileStatus::success();
  }
  if (app != kApplicationId || version != kUserVersion) return not_a_list_file();
  std::vector<std::string> rows;
  bool prepared = false;
  rc = read_schema_rows(impl_->db, "main", rows, prepared);
  if (rc != SQLITE_DONE && (rc & 0xff) != SQLITE_NOTADB) {
    FileStatus s = failed("open", rc);
    close();
    return s;
  }
  // The rows must be equal as a whole: a missing index or an extra table is enough to refuse the
  // file, even when both marks are right.
  if (rc != SQLITE_DONE || rows != our_schema_rows()) return not_a_list_file();
  return FileStatus::success();
}

// Replaces the list named summary.name, or adds it, wholly or not at all. The savepoint nests
// inside begin() and commit() when many lists are loaded; with no transaction open it is one
// itself, and its release commits.
FileStatus HashLists::put_list(ListSummary& summary, const std::function<bool(const Sink&)>& fill) {
  sqlite3* db = impl_->db;
  if (sqlite3_exec(db, "SAVEPOINT list", nullptr, nullptr, nullptr) != SQLITE_OK) return failed("begin");
  auto give_up = [&](FileStatus s) {
    // ROLLBACK TO undoes the changes but keeps the savepoint, so the release must follow. The
    // status passed in was made before this runs, with the words of the real failure.
    sqlite3_exec(db, "ROLLBACK TO list; RELEASE list", nullptr, nullptr, nullptr);
    return s;
  };
  Statement old, drop_roms, add_list, add_rom, counts;
  if (sqlite3_prepare_v2(db, "SELECT id FROM lists WHERE name = ?1", -1, &old.q, nullptr) != SQLITE_OK)
    return give_up(failed("reading the lists"));
  bind_text(old.q, 1, summary.name);
  const int found = sqlite3_step(old.q);
  if (found != SQLITE_ROW && found != SQLITE_DONE) return give_up(failed("reading the lists"));
  if (found == SQLITE_ROW) {
    const sqlite3_int64 id = sqlite3_column_int64(old.q, 0);
    const std::string sql = "DELETE FROM roms WHERE list = " + std::to_string(id) +
                            "; DELETE FROM lists WHERE id = " + std::to_string(id);
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      return give_up(failed("removing the old list"));
  }
  // The counts start at 0 because they are known only once fill has run; the update at the end
  // sets them.
  if (sqlite3_prepare_v2(db,
                         "INSERT INTO lists (name, format, title, source, loaded, entries, digests, skipped) "
                         "VALUES (?1, ?2, ?3, ?4, datetime('now'), 0, 0, 0)",
                         -1, &add_list.q, nullptr) != SQLITE_OK)
    return give_up(failed("adding the list"));
  bind_text(add_list.q, 1, summary.name);
  bind_text(add_list.q, 2, summary.format);
  bind_text(add_list.q, 3, summary.title);
  bind_text(add_list.q, 4, summary.source);
  if (sqlite3_step(add_list.q) != SQLITE_DONE) return give_up(failed("adding the list"));
  // Taken before the first rom is inserted, as each insert into roms changes the last rowid.
  const sqlite3_int64 list = sqlite3_last_insert_rowid(db);
  if (sqlite3_prepare_v2(db,
                         "INSERT INTO roms (list, set_name, description, publisher, year, part, position, count, "
                         "name, size, crc32, md5, sha1) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                         -1, &add_rom.q, nullptr) != SQLITE_OK)
    return give_up(failed("adding the entries"));
  // Holds a failed insert outside the sink, so the load is given up even when fill overlooks the
  // status it got and returns true.
  FileStatus trouble = FileStatus::success();
  const Sink sink = [&](const ListEntry& e) {
    sqlite3_stmt* q = add_rom.q;
    sqlite3_bind_int64(q, 1, list);
    bind_text(q, 2, e.set_name);
    bind_text(q, 3, e.description);
    bind_text(q, 4, e.publisher);
    bind_text(q, 5, e.year);
    bind_text(q, 6, e.part);
    sqlite3_bind_int64(q, 7, e.position);
    sqlite3_bind_int64(q, 8, e.count);
    bind_text(q, 9, e.name);
    bind_count_or_null(q, 10, e.size);
    bind_blob_or_null(q, 11, e.crc32);
    bind_blob_or_null(q, 12, e.md5);
    bind_blob_or_null(q, 13, e.sha1);
    const int rc = sqlite3_step(q);
    // The statement must be reset before the next entry can be bound to it.
    sqlite3_reset(q);
    if (rc != SQLITE_DONE) {
      trouble = failed("adding an entry");
      return trouble;
    }
    ++summary.entries;
    // Counts digests, not entries: one with a crc32 and a sha1 but no md5 adds 2. Both counts add
    // to what the caller's summary already holds, so it should come in with zeros.
    summary.digests += !e.crc32.empty() + !e.md5.empty() + !e.sha1.empty();
    return FileStatus::success();
  };
  // A fill that returns false with no failed insert calls the load off: everything is undone, a
  // list of the same name is back as it was, and the status is still success.
  if (!fill(sink) || !trouble.ok()) return give_up(trouble.ok() ? FileStatus::success() : trouble);
  Statement done;
  if (sqlite3_prepare_v2(db,
                         "UPDATE lists SET format = ?1, title = ?2, entries = ?3, digests = ?4, skipped = ?5 "
                         "WHERE id = ?6",
                         -1, &done.q, nullptr) != SQLITE_OK)
    return give_up(failed("counting"));
  // Written a second time because fill may have set the format and title in the caller's summary
  // while it read the source.
  bind_text(done.q, 1, summary.format);
  bind_text(done.q, 2, summary.title);
  sqlite3_bind_int64(done.q, 3, static_cast<sqlite3_int64>(summary.entries));
  sqlite3_bind_int64(done.q, 4, static_cast<sqlite3_int64>(summary.digests));
  sqlite3_bind_int64(done.q, 5, static_cast<sqlite3_int64>(summary.skipped));
  sqlite3_bind_int64(done.q, 6, list);
  if (sqlite3_step(done.q) != SQLITE_DONE) return give_up(failed("counting"));
  if (sqlite3_exec(db, "RELEASE list", nullptr, nullptr, nullptr) != SQLITE_OK) return give_up(failed("commit"));
  return FileStatus::success();
}

// Starts a load of many lists, to be ended by commit() or rollback(). The digest indexes are
// dropped inside the transaction, so a rollback brings them back and other connections never see
// the file without them.
FileStatus HashLists::begin() {
  const std::string sql = std::string("BEGIN IMMEDIATE;") + kDropDigestIndexes;
  if (sqlite3_exec(impl_->db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return FileStatus::success();
  FileStatus s = failed("begin");
  rollback();
  return s;
}

// The indexes are built before COMMIT in the same run of statements. If one cannot be built,
// COMMIT is not reached and the rollback restores the file as it was before begin().
FileStatus HashLists::commit() {
  const std::string sql = std::string(kDigestIndexes) + "COMMIT";
  if (sqlite3_exec(impl_->db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return FileStatus::success();
  FileStatus s = failed("commit");
  rollback();
  return s;
}

// The result is left aside: where SQLite has already rolled back, or BEGIN itself failed, there is
// no transaction and the statement only gives an error.
void HashLists::rollback() { sqlite3_exec(impl_->db, "ROLLBACK", nullptr, nullptr, nullptr); }

// Opens a transaction of its own, so it cannot be used between begin() and commit(): SQLite
// refuses a BEGIN inside another, and this returns without touching the outer one.
FileStatus HashLists::remove_list(const std::string& name) {
  sqlite3* db = impl_->db;
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return failed("begin");
  auto give_up = [&](FileStatus s) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return s;
  };
  Statement q;
  if (sqlite3_prepare_v2(db, "SELECT id FROM lists WHERE name = ?1", -1, &q.q, nullptr) != SQLITE_OK)
    return give_up(failed("reading the lists"));
  bind_text(q.q, 1, name);
  const int found = sqlite3_step(q.q);
  if (found == SQLITE_DONE) {
    error_ = "no list is loaded by that name";
    return give_up(FileStatus::not_found());
  }
  if (found != SQLITE_ROW) return give_up(failed("reading the lists"));
  const std::string id = std::to_string(sqlite3_column_int64(q.q, 0));
  // The roms go first, by the list's id, then the list's own row. COMMIT is part of the run, so a
  // commit that fails is also rolled back below.
  const std::string sql = "DELETE FROM roms WHERE list = " + id + "; DELETE FROM lists WHERE id = " + id + "; COMMIT";
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return give_up(failed("removing the list"));
  return FileStatus::success();
}

// On a failure partway, out keeps the rows read until then.
FileStatus HashLists::summaries(std::vector<ListSummary>& out) {
  out.clear();
  Statement q;
  if (sqlite3_prepare_v2(impl_->db,
                         "SELECT name, format, title, source, loaded, entries, digests, skipped FROM lists "
                         "ORDER BY name",
                         -1, &q.q, nullptr) != SQLITE_OK)
    return failed("reading the lists");
  const int rc = step_rows(q.q, [&] {
    ListSummary s;
    s.name = column_text(q.q, 0);
    s.format = column_text(q.q, 1);
    s.title = column_text(q.q, 2);
    s.source = column_text(q.q, 3);
    s.loaded = column_text(q.q, 4);
    s.entries = static_cast<std::uint64_t>(sqlite3_column_int64(q.q, 5));
    s.digests = static_cast<std::uint64_t>(sqlite3_column_int64(q.q, 6));
    s.skipped = static_cast<std::uint64_t>(sqlite3_column_int64(q.q, 7));
    out.push_back(std::move(s));
    return true;
  });
  return rc == SQLITE_DONE ? FileStatus::success() : failed("reading the lists");
}

// An empty name means every list. A name that is not loaded gives no calls and success. The match
// passed to each lasts only for that call, so a caller must copy what it keeps.
FileStatus HashLists::each_entry(const std::function<bool(const ListMatch&)>& each, const std::string& list) {
  Statement q;
  // Within a list the rowid order is the order in which fill handed the entries to the sink. The
  // parameter is in the text only when a name is given, so it is bound only then.
  const std::string sql = std::string("SELECT ") + kEntryColumns +
                          " FROM roms r JOIN lists l ON l.id = r.list" + (list.empty() ? "" : " WHERE l.name = ?1") +
                          " ORDER BY l.name, r.rowid";
  if (sqlite3_prepare_v2(impl_->db, sql.c_str(), -1, &q.q, nullptr) != SQLITE_OK) return failed("reading the entries");
  if (!list.empty()) bind_text(q.q, 1, list);
  const int rc = step_rows(q.q, [&] { return each(match_of(q.q)); });
  return rc == SQLITE_DONE ? FileStatus::success() : failed("reading the entries");
}

}  // namespace olvd
