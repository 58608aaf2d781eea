/*
 * Builds library records from plain field descriptions and writes them, with their index entries,
 * as indexed files. write_library() and write_catalogue() both go through record_of(), so the same
 * list gives the same library records; the index entries are then taken from the finished record,
 * not from the Diskette. The writers check with ASSERT, which returns from the helper alone: the
 * test is marked failed, but its body goes on.
 */
#include "tests/support/catalogue.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "catalogue/key_words.h"
#include "platform/file_service/indexed_file.h"

namespace olvd::test {

XrfRecord entry_of(std::string_view word, unsigned number, char type) {
  XrfRecord e;
  set_up_blank(e);
  e.put_text(xrf_word, word);
  e.put_digits(xrf_number, number);
  // The view is given its length of 1 because `type` is a lone character with no terminating null.
  e.put_text(xrf_key_type, std::string_view(&type, 1));
  return e;
}

LibRecord record_of(const Diskette& d) {
  LibRecord r;
  set_up_blank(r);
  r.put_digits(lib_number, d.number);
  r.put_text(lib_date, d.date);
  // Must follow the date above, from which the key is made: the default 010191 (MMDDYY) gives
  // 910101 (YYMMDD).
  set_date_key(r);
  for (int n = 1; n <= 6; ++n) r.put_text(lib_usage_line(n), usage_line(d, n));
  r.put_text(lib_primary_word, d.primary ? *d.primary : first_word(d.usage));
  r.put_text(lib_secondary_word, d.secondary);
  r.put_text(lib_alternate_word, d.alternate);
  r.put_text(lib_location, d.location);
  r.put_text(lib_box, d.box);
  r.put_text(lib_size, d.size);
  r.put_text(lib_volume, d.volume);
  r.put_text(lib_last_update, d.last_update);
  return r;
}

LibRecord bare_record(unsigned number, std::string_view usage, std::string_view date_key) {
  LibRecord r;
  set_up_blank(r);
  r.put_digits(lib_number, number);
  // Without a date key the field stays as set_up_blank() left it.
  if (!date_key.empty()) r.put_text(lib_date_ymd, date_key);
  r.put_text(lib_usage_1, usage);
  return r;
}

LibRecord keyed_record(unsigned number, std::string_view usage, std::string_view secondary,
                       std::string_view alternate) {
  LibRecord r = bare_record(number, usage);
  r.put_text(lib_primary_word, first_word(usage));
  r.put_text(lib_secondary_word, secondary);
  r.put_text(lib_alternate_word, alternate);
  return r;
}

void write_library(const std::vector<Diskette>& diskettes, const std::string& dir) {
  IndexedFile lib(kDiskLib);
  lib.set_path(dir + "/DISK-LIB.DAT");
  ASSERT_TRUE(lib.open(OpenMode::output).ok()) << lib.last_error();
  for (const Diskette& d : diskettes) ASSERT_TRUE(lib.write(record_of(d)).ok()) << d.number;
  ASSERT_TRUE(lib.close().ok()) << lib.last_error();
}

void write_catalogue(const std::string& dir, const std::vector<Diskette>& diskettes) {
  IndexedFile lib(kDiskLib), xrf(kDiskXrf);
  lib.set_path(dir + "/DISK-LIB.DAT");
  xrf.set_path(dir + "/DISK-XRF.DAT");
  ASSERT_TRUE(lib.open(OpenMode::output).ok()) << lib.last_error();
  ASSERT_TRUE(xrf.open(OpenMode::output).ok()) << xrf.last_error();
  for (const Diskette& d : diskettes) {
    const LibRecord r = record_of(d);
    ASSERT_TRUE(lib.write(r).ok()) << d.number;
    for (const XrfRecord& e : entries_of(r)) (void)xrf.write(e);  // a word twice is indexed once
  }
  ASSERT_TRUE(lib.close().ok()) << lib.last_error();
  ASSERT_TRUE(xrf.close().ok()) << xrf.last_error();
}

void write_first_file_index(const std::string& path) {
  // sqlite3_open() would open an existing file, and CREATE TABLE would then fail on the tables
  // already in it.
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const char* sql =
      "PRAGMA application_id = 1330402884; PRAGMA user_version = 1;"
      "CREATE TABLE files (id INTEGER PRIMARY KEY, number INTEGER NOT NULL, path TEXT NOT NULL, size INTEGER, "
      "mtime TEXT, attributes TEXT, crc32 BLOB, md5 BLOB, sha1 BLOB, sha256 BLOB, note TEXT);"
      "CREATE UNIQUE INDEX files_path ON files (number, path);"
      "CREATE VIRTUAL TABLE names USING fts5 (name, content='', tokenize='trigram', detail=none);";
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  // Copied before sqlite3_free() releases the text; `error` stays null when the SQL succeeds.
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  // Checked only after the close, since a failed ASSERT returns at once and would leave the
  // database open.
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

}  // namespace olvd::test
