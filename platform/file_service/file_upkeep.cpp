// Whole-file upkeep over SQLite: the check of a file, its record count, a
// consistent copy, and the settling of a journal left by a cut-short change.
#include "platform/file_service/file_upkeep.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>
#include "platform/thread.h"

#include "platform/file_service/file_set.h"
#include "platform/file_service/indexed_file.h"

namespace olvd {

namespace {

// One read-only connection, closed on every way out.
class Reader {
 public:
  explicit Reader(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      error_ = path + ": " + (db_ ? sqlite3_errmsg(db_) : "cannot be opened");
      return;
    }
    // Nothing a file holds may run code of its own.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    ok_ = true;
  }
  ~Reader() {
    if (db_) sqlite3_close_v2(db_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool ok() const { return ok_; }
  sqlite3* db() const { return db_; }
  const std::string& error() const { return error_; }
  std::string failure(const std::string& path) const { return path + ": " + sqlite3_errmsg(db_); }

 private:
  sqlite3* db_ = nullptr;
  bool ok_ = false;
  std::string error_;
};

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) { ok_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr) == SQLITE_OK; }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return ok_; }
  sqlite3_stmt* get() const { return s_; }

 private:
  sqlite3_stmt* s_ = nullptr;
  bool ok_ = false;
};

// SQLite's check of the pages, the records and their order (its quick
// check: all of the integrity check but whether each index holds exactly
// the table's rows, which the row check and index_entries() see to below,
// many times faster).
void check_pages(const Reader& r, const std::string& path, std::size_t most, FileSoundness& out) {
  Statement q(r.db(), "PRAGMA quick_check(" + std::to_string(most) + ")");
  if (!q.ok()) {
    out.unreadable = r.failure(path);
    return;
  }
  int rc;
  while ((rc = sqlite3_step(q.get())) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(q.get(), 0);
    // A row may hold several lines; "*** in database main ***" heads them.
    std::string text = t ? reinterpret_cast<const char*>(t) : "";
    for (std::size_t at = 0; at <= text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      if (!line.empty() && line != "ok" && !line.starts_with("*** ")) out.damage.push_back(line);
      at = end + 1;
    }
  }
  if (rc != SQLITE_DONE) out.damage.push_back(sqlite3_errmsg(r.db()));
}

// A column's value as its type, its length and its bytes, to be compared
// as a whole (a pair of keys of a library record fits a string's own room).
void append_value(std::string& to, sqlite3_stmt* s, int column) {
  const int type = sqlite3_column_type(s, column);
  to += static_cast<char>(type);
  if (type == SQLITE_NULL) return;
  const void* p = sqlite3_column_blob(s, column);
  const auto n = static_cast<std::size_t>(sqlite3_column_bytes(s, column));
  if (n < 255) {
    to += static_cast<char>(n);
  } else {
    to += static_cast<char>(255);
    to += std::to_string(n) + ':';
  }
  if (p) to.append(static_cast<const char*>(p), n);
}

// The entries of the index on key 2, each as (key2, key1) values, sorted.
bool index_entries(const Reader& r, std::vector<std::string>& entries) {
  Statement q(r.db(), "SELECT key2, key1 FROM records INDEXED BY records_key2 ORDER BY key2, key1");
  if (!q.ok()) return false;
  int rc;
  while ((rc = sqlite3_step(q.get())) == SQLITE_ROW) {
    std::string e;
    append_value(e, q.get(), 0);
    append_value(e, q.get(), 1);
    entries.push_back(std::move(e));
  }
  std::sort(entries.begin(), entries.end());
  return rc == SQLITE_DONE;
}

// The row check: each row a whole record whose key columns are blobs equal
// to its key byte ranges (key2 NULL in a file without key 2), no two with
// the same key 1; with key 2, the (key2, key1) of every row, sorted, for
// the index to be held to.
void check_rows(const Reader& r, const IndexedFileSpec& spec, const std::string& path, std::size_t most,
                const EachRecord& each, FileSoundness& out, std::vector<std::string>& key2_entries) {
  Statement q(r.db(), "SELECT key1, key2, data FROM records ORDER BY key1");
  if (!q.ok()) {
    out.unreadable = r.failure(path);
    return;
  }
  sqlite3_stmt* s = q.get();
  auto column = [s](int i) {
    const void* p = sqlite3_column_blob(s, i);
    return std::string_view(p ? static_cast<const char*>(p) : "", p ? static_cast<std::size_t>(sqlite3_column_bytes(s, i)) : 0);
  };
  auto key_is = [&](int i, Field f, std::string_view data) {
    return sqlite3_column_type(s, i) == SQLITE_BLOB && column(i) == data.substr(f.offset, f.length);
  };
  int rc;
  std::string previous_key1;
  bool after_a_blob = false;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    ++out.records;
    if (spec.key2) {
      std::string e;
      append_value(e, s, 1);
      append_value(e, s, 0);
      key2_entries.push_back(std::move(e));
    }
    // In key 1 order, each key 1 beyond the one before.
    if (sqlite3_column_type(s, 0) == SQLITE_BLOB) {
      const std::string_view key1 = column(0);
      if (after_a_blob && key1 <= std::string_view(previous_key1) && out.damage.size() < most)
        out.damage.push_back("a record with key " + std::string(key1) + " not beyond the one before it");
      previous_key1.assign(key1);
      after_a_blob = true;
    }
    const bool whole = sqlite3_column_type(s, 2) == SQLITE_BLOB && column(2).size() == spec.record_length;
    const std::string_view data = whole ? column(2) : std::string_view();
    const bool keys = whole && key_is(0, spec.key1, data) &&
                      (spec.key2 ? key_is(1, *spec.key2, data) : sqlite3_column_type(s, 1) == SQLITE_NULL);
    if (!keys && ++out.bad_rows <= most) {
      const unsigned char* k = static_cast<const unsigned char*>(sqlite3_column_blob(s, 0));
      out.bad_row_keys.emplace_back(k ? reinterpret_cast<const char*>(k) : "",
                                    k ? static_cast<std::size_t>(sqlite3_column_bytes(s, 0)) : 0);
    }
    if (whole && each) each(data);
  }
  if (rc != SQLITE_DONE) out.unreadable = r.failure(path);
}


}  // namespace

std::string journal_of(const std::string& path) { return path + "-journal"; }

FileSoundness examine_file(const IndexedFileSpec& spec, const std::string& path, std::size_t most_reported,
                           const EachRecord& each) {
  FileSoundness out;
  {
    IndexedFile file(spec);
    file.set_path(path);
    out.open_status = file.open(OpenMode::input);
    out.open_error = file.last_error();
    if (!out.opens()) return out;
    (void)file.close();
  }
  // The pages and the index on key 2 on a thread and connection of their
  // own, the rows here.
  FileSoundness pages;
  std::vector<std::string> in_index, of_rows;
  bool index_read = true;
  Thread integrity;
  integrity.run([&] {
    Reader r(path);
    if (!r.ok()) {
      pages.unreadable = r.error();
      return;
    }
    check_pages(r, path, most_reported, pages);
    if (spec.key2) index_read = index_entries(r, in_index);
  });
  {
    Reader r(path);
    if (r.ok())
      check_rows(r, spec, path, most_reported, each, out, of_rows);
    else
      out.unreadable = r.error();
  }
  integrity.join();
  std::vector<std::string> damage = std::move(pages.damage);
  damage.insert(damage.end(), out.damage.begin(), out.damage.end());
  out.damage = std::move(damage);
  if (out.unreadable.empty()) out.unreadable = pages.unreadable;
  // Every row once in the index on key 2, and nothing else there.
  if (spec.key2 && out.unreadable.empty()) {
    std::sort(of_rows.begin(), of_rows.end());
    if (!index_read) {
      out.damage.push_back("the index on key 2 cannot be read");
    } else if (in_index != of_rows) {
      std::vector<std::string> differ;
      std::set_symmetric_difference(in_index.begin(), in_index.end(), of_rows.begin(), of_rows.end(),
                                    std::back_inserter(differ));
      out.damage.push_back("the index on key 2 does not hold exactly the records' keys (" +
                           std::to_string(differ.size()) + " entries differ)");
    }
  }
  return out;
}

bool count_records(const std::string& path, unsigned long& count, std::string& error) {
  Reader r(path);
  if (!r.ok()) {
    error = r.error();
    return false;
  }
  Statement q(r.db(), "SELECT count(*) FROM records");
  if (!q.ok() || sqlite3_step(q.get()) != SQLITE_ROW) {
    error = r.failure(path);
    return false;
  }
  count = static_cast<unsigned long>(sqlite3_column_int64(q.get(), 0));
  return true;
}

bool copy_file_consistently(const std::string& from, const std::string& to, std::string& error, bool synced) {
  if (path_exists(to)) {
    error = to + ": already there";
    return false;
  }
  sqlite3* source = nullptr;
  sqlite3* copy = nullptr;
  // Read-write where the file allows it, so that a journal left by a
  // change cut short is rolled back before the pages are read.
  const int flags = (::access(from.c_str(), W_OK) == 0 ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  bool ok = sqlite3_open_v2(from.c_str(), &source, flags, nullptr) == SQLITE_OK;
  if (!ok) error = from + ": " + (source ? sqlite3_errmsg(source) : "cannot be opened");
  if (ok) {
    sqlite3_exec(source, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
    ok = sqlite3_open_v2(to.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                         nullptr) == SQLITE_OK &&
         sqlite3_exec(copy, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr) ==
             SQLITE_OK;
    if (!ok) error = to + ": " + (copy ? sqlite3_errmsg(copy) : "cannot be created");
  }
  if (ok) {
    sqlite3_backup* b = sqlite3_backup_init(copy, "main", source, "main");
    if (!b) {
      ok = false;
      error = to + ": " + sqlite3_errmsg(copy);
    } else {
      const int rc = sqlite3_backup_step(b, -1);
      sqlite3_backup_finish(b);
      if (rc != SQLITE_DONE) {
        ok = false;
        // The failure is the source's when it could not be read.
        const int src = sqlite3_errcode(source);
        error = src != SQLITE_OK && src != SQLITE_DONE ? from + ": " + sqlite3_errmsg(source)
                                                       : to + ": " + sqlite3_errstr(rc);
      } else if (sqlite3_errcode(copy) != SQLITE_OK) {
        ok = false;
        error = to + ": " + sqlite3_errmsg(copy);
      }
    }
  }
  if (copy) sqlite3_close_v2(copy);
  if (source) sqlite3_close_v2(source);
  if (ok && synced && !sync_file(to)) {
    ok = false;
    error = to + ": " + std::strerror(errno);
  }
  if (!ok) {
    ::unlink(to.c_str());
    ::unlink(journal_of(to).c_str());
  }
  return ok;
}

}  // namespace olvd
