// The key-word list and the date list: pages, answers, row layouts, and
// where Next and Previous go afterwards.
#include <gtest/gtest.h>

#include "platform/file_service/indexed_file.h"
#include "tests/maint/maint_fixture.h"

namespace olvd::test {
namespace {

using Strings = std::vector<std::string>;

// Records 1..n whose primary word is BETA, and one record 100 (ALPHA)
// before them in word order.
void beta_records(TempCatalogue& cat, unsigned n) {
  cat.add(100, "ALPHA first");
  for (unsigned i = 1; i <= n; ++i) cat.add(i, "BETA disk " + std::to_string(i));
}

Strings numbers(unsigned from, unsigned to) {
  Strings out;
  for (unsigned i = from; i <= to; ++i) out.push_back(std::to_string(i));
  return out;
}

TEST(WordList, FortyEntriesGivePagesOfSixteenSixteenAndEight) {
  TempCatalogue cat;
  beta_records(cat, 40);
  Session s("sBETA\n{PgDn}{PgDn}");
  s.run();
  ASSERT_EQ(s.terminal.keys_read(), 8u);
  const Screen& first = s.terminal.seen_at(6);  // waiting for the first PgDn
  const Screen& second = s.terminal.seen_at(7);
  const Screen& third = s.terminal.seen();
  EXPECT_EQ(first.text_at(5, 3, 55), "Key Nmbr  Loc   Box  Size  Vol   Key# Usage" + std::string(12, ' '));
  EXPECT_EQ(list_row_numbers(first), numbers(1, 16));
  EXPECT_EQ(list_row_numbers(second), numbers(17, 32));
  EXPECT_EQ(list_row_numbers(third), (Strings{"33", "34", "35", "36", "37", "38", "39", "40"}));
  for (const Screen* page : {&first, &second})
    EXPECT_EQ(page->text_at(23, 50, 25), "Press PG-DN for next page");
  EXPECT_EQ(third.text_at(23, 50, 24), "Last Page ENTER for MENU");
  EXPECT_EQ(third.text_at(23, 3, 46), "Enter KEY or ENTER to Quit:" + std::string(19, ' '));
  EXPECT_EQ(s.terminal.cursor_line(), 23);
  EXPECT_EQ(s.terminal.cursor_column(), 30);
  EXPECT_EQ(third.text_at(2, 1, 1), "\xC9");  // each page starts from the frame
}

TEST(WordList, ExactlyFifteenEntriesLeftThenAnEmptyLastPage) {
  TempCatalogue cat;
  for (unsigned i = 1; i <= 15; ++i) cat.add(i, "BETA disk");
  Session s("sBETA\n{PgDn}");
  s.run();
  const Screen& first = s.terminal.seen_at(s.terminal.keys_read() - 1);
  EXPECT_EQ(list_row_numbers(first), numbers(1, 15));
  EXPECT_EQ(first.text_at(23, 50, 25), "Press PG-DN for next page");
  EXPECT_EQ(list_row_numbers(s.terminal.seen()), Strings{});
  EXPECT_EQ(s.at(23, 50, 24), "Last Page ENTER for MENU");
}

TEST(WordList, PageDownAndDownOnALastPageGiveAnEmptyPage) {
  for (const char* key : {"{PgDn}", "{Down}", "20\n", "3{PgDn}"}) {
    TempCatalogue cat;
    beta_records(cat, 3);
    Session s(std::string("sBETA\n") + key);
    s.run();
    EXPECT_EQ(list_row_numbers(s.terminal.seen()), Strings{}) << key;
    EXPECT_EQ(s.at(23, 50, 24), "Last Page ENTER for MENU") << key;
    EXPECT_EQ(s.messages(), Strings{}) << key;
  }
}

TEST(WordList, EnterAloneOrZeroGoesBackToTheMenuWithNoRecord) {
  for (const char* answer : {"\n", "0\n", "00\n"}) {
    TempCatalogue cat;
    beta_records(cat, 3);
    Session s(std::string("v00002\nsBETA\n") + answer);
    s.run();
    EXPECT_EQ(s.program.lib_record.get(lib_number), "00000") << answer;
    EXPECT_EQ(s.at(5, 57, 18), "-- Menu Options --") << answer;
    EXPECT_EQ(s.at(5, 3, 15), " 1) Number:    ") << answer;
    EXPECT_EQ(s.at(5, 18, 5), "     ") << answer;  // no record, no blank form
    EXPECT_EQ(s.style(12, 57), Style::standard) << answer;  // a new menu cycle
  }
}

TEST(WordList, AChosenRowIsShownAndNextFollowsItsPrimaryEntry) {
  TempCatalogue cat;
  cat.add(7, "DOS 3.31", "BETA");  // listed by its secondary word
  cat.add(3, "BETA three");
  cat.add(9, "BETA nine");
  // BETA/3, BETA/7 (S), BETA/9, DOS/7: row 2 is record 7, then Next.
  Session s("sBETA\n2\nn");
  s.run();
  const Screen& chosen = s.terminal.seen_at(s.terminal.keys_read() - 1);
  EXPECT_EQ(chosen.text_at(5, 18, 5), "00007");
  EXPECT_EQ(trimmed(chosen.text_at(12, 7, 45)), "DOS 3.31");
  EXPECT_EQ(chosen.text_at(5, 57, 18), "-- Menu Options --");
  // Placed on DOS/00007 (its primary entry): Next shows the entry after it.
  EXPECT_EQ(s.after(5, 18, 5), "00007");  // no entry after DOS/7: shown again
  EXPECT_EQ(s.program.xrf_record.get(xrf_word).substr(0, 3), "DOS");
  EXPECT_EQ(s.program.browse_by_word, true);
  Session p("sBETA\n2\np");
  p.run();
  EXPECT_EQ(p.after(5, 18, 5), "00009");  // the entry before DOS/7 is BETA/9
}

TEST(WordList, LeftWithoutAChoiceNextShowsTheEntryAfterTheLastListed) {
  TempCatalogue cat;
  beta_records(cat, 20);
  Session s("sBETA\n\nn");
  s.run();
  EXPECT_EQ(s.after(5, 18, 5), "00017");
}

TEST(WordList, RowLayoutKeyLettersAndLeadingZeros) {
  TempCatalogue cat;
  cat.add(Diskette{7, "WordPerfect 5.1 install disk one of three, with", "Word", "Wo", "031591", "SHELF", "BX12",
                   "2", "1of3"});
  cat.add(Diskette{12345, "Wo is the first word", "Word", "", "010191", "L2", "B", "4", "v1"});
  cat.add_entry("Wo0", 12345, '0');  // an entry of another kind keeps the letter before it
  Session s("sW\n");
  s.run();
  const std::string usage39 = std::string("WordPerfect 5.1 install disk one of three, with").substr(0, 39);
  // Wo/7 (A), Wo/12345 (P), Wo0/12345 (0), Word/7 (S), Word/12345 (S), WordPerfect/7 (P)
  EXPECT_EQ(s.at(6, 3, 76), "01     7 SHELF BX12    2  1of3    A   " + usage39.substr(0, 38));
  EXPECT_EQ(s.at(6, 79, 1), " ");  // the 77th position of the row does not show
  EXPECT_EQ(trimmed(s.at(7, 3, 76)), "02 12345 L2    B       4  v1      P   Wo is the first word");
  EXPECT_EQ(trimmed(s.at(8, 3, 76)), "03 12345 L2    B       4  v1      P   Wo is the first word");
  EXPECT_EQ(s.at(9, 3, 38), "04     7 SHELF BX12    2  1of3    S   ");
  EXPECT_EQ(s.at(10, 3, 38), "05 12345 L2    B       4  v1      S   ");
  EXPECT_EQ(s.at(11, 3, 38), "06     7 SHELF BX12    2  1of3    P   ");
}

TEST(WordList, AnEntryWithoutItsRecordShows940AndTheListGoesOn) {
  TempCatalogue cat;
  cat.add(Diskette{3, "BETA three", "", "", "010191", "LOC3"});
  cat.add_entry("BETA", 5, '1');
  cat.add(Diskette{9, "BETA nine", "", "", "010191", "LOC9"});
  Session s("sBETA\n\n");
  s.run();
  EXPECT_EQ(s.messages(), Strings{"23  -invalid OLVD read (940)"});
  const Screen& page = s.terminal.seen();
  // Row 2: the entry's number, the columns of the record read before.
  EXPECT_EQ(page.text_at(7, 3, 15), "02     5 LOC3  ");
  EXPECT_EQ(page.text_at(8, 3, 15), "03     9 LOC9  ");
  EXPECT_EQ(list_row_numbers(page), (Strings{"3", "5", "9"}));
}

TEST(WordList, ABlankWordStartsAtTheFirstEntryOfTheFile) {
  TempCatalogue cat;
  cat.add(4, "");  // a blank primary entry
  cat.add(3, "ZULU");
  Session s("s\n");
  s.run();
  EXPECT_EQ(list_row_numbers(s.terminal.seen()), (Strings{"4", "3"}));
}

TEST(WordList, NoEntryThatHighGives800AndAnEmptyPage) {
  TempCatalogue cat;
  cat.add(3, "ALPHA");
  Session s("sZZZ\n\n");
  s.run();
  EXPECT_EQ(s.messages(), Strings{"23  -invalid XREF start (800)"});
  EXPECT_EQ(list_row_numbers(s.terminal.seen()), Strings{});
  EXPECT_EQ(s.at(23, 50, 24), "Last Page ENTER for MENU");
  EXPECT_EQ(s.at(5, 3, 10), "Key Nmbr  ");
}

TEST(WordList, TheFirstSelectionOffersABlankWordTheNextTheLastTyped) {
  TempCatalogue cat;
  cat.add(3, "ALPHA");
  // An add leaves its words in the cross-reference area; the entry is blank.
  Session s("a00005\n{Down}{Down}{Down}{Down}{Down}{Down}{Down}GAMMA{F10}s");
  s.run();
  EXPECT_EQ(s.at(23, 3, 15), "Enter NAME key:");
  EXPECT_EQ(s.at(23, 18, 16), std::string(16, ' '));
  Session again("sALPHA\n\ns");
  again.run();
  EXPECT_EQ(again.at(23, 18, 16), "ALPHA           ");
  Session typed("sALPHA\n\ns\n");  // Enter keeps the offered word
  typed.run();
  EXPECT_EQ(list_row_numbers(typed.terminal.seen()), (Strings{"3", "5"}));
  // After a blank word, what the last step left: the chosen record's
  // primary word, or the last entry read when the list was left.
  Session chosen("s\n2\ns");
  chosen.run();
  EXPECT_EQ(chosen.at(23, 18, 16), "GAMMA           ");
  Session left("s\n\ns");
  left.run();
  EXPECT_EQ(left.at(23, 18, 16), "GAMMA           ");
}

TEST(Lists, ARowNotOnThePageIsRefusedAndThePageAskedAgain) {
  TempCatalogue cat;
  beta_records(cat, 3);
  cat.add(200, "GAMMA last");  // BETA 1-3, then GAMMA 200: four rows
  // Keys: s B E T A Enter, 7 Enter (refused), Enter (the message), 2 Enter.
  Session s("sBETA\n7\n\n2\n");
  s.run();
  EXPECT_EQ(s.messages(), Strings{"Row 07 is not on this page"});
  EXPECT_EQ(s.after(5, 18, 5), "00002");  // row 2 of the same page
  EXPECT_EQ(list_row_numbers(s.terminal.seen_at(6)), (Strings{"1", "2", "3", "200"}));
  // The same page again, not built from the files again.
  EXPECT_EQ(s.terminal.seen_at(9), s.terminal.seen_at(6));

  TempCatalogue other;
  other.add(Diskette{5, "ONE", "", "", "010191"});
  Session dates("d000000\n16\n\n\n");
  dates.run();
  EXPECT_EQ(dates.messages(), Strings{"Row 16 is not on this page"});
  EXPECT_EQ(dates.program.lib_record.get(lib_number), "00000");
}

// --- The date list.

void dated_records(TempCatalogue& cat) {
  cat.add(Diskette{1, "Nineties", "", "", "011591"});
  cat.add(Diskette{2, "Spring", "", "", "030291"});
  cat.add(Diskette{3, "Old year", "", "", "123190"});
  cat.add(Diskette{4, "Year zero", "", "", "060600"});
  cat.add(Diskette{5, "Same day as one", "", "", "011591"});
  cat.add(Diskette{6, "Ninety nine", "", "", "123199"});
}

TEST(DateList, FromATypedDateInDateKeyOrder) {
  struct Case {
    const char* date;
    Strings rows;
  };
  const Case cases[] = {
      {"910101", {"1", "5", "2", "6"}},
      {"000000", {"4", "3", "1", "5", "2", "6"}},  // year 00 first, 99 last
      {"991231", {"6"}},
  };
  for (const Case& c : cases) {
    TempCatalogue cat;
    dated_records(cat);
    Session s(std::string("d") + c.date + "\n");
    s.run();
    EXPECT_EQ(list_row_numbers(s.terminal.seen()), c.rows) << c.date;
    EXPECT_EQ(s.at(23, 50, 24), "Last Page ENTER for MENU") << c.date;
    EXPECT_EQ(s.messages(), Strings{}) << c.date;
  }
}

TEST(DateList, RowLayoutAndHeading) {
  TempCatalogue cat;
  cat.add(Diskette{42, "Lotus 1-2-3 release 2.01 system disk and more", "", "", "031591", "DESK", "B7", "3",
                   "2of4"});
  Session s("d0\n");
  s.run();
  EXPECT_EQ(s.at(5, 3, 55), "Key Nmbr  Loc   Box  Size  Vol      Date   Usage" + std::string(7, ' '));
  EXPECT_EQ(s.at(6, 3, 76),
            "01    42 DESK  B7      3  2of4    03/15/91  " + std::string("Lotus 1-2-3 release 2.01 system disk").substr(0, 32));
}

TEST(DateList, NoRecordThatLateGives930) {
  TempCatalogue cat;
  dated_records(cat);
  Session s("d999999\n\n");
  s.run();
  EXPECT_EQ(s.messages(), Strings{"23  -invalid OLVD start (930)"});
  EXPECT_EQ(list_row_numbers(s.terminal.seen()), Strings{});
  EXPECT_EQ(s.at(23, 50, 24), "Last Page ENTER for MENU");
}

TEST(DateList, AChosenRowThenNextFollowsNumbers) {
  TempCatalogue cat;
  dated_records(cat);
  Session s("d910101\n2\nn");  // rows 1, 5, 2, 6: row 2 is record 5
  s.run();
  EXPECT_EQ(s.at_key(s.terminal.keys_read() - 1, 5, 18, 5), "00005");
  EXPECT_EQ(s.after(5, 18, 5), "00006");
  EXPECT_EQ(s.program.browse_by_word, false);
  EXPECT_EQ(trimmed(std::string(s.program.xrf_record.get(xrf_word))), "Same");
}

TEST(DateList, LeftWithoutAChoiceNextFollowsTheDateKey) {
  TempCatalogue cat;
  for (unsigned i = 1; i <= 20; ++i) cat.add(Diskette{i, "D", "", "", i % 2 ? "010191" : "010190"});
  // Date order: 2,4,...,20 (1990), then 1,3,...,19 (1991); the first page
  // lists 16 of them, up to 11; Next goes on by date to 13.
  Session s("d0\n\nn");
  s.run();
  EXPECT_EQ(s.after(5, 18, 5), "00013");
}

TEST(DateList, TheNextSelectionOffersTheLastDateTheFirstTheRecordsDateKey) {
  TempCatalogue cat;
  dated_records(cat);
  Session first("v00002\nd");
  first.run();
  EXPECT_EQ(first.at(23, 3, 20), "Enter Date (yymmdd):");
  EXPECT_EQ(first.at(23, 24, 6), "910302");
  Session second("d910101\n\nd");
  second.run();
  EXPECT_EQ(second.at(23, 24, 6), "910101");
}

TEST(DateList, WordOrderIsLeftAsItWas) {
  TempCatalogue cat;
  dated_records(cat);
  Session s("sN\n\nd0\n\n");
  s.run();
  EXPECT_EQ(s.program.browse_by_word, true);
}

}  // namespace
}  // namespace olvd::test
