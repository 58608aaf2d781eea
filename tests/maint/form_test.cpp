// The record form: labels, the blank form, a record shown, the entry loop.
#include <gtest/gtest.h>

#include "platform/file_service/indexed_file.h"
#include "tests/maint/maint_fixture.h"

namespace olvd::test {
namespace {

// Sends 45 Deletes, one for each position of the usage line, so nothing of the old text stays
// behind the new. Typing alone overwrites only as far as it goes: Lotus 1-2-3 typed over
// WordPerfect 5.1 would leave the 5.1 at the end.
std::string clear_field() {
  std::string keys;
  for (int i = 0; i < 45; ++i) keys += "{Del}";
  return keys;
}

// Starts an add of 00042 on an empty catalogue: field 1 waits.
const std::string kAdd42 = "a00042\n";

TEST(Form, BlankFormAndHints) {
  TempCatalogue cat;
  Session s(kAdd42);
  s.run();
  EXPECT_EQ(s.at(5, 18, 5), "00042");
  EXPECT_EQ(s.at(6, 18, 8), "12/31/91");  // today, MMDDYY 123191
  EXPECT_EQ(s.at(22, 40, 38), "    Date (mm/dd/yy) - Created/Updated ");
  EXPECT_EQ(s.terminal.cursor_line(), 6);
  EXPECT_EQ(s.terminal.cursor_column(), 18);

  // With no number typed, the script ends before any field is filled, so the form still shows its
  // underscores.
  Session blank("a");
  blank.run();
  EXPECT_EQ(blank.at(6, 18, 8), "__/__/__");
  EXPECT_EQ(blank.at(12, 7, 45), std::string(45, '_'));
  EXPECT_EQ(blank.style(12, 7), Style::subdued);
  EXPECT_EQ(blank.at(21, 18, 16), std::string(16, '_'));
}

TEST(Form, FieldMovementByKeyCode) {
  struct Case {
    const char* name;
    std::string keys;
    int line, column;  // where the next field waits
    const char* hint;  // line 22 from column 40
  };
  const Case cases[] = {
      {"up from the first goes to the last", "{Up}", 21, 18, "                Alternate Retrival Key"},
      {"down from the last goes to the first", "{Up}{Down}", 6, 18, "    Date (mm/dd/yy) - Created/Updated "},
      {"tab from the last goes to the first", "{Up}{Tab}", 6, 18, "    Date (mm/dd/yy) - Created/Updated "},
      {"enter from the last goes to the first", "{Up}\n", 6, 18, "    Date (mm/dd/yy) - Created/Updated "},
      {"enter moves on", "\n\n\n", 7, 18, " Size: 1=1.2mb,2=360kb,3=720kb,4=1.4mb"},
      {"home goes to the first", "\n\n\n\n\n{Home}", 6, 18, "    Date (mm/dd/yy) - Created/Updated "},
      {"back to the year keeps the size hint", "\n\n\n{Up}", 6, 24, " Size: 1=1.2mb,2=360kb,3=720kb,4=1.4mb"},
      {"usage line 1", "\n\n\n\n\n\n\n", 12, 7, "                Usage: MS-DOS ver 3.31"},
      {"a function key of no movement stays", "\n\n\n\n{F5}", 8, 18, "                         Location Code"},
      {"box", "\n\n\n\n\n", 9, 18, "                    Box / Container ID"},
      {"usage line 2 keeps the usage hint", "\n\n\n\n\n\n\n\n", 13, 7, "                Usage: MS-DOS ver 3.31"},
  };
  for (const Case& c : cases) {
    // A new catalogue for each case, so that 00042 is not yet on file when the add starts.
    TempCatalogue cat;
    Session s(kAdd42 + c.keys);
    s.run();
    EXPECT_EQ(s.terminal.cursor_line(), c.line) << c.name;
    EXPECT_EQ(s.terminal.cursor_column(), c.column) << c.name;
    EXPECT_EQ(s.at(22, 40, 38), c.hint) << c.name;
  }
}

TEST(Form, FinishKeyStoresTheFieldJustTypedAndEndsTheEntry) {
  for (const char* finish : {"{F10}", "{Esc}"}) {
    TempCatalogue cat;
    // Three Enters pass the date, then 9 is typed into the size with no Enter after it. Both keys
    // must store it, so Esc does not abandon the entry. The 9 lies outside the 1 to 4 of the hint
    // and is still kept.
    Session s(kAdd42 + "\n\n\n9" + finish);
    s.run();
    auto r = cat.record(42);
    ASSERT_TRUE(r) << finish;
    EXPECT_EQ(r->get(lib_size), "9") << finish;
    EXPECT_EQ(r->get(lib_date), "123191") << finish;
    EXPECT_EQ(trimmed(std::string(r->get(lib_usage))), "") << finish;
    EXPECT_EQ(s.at(22, 40, 38), std::string(38, ' ')) << finish;  // hint line cleared
  }
}

TEST(Form, DatePartsAreTwoDigitsAndNotValidated) {
  TempCatalogue cat;
  // Month 13, then day 7, which replaces the offered 31 and is padded to 07; the year stays 91.
  // The same parts give 130791 as month, day, year and 911307 as year, month, day.
  Session s(kAdd42 + "13\n7\n{F10}");
  s.run();
  auto r = cat.record(42);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get(lib_date), "130791");
  EXPECT_EQ(r->get(lib_date_ymd), "911307");
  EXPECT_EQ(r->get(lib_last_update), "123191");
  // Enter alone keeps the offered month 12, and the padded day shows on the form as soon as it is
  // entered.
  Session shown("a00043\n\n7\n");
  shown.run();
  EXPECT_EQ(shown.at(6, 18, 8), "12/07/91");
}

TEST(Form, PrimaryWordIsTheFirstWordOfUsageLineOne) {
  struct Case {
    const char* usage;
    const char* primary;
  };
  // The word ends at the first blank and is cut or padded to 16 characters. A leading blank
  // therefore gives a blank word, and the 21 letters A to U stop at P.
  const Case cases[] = {
      {"MS-DOS ver 3.31", "MS-DOS          "},
      {" leading blank", "                "},
      {"ABCDEFGHIJKLMNOPQRSTU and more", "ABCDEFGHIJKLMNOP"},
  };
  for (const Case& c : cases) {
    TempCatalogue cat;
    Session s(kAdd42 + "\n\n\n\n\n\n\n" + c.usage + "\n");
    s.run();
    EXPECT_EQ(s.at(19, 18, 16), c.primary) << c.usage;
    // Read from the program's own record, because the script ends before a finish key.
    EXPECT_EQ(s.program.lib_record.get(lib_primary_word), c.primary) << c.usage;
  }
}

TEST(Form, ShowRecordAndTheLastUpdateNote) {
  TempCatalogue cat;
  Diskette d{17, "WordPerfect 5.1 disk 1", "WP", "EDITOR", "031591", "SHELF", "BX12", "2", "1of3"};
  cat.add(d);
  LibRecord r = record_of(d);
  cat.add(18, "No update");
  {
    // The block closes the library before the session opens it.
    IndexedFile lib(kDiskLib);
    ASSERT_TRUE(lib.open(OpenMode::update).ok());
    r.put_text(lib_last_update, "040291");
    ASSERT_TRUE(lib.rewrite(r).ok());
  }
  Session s("v00017\n");
  s.run();
  EXPECT_EQ(s.at(5, 18, 5), "00017");
  EXPECT_EQ(s.at(6, 18, 8), "03/15/91");
  EXPECT_EQ(s.at(7, 18, 1), "2");
  EXPECT_EQ(s.at(8, 18, 5), "SHELF");
  EXPECT_EQ(s.at(9, 18, 5), "BX12 ");
  EXPECT_EQ(s.at(10, 18, 6), "1of3  ");
  EXPECT_EQ(trimmed(s.at(12, 7, 45)), "WordPerfect 5.1 disk 1");
  EXPECT_EQ(trimmed(s.at(19, 18, 16)), "WordPerfect");
  EXPECT_EQ(trimmed(s.at(20, 18, 16)), "WP");
  EXPECT_EQ(trimmed(s.at(21, 18, 16)), "EDITOR");
  EXPECT_EQ(s.at(21, 54, 24), "Last Updated on 04/02/91");
  EXPECT_EQ(s.style(21, 54), Style::subdued);

  Session next("v00017\nv00018\n");
  next.run();
  EXPECT_EQ(next.at(21, 54, 24), std::string(24, ' '));
}

TEST(Form, EnterAloneKeepsEveryValue) {
  TempCatalogue cat;
  Diskette d{17, "WordPerfect 5.1", "WP", "EDITOR", "031591", "SHELF", "BX12", "2", "1of3"};
  cat.add(d);
  // Enter after u takes the record already on display. The 15 Enters then walk through the fields
  // without typing.
  std::string keys = "v00017\nu\n";
  for (int i = 0; i < 15; ++i) keys += "\n";
  keys += "{F10}";
  Session s(keys);
  s.run();
  auto r = cat.record(17);
  ASSERT_TRUE(r);
  LibRecord expected = record_of(d);
  // The one field the change alters is the update date, set to today; the rest of the record must
  // match in full.
  expected.put_text(lib_last_update, "123191");
  EXPECT_EQ(*r, expected);
}

TEST(Form, OvertypeAndDeleteInATextField) {
  TempCatalogue cat;
  cat.add(17, "WordPerfect 5.1");
  Session s("v00017\nu\n{Down}{Down}{Down}{Down}{Down}{Down}{Down}" + clear_field() + "Lotus 1-2-3{F10}");
  s.run();
  auto r = cat.record(17);
  ASSERT_TRUE(r);
  EXPECT_EQ(trimmed(std::string(r->get(lib_usage_1))), "Lotus 1-2-3");
  EXPECT_EQ(trimmed(std::string(r->get(lib_primary_word))), "Lotus");
}

}  // namespace
}  // namespace olvd::test
