// The file index over SQLite: the schema, its check, the rows' statements.
#include "platform/file_service/file_index.h"

#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/file_service/file_set.h"
#include "platform/file_service/indexed_file_impl.h"

namespace olvd {

namespace {

// The rows of every file and directory, and their key.
constexpr const char* kFilesTable =
    "CREATE TABLE files (id INTEGER PRIMARY KEY, number INTEGER NOT NULL, path TEXT NOT NULL, size INTEGER, "
    "mtime TEXT, attributes TEXT, crc32 BLOB, md5 BLOB, sha1 BLOB, sha256 BLOB, note TEXT)";
constexpr const char* kFilesPath = "CREATE UNIQUE INDEX files_path ON files (number, path)";
// The trigram table of a file of the first layout kept each row's
// length, which nothing reads (10 bytes a file).
constexpr const char* kNamesTableV1 =
    "CREATE VIRTUAL TABLE names USING fts5 (name, content='', tokenize='trigram', detail=none)";
constexpr const char* kNamesTable =
    "CREATE VIRTUAL TABLE names USING fts5 (name, content='', tokenize='trigram', detail=none, columnsize=0)";
// Each row's folded name (its path's last name) beside its number and
// path, in name order: a whole name, or the start of one, is found by one
// lookup and read where its rows lie together, not a page a row.
constexpr const char* kFileNamesTable =
    "CREATE TABLE file_names (name TEXT NOT NULL, number INTEGER NOT NULL, path TEXT NOT NULL, "
    "PRIMARY KEY (name, number, path)) WITHOUT ROWID";

// The file as this version makes it, and as the first one did (read and
// written as it is: its names are then found through the trigrams).  Both
// carry the header marks of every file of a catalogue (which the file
// service, the backups and the checks hold each file to); their tables
// tell them apart.
constexpr const char* kSchema[] = {kFilesTable, kFilesPath, kNamesTable, kFileNamesTable};
constexpr const char* kSchemaV1[] = {kFilesTable, kFilesPath, kNamesTableV1};
// A new file's pages: SQLite's own size.  Measured on 5,000,000 files
// (January 2027): pages of 64 KiB made a read of every row (identify) a
// tenth quicker, the finds and the file's size no different, but the
// names of a batch of scanned diskettes land on pages all over the name
// list, and each page written (and journalled) would be 64 KiB, not 4.
constexpr int kPageSize = 4096;

// The sectors' table, made in a file by the first row written to it (a
// file made before there was such a table is whole without it).  The
// statement names no schema: it is given the attached file's.
constexpr const char* kSectorsTable =
    "CREATE TABLE %ssectors (number INTEGER PRIMARY KEY, container TEXT, bad INTEGER NOT NULL, "
    "deleted INTEGER NOT NULL, missing INTEGER NOT NULL, sha256 BLOB, faults TEXT)";

std::string sectors_table(const std::string& schema_dot) {
  std::string sql = kSectorsTable;
  sql.replace(sql.find("%s"), 2, schema_dot);
  return sql;
}

constexpr const char* kColumns = "number, path, size, mtime, attributes, crc32, md5, sha1, sha256, note";
constexpr const char* kSectorsColumns = "number, container, bad, deleted, missing, sha256, faults";

// The rows of a schema table, as the file service reads them.
bool schema_rows(sqlite3* db, const std::string& schema, std::vector<std::string>& rows) {
  bool prepared = false;
  return read_schema_rows(db, schema, rows, prepared) == SQLITE_DONE;
}

// The present layout's rows as SQLite keeps them, written out (with the
// sectors' table when the file has it).  A file is held to these first,
// and only when it differs to what the linked SQLite makes of kSchema:
// making that (a database in memory) costs a third of a millisecond, a
// tenth of a find by name.  A test holds the two equal.
const std::vector<std::string>& written_schema_rows(bool with_sectors) {
  static const std::array<std::vector<std::string>, 2> rows = [] {
    std::array<std::vector<std::string>, 2> r;
    r[0] = {
        std::string("table|file_names|file_names|") + kFileNamesTable + "|",
        std::string("table|files|files|") + kFilesTable + "|",
        std::string("index|files_path|files|") + kFilesPath + "|",
        std::string("table|names|names|") + kNamesTable + "|",
        "table|names_config|names_config|CREATE TABLE 'names_config'(k PRIMARY KEY, v) WITHOUT ROWID|",
        "table|names_data|names_data|CREATE TABLE 'names_data'(id INTEGER PRIMARY KEY, block BLOB)|",
        "table|names_idx|names_idx|CREATE TABLE 'names_idx'(segid, term, pgno, PRIMARY KEY(segid, term)) WITHOUT ROWID|",
    };
    r[1] = r[0];
    r[1].push_back("table|sectors|sectors|" + sectors_table("") + "|");  // the last by name
    return r;
  }();
  return rows[with_sectors ? 1 : 0];
}

// A layout's rows as the linked SQLite makes them, with or without the
// sectors' table.
std::vector<std::string> made_schema_rows(bool first_layout, bool with_sectors) {
  std::vector<const char*> sql;
  if (first_layout) sql.assign(std::begin(kSchemaV1), std::end(kSchemaV1));
  else sql.assign(std::begin(kSchema), std::end(kSchema));
  const std::string sectors = sectors_table("");
  if (with_sectors) sql.push_back(sectors.c_str());
  return schema_rows_of(sql);
}

// Each made when first asked for: a file of the first layout is rare.
const std::vector<std::string>& our_schema_rows(bool first_layout, bool with_sectors) {
  if (first_layout) {
    static const std::array<std::vector<std::string>, 2> rows = {made_schema_rows(true, false),
                                                                 made_schema_rows(true, true)};
    return rows[with_sectors ? 1 : 0];
  }
  static const std::array<std::vector<std::string>, 2> rows = {made_schema_rows(false, false),
                                                               made_schema_rows(false, true)};
  return rows[with_sectors ? 1 : 0];
}

// The same without the trigram table (a file may have lost it: its names
// are then scanned).
std::vector<std::string> without_trigrams(const std::vector<std::string>& rows) {
  std::vector<std::string> out;
  for (const std::string& r : rows)
    if (r.find("|names") == std::string::npos) out.push_back(r);
  return out;
}

// The last name of a path, a directory's without its "/": what a file:
// word is held to.
std::string_view leaf_name(std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The characters of UTF-8 text, each as its bytes (a byte that begins no
// character stands alone).
std::vector<std::string_view> characters(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = 1;
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80 && n < 4) ++n;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// An FTS5 expression asking for every trigram of every piece: each as a
// string of its own, since a table without positions takes no phrases.
std::string trigram_expression(const std::vector<std::string>& pieces) {
  std::string expr;
  for (const std::string& piece : pieces) {
    const std::vector<std::string_view> chars = characters(piece);
    for (std::size_t i = 0; i + 3 <= chars.size(); ++i) {
      std::string gram;
      for (std::size_t k = i; k < i + 3; ++k) gram += chars[k];
      if (!expr.empty()) expr += " AND ";
      expr += '"';
      for (char c : gram) expr += c == '"' ? std::string("\"\"") : std::string(1, c);
      expr += '"';
    }
  }
  return expr;
}

}  // namespace

struct FileIndex::Statements {
  sqlite3_stmt* insert_file = nullptr;
  sqlite3_stmt* insert_name = nullptr;
  sqlite3_stmt* ids_of = nullptr;
  sqlite3_stmt* delete_name = nullptr;
  sqlite3_stmt* delete_files = nullptr;
  sqlite3_stmt* rows_of = nullptr;
  sqlite3_stmt* insert_file_name = nullptr;
  sqlite3_stmt* delete_file_name = nullptr;
  sqlite3_stmt* sectors_table = nullptr;  // whether the file has one
  // The sectors' table's own, made once it is there (sectors_statements()).
  sqlite3_stmt* sectors_of = nullptr;
  sqlite3_stmt* put_sectors = nullptr;
  sqlite3_stmt* delete_sectors = nullptr;
  ~Statements() {
    for (sqlite3_stmt* q : {insert_file, insert_name, ids_of, delete_name, delete_files, rows_of, insert_file_name,
                            delete_file_name, sectors_table, sectors_of, put_sectors, delete_sectors})
      sqlite3_finalize(q);
  }
};

FileIndex::FileIndex(Fold fold) : fold_(fold) {}
FileIndex::~FileIndex() = default;

FileStatus FileIndex::create(const std::string& path, std::string& error) {
  if (path_exists(path)) return FileStatus::success();
  const std::string building = building_name(path);
  std::remove(building.c_str());
  std::remove((building + "-journal").c_str());
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(building.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  bool ok = rc == SQLITE_OK && exec(db, "PRAGMA page_size = " + std::to_string(kPageSize)) &&
            exec(db, "PRAGMA synchronous=FULL") && exec(db, "BEGIN") &&
            exec(db, "PRAGMA application_id = " + std::to_string(kApplicationId)) &&
            exec(db, "PRAGMA user_version = " + std::to_string(kUserVersion));
  for (const char* sql : kSchema) ok = ok && exec(db, sql);
  ok = ok && exec(db, "COMMIT");
  if (!ok) {
    error = path + ": could not be made: " + (db ? sqlite3_errmsg(db) : "out of memory");
    const FileStatus s = status_of_sqlite(db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM);
    sqlite3_close(db);
    std::remove(building.c_str());
    return s.ok() ? FileStatus::failure() : s;
  }
  sqlite3_close(db);
  if (std::rename(building.c_str(), path.c_str()) != 0) {
    error = path + ": could not be put in place: " + std::strerror(errno);
    std::remove(building.c_str());
    return FileStatus::failure();
  }
  sync_directory(directory_of(path));
  return FileStatus::success();
}

FileStatus FileIndex::failed(int rc, const std::string& what) {
  sqlite3* db = file_ ? file_->connection() : nullptr;
  error_ = std::string(kFileIndexName) + ": " + what + (db ? std::string(": ") + sqlite3_errmsg(db) : "");
  const FileStatus s = status_of_sqlite(rc);
  return s.ok() ? FileStatus::failure() : s;
}

FileStatus FileIndex::attach(IndexedFile& file, const std::string& path) {
  detach();
  if (!path_exists(path)) {
    error_ = std::string(kFileIndexName) + ": there is none (no diskette's files were listed)";
    return FileStatus::missing();
  }
  sqlite3* db = file.connection();
  if (!db) {
    error_ = std::string(kFileIndexName) + ": the catalogue is not open";
    return FileStatus::not_open();
  }
  // A name of its own for each attachment, so that two file indexes (a
  // check beside a write) never meet.
  static unsigned attachments = 0;
  const std::string schema = "fil" + std::to_string(++attachments);
  FileStatus s = file.attach(path, schema);
  if (!s.ok()) {
    error_ = file.last_error();
    return s;
  }
  file_ = &file;
  schema_ = schema;
  s = check_schema();
  if (!s.ok()) {
    const std::string why = error_;
    exec(db, "DETACH DATABASE " + schema_);
    file_ = nullptr;
    error_ = why;
  }
  return s;
}

bool FileIndex::attached() const { return file_ != nullptr; }

void FileIndex::detach() {
  st_.reset();
  file_ = nullptr;
}

bool FileIndex::has_name_table() const { return layout_.name_table; }
bool FileIndex::has_name_list() const { return layout_.name_list; }

// Ours: the application id and version, and exactly the tables of one of
// our layouts (the trigram table may have been dropped: the names are then
// scanned; the sectors' table may not have been made yet).
FileStatus FileIndex::check_schema(sqlite3* db, const std::string& schema, Layout& layout, std::string& error) {
  const auto pragma = [&](const char* name, long& value) {
    sqlite3_stmt* q = nullptr;
    const std::string sql = "PRAGMA " + schema + "." + name;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr);
    if (rc == SQLITE_OK && (rc = sqlite3_step(q)) == SQLITE_ROW) value = sqlite3_column_int64(q, 0), rc = SQLITE_OK;
    sqlite3_finalize(q);
    return rc;
  };
  long id = 0, version = 0;
  int rc = pragma("application_id", id);
  if (rc == SQLITE_OK) rc = pragma("user_version", version);
  std::vector<std::string> rows;
  if (rc != SQLITE_OK || !schema_rows(db, schema, rows)) {
    error = std::string(kFileIndexName) + ": cannot be read: " + sqlite3_errmsg(db);
    const FileStatus s = status_of_sqlite(sqlite3_extended_errcode(db));
    return s.ok() ? FileStatus::failure() : s;
  }
  // The present layout as written out first, then each layout as the
  // linked SQLite makes it; each with and without the sectors' table.
  bool known = false;
  for (int pass = 0; pass < 3 && !known; ++pass) {
    for (const bool sectors : {false, true}) {
      const bool first = pass == 2;
      const std::vector<std::string>& ours = pass == 0 ? written_schema_rows(sectors) : our_schema_rows(first, sectors);
      for (const bool names : {true, false}) {
        if (rows != (names ? ours : without_trigrams(ours))) continue;
        known = true;
        layout = Layout{names, !first, sectors};
        break;
      }
      if (known) break;
    }
  }
  if (id != kApplicationId || version != kUserVersion || !known) {
    error = std::string(kFileIndexName) + ": not a file index of this catalogue's layout";
    return FileStatus::not_ours();
  }
  return FileStatus::success();
}

bool FileIndex::written_schema_is_current() {
  return written_schema_rows(false) == our_schema_rows(false, false) &&
         written_schema_rows(true) == our_schema_rows(false, true);
}

FileStatus FileIndex::check_schema() { return check_schema(file_->connection(), schema_, layout_, error_); }

FileSoundness FileIndex::examine(const std::string& path, std::vector<unsigned long>* numbers) {
  FileSoundness out;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, numbers ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    out.open_status = status_of_sqlite(rc);
    out.open_error = path + ": " + (db ? sqlite3_errmsg(db) : "cannot be opened");
    sqlite3_close(db);
    return out;
  }
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  Layout layout;
  out.open_status = check_schema(db, "main", layout, out.open_error);
  const bool names = layout.name_table;
  if (out.open_status.ok()) {
    sqlite3_stmt* q = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &q, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(q)) == SQLITE_ROW) {
      const std::string line = column_text(q, 0);
      if (line != "ok" && out.damage.size() < 10) out.damage.push_back(line);
      rc = SQLITE_OK;
    }
    sqlite3_finalize(q);
    if (rc != SQLITE_DONE) out.unreadable = sqlite3_errmsg(db);
    rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM files", -1, &q, nullptr);
    if (rc == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW) out.records = static_cast<unsigned long>(sqlite3_column_int64(q, 0));
    else if (out.unreadable.empty()) out.unreadable = sqlite3_errmsg(db);
    sqlite3_finalize(q);
    if (numbers) {
      numbers->clear();
      const std::string sql = layout.sectors ? "SELECT number FROM files UNION SELECT number FROM sectors ORDER BY number"
                                             : "SELECT DISTINCT number FROM files ORDER BY number";
      rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr);
      while (rc == SQLITE_OK && (rc = sqlite3_step(q)) == SQLITE_ROW)
        numbers->push_back(static_cast<unsigned long>(sqlite3_column_int64(q, 0))), rc = SQLITE_OK;
      sqlite3_finalize(q);
      if (rc != SQLITE_DONE && out.unreadable.empty()) out.unreadable = sqlite3_errmsg(db);
      sqlite3_busy_timeout(db, 5000);
      if (names && exec(db, "BEGIN")) {
        if (!exec(db, "INSERT INTO names (names) VALUES ('integrity-check')"))
          out.damage.push_back(std::string("the name index: ") + sqlite3_errmsg(db));
        exec(db, "ROLLBACK");
      }
    }
  }
  sqlite3_close(db);
  return out;
}

// On first use: a find reads through one statement of its own, and the
// dozen a write needs would cost it a tenth of its time.
FileStatus FileIndex::prepare() {
  if (st_) return FileStatus::success();
  sqlite3* db = file_->connection();
  st_ = std::make_unique<Statements>();
  const std::string s = schema_ + ".";
  struct Sql {
    sqlite3_stmt** into;
    std::string sql;
    bool (*wanted)(const Layout&);
  };
  const auto always = [](const Layout&) { return true; };
  const auto trigrams = [](const Layout& l) { return l.name_table; };
  const auto name_list = [](const Layout& l) { return l.name_list; };
  const Sql all[] = {
      {&st_->insert_file, "INSERT INTO " + s + "files (" + kColumns + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
       always},
      {&st_->insert_name, "INSERT INTO " + s + "names (rowid, name) VALUES (?1, ?2)", trigrams},
      {&st_->ids_of, "SELECT id, path FROM " + s + "files WHERE number = ?1", always},
      {&st_->delete_name, "INSERT INTO " + s + "names (names, rowid, name) VALUES ('delete', ?1, ?2)", trigrams},
      {&st_->delete_files, "DELETE FROM " + s + "files WHERE number = ?1", always},
      {&st_->rows_of, std::string("SELECT ") + kColumns + " FROM " + s + "files WHERE number = ?1 ORDER BY path",
       always},
      {&st_->insert_file_name, "INSERT INTO " + s + "file_names (name, number, path) VALUES (?1, ?2, ?3)", name_list},
      {&st_->delete_file_name, "DELETE FROM " + s + "file_names WHERE name = ?1 AND number = ?2 AND path = ?3",
       name_list},
      {&st_->sectors_table, "SELECT count(*) FROM " + s + "sqlite_schema WHERE type = 'table' AND name = 'sectors'",
       always},
  };
  for (const Sql& q : all) {
    if (!q.wanted(layout_)) continue;
    const int rc = sqlite3_prepare_v3(db, q.sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, q.into, nullptr);
    if (rc != SQLITE_OK) {
      const FileStatus failure = failed(rc, "cannot be read");
      st_.reset();
      return failure;
    }
  }
  return FileStatus::success();
}

FileStatus FileIndex::delete_rows(unsigned long number) {
  if (layout_.name_table || layout_.name_list) {
    sqlite3_stmt* q = st_->ids_of;
    sqlite3_bind_int64(q, 1, static_cast<sqlite3_int64>(number));
    FileStatus s = FileStatus::success();
    const int rc = step_rows(q, [&] {
      s = delete_names(number, sqlite3_column_int64(q, 0), column_text(q, 1));
      return s.ok();
    });
    sqlite3_reset(q);
    if (!s.ok()) return s;
    if (rc != SQLITE_DONE) return failed(rc, "cannot be read");
  }
  sqlite3_stmt* d = st_->delete_files;
  sqlite3_bind_int64(d, 1, static_cast<sqlite3_int64>(number));
  const int rc = sqlite3_step(d);
  sqlite3_reset(d);
  if (rc != SQLITE_DONE) return failed(rc, "rows could not be removed");
  return FileStatus::success();
}

// What the trigram table and the name list hold of one row, removed.
FileStatus FileIndex::delete_names(unsigned long number, std::int64_t id, const std::string& path) {
  if (layout_.name_table) {
    sqlite3_stmt* d = st_->delete_name;
    sqlite3_bind_int64(d, 1, id);
    const std::string folded = fold_(path);
    bind_text_or_null(d, 2, folded);
    const int rc = sqlite3_step(d);
    sqlite3_reset(d);
    if (rc != SQLITE_DONE) return failed(rc, "a name could not be removed");
  }
  if (layout_.name_list) {
    sqlite3_stmt* d = st_->delete_file_name;
    const std::string name = fold_(leaf_name(path));
    bind_text(d, 1, name);
    sqlite3_bind_int64(d, 2, static_cast<sqlite3_int64>(number));
    bind_text(d, 3, path);
    const int rc = sqlite3_step(d);
    sqlite3_reset(d);
    if (rc != SQLITE_DONE) return failed(rc, "a name could not be removed");
  }
  return FileStatus::success();
}

FileStatus FileIndex::insert_row(unsigned long number, const FileRow& row) {
  sqlite3_stmt* q = st_->insert_file;
  sqlite3_bind_int64(q, 1, static_cast<sqlite3_int64>(number));
  sqlite3_bind_text(q, 2, row.path.data(), static_cast<int>(row.path.size()), SQLITE_TRANSIENT);
  bind_count_or_null(q, 3, row.size);
  bind_text_or_null(q, 4, row.mtime);
  bind_text_or_null(q, 5, row.attributes);
  bind_blob_or_null(q, 6, row.crc32);
  bind_blob_or_null(q, 7, row.md5);
  bind_blob_or_null(q, 8, row.sha1);
  bind_blob_or_null(q, 9, row.sha256);
  bind_text_or_null(q, 10, row.note);
  int rc = sqlite3_step(q);
  sqlite3_reset(q);
  if (rc != SQLITE_DONE) return failed(rc, "a row could not be written");
  if (layout_.name_table) {
    sqlite3_stmt* n = st_->insert_name;
    sqlite3_bind_int64(n, 1, sqlite3_last_insert_rowid(file_->connection()));
    const std::string folded = fold_(row.path);
    bind_text_or_null(n, 2, folded);
    rc = sqlite3_step(n);
    sqlite3_reset(n);
    if (rc != SQLITE_DONE) return failed(rc, "a name could not be written");
  }
  if (layout_.name_list) {
    sqlite3_stmt* n = st_->insert_file_name;
    const std::string name = fold_(leaf_name(row.path));
    bind_text(n, 1, name);
    sqlite3_bind_int64(n, 2, static_cast<sqlite3_int64>(number));
    bind_text(n, 3, row.path);
    rc = sqlite3_step(n);
    sqlite3_reset(n);
    if (rc != SQLITE_DONE) return failed(rc, "a name could not be written");
  }
  return FileStatus::success();
}

// `change` inside the owning file's transaction when one is open, else in
// a transaction of its own.
FileStatus FileIndex::in_transaction(const std::function<FileStatus()>& change) {
  if (!file_) {
    error_ = std::string(kFileIndexName) + ": not open";
    return FileStatus::not_open();
  }
  const bool own = !file_->in_transaction();
  if (own) {
    if (FileStatus s = file_->begin(); !s.ok()) {
      error_ = std::string(kFileIndexName) + ": " + file_->last_error();
      return s;
    }
  }
  FileStatus s = prepare();
  if (s.ok()) s = change();
  if (!own) return s;
  if (s.ok()) s = file_->commit();
  if (!s.ok()) {
    if (error_.empty()) error_ = std::string(kFileIndexName) + ": " + file_->last_error();
    file_->rollback();
  }
  return s;
}

FileStatus FileIndex::replace_rows(unsigned long number, const std::vector<FileRow>& rows) {
  return in_transaction([&] {
    FileStatus s = delete_rows(number);
    for (std::size_t i = 0; s.ok() && i < rows.size(); ++i) s = insert_row(number, rows[i]);
    return s;
  });
}

FileStatus FileIndex::remove_rows(unsigned long number) {
  return in_transaction([&] {
    FileStatus s = delete_rows(number);
    if (s.ok()) s = replace_sectors(number, nullptr);
    return s;
  });
}

// Asked of the file each time, not remembered: a transaction rolled back
// takes a table it made away with it, and a statement kept for it is
// stepped only after this has said yes.
bool FileIndex::has_sectors_table() {
  if (!prepare().ok()) return false;  // what reads the table then says why
  sqlite3_stmt* q = st_->sectors_table;
  const bool has = sqlite3_step(q) == SQLITE_ROW && sqlite3_column_int64(q, 0) > 0;
  sqlite3_reset(q);
  return has;
}

// Made the first time the table is there, and kept: an export or an
// import reads or writes a diskette's sectors' row beside its file rows,
// once for each of up to tens of thousands of diskettes.  (A table taken
// away by a rollback and made again is prepared again by SQLite itself.)
FileStatus FileIndex::sectors_statements() {
  if (st_->delete_sectors) return FileStatus::success();  // the last made
  const std::string t = schema_ + ".sectors";
  const std::pair<sqlite3_stmt**, std::string> all[] = {
      {&st_->sectors_of, std::string("SELECT ") + kSectorsColumns + " FROM " + t + " WHERE number = ?1"},
      {&st_->put_sectors,
       "INSERT OR REPLACE INTO " + t + " (" + kSectorsColumns + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"},
      {&st_->delete_sectors, "DELETE FROM " + t + " WHERE number = ?1"},
  };
  for (const auto& [into, sql] : all) {
    const int rc = sqlite3_prepare_v3(file_->connection(), sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, into, nullptr);
    if (rc != SQLITE_OK) {
      const FileStatus failure = failed(rc, "the table of sectors cannot be read");
      for (const auto& made : all) {
        sqlite3_finalize(*made.first);
        *made.first = nullptr;
      }
      return failure;
    }
  }
  return FileStatus::success();
}

FileStatus FileIndex::make_sectors_table() {
  if (!exec(file_->connection(), sectors_table(schema_ + ".")))
    return failed(sqlite3_extended_errcode(file_->connection()), "the table of sectors could not be made");
  return FileStatus::success();
}

FileStatus FileIndex::replace_sectors(unsigned long number, const SectorsRow* row) {
  return in_transaction([&] {
    if (!has_sectors_table()) {
      if (!row) return FileStatus::success();
      if (FileStatus s = make_sectors_table(); !s.ok()) return s;
    }
    if (FileStatus s = sectors_statements(); !s.ok()) return s;
    sqlite3_stmt* q = row ? st_->put_sectors : st_->delete_sectors;
    sqlite3_bind_int64(q, 1, static_cast<sqlite3_int64>(number));
    if (row) {
      bind_text_or_null(q, 2, row->container);
      sqlite3_bind_int64(q, 3, static_cast<sqlite3_int64>(row->bad));
      sqlite3_bind_int64(q, 4, static_cast<sqlite3_int64>(row->deleted));
      sqlite3_bind_int64(q, 5, static_cast<sqlite3_int64>(row->missing));
      bind_blob_or_null(q, 6, row->sha256);
      bind_text_or_null(q, 7, row->faults);
    }
    const int rc = sqlite3_step(q);
    sqlite3_reset(q);
    if (rc != SQLITE_DONE) return failed(rc, "the sectors' row could not be written");
    return FileStatus::success();
  });
}

FileStatus FileIndex::each_sectors(const std::function<bool(unsigned long, const SectorsRow&)>& each) {
  if (!file_) return FileStatus::not_open();
  if (FileStatus s = prepare(); !s.ok()) return s;
  if (!has_sectors_table()) return FileStatus::success();
  const std::string sql = std::string("SELECT ") + kSectorsColumns + " FROM " + schema_ + ".sectors ORDER BY number";
  sqlite3_stmt* q = nullptr;
  const int rc = sqlite3_prepare_v2(file_->connection(), sql.c_str(), -1, &q, nullptr);
  if (rc != SQLITE_OK) return failed(rc, "cannot be read");
  const FileStatus s = read_sectors(q, each);
  sqlite3_finalize(q);
  return s;
}

FileStatus FileIndex::sectors_of(unsigned long number, std::optional<SectorsRow>& row) {
  row.reset();
  if (!file_) return FileStatus::not_open();
  if (FileStatus s = prepare(); !s.ok()) return s;
  if (!has_sectors_table()) return FileStatus::success();
  if (FileStatus s = sectors_statements(); !s.ok()) return s;
  sqlite3_stmt* q = st_->sectors_of;
  sqlite3_bind_int64(q, 1, static_cast<sqlite3_int64>(number));
  const FileStatus s = read_sectors(q, [&](unsigned long, const SectorsRow& r) {
    row = r;
    return false;
  });
  sqlite3_reset(q);
  return s;
}

FileStatus FileIndex::read_sectors(sqlite3_stmt* q, const std::function<bool(unsigned long, const SectorsRow&)>& each) {
  SectorsRow r;
  const int rc = step_rows(q, [&] {
    r.container = column_text(q, 1);
    r.bad = static_cast<unsigned long>(sqlite3_column_int64(q, 2));
    r.deleted = static_cast<unsigned long>(sqlite3_column_int64(q, 3));
    r.missing = static_cast<unsigned long>(sqlite3_column_int64(q, 4));
    r.sha256 = column_blob(q, 5);
    r.faults = column_text(q, 6);
    return each(static_cast<unsigned long>(sqlite3_column_int64(q, 0)), r);
  });
  if (rc != SQLITE_DONE) return failed(rc, "cannot be read");
  return FileStatus::success();
}

FileStatus FileIndex::read_rows(sqlite3_stmt* q, const std::function<bool(unsigned long, const FileRow&)>& each) {
  FileRow row;
  const int rc = step_rows(q, [&] {
    row.path = column_text(q, 1);
    row.size.reset();
    if (sqlite3_column_type(q, 2) != SQLITE_NULL) row.size = static_cast<std::uint64_t>(sqlite3_column_int64(q, 2));
    row.mtime = column_text(q, 3);
    row.attributes = column_text(q, 4);
    row.crc32 = column_blob(q, 5);
    row.md5 = column_blob(q, 6);
    row.sha1 = column_blob(q, 7);
    row.sha256 = column_blob(q, 8);
    row.note = column_text(q, 9);
    return each(static_cast<unsigned long>(sqlite3_column_int64(q, 0)), row);
  });
  if (rc != SQLITE_DONE) return failed(rc, "cannot be read");
  return FileStatus::success();
}

FileStatus FileIndex::rows_of(unsigned long number, std::vector<FileRow>& rows) {
  rows.clear();
  if (!file_) return FileStatus::not_open();
  if (FileStatus s = prepare(); !s.ok()) return s;
  sqlite3_stmt* q = st_->rows_of;
  sqlite3_bind_int64(q, 1, static_cast<sqlite3_int64>(number));
  FileStatus s = read_rows(q, [&](unsigned long, const FileRow& r) {
    rows.push_back(r);
    return true;
  });
  sqlite3_reset(q);
  return s;
}

FileStatus FileIndex::each_row(const std::function<bool(unsigned long, const FileRow&)>& each) {
  if (!file_) return FileStatus::not_open();
  const std::string sql = std::string("SELECT ") + kColumns + " FROM " + schema_ + ".files ORDER BY number, path";
  sqlite3_stmt* q = nullptr;
  int rc = sqlite3_prepare_v2(file_->connection(), sql.c_str(), -1, &q, nullptr);
  if (rc != SQLITE_OK) return failed(rc, "cannot be read");
  FileStatus s = read_rows(q, each);
  sqlite3_finalize(q);
  return s;
}

// In the table's order, so that the millions of rows are read as they lie.
FileStatus FileIndex::each_digested(const std::function<bool(const Digested&)>& each,
                                    const std::function<bool(const Digested&)>& want, std::optional<Ids> ids) {
  if (!file_) return FileStatus::not_open();
  const std::string sql = "SELECT number, path, size, crc32, md5, sha1 FROM " + schema_ +
                          ".files WHERE size > 0 AND (sha1 IS NOT NULL OR md5 IS NOT NULL OR crc32 IS NOT NULL)" +
                          (ids ? " AND id >= ?1 AND id < ?2" : "");
  sqlite3_stmt* q = nullptr;
  int rc = sqlite3_prepare_v2(file_->connection(), sql.c_str(), -1, &q, nullptr);
  if (rc != SQLITE_OK) return failed(rc, "cannot be read");
  if (ids) {
    sqlite3_bind_int64(q, 1, ids->first);
    sqlite3_bind_int64(q, 2, ids->end);
  }
  const auto view = [q](int column) {
    const void* p = sqlite3_column_blob(q, column);
    return std::string_view(static_cast<const char*>(p), p ? static_cast<std::size_t>(sqlite3_column_bytes(q, column)) : 0);
  };
  while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
    Digested d{0, {}, static_cast<std::uint64_t>(sqlite3_column_int64(q, 2)), view(3), view(4), view(5)};
    if (want && !want(d)) continue;
    // The number and the path only for the rows wanted: a third of the
    // calls into SQLite of a row that is not.
    d.number = static_cast<unsigned long>(sqlite3_column_int64(q, 0));
    const char* path = reinterpret_cast<const char*>(sqlite3_column_text(q, 1));
    d.path = std::string_view(path ? path : "", path ? static_cast<std::size_t>(sqlite3_column_bytes(q, 1)) : 0);
    if (!each(d)) {
      rc = SQLITE_DONE;
      break;
    }
  }
  sqlite3_finalize(q);
  if (rc != SQLITE_DONE) return failed(rc, "cannot be read");
  return FileStatus::success();
}

FileStatus FileIndex::id_span(Ids& span) {
  span = {0, 0};
  if (!file_) return FileStatus::not_open();
  const std::string sql = "SELECT min(id), max(id) FROM " + schema_ + ".files";
  sqlite3_stmt* q = nullptr;
  int rc = sqlite3_prepare_v2(file_->connection(), sql.c_str(), -1, &q, nullptr);
  if (rc == SQLITE_OK && (rc = sqlite3_step(q)) == SQLITE_ROW) {
    if (sqlite3_column_type(q, 0) != SQLITE_NULL) span = {sqlite3_column_int64(q, 0), sqlite3_column_int64(q, 1) + 1};
    rc = SQLITE_DONE;
  }
  sqlite3_finalize(q);
  if (rc != SQLITE_DONE) return failed(rc, "cannot be read");
  return FileStatus::success();
}

// The rows of a statement of number and path, each given to `each`; the
// statement is finalized.
FileStatus FileIndex::each_path(sqlite3_stmt* q, const std::function<bool(unsigned long, std::string_view)>& each) {
  const int rc = step_rows(q, [&] {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(q, 1));
    const std::string_view path(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(q, 1)));
    return each(static_cast<unsigned long>(sqlite3_column_int64(q, 0)), path);
  });
  sqlite3_finalize(q);
  if (rc != SQLITE_DONE) return failed(rc, "cannot be read");
  return FileStatus::success();
}

// Only the number and the path: a name is looked for among millions.
FileStatus FileIndex::candidates(const std::vector<std::string>& pieces,
                                 const std::function<bool(unsigned long, std::string_view)>& each) {
  if (!file_) return FileStatus::not_open();
  const std::string expression = layout_.name_table ? trigram_expression(pieces) : std::string();
  std::string sql = "SELECT number, path FROM " + schema_ + ".files";
  if (!expression.empty())
    sql += " WHERE id IN (SELECT rowid FROM " + schema_ + ".names WHERE names MATCH ?1)";
  sqlite3_stmt* q = nullptr;
  int rc = sqlite3_prepare_v2(file_->connection(), sql.c_str(), -1, &q, nullptr);
  if (rc != SQLITE_OK) return failed(rc, "cannot be read");
  if (!expression.empty()) bind_text_or_null(q, 1, expression);
  return each_path(q, each);
}

// From the name list, where the rows of one name lie together.
FileStatus FileIndex::named(const std::string& folded, bool prefix,
                            const std::function<bool(unsigned long, std::string_view)>& each) {
  if (!file_) return FileStatus::not_open();
  if (!layout_.name_list) return FileStatus::missing();
  const std::string t = schema_ + ".file_names";
  // Every name that begins with the text sorts (as bytes) from the text up
  // to the text with its last byte that can be raised raised by one.
  std::string end = prefix ? folded : std::string();
  while (!end.empty() && static_cast<unsigned char>(end.back()) == 0xFF) end.pop_back();
  if (!end.empty()) end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
  const char* where = !prefix ? " WHERE name = ?1" : end.empty() ? " WHERE name >= ?1" : " WHERE name >= ?1 AND name < ?2";
  const std::string sql = "SELECT number, path FROM " + t + where;
  sqlite3_stmt* q = nullptr;
  int rc = sqlite3_prepare_v2(file_->connection(), sql.c_str(), -1, &q, nullptr);
  if (rc != SQLITE_OK) return failed(rc, "cannot be read");
  bind_text(q, 1, folded);
  if (!end.empty()) bind_text(q, 2, end);
  return each_path(q, each);
}

FileStatus FileIndex::copies(const std::function<bool(unsigned long, const FileRow&)>& each) {
  if (!file_) return FileStatus::not_open();
  const std::string f = schema_ + ".files";
  const std::string sql = std::string("SELECT ") + kColumns + " FROM " + f +
                          " WHERE size > 0 AND sha256 IN (SELECT sha256 FROM " + f +
                          " WHERE size > 0 AND sha256 IS NOT NULL GROUP BY sha256 HAVING count(DISTINCT number) > 1)"
                          " ORDER BY sha256, number, path";
  sqlite3_stmt* q = nullptr;
  int rc = sqlite3_prepare_v2(file_->connection(), sql.c_str(), -1, &q, nullptr);
  if (rc != SQLITE_OK) return failed(rc, "cannot be read");
  FileStatus s = read_rows(q, each);
  sqlite3_finalize(q);
  return s;
}

FileStatus FileIndex::digested_counts(std::map<unsigned long, unsigned long>& out) {
  out.clear();
  if (!file_) return FileStatus::not_open();
  const std::string sql = "SELECT number, count(*) FROM " + schema_ +
                          ".files WHERE size > 0 AND sha256 IS NOT NULL GROUP BY number";
  sqlite3_stmt* q = nullptr;
  int rc = sqlite3_prepare_v2(file_->connection(), sql.c_str(), -1, &q, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(q)) == SQLITE_ROW) {
    out[static_cast<unsigned long>(sqlite3_column_int64(q, 0))] = static_cast<unsigned long>(sqlite3_column_int64(q, 1));
    rc = SQLITE_OK;
  }
  sqlite3_finalize(q);
  if (rc != SQLITE_DONE) return failed(rc, "cannot be read");
  return FileStatus::success();
}

FileStatus FileIndex::numbers(std::vector<unsigned long>& out) {
  out.clear();
  if (!file_) return FileStatus::not_open();
  sqlite3_stmt* q = nullptr;
  const std::string f = schema_ + ".files";
  const std::string sql = has_sectors_table()
                              ? "SELECT number FROM " + f + " UNION SELECT number FROM " + schema_ + ".sectors ORDER BY number"
                              : "SELECT DISTINCT number FROM " + f + " ORDER BY number";
  int rc = sqlite3_prepare_v2(file_->connection(), sql.c_str(), -1, &q, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(q)) == SQLITE_ROW)
    out.push_back(static_cast<unsigned long>(sqlite3_column_int64(q, 0))), rc = SQLITE_OK;
  sqlite3_finalize(q);
  if (rc != SQLITE_DONE) return failed(rc, "cannot be read");
  return FileStatus::success();
}

FileStatus FileIndex::check(std::vector<std::string>& findings) {
  if (!file_) return FileStatus::not_open();
  sqlite3* db = file_->connection();
  sqlite3_stmt* q = nullptr;
  const std::string sql = "PRAGMA " + schema_ + ".integrity_check";
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(q)) == SQLITE_ROW) {
    const std::string line = column_text(q, 0);
    if (line != "ok") findings.push_back(std::string(kFileIndexName) + ": " + line);
    rc = SQLITE_OK;
  }
  sqlite3_finalize(q);
  if (rc != SQLITE_DONE) return failed(rc, "cannot be read");
  if (layout_.name_list) {
    // Every row has its name, and no name is left of a row removed.
    const std::string counts = "SELECT (SELECT count(*) FROM " + schema_ + ".files), (SELECT count(*) FROM " +
                               schema_ + ".file_names)";
    sqlite3_stmt* c = nullptr;
    rc = sqlite3_prepare_v2(db, counts.c_str(), -1, &c, nullptr);
    if (rc == SQLITE_OK && (rc = sqlite3_step(c)) == SQLITE_ROW) {
      const sqlite3_int64 rows = sqlite3_column_int64(c, 0), names = sqlite3_column_int64(c, 1);
      if (rows != names)
        findings.push_back(std::string(kFileIndexName) + ": the name list holds " + std::to_string(names) +
                           " names of " + std::to_string(rows) + " files");
      rc = SQLITE_DONE;
    }
    sqlite3_finalize(c);
    if (rc != SQLITE_DONE) return failed(rc, "cannot be read");
  }
  if (layout_.name_table) {
    // A contentless table checks its own structure (its rows' text is not kept).
    const std::string check = "INSERT INTO " + schema_ + ".names (names) VALUES ('integrity-check')";
    if (!exec(db, check))
      findings.push_back(std::string(kFileIndexName) + ": the name index: " + sqlite3_errmsg(db));
  }
  return FileStatus::success();
}

}  // namespace olvd
