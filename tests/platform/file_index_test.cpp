/*
 * Checks the file lists kept beside the catalogue in DISK-FIL.DAT, an SQLite file, mostly through
 * DisketteFiles, which writes a library record and its file rows together. The fixture starts a
 * test with an empty catalogue in the current directory, and DISK-FIL.DAT appears when open(true)
 * makes it or a test writes it. Rows go in through add and replace and are read back by number, by
 * pieces of a path or by name. Some tests open the same file with plain SQLite to look at it or to
 * alter it, and alterations are made while no DisketteFiles has it open.
 */
#include "platform/file_service/file_index.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/diskette_changes.h"
#include "catalogue/file_names.h"
#include "catalogue/key_words.h"
#include "tests/support/catalogue.h"
#include "tests/support/temp_dir.h"

namespace olvd {
namespace {

using test::TempDir;

// A path ending in "/" stands for a directory and keeps the default size, date and digests. Any
// other path gets the same made-up digests, even with size 0, so tests that care tell rows apart
// by path and size.
FileRow row(std::string path, std::uint64_t size = 3) {
  FileRow r;
  r.path = std::move(path);
  if (!r.path.ends_with("/")) {
    r.size = size;
    r.mtime = "1991-03-15T10:00:00";
    r.attributes = "A";
    // The length is given because the digests are raw bytes, not hex text: 4 for CRC-32, and 16,
    // 20 and 32 for the hashes below.
    r.crc32 = std::string("\x01\x02\x03\x04", 4);
    r.md5 = std::string(16, '\x11');
    r.sha1 = std::string(20, '\x22');
    r.sha256 = std::string(32, '\0');
  }
  return r;
}

LibRecord diskette(unsigned number, std::string_view usage) {
  LibRecord r;
  // The blank record comes first, and the fields after it are laid over it. The primary word is
  // taken from the usage line, so the two agree as they would in a real record.
  set_up_blank(r);
  r.put_digits(lib_number, number);
  r.put_text(lib_usage_1, usage);
  r.put_text(lib_primary_word, first_word(usage));
  return r;
}

using PathSink = std::function<bool(unsigned long, std::string_view)>;

// "number:path" of each row a lookup gives, sorted.
std::vector<std::string> paths_from(const std::function<FileStatus(const PathSink&)>& lookup) {
  // Takes the lookup as a function so that candidates() and named() can share the collecting. The
  // sink answers true for every row, so no lookup is cut short.
  std::vector<std::string> out;
  EXPECT_TRUE(lookup([&](unsigned long n, std::string_view path) {
                out.push_back(std::to_string(n) + ":" + std::string(path));
                return true;
              }).ok());
  // Sorting makes the comparisons independent of the order in which a lookup gives its rows. The
  // sort is by text, so "10:" would come before "2:".
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> paths_of(FileIndex& index, const std::vector<std::string>& pieces) {
  return paths_from([&](const PathSink& each) { return index.candidates(pieces, each); });
}

// The file index's own check finds nothing.
void expect_sound(FileIndex& index) {
  std::vector<std::string> findings;
  // ASSERT leaves this helper, not the test that called it.
  ASSERT_TRUE(index.check(findings).ok());
  // The message is built only when the check fails, so findings[0] is not touched on an empty
  // list.
  EXPECT_TRUE(findings.empty()) << findings[0];
}

// A catalogue whose library and image file are there and empty.
struct FileIndexTest : ::testing::Test {
  // A member is built before the constructor's body runs, so the directory is in place when the
  // catalogue is written to ".".
  TempDir dir;
  FileIndexTest() { test::write_catalogue(".", {}); }
};

TEST_F(FileIndexTest, MissingIsACatalogueWithoutFileListsAndAScanMakesIt) {
  DisketteFiles without;
  // Opening with false does not make the file. The catalogue still works without it, and the
  // record added below leaves no DISK-FIL.DAT behind.
  ASSERT_TRUE(without.open(false).ok()) << without.error();
  EXPECT_FALSE(without.fil.attached());
  EXPECT_TRUE(without.add(diskette(1, "DOS")).ok());
  without.close();
  EXPECT_FALSE(test::file_exists("DISK-FIL.DAT"));

  DisketteFiles with;
  ASSERT_TRUE(with.open(true).ok()) << with.error();
  EXPECT_TRUE(with.fil.attached());
  EXPECT_TRUE(with.fil.has_name_table());
  const std::vector<FileRow> rows = {row("GAMES/"), row("GAMES/DOOM.EXE", 1000), row("CAFÉ.TXT", 0)};
  ASSERT_TRUE(with.add(diskette(2, "GAMES"), nullptr, &rows).ok()) << with.error();
  std::vector<FileRow> back;
  ASSERT_TRUE(with.fil.rows_of(2, back).ok());
  // Rows come back in path order, not in the order given: CAFÉ.TXT, then GAMES/, then the file
  // inside it.
  std::vector<FileRow> sorted = {rows[2], rows[0], rows[1]};
  EXPECT_EQ(back, sorted);
  with.close();

  // Read with plain SQLite so that the mark is seen in the file itself. application_id is a number
  // in the header that a program may set to tell its own files from other SQLite files.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("DISK-FIL.DAT", &db), SQLITE_OK);
  sqlite3_stmt* q = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA application_id", -1, &q, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(q, 0), 1330402884);
  sqlite3_finalize(q);
  sqlite3_close(db);
}

TEST_F(FileIndexTest, RowsGoWithTheRecordInOneTransaction) {
  DisketteFiles files;
  ASSERT_TRUE(files.open(true).ok()) << files.error();
  const std::vector<FileRow> first = {row("A.TXT"), row("B.TXT")};
  ASSERT_TRUE(files.add(diskette(5, "X"), nullptr, &first).ok());

  // A replacement replaces every row; one rolled back leaves the old ones.
  const std::vector<FileRow> second = {row("C.TXT")};
  ASSERT_TRUE(files.replace(diskette(5, "Y"), nullptr, &second).ok());
  std::vector<FileRow> back;
  ASSERT_TRUE(files.fil.rows_of(5, back).ok());
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].path, "C.TXT");

  // The transaction is begun and rolled back on the library file, yet the rows of the file index
  // vanish with it: both must take part in the same transaction.
  ASSERT_TRUE(files.lib.begin().ok());
  ASSERT_TRUE(files.add(diskette(6, "Z"), nullptr, &first).ok());
  files.lib.rollback();
  ASSERT_TRUE(files.fil.rows_of(6, back).ok());
  EXPECT_TRUE(back.empty());
  // The search table has to follow as well. A.TXT and B.TXT were replaced and diskette 6 was
  // rolled back, so a search for TXT may find C.TXT alone.
  EXPECT_EQ(paths_of(files.fil, {folded_piece("TXT")}), (std::vector<std::string>{"5:C.TXT"}));

  // A duplicate add writes no rows.
  EXPECT_EQ(files.add(diskette(5, "X"), nullptr, &first).code(), "22");
  ASSERT_TRUE(files.fil.rows_of(5, back).ok());
  EXPECT_EQ(back.size(), 1u);

  ASSERT_TRUE(files.remove(5).ok()) << files.error();
  ASSERT_TRUE(files.fil.rows_of(5, back).ok());
  EXPECT_TRUE(back.empty());
  expect_sound(files.fil);
}

// The trigram table narrows; without it every row is a candidate, and a
// file that lost it is still read and written.
TEST_F(FileIndexTest, TrigramsNarrowCaseFoldedAndTheTableMayBeGone) {
  {
    // The block ends this connection before the table is dropped through another one.
    DisketteFiles files;
    ASSERT_TRUE(files.open(true).ok()) << files.error();
    const std::vector<FileRow> a = {row("GAMES/DOOM.ZIP!DOOM.EXE"), row("README.TXT")};
    // "X/OOM.E" is a near miss: it shares the trigram OOM with DOOM but lacks DOO, so a search for
    // "doom" must leave it out.
    const std::vector<FileRow> b = {row("docs/café.doc"), row("X/OOM.E")};
    ASSERT_TRUE(files.add(diskette(1, "A"), nullptr, &a).ok());
    ASSERT_TRUE(files.add(diskette(2, "B"), nullptr, &b).ok());
    EXPECT_EQ(paths_of(files.fil, {folded_piece("doom")}), (std::vector<std::string>{"1:GAMES/DOOM.ZIP!DOOM.EXE"}));
    // é folds to É as record text does.
    EXPECT_EQ(paths_of(files.fil, {folded_piece("CAF\x82")}), (std::vector<std::string>{"2:docs/café.doc"}));
    // Pieces narrow together. OOM alone fits a row on both diskettes; .ZIP leaves the one on
    // diskette 1.
    EXPECT_EQ(paths_of(files.fil, {folded_piece("OOM"), folded_piece(".ZIP")}),
              (std::vector<std::string>{"1:GAMES/DOOM.ZIP!DOOM.EXE"}));
    // With no pieces there is nothing to narrow by, and all four rows are given.
    EXPECT_EQ(paths_of(files.fil, {}).size(), 4u);
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("DISK-FIL.DAT", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE names", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  DisketteFiles files;
  ASSERT_TRUE(files.open(true).ok()) << files.error();
  EXPECT_FALSE(files.fil.has_name_table());
  // Candidates are rows that may match, not rows that do. With the table gone "doom" brings
  // README.TXT too, so a caller has to test each path itself.
  EXPECT_EQ(paths_of(files.fil, {folded_piece("doom")}).size(), 4u);
  // Removing must not depend on the dropped table; the two rows of diskette 2 remain.
  ASSERT_TRUE(files.remove(1).ok()) << files.error();
  EXPECT_EQ(paths_of(files.fil, {}).size(), 2u);
}

// Each row's name is in the name list, found whole or by its start; a
// row removed takes its name along, and a name list out of step with the
// rows is a finding of the check.
TEST_F(FileIndexTest, TheNameListKeepsEachRowsName) {
  DisketteFiles files;
  ASSERT_TRUE(files.open(true).ok()) << files.error();
  EXPECT_TRUE(files.fil.has_name_list());
  const std::vector<FileRow> a = {row("GAMES/"), row("GAMES/README.TXT"), row("README.TXT"), row("READ.ME")};
  const std::vector<FileRow> b = {row("readme.txt"), row("DOCS/CAFÉ.TXT")};
  ASSERT_TRUE(files.add(diskette(1, "A"), nullptr, &a).ok());
  ASSERT_TRUE(files.add(diskette(2, "B"), nullptr, &b).ok());
  // Asks for a whole name when `prefix` is false and for names beginning with the text when it is
  // true. The text is folded first, so "README.TXT" also finds readme.txt.
  const auto named = [&](const std::string& name, bool prefix) {
    return paths_from([&](const PathSink& each) { return files.fil.named(folded_piece(name), prefix, each); });
  };
  // The name is the last part of the path, so the README.TXT inside GAMES is found as well as the
  // one at the top.
  EXPECT_EQ(named("README.TXT", false),
            (std::vector<std::string>{"1:GAMES/README.TXT", "1:README.TXT", "2:readme.txt"}));
  EXPECT_EQ(named("READ", true),
            (std::vector<std::string>{"1:GAMES/README.TXT", "1:READ.ME", "1:README.TXT", "2:readme.txt"}));
  // A directory is listed without its slash, and what lies inside it does not count as bearing its
  // name.
  EXPECT_EQ(named("GAMES", false), (std::vector<std::string>{"1:GAMES/"}));
  // 90 is É in code page 437; the stored path is UTF-8, so the search crosses both encodings.
  EXPECT_EQ(named("CAF\x90", true), (std::vector<std::string>{"2:DOCS/CAFÉ.TXT"}));
  EXPECT_EQ(named("CAF", true), (std::vector<std::string>{"2:DOCS/CAFÉ.TXT"}));
  ASSERT_TRUE(files.remove(1).ok()) << files.error();
  EXPECT_EQ(named("READ", true), (std::vector<std::string>{"2:readme.txt"}));
  expect_sound(files.fil);
  files.close();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("DISK-FIL.DAT", &db), SQLITE_OK);
  // Takes away one name and leaves its file row, which puts the list out of step by exactly one
  // entry and should give exactly one finding.
  ASSERT_EQ(sqlite3_exec(db, "DELETE FROM file_names WHERE path = 'readme.txt'", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  DisketteFiles again;
  ASSERT_TRUE(again.open(true).ok()) << again.error();
  std::vector<std::string> findings;
  ASSERT_TRUE(again.fil.check(findings).ok());
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_NE(findings[0].find("name list"), std::string::npos) << findings[0];
}

// A file of the first layout (no name list) is taken as it is: rows
// written, read and removed, names found through the trigrams.
TEST_F(FileIndexTest, AFileOfTheFirstLayoutIsReadAndWrittenAsItIs) {
  test::write_first_file_index("DISK-FIL.DAT");
  DisketteFiles files;
  ASSERT_TRUE(files.open(true).ok()) << files.error();
  EXPECT_FALSE(files.fil.has_name_list());
  EXPECT_TRUE(files.fil.has_name_table());
  const std::vector<FileRow> a = {row("GAMES/"), row("GAMES/DOOM.EXE")};
  ASSERT_TRUE(files.add(diskette(1, "A"), nullptr, &a).ok()) << files.error();
  std::vector<FileRow> back;
  ASSERT_TRUE(files.fil.rows_of(1, back).ok());
  EXPECT_EQ(back, a);
  EXPECT_EQ(paths_of(files.fil, {folded_piece("doom")}), (std::vector<std::string>{"1:GAMES/DOOM.EXE"}));
  // Without a list, named() answers 35 instead of succeeding with no rows, so a caller can tell
  // "cannot look up" from "no such name" and turn to candidates().
  EXPECT_EQ(files.fil.named(folded_piece("DOOM.EXE"), false, [](unsigned long, std::string_view) { return true; }).code(),
            "35");
  ASSERT_TRUE(files.remove(1).ok()) << files.error();
  EXPECT_TRUE(paths_of(files.fil, {}).empty());
  // The check takes the older layout as sound: a list that was never there is no finding.
  expect_sound(files.fil);
}

// The digested rows read in parts of their ids are every one of them,
// each once: what readers on several connections share out.
TEST_F(FileIndexTest, DigestedRowsReadInPartsAreEveryRowOnce) {
  DisketteFiles files;
  ASSERT_TRUE(files.open(true).ok()) << files.error();
  FileIndex::Ids span{};
  ASSERT_TRUE(files.fil.id_span(span).ok());
  // The span runs from `first` up to but not including `end`, so an empty table gives a width of
  // zero.
  EXPECT_EQ(span.end - span.first, 0);
  for (unsigned n = 1; n <= 5; ++n) {
    // Of the four rows two count as digested: the directory has no digest, and EMPTY is left out
    // for its size although row() gave it digests.
    const std::vector<FileRow> rows = {row("D/"), row("D/A.EXE", n), row("B.EXE", 10 + n), row("EMPTY", 0)};
    ASSERT_TRUE(files.add(diskette(n, "X"), nullptr, &rows).ok());
  }
  // Removing a diskette from the middle takes away rows that are neither the first nor the last,
  // so the parts below may not assume a row behind every id.
  ASSERT_TRUE(files.remove(2).ok());
  // Taken again, since the span read above was that of the empty table.
  ASSERT_TRUE(files.fil.id_span(span).ok());
  // Without ids the whole table is read; that result is the yardstick for the parts.
  const auto digested = [&](std::optional<FileIndex::Ids> ids) {
    std::vector<std::string> out;
    EXPECT_TRUE(files.fil
                    .each_digested(
                        [&](const FileIndex::Digested& d) {
                          out.push_back(std::to_string(d.number) + ":" + std::string(d.path));
                          return true;
                        },
                        {}, ids)
                    .ok());
    return out;
  };
  const std::vector<std::string> whole = digested(std::nullopt);
  EXPECT_EQ(whole.size(), 8u);  // two files on each of four diskettes; directories and empty files aside
  for (std::int64_t parts : {1, 2, 3, 7}) {
    std::vector<std::string> all;
    for (std::int64_t i = 0; i < parts; ++i) {
      // Multiplying before dividing makes the end of one part the start of the next and the last
      // end equal span.end. A width of 20 in 3 parts is cut at 0, 6, 13 and 20; steps of 20 / 3 =
      // 6 would stop at 18 and lose two ids.
      const std::int64_t rows = span.end - span.first;
      const std::vector<std::string> part =
          digested(FileIndex::Ids{span.first + rows * i / parts, span.first + rows * (i + 1) / parts});
      all.insert(all.end(), part.begin(), part.end());
    }
    // Joined in order, the parts must equal the single reading, which rules out a row missing,
    // doubled or moved.
    EXPECT_EQ(all, whole) << parts << " parts";
  }
}

TEST(FileIndexLayout, TheRowsWrittenOutAreThoseSQLiteMakes) { EXPECT_TRUE(FileIndex::written_schema_is_current()); }

// The counts not set here keep their defaults; `bad` and `faults` are what the tests vary.
SectorsRow sectors(unsigned long bad, std::string faults) {
  SectorsRow r;
  r.container = "ImageDisk";
  r.bad = bad;
  r.sha256 = std::string(32, '\x5a');
  r.faults = std::move(faults);
  return r;
}

// Lists the tables by name over a connection of its own, so it sees what has been committed to the
// file and not what another connection still holds open.
std::vector<std::string> schema_of(const char* path) {
  sqlite3* db = nullptr;
  std::vector<std::string> out;
  EXPECT_EQ(sqlite3_open(path, &db), SQLITE_OK);
  // SQLite's callback is a plain C function pointer. The lambda therefore captures nothing, and
  // the vector reaches it through the void pointer.
  sqlite3_exec(
      db, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name",
      [](void* into, int, char** values, char**) {
        static_cast<std::vector<std::string>*>(into)->push_back(values[0]);
        // Any other value would stop sqlite3_exec after the first table.
        return 0;
      },
      &out, nullptr);
  sqlite3_close(db);
  return out;
}

// A file made before the sectors' table is whole without it: read and
// written as it is, the table made by the first row written, inside that
// row's transaction (a rollback takes the table away with it).  The row
// goes with the file rows: replaced by them, removed with the diskette.
TEST_F(FileIndexTest, TheSectorsTableIsMadeWhenFirstNeededAndGoesWithTheFileRows) {
  DisketteFiles files;
  ASSERT_TRUE(files.open(true).ok()) << files.error();
  const std::vector<FileRow> rows = {row("A.TXT")};
  ASSERT_TRUE(files.add(diskette(1, "A"), nullptr, &rows).ok()) << files.error();
  // Starts out filled, so finding it empty afterwards shows that sectors_of() clears it when there
  // is no row.
  std::optional<SectorsRow> back = sectors(0, "");
  ASSERT_TRUE(files.fil.sectors_of(1, back).ok());
  EXPECT_FALSE(back);
  const std::vector<std::string> before = schema_of("DISK-FIL.DAT");
  EXPECT_EQ(std::find(before.begin(), before.end(), "sectors"), before.end());

  const SectorsRow marked = sectors(1, "C30 H1 S3 bad data");
  // The table is created inside this transaction, as part of adding the row. SQLite rolls back a
  // CREATE TABLE like any other change, so afterwards the table is gone and not merely empty.
  ASSERT_TRUE(files.lib.begin().ok());
  ASSERT_TRUE(files.add(diskette(2, "B"), nullptr, &rows, &marked).ok()) << files.error();
  files.lib.rollback();
  ASSERT_TRUE(files.fil.sectors_of(2, back).ok());
  EXPECT_FALSE(back);
  const std::vector<std::string> rolled_back = schema_of("DISK-FIL.DAT");
  EXPECT_EQ(std::find(rolled_back.begin(), rolled_back.end(), "sectors"), rolled_back.end());

  // The same add succeeds now: the rollback took the record too, or this would be refused as a
  // duplicate.
  ASSERT_TRUE(files.add(diskette(2, "B"), nullptr, &rows, &marked).ok()) << files.error();
  ASSERT_TRUE(files.fil.sectors_of(2, back).ok());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, marked);
  const std::vector<std::string> made = schema_of("DISK-FIL.DAT");
  EXPECT_NE(std::find(made.begin(), made.end(), "sectors"), made.end());
  // A record replaced without its file rows keeps them and the sectors'
  // row; with file rows and no sectors, the row goes.
  ASSERT_TRUE(files.replace(diskette(2, "C")).ok());
  ASSERT_TRUE(files.fil.sectors_of(2, back).ok());
  EXPECT_TRUE(back);
  ASSERT_TRUE(files.add(diskette(3, "D"), nullptr, &rows, &marked).ok());
  // File rows given without a sectors' row mean that the new reading has none, so the old one must
  // not outlive the rows it was read with.
  ASSERT_TRUE(files.replace(diskette(3, "D"), nullptr, &rows).ok());
  ASSERT_TRUE(files.fil.sectors_of(3, back).ok());
  EXPECT_FALSE(back);
  // A diskette with a sectors' row and no files is one with rows.
  const std::vector<FileRow> none;
  // The list is empty but present, which differs from passing no list: the diskette has been read
  // and simply holds no files.
  ASSERT_TRUE(files.add(diskette(4, "E"), nullptr, &none, &marked).ok());
  std::vector<unsigned long> numbers;
  ASSERT_TRUE(files.fil.numbers(numbers).ok());
  EXPECT_EQ(numbers, (std::vector<unsigned long>{1, 2, 3, 4}));
  ASSERT_TRUE(files.remove(2).ok()) << files.error();
  ASSERT_TRUE(files.fil.sectors_of(2, back).ok());
  EXPECT_FALSE(back);
  std::vector<unsigned long> kept;
  ASSERT_TRUE(files.fil.each_sectors([&](unsigned long n, const SectorsRow&) {
                      kept.push_back(n);
                      return true;
                    })
                  .ok());
  // Diskette 1 never had a sectors' row, 2 was removed and 3 lost its row to the replacement,
  // which leaves 4.
  EXPECT_EQ(kept, (std::vector<unsigned long>{4}));
  files.close();

  // Whole with the table, to the file's own check and a fresh open.
  const FileSoundness sound = FileIndex::examine("DISK-FIL.DAT", &numbers);
  EXPECT_TRUE(sound.open_status.ok()) << sound.open_error;
  EXPECT_TRUE(sound.damage.empty());
  // examine() replaces the earlier contents of the vector. 3 is still listed for its file rows,
  // and 4 for its sectors' row alone.
  EXPECT_EQ(numbers, (std::vector<unsigned long>{1, 3, 4}));
  DisketteFiles again;
  ASSERT_TRUE(again.open(false).ok()) << again.error();
  ASSERT_TRUE(again.fil.sectors_of(4, back).ok());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, marked);
}

// The schema is ours with the sectors' table or without it, and nothing
// else: a sectors table of other columns, or another table, is not ours.
TEST_F(FileIndexTest, ASectorsTableNotOursIsRefused) {
  struct Case {
    const char* name;
    const char* sql;
    const char* code;
  };
  // The first case is the accepted form and keeps the others honest: they differ from it by one
  // column, one index or one foreign table, and each of these is enough for 39.
  const Case cases[] = {
      {"ours", "CREATE TABLE sectors (number INTEGER PRIMARY KEY, container TEXT, bad INTEGER NOT NULL, "
               "deleted INTEGER NOT NULL, missing INTEGER NOT NULL, sha256 BLOB, faults TEXT)",
       "00"},
      {"another column", "CREATE TABLE sectors (number INTEGER PRIMARY KEY, container TEXT, bad INTEGER NOT NULL, "
                         "deleted INTEGER NOT NULL, missing INTEGER NOT NULL, sha256 BLOB, faults TEXT, x)",
       "39"},
      {"an index on it", "CREATE TABLE sectors (number INTEGER PRIMARY KEY, container TEXT, bad INTEGER NOT NULL, "
                         "deleted INTEGER NOT NULL, missing INTEGER NOT NULL, sha256 BLOB, faults TEXT); "
                         "CREATE INDEX s ON sectors (bad)",
       "39"},
      {"another table", "CREATE TABLE more (x)", "39"},
  };
  for (const Case& c : cases) {
    // Each case needs a new file, as the one before left its own tables in it.
    std::remove("DISK-FIL.DAT");
    std::string why;
    // A newly made file has no sectors table, so the SQL of the case can add its own without a
    // clash of names.
    ASSERT_TRUE(FileIndex::create("DISK-FIL.DAT", why).ok()) << why;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open("DISK-FIL.DAT", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK) << c.name;
    sqlite3_close(db);
    DisketteFiles files;
    EXPECT_EQ(files.open(true).code(), c.code) << c.name << ": " << files.error();
    // examine() judges the schema separately from open(), and the two must give the same answer.
    EXPECT_EQ(FileIndex::examine("DISK-FIL.DAT").open_status.code(), c.code) << c.name;
  }
}

TEST_F(FileIndexTest, AFileNotOursIsRefused) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("DISK-FIL.DAT", &db), SQLITE_OK);
  // The table bears the name of one of ours but not its columns, so a check by name alone would
  // let it through.
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE files (x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ASSERT_TRUE(test::file_exists("DISK-FIL.DAT"));
  DisketteFiles files;
  // open(true) makes a missing file but must not take over one that is there: it is refused, and
  // the message names it.
  EXPECT_EQ(files.open(true).code(), "39");
  EXPECT_NE(files.error().find("DISK-FIL.DAT"), std::string::npos) << files.error();
}

}  // namespace
}  // namespace olvd
