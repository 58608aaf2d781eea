// "/" and F3 at the menu: the find prompt, the pages of matching records in
// number order through the lists' paging, a chosen row in the form, and
// Next and Previous over the matches until View.
#include <gtest/gtest.h>

#include <algorithm>

#include "catalogue/diskette_changes.h"
#include "catalogue/img_record.h"
#include "catalogue/knw_record.h"
#include "platform/file_service/indexed_file.h"
#include "tests/maint/maint_fixture.h"
#include "tests/support/file_pages.h"
#include "tests/support/temp_dir.h"

namespace olvd::test {
namespace {

using Strings = std::vector<std::string>;

// The number in the form's first field, as the screen shows it.
std::string form_number(const Screen& screen) { return screen.text_at(5, 18, 5); }

// Of 45 diskettes the 15 multiples of three are left out, so 30 match: 16 on the first page and 14
// on the second.
TEST(FindText, PagesOfSixteenMatchesInNumberOrder) {
  TempCatalogue cat;
  for (unsigned i = 1; i <= 45; ++i)
    cat.add(Diskette{i, i % 3 == 0 ? "Other disk" : "Norton Utilities part " + std::to_string(i), "", "", "010191",
                     "DESK", "B" + std::to_string(i), "3", "1of2"});
  Session s("/norton\n{PgDn}{PgDn}");
  s.run();
  // Keys: "/" (0), the query (1-6), Enter (7), PgDn (8), PgDn (9).
  ASSERT_EQ(s.terminal.keys_read(), 10u);
  // A screen is kept for each key as it stood when that key was read, so index 1 is the empty
  // prompt, after "/" and before the "n" of the query.
  const Screen& prompt = s.terminal.seen_at(1);
  EXPECT_EQ(prompt.text_at(23, 3, 74), "Find text:" + std::string(64, ' ')) << prompt.dump();
  EXPECT_EQ(s.terminal.seen_at(7).text_at(23, 3, 20), "Find text: norton   ");
  const Screen& first = s.terminal.seen_at(8);
  const Screen& second = s.terminal.seen_at(9);
  const Screen& third = s.terminal.seen();
  EXPECT_EQ(first.text_at(5, 3, 55), "Key Nmbr  Box   Vol    Text" + std::string(28, ' '));
  // The expected numbers are 1, 2, 4, 5, 7 and so on. The pages must split this list at 16 without
  // dropping or repeating a number.
  Strings want;
  for (unsigned i = 1; i <= 45; ++i)
    if (i % 3 != 0) want.push_back(std::to_string(i));
  EXPECT_EQ(list_row_numbers(first), Strings(want.begin(), want.begin() + 16));
  EXPECT_EQ(list_row_numbers(second), Strings(want.begin() + 16, want.begin() + 30));
  // Page Down on the last page leaves no rows, yet the prompt still waits for a key.
  EXPECT_EQ(list_row_numbers(third), Strings{});
  EXPECT_EQ(first.text_at(6, 3, 76), "01     1 B1    1of2    Norton Utilities part 1" + std::string(30, ' '));
  EXPECT_EQ(first.text_at(23, 50, 25), "Press PG-DN for next page");
  EXPECT_EQ(second.text_at(23, 50, 24), "Last Page ENTER for MENU");
  EXPECT_EQ(second.text_at(23, 3, 46), "Enter KEY or ENTER to Quit:" + std::string(19, ' '));
  EXPECT_EQ(s.terminal.cursor_line(), 23);
  // The prompt has 27 characters and starts at column 3, so the cursor stands right behind it at
  // column 30.
  EXPECT_EQ(s.terminal.cursor_column(), 30);
}

// A row says what the diskette is, usage line 1, and what matched
// elsewhere after it, within the list's columns.
TEST(FindText, TheRowShowsUsageLine1AndWhatMatchedElsewhere) {
  TempCatalogue cat;
  Diskette d{7, "Backup set", "ARCHIVE", "", "010191", "SAFE", "Z9", "2", "3of4"};
  d.more_usage[1] = "weekly copies";
  cat.add(d);
  cat.add(Diskette{8, "Games", "", "", "010191", "SAFE", "Z9", "2", ""});
  Diskette lotus{9, "Lotus 1-2-3 release 2.01 spreadsheet programs", "", "", "010191", "SAFE", "Z8", "2", ""};
  lotus.more_usage[1] = "copies of the accounts, kept in the bank";
  cat.add(lotus);
  struct Case {
    const char* name;
    const char* keys;
    std::vector<std::string> rows;  // from line 6, the 76 positions of each
  };
  auto row = [](std::string_view text) {
    std::string s(text);
    s.resize(76, ' ');
    return s;
  };
  const Case kCases[] = {
      {"usage line 1 matched", "/backup\n", {row("01     7 Z9    3of4    Backup set")}},
      {"a key word", "/archive\n", {row("01     7 Z9    3of4    Backup set | key: ARCHIVE")}},
      {"a later usage line", "/weekly\n", {row("01     7 Z9    3of4    Backup set | line 3: weekly copies")}},
      {"the box", "/box:z9\n",
       {row("01     7 Z9    3of4    Backup set | box: Z9"), row("02     8 Z9            Games | box: Z9")}},
      {"a long usage line 1 gives way to what matched", "/box:z8\n",
       {row("01     9 Z8            Lotus 1-2-3 release 2.01 spreadsheet progra | box: Z8")}},
      {"down to 20 characters, then the rest is cut", "/box:z8 bank\n",
       {row("01     9 Z8            Lotus 1-2-3 release | line 3: copies of the accounts,")}},
  };
  for (const Case& c : kCases) {
    Session s(c.keys);
    s.run();
    for (std::size_t i = 0; i < c.rows.size(); ++i)
      EXPECT_EQ(s.at(6 + static_cast<int>(i), 3, 76), c.rows[i]) << c.name;
  }
}

TEST(FindText, AChosenRowThenNextAndPreviousWalkTheMatchesUntilView) {
  TempCatalogue cat;
  // The matches 5, 9 and 12 are mixed with 7, 10 and 20, so a step in plain number order would
  // show a number that is no match.
  for (unsigned n : {5u, 9u, 12u}) cat.add(n, "NORTON disk " + std::to_string(n));
  for (unsigned n : {7u, 10u, 20u}) cat.add(n, "Other disk " + std::to_string(n));
  // "/", the query, Enter (0-7), row 2 and Enter (8-9), then at the menu:
  // n n p p p (10-14), View of 7 (15-21), n (22).
  Session s("/norton\n2\nnnpppv00007\nn");
  s.run();
  EXPECT_EQ(form_number(s.terminal.seen_at(10)), "00009");
  EXPECT_EQ(s.terminal.seen_at(10).text_at(5, 57, 18), "-- Menu Options --");
  EXPECT_EQ(form_number(s.terminal.seen_at(11)), "00012");
  EXPECT_EQ(form_number(s.terminal.seen_at(12)), "00012") << "none beyond: the same record again";
  EXPECT_EQ(form_number(s.terminal.seen_at(13)), "00009");
  EXPECT_EQ(form_number(s.terminal.seen_at(14)), "00005");
  // Previous at the first match shows it again, just as Next does at the last. Neither end gives a
  // message.
  EXPECT_EQ(form_number(s.terminal.seen_at(15)), "00005");
  EXPECT_EQ(s.messages(), Strings{});
  // After View, Next is in number order again: 9 after 7.
  EXPECT_EQ(form_number(s.terminal.seen()), "00009");
}

TEST(FindText, NextAfterTheWalkMetTheEndGoesBackFromTheShownRecord) {
  TempCatalogue cat;
  cat.add(3, "NORTON one");
  cat.add(4, "NORTON two");
  cat.add(6, "other");
  cat.add(8, "other");
  // Row 2 is record 4, the last match. Both Nexts stay on it, and Previous must then give 3; a
  // position that had moved on past the end would give another record.
  Session s("/norton\n2\nnnp");
  s.run();
  EXPECT_EQ(form_number(s.terminal.seen()), "00003");
}

TEST(FindText, NoMatchIsAMessageAndTheMenuGoesOn) {
  TempCatalogue cat;
  cat.add(5, "NORTON disk");
  // The second Enter dismisses the message, so the run ends at the menu and its highlight can be
  // checked.
  Session s("/zzz\n\n");
  s.run();
  EXPECT_EQ(s.messages(), Strings{"[zzz] - No record matches"});
  EXPECT_EQ(s.at(12, 57, 17), "(S)elect records ");
  EXPECT_EQ(s.style(12, 57), Style::standard) << "the highlight is where it was";
}

TEST(FindText, ARefusedQuerySaysWhere) {
  TempCatalogue cat;
  cat.add(5, "NORTON disk");
  // Columns count from 1 within the query: six letters and a blank put the quote at column 8. Each
  // refusal is a message that needs an Enter of its own before the next "/".
  Session s("/norton \"open\n\n/tape:x\n\n");
  s.run();
  EXPECT_EQ(s.messages(), (Strings{"unclosed quote at column 8", "unknown prefix \"tape:\" at column 1"}));
}

TEST(FindText, TheNextFindOffersTheLastQueryAndF3FindsToo) {
  TempCatalogue cat;
  cat.add(5, "NORTON disk");
  cat.add(6, "PKZIP");
  Session s("/pkzip\n\n{F3}");
  s.run();
  EXPECT_EQ(s.at(23, 3, 20), "Find text: pkzip    ");
  // A new session starts without a last query, so Enter at once sends a blank one.
  Session again("{F3}\n");
  again.run();
  EXPECT_EQ(again.at(6, 3, 9), "01     5 ") << "a blank query lists every record";
  EXPECT_EQ(again.at(7, 3, 9), "02     6 ");
}

TEST(FindText, ALibraryDamagedPartWayIsShownWithItsStatusNotAsNoMatch) {
  TempCatalogue cat;
  {
    IndexedFile lib(kDiskLib);
    // Writes the library anew with enough records for the damage to lie far from the start. The
    // cross-reference file gets no entries for them.
    ASSERT_TRUE(lib.open(OpenMode::output).ok());
    for (unsigned n = 1; n <= 3000; ++n) ASSERT_TRUE(lib.write(record_of(Diskette{n, "Disk " + std::to_string(n)})).ok());
    ASSERT_TRUE(lib.close().ok());
  }
  std::string bytes = read_file(cat.path() + "/DISK-LIB.DAT");
  ASSERT_GT(bytes.size(), 200000u);
  // The damage starts halfway, so the file can still be opened and the search reads good records
  // before it meets the bad ones. The size check above keeps all 20000 bytes inside the file.
  for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 20000; ++i) bytes[i] = '\xA5';
  write_file(cat.path() + "/DISK-LIB.DAT", bytes);
  Session s("/nothing like this\n\n");
  s.run();
  const Strings messages = s.messages();
  // The calls below take the first message, which must not be done on an empty list.
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "30  -invalid OLVD read (940)");
  // A search cut short cannot tell whether a later record matches, so none of the messages may
  // claim that nothing was found.
  for (const std::string& m : messages) EXPECT_EQ(m.find("No record matches"), std::string::npos) << m;
}


// "/" finds diskettes by their files' names too; the row shows the path.
TEST(FindText, AFileNameFindsItsDisketteAndTheRowShowsThePath) {
  TempCatalogue cat;
  cat.add(Diskette{7, "Games", "", "", "010191", "SAFE", "Z9", "2", ""});
  cat.add(Diskette{8, "Doom manual", "", "", "010191", "SAFE", "Z9", "2", ""});
  {
    DisketteFiles files;
    ASSERT_TRUE(files.open(true).ok()) << files.error();
    LibRecord r;
    ASSERT_TRUE(files.read(7, r).ok());
    const std::vector<FileRow> rows = {FileRow{.path = "ID/"}, FileRow{.path = "ID/DOOM.EXE", .size = 5}};
    ASSERT_TRUE(files.replace(r, nullptr, &rows).ok()) << files.error();
  }
  Session s("/doom\n");
  s.run();
  EXPECT_EQ(s.at(6, 3, 76), "01     7 Z9            Games | file: ID/DOOM.EXE" + std::string(28, ' ')) << s.dump();
  EXPECT_EQ(s.at(7, 3, 76), "02     8 Z9            Doom manual" + std::string(42, ' ')) << s.dump();
  Session only("/file:*.exe\n");
  only.run();
  EXPECT_EQ(list_row_numbers(only.terminal.seen()), Strings{"7"});
}

// Diskettes 7 and 9 identified from a hash list as "arcade", 9's image
// since replaced; 8 not identified.
void write_known_diskettes(TempCatalogue& cat) {
  cat.add(7, "Games");
  cat.add(8, "Arcade manual");
  cat.add(9, "Old games");
  IndexedFile img(kDiskImg), knw(kDiskKnw);
  ASSERT_TRUE(img.open(OpenMode::output).ok());
  ASSERT_TRUE(knw.open(OpenMode::output).ok());
  for (unsigned n : {7u, 9u}) {
    ImgRecord i;
    set_up_blank(i);
    i.put_digits(img_number, n);
    i.put_text(img_sha256, std::string(64, n == 7 ? 'a' : 'b'));
    ASSERT_TRUE(img.write(i).ok());
    KnwRecord k;
    set_up_blank_known(k);
    k.put_digits(knw_number, n);
    k.put_text(knw_sha256, std::string(64, 'a'));  // 9's image is no longer this one
    k.put_text(knw_list, "games");
    k.put_text(knw_entry, "arcade");
    k.put_text(knw_description, "Arcade Classic");
    k.put_text(knw_publisher, "Fun Co");
    ASSERT_TRUE(knw.write(k).ok());
  }
  ASSERT_TRUE(img.close().ok());
  ASSERT_TRUE(knw.close().ok());
}

// What an identified diskette is known as is searched as olvd find
// searches it: a plain word also there, known: only there, and a known-as
// record of an image since replaced not at all.
TEST(FindText, KnownWordsMatchWhatAnIdentifiedDisketteIsKnownAs) {
  TempCatalogue cat;
  write_known_diskettes(cat);
  struct Case {
    const char* keys;
    Strings rows;
  };
  const Case cases[] = {
      {"/known:arcade\n", {"7"}},
      {"/arcade\n", {"7", "8"}},
      {"/known:\"fun co\"\n", {"7"}},
  };
  for (const Case& c : cases) {
    Session s(c.keys);
    s.run();
    EXPECT_EQ(list_row_numbers(s.terminal.seen()), c.rows) << c.keys << s.dump();
  }
}

// An image record that cannot be read is not taken for one that is not
// there: a search that would look at what diskettes are known as says so
// rather than missing them; one whose words cannot look there never reads
// the known texts.
TEST(FindText, AnUnreadableImageRecordFailsASearchOfKnownTextsOnly) {
  TempCatalogue cat;
  write_known_diskettes(cat);
  const auto [begin, end] = root_page_bytes("DISK-IMG.DAT", "records");
  ASSERT_GT(begin, 0u);
  std::string bytes = read_file("DISK-IMG.DAT");
  bytes[begin] = 0;  // the page is no longer of any kind SQLite knows
  write_file("DISK-IMG.DAT", bytes);
  struct Case {
    const char* keys;
    bool fails;
    Strings rows;
  };
  const Case cases[] = {
      {"/known:arcade\n", true, {}},
      {"/-arcade\n", true, {}},
      {"/date:1991\n", false, {"7", "8", "9"}},
  };
  for (const Case& c : cases) {
    Session s(c.keys);
    s.run();
    const Strings messages = s.messages();
    const bool failed = std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
      return m.starts_with("-invalid KNW read: DISK-IMG.DAT could not be read");
    });
    EXPECT_EQ(failed, c.fails) << c.keys << s.dump() << testing::PrintToString(messages);
    if (!c.fails) {
      EXPECT_EQ(list_row_numbers(s.terminal.seen()), c.rows) << c.keys << s.dump();
    }
  }
}

}  // namespace
}  // namespace olvd::test
