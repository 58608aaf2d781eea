// Finding diskettes by the names of their files: a plain word matches the
// paths of the file index too, file: only them; find shows the path that
// matched; the trigram table narrows and the rows are the same without it
// (and for words too short for it), and a whole name looked up in the name
// list gives what the matcher gives over every path.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "catalogue/diskette_changes.h"
#include "catalogue/file_names.h"
#include "catalogue/key_words.h"
#include "platform/file_service/file_index.h"
#include "platform/file_service/indexed_file.h"
#include "tests/support/catalogue.h"
#include "tests/support/temp_dir.h"

namespace olvd::test {
namespace {

FileRow file(std::string path) {
  FileRow r;
  r.path = std::move(path);
  if (!r.path.ends_with("/")) r.size = 1;
  return r;
}

class FindFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_catalogue(".", {{.number = 1, .usage = "GAMES box one"},
                          {.number = 2, .usage = "Word processing"},
                          {.number = 3, .usage = "Utilities, EX disk"},
                          {.number = 4, .usage = "Not scanned"}});
    file_rows();
  }

  // The diskettes' files, filed through the catalogue's own change.
  void file_rows() {
    DisketteFiles files;
    ASSERT_TRUE(files.open(true).ok()) << files.error();
    const std::vector<std::pair<unsigned long, std::vector<FileRow>>> rows = {
        {1, {file("GAMES/"), file("GAMES/DOOM.EXE"), file("GAMES/DOOM.ZIP!DOOM.WAD"), file("README.TXT")}},
        {2, {file("WP51/"), file("WP51/WP.EXE"), file("Caf\u00e9 notes.doc"), file("QZXVWABC.DAT")}},
        {3, {file("UTIL/"), file("UTIL/LIST.COM"), file("UTIL/EX.BAT")}},
    };
    for (const auto& [number, r] : rows) {
      LibRecord record;
      record.put_digits(lib_number, number);
      ASSERT_TRUE(files.read(number, record).ok());
      ASSERT_TRUE(files.replace(record, nullptr, &r).ok()) << files.error();
    }
    files.close();
  }

  std::string find(const std::string& args, int* status = nullptr) {
    std::string out;
    const int s = run_command("LC_ALL=C.UTF-8 " OLVD_BIN_DIR "/olvd find " + args + " 2>/dev/null", &out);
    if (status) *status = s;
    return out;
  }

  // The number and the text shown, of each row.
  std::vector<std::string> rows(const std::string& args) {
    std::vector<std::string> out;
    const std::string text = find(args);
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = text.substr(at, end - at);
      std::string number = line.substr(0, 5);
      number.erase(0, number.find_first_not_of(' '));
      const std::size_t date = line.find("1991-01-01");
      out.push_back(number + " " + (date == std::string::npos ? line : line.substr(date + 12)));
    }
    return out;
  }

  TempDir dir_;
};

struct Case {
  const char* name;
  const char* query;
  std::vector<std::string> rows;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"a plain word in a path", "doom", {"1 GAMES box one | file: GAMES/DOOM.EXE"}},
      {"a plain word in the record wins the shown text", "games", {"1 GAMES box one"}},
      {"file: restricts to the paths (a directory is one)", "file:games", {"1 GAMES box one | file: GAMES/"}},
      {"file: a whole name", "file:DOOM.EXE", {"1 GAMES box one | file: GAMES/DOOM.EXE"}},
      {"file: wildcards within a name", "'file:*.exe'",
       {"1 GAMES box one | file: GAMES/DOOM.EXE", "2 Word processing | file: WP51/WP.EXE"}},
      {"file: a path with a wildcard", "'file:UTIL/*'", {"3 Utilities, EX disk | file: UTIL/EX.BAT"}},
      {"an archive member", "file:DOOM.WAD", {}},
      {"an archive member by its whole path", "'file:*.ZIP!*'",
       {"1 GAMES box one | file: GAMES/DOOM.ZIP!DOOM.WAD"}},
      {"case and accents of code page 437 letters", "CAFÉ", {"2 Word processing | file: Café notes.doc"}},
      {"a prefix that is rare", "'file:QZXVW*'", {"2 Word processing | file: QZXVWABC.DAT"}},
      {"a whole name in another case", "file:readme.txt", {"1 GAMES box one | file: README.TXT"}},
      {"the start of a name with a letter of code page 437", "'file:café*'",
       {"2 Word processing | file: Café notes.doc"}},
      {"a whole path", "file:GAMES/DOOM.EXE", {"1 GAMES box one | file: GAMES/DOOM.EXE"}},
      {"the start of a name too short for a trigram", "'file:g*'", {"1 GAMES box one | file: GAMES/"}},
      {"a word shorter than three letters", "ex",
       {"1 GAMES box one | file: GAMES/DOOM.EXE", "2 Word processing | file: WP51/WP.EXE", "3 Utilities, EX disk"}},
      {"two words, one in the record, one in a file", "word wp.exe", {"2 Word processing | file: WP51/WP.EXE"}},
      {"an excluded word matched by a file", "-- 'file:*.exe' -doom", {"2 Word processing | file: WP51/WP.EXE"}},
      {"nothing", "file:NOSUCH", {}},
  };
  return all;
}

TEST_F(FindFilesTest, WordsMatchThePathsOfTheFileIndex) {
  for (const Case& c : cases()) EXPECT_EQ(rows(c.query), c.rows) << c.name << ": " << c.query;
  int status = 0;
  EXPECT_EQ(find("--count 'file:*.EXE'", &status), "2\n");
  EXPECT_EQ(status, 0);
  find("file:NOSUCH", &status);
  EXPECT_EQ(status, 1);
}

// The same rows by a scan of the names when the trigram table is gone, and
// when there is no file index at all only the records are searched.
TEST_F(FindFilesTest, TheSameRowsWithoutTheTrigramTable) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("DISK-FIL.DAT", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE names", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  for (const Case& c : cases()) EXPECT_EQ(rows(c.query), c.rows) << c.name << ": " << c.query;
  ASSERT_EQ(std::remove("DISK-FIL.DAT"), 0);
  EXPECT_EQ(rows("doom"), std::vector<std::string>{});
  EXPECT_EQ(rows("file:DOOM.EXE"), std::vector<std::string>{});
  EXPECT_EQ(rows("games"), std::vector<std::string>{"1 GAMES box one"});
}

// A file index as the first version made it, without the name list: read
// and written as it is, every name found through the trigrams, the same
// rows; and it passes the check.
TEST_F(FindFilesTest, TheSameRowsFromAFileOfTheFirstLayout) {
  write_first_file_index("DISK-FIL.DAT");
  file_rows();
  {
    IndexedFile lib(kDiskLib);
    ASSERT_TRUE(lib.open(OpenMode::update).ok());
    FileIndex index(folded_path);
    ASSERT_TRUE(index.attach(lib).ok()) << index.last_error();
    EXPECT_FALSE(index.has_name_list());
    EXPECT_TRUE(index.has_name_table());
    std::vector<std::string> findings;
    ASSERT_TRUE(index.check(findings).ok());
    EXPECT_TRUE(findings.empty()) << findings[0];
    index.detach();
    (void)lib.close();
  }
  for (const Case& c : cases()) EXPECT_EQ(rows(c.query), c.rows) << c.name << ": " << c.query;
  int status = 0;
  EXPECT_EQ(run_command(OLVD_BIN_DIR "/olvd check >/dev/null 2>&1"), 0);
  EXPECT_EQ(find("--count 'file:*.EXE'", &status), "2\n");
}

}  // namespace
}  // namespace olvd::test
