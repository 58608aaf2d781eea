/*
 * These tests build a small library, harm it behind the file service's back, and hold examine_file
 * to what it must then report. Harm is done in two ways: by SQL statements that leave the database
 * well formed, and by overwriting bytes in one page of the file. The report separates rows that do
 * not match their own bytes, counted in bad_rows, from complaints about order or index, listed in
 * damage; either is enough to make sound() false. The remaining tests cover copying, counting and
 * opening under another file's layout. A TempDir comes before the first file in each test, because
 * files are named relative to the current directory.
 */
#include "platform/file_service/file_upkeep.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "catalogue/lib_record.h"
#include "catalogue/xrf_record.h"
#include "platform/file_service/indexed_file.h"
#include "tests/support/file_pages.h"
#include "tests/support/temp_dir.h"

namespace olvd {
namespace {

using test::TempDir;

// The records get ascending numbers from 1, and the date key stays as set_up_blank leaves it, so
// key 2 is equal throughout and the index is ordered by number alone. The byte patterns searched
// for further down depend on this.
void write_library(unsigned records) {
  IndexedFile lib(kDiskLib);
  ASSERT_TRUE(lib.open(OpenMode::output).ok());
  for (unsigned n = 1; n <= records; ++n) {
    LibRecord r;
    set_up_blank(r);
    r.put_digits(lib_number, n);
    r.put_text(lib_usage_1, "DISK " + std::to_string(n));
    ASSERT_TRUE(lib.write(r).ok());
  }
  ASSERT_TRUE(lib.close().ok());
}

// Goes through a plain SQLite connection, so that a row can be given values that a write through
// IndexedFile would not produce.
void sql(const char* file, const std::string& statement) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file, &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << statement;
  sqlite3_close(db);
}

// Rows whose key columns are not their bytes, in type or in value, and rows
// that are not whole records: each is counted, and its record is still
// handed over when its bytes are a whole record.
TEST(FileUpkeep, EveryRowsKeyColumnsAreItsBytesInTypeAndValue) {
  struct Case {
    const char* name;
    const char* change;
    bool handed_over;
  };
  const Case cases[] = {
      {"key 1 of another value", "UPDATE records SET key1 = CAST('00099' AS BLOB) WHERE key1 = CAST('00002' AS BLOB)", true},
      {"key 1 as text", "UPDATE records SET key1 = '00002' WHERE key1 = CAST('00002' AS BLOB)", true},
      {"key 2 missing", "UPDATE records SET key2 = NULL WHERE key1 = CAST('00002' AS BLOB)", true},
      {"key 2 as a number", "UPDATE records SET key2 = 0 WHERE key1 = CAST('00002' AS BLOB)", true},
      {"bytes cut short", "UPDATE records SET data = substr(data, 1, 100) WHERE key1 = CAST('00002' AS BLOB)", false},
      {"bytes as text", "UPDATE records SET data = CAST(data AS TEXT) WHERE key1 = CAST('00002' AS BLOB)", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_library(3);
    sql("DISK-LIB.DAT", c.change);
    unsigned handed = 0;
    // The callback counts the records handed over, which is compared apart from s.records: a row
    // cut short is still counted as a record but is not handed over.
    const FileSoundness s = examine_file(kDiskLib, "DISK-LIB.DAT", 5, [&](std::string_view) { ++handed; });
    EXPECT_TRUE(s.opens()) << c.name;
    EXPECT_TRUE(s.damage.empty()) << c.name;
    EXPECT_EQ(s.bad_rows, 1u) << c.name;
    EXPECT_EQ(s.records, 3u) << c.name;
    EXPECT_EQ(handed, c.handed_over ? 3u : 2u) << c.name;
    EXPECT_FALSE(s.sound()) << c.name;
  }
}


// Damage that leaves every page well formed: an index on key 2 that no
// longer holds exactly the records' keys, records out of key order.
TEST(FileUpkeep, TheIndexIsHeldToTheRecordsAndTheRecordsToTheirOrder) {
  struct Case {
    const char* name;
    const char* page;  // the table or the index whose page is changed
    std::vector<std::pair<std::string, std::string>> swaps;  // bytes found, and what they become
    const char* damage;  // in the first complaint
  };
  // An index entry holds key 2 and then key 1. Turning the entry of 00005 into a second 00006
  // leaves one key missing and one too many, hence 2 entries differ. In the table a row is key 1,
  // key 2, then the data, which begins with key 1 again. That last part keeps the swaps apart:
  // after the first one the rows read 00004..00003 and 00004..00004, and the second pattern
  // matches just the latter. The keys then run 00002, 00004, 00003, so 00003 is the one complained
  // of.
  const Case cases[] = {
      {"an index entry of another record", "records_key2", {{std::string("000000") + "00005", std::string("000000") + "00006"}},
       "the index on key 2 does not hold exactly the records' keys (2 entries differ)"},
      {"two records' keys swapped", "records",
       {{std::string("00003") + "000000" + "00003", std::string("00004") + "000000" + "00003"},
        {std::string("00004") + "000000" + "00004", std::string("00003") + "000000" + "00004"}},
       "a record with key 00003 not beyond the one before it"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_library(10);
    std::string bytes = test::read_file("DISK-LIB.DAT");
    const auto [from, to] = test::root_page_bytes("DISK-LIB.DAT", c.page);
    ASSERT_GT(from, 0u) << c.name;
    for (const auto& [found, becomes] : c.swaps) {
      const std::size_t at = bytes.find(found, from);
      ASSERT_TRUE(at != std::string::npos && at < to) << c.name;
      // Found and replacement bytes have the same length, so nothing in the page moves and the
      // page stays well formed.
      bytes.replace(at, becomes.size(), becomes);
    }
    test::write_file("DISK-LIB.DAT", bytes);
    const FileSoundness s = examine_file(kDiskLib, "DISK-LIB.DAT", 5);
    EXPECT_TRUE(s.opens()) << c.name;
    ASSERT_FALSE(s.damage.empty()) << c.name;
    EXPECT_NE(s.damage.front().find(c.damage), std::string::npos) << c.name << ": " << s.damage.front();
    EXPECT_FALSE(s.sound()) << c.name;
  }
}

TEST(FileUpkeep, ASoundFileAndItsConsistentCopy) {
  TempDir dir;
  write_library(50);
  std::string error;
  ASSERT_TRUE(copy_file_consistently("DISK-LIB.DAT", "COPY.DAT", error)) << error;
  const FileSoundness s = examine_file(kDiskLib, "COPY.DAT");
  EXPECT_TRUE(s.sound()) << s.open_error << s.unreadable;
  EXPECT_EQ(s.records, 50u);
  unsigned long n = 0;
  ASSERT_TRUE(count_records("DISK-LIB.DAT", n, error)) << error;
  EXPECT_EQ(n, 50u);
  // A copy never goes over a file that is there.
  EXPECT_FALSE(copy_file_consistently("DISK-LIB.DAT", "COPY.DAT", error));
  // The refused copy must also have left the earlier one as it was.
  EXPECT_TRUE(examine_file(kDiskLib, "COPY.DAT").sound());
}

TEST(FileUpkeep, AFileOfAnotherLayoutFailsItsOpenCheck) {
  TempDir dir;
  write_library(2);
  // The library is opened under the cross-reference layout, so the open itself gives 39 and the
  // file cannot count as sound.
  const FileSoundness s = examine_file(kDiskXrf, "DISK-LIB.DAT");
  EXPECT_EQ(s.open_status, "39");
  EXPECT_FALSE(s.sound());
}

}  // namespace
}  // namespace olvd
