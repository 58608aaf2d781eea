// Changes to a file open for update: WRITE, REWRITE and DELETE, each
// committed before it returns unless a transaction of the connection is
// open (begin() ... commit()).  WRITE to a file open for output is the
// output builder's (indexed_file_output.cpp).
#include "platform/file_service/file_set.h"
#include "platform/file_service/indexed_file_impl.h"
#include "platform/file_service/leftover_journals.h"

namespace olvd {

namespace {

// Changes records through prepared statements and keeps the connection's transaction flag in step
// with SQLite. Each change first calls quiesce(), then binds the keys out of the caller's record
// area, steps the statement and turns SQLite's result into a file status. begin() groups changes
// until commit() or rollback().
int step_write(sqlite3_stmt* s, const char* area, const IndexedFileSpec& spec) {
  bind_key(s, 1, area, spec.key1);
  if (spec.key2)
    bind_key(s, 2, area, *spec.key2);
  else
    sqlite3_bind_null(s, 2);
  // The area is bound without a copy, so it has to stay unchanged until the step is done.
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
  if (f.mode == OpenMode::output) {
    std::string error;
    const FileStatus s = write_to_output(f, spec_, area, error);
    return set(s, error);
  }
  // begin_reading() may have left a BEGIN open on this connection; the insert would join it
  // instead of committing by itself.
  quiesce();
  int rc = step_write(f.st.insert, area, spec_);
  if (rc == SQLITE_DONE) return set(kOk);
  // The extended code tells a taken primary key from other broken constraints, which end as
  // kFailure below.
  if ((sqlite3_extended_errcode(f.conn->db)) == SQLITE_CONSTRAINT_PRIMARYKEY) return set(kDuplicate);
  std::string error = sqlite_error(f.conn->db, path_.c_str());
  // On some errors, such as a full disk, SQLite rolls back the whole transaction itself.
  // Autocommit being on again shows it; with the flag left set, begin() would answer kOk without
  // starting a transaction.
  if (f.conn->transaction && sqlite3_get_autocommit(f.conn->db)) f.conn->transaction = false;
  return set((rc & 0xff) == SQLITE_CONSTRAINT ? kFailure : status_of_sqlite(rc), error);
}

FileStatus IndexedFile::rewrite(const char* area) noexcept {
  Impl& f = *impl_;
  if (!f.conn) return set(kNotOpen);
  if (f.mode != OpenMode::update) return set(kNoRewrite);
  quiesce();
  int rc = step_write(f.st.update, area, spec_);
  // A statement that matches no row also ends in SQLITE_DONE, so only the change count tells a
  // missing key.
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
  // IMMEDIATE takes the write lock now, so a lock held elsewhere is reported here and not at the
  // first change.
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
    // Text and code are taken before the ROLLBACK, which would overwrite the connection's last
    // error.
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
