/*
 * Asks SQLite for a table's root page and the page size and turns them into file offsets, closing
 * its read-only handle before returning.
 */
#include "tests/support/file_pages.h"

#include <sqlite3.h>

namespace olvd::test {

std::pair<std::size_t, std::size_t> root_page_bytes(const std::string& file, const std::string& name) {
  sqlite3* db = nullptr;
  sqlite3_int64 root = 0, page_size = 0;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_schema WHERE name = ?1",
                           -1, &q, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(q, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(q) == SQLITE_ROW) {
        root = sqlite3_column_int64(q, 0);
        page_size = sqlite3_column_int64(q, 1);
      }
    }
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  // Both are still 0 if any step above failed; 512 is SQLite's smallest page size.
  if (root < 1 || page_size < 512) return {0, 0};
  const auto size = static_cast<std::size_t>(page_size);
  // Pages count from 1: root 3 with 4096-byte pages gives [8192, 12288).
  return {static_cast<std::size_t>(root - 1) * size, static_cast<std::size_t>(root) * size};
}

}  // namespace olvd::test
