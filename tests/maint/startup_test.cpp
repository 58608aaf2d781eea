// Start-up, file creation, the main menu and Quit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/file_service/indexed_file.h"
#include "tests/maint/maint_fixture.h"

namespace olvd::test {
namespace {

constexpr std::string_view kEnding = " | Press ENTER ";

std::vector<std::string> files_named(const std::string& prefix) {
  std::vector<std::string> out;
  // Looks in the current directory, and rfind with position 0 makes this a test of the name's
  // start. The order of the names is unspecified, so a caller checks the count before it takes
  // one.
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().filename().string());
  return out;
}

TEST(StartUp, BothFilesMissingAnsweredNAreCreatedWithThePlaceholder) {
  TempCatalogue cat(false);
  Session s("NN");
  EXPECT_EQ(s.run(), 1);  // the script ended at the waiting menu
  EXPECT_FALSE(s.program.ended_at_once());
  // The 76 positions are 46 of message, 12 of padding up to 58, 15 of kEnding and 3 blanks.
  EXPECT_EQ(s.at_key(0, 25, 3, 76),
            "35  DISK-LIB open error: N = create a new file" + std::string(12, ' ') + std::string(kEnding) + "   ");
  EXPECT_EQ(s.at_key(1, 25, 3, 46), "35  DISK-XRF open error: N = create a new file");

  const auto records = cat.records();
  ASSERT_EQ(records.size(), 1u);
  // The expected record is blank but for its number, so the comparison also catches a stray value
  // in another field.
  LibRecord placeholder;
  set_up_blank(placeholder);
  placeholder.put_digits(lib_number, 9999);
  EXPECT_EQ(records[0], placeholder);
  EXPECT_EQ(cat.entries(), std::vector<std::string>{"/09999/0"});

  // The menu waits with the highlight on "(S)elect records".
  EXPECT_EQ(s.at(12, 57, 17), "(S)elect records ");
  EXPECT_EQ(s.style(12, 57), Style::standard);
  EXPECT_EQ(s.style(6, 57), Style::subdued);
  EXPECT_EQ(s.terminal.cursor_line(), 12);
  // The option starts at column 57 with its bracket, so column 58 puts the cursor on the letter S.
  EXPECT_EQ(s.terminal.cursor_column(), 58);
  EXPECT_EQ(trimmed(s.line(25)), "");
}

TEST(StartUp, AnAddWorksInTheRunThatCreatedTheFiles) {
  TempCatalogue cat(false);
  Session s("NNa00042\n{Down}{Down}{Down}{Down}{Down}{Down}{Down}MS-DOS ver 3.31{F10}Y");
  s.run();
  ASSERT_TRUE(cat.record(42).has_value());
  EXPECT_EQ(cat.entries(), (std::vector<std::string>{"/09999/0", "MS-DOS/00042/1"}));
}

TEST(StartUp, AnyAnswerButCapitalNEndsTheRunAndCreatesNothing) {
  for (std::string answer : {"\n", "n", "Y", "x"}) {
    TempCatalogue cat(false);
    // The extra "a" would start an add if the menu were reached. One key left over shows that it
    // was never read.
    Session s(answer + "a");
    EXPECT_EQ(s.run(), 0) << answer;
    EXPECT_FALSE(file_exists("DISK-LIB.DAT")) << answer;
    EXPECT_FALSE(file_exists("DISK-XRF.DAT")) << answer;
    EXPECT_EQ(s.terminal.keys_left(), 1u) << answer;  // no menu cycle ran
    EXPECT_NE(s.program.error().find("DISK-LIB.DAT could not be opened (status 35"), std::string::npos);
    EXPECT_TRUE(s.program.ended_at_once()) << answer;  // the screen is left as drawn
  }
}

TEST(StartUp, OnlyTheCrossReferenceFileMissingAnsweredEnterEndsTheRun) {
  TempCatalogue cat;
  cat.add(7, "DOS");
  // Only one file is missing, so its question is the first key read. The library's single record
  // afterwards is diskette 7, not a placeholder.
  std::filesystem::remove("DISK-XRF.DAT");
  Session s("\n");
  EXPECT_EQ(s.run(), 0);
  EXPECT_EQ(s.at_key(0, 25, 3, 46), "35  DISK-XRF open error: N = create a new file");
  EXPECT_FALSE(file_exists("DISK-XRF.DAT"));
  EXPECT_EQ(cat.records().size(), 1u);
  // The screen stays as drawn: frame, form and menu.
  EXPECT_EQ(s.after(5, 57, 18), "-- Menu Options --");
}

TEST(StartUp, AFileThatFailedToOpenIsKeptAsideBeforeANewOneIsMade) {
  TempCatalogue cat(false);
  write_file("DISK-LIB.DAT", "these are not diskette records");
  // The first N answers for the library, Enter passes the message that names the kept file, and
  // the second N answers for the missing cross-reference.
  Session s("N\nN");
  s.run();
  EXPECT_EQ(s.at_key(0, 25, 3, 46), "39  DISK-LIB open error: N = create a new file");
  const auto aside = files_named("DISK-LIB.DAT.damaged-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), "these are not diskette records");
  // 17 is the length of "Old file kept as ". The padding is an unsigned count, so the kept file's
  // name must not exceed 41 characters.
  EXPECT_EQ(s.at_key(1, 25, 3, 73),
            "Old file kept as " + aside[0] + std::string(58 - 17 - aside[0].size(), ' ') + std::string(kEnding));
  EXPECT_EQ(cat.records().size(), 1u);
  EXPECT_EQ(cat.entries(), std::vector<std::string>{"/09999/0"});
}

TEST(StartUp, TodayDateIsMonthDayYear) {
  TempCatalogue cat;
  // The date goes in as year, month, day: 91 12 31 comes out as 12 31 91.
  Session s({}, "911231");
  EXPECT_EQ(s.program.today_date, "123191");
}

// --- The menu.

TEST(Menu, FrameTitlesAndOptions) {
  TempCatalogue cat;
  Session s;
  s.run();
  EXPECT_EQ(s.at(1, 1, 30), std::string(30, '\xB1'));
  // The title's 19 columns sit between 30 and 31 of shading, which fills the 80 columns.
  EXPECT_EQ(s.at(1, 31, 19), "      Quindar      ");
  EXPECT_EQ(s.at(1, 50, 31), std::string(31, '\xB1'));
  EXPECT_EQ(s.at(2, 1, 80), "\xC9" + std::string(78, '\xCD') + "\xBB");
  EXPECT_EQ(s.at(3, 1, 80), "\xBA" + std::string(29, ' ') + "      Olvenda      " + std::string(30, ' ') + "\xBA");
  EXPECT_EQ(s.at(24, 1, 80), "\xC8" + std::string(78, '\xCD') + "\xBC");
  EXPECT_EQ(s.at(5, 57, 18), "-- Menu Options --");
  const char* options[] = {"(A)dd new record", "(D)ate selection", "(N)ext record", "(O)ptional Report",
                           "(P)revious record", "(R)emove record", "(S)elect records", "(U)pdate record",
                           "(V)iew record", "(Q)uit"};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(trimmed(s.at(6 + i, 57, 17)), options[i]);
  EXPECT_EQ(s.at(19, 3, 15), " 8) Primary:   ");
  EXPECT_EQ(s.at(18, 3, 35), " --- Record Retrieval Key Words ---");
  EXPECT_EQ(s.at(12, 7, 45), std::string(45, '_'));
}

TEST(Menu, HighlightMovesAndWrapsAtNine) {
  struct Case {
    const char* name;
    const char* keys;
    int line;  // of the highlighted option
  };
  const Case cases[] = {
      {"start", "", 12},
      {"down", "{Down}", 13},
      {"up six to the first", "{Up}{Up}{Up}{Up}{Up}{Up}", 6},
      {"up from the first wraps to nine", "{Up}{Up}{Up}{Up}{Up}{Up}{Up}", 14},
      {"down from nine wraps to the first", "{Down}{Down}{Down}", 6},
      {"other keys do not move", "{F5}{PgDn}{Home}", 12},
  };
  for (const Case& c : cases) {
    TempCatalogue cat;
    Session s(c.keys);
    s.run();
    int standard = 0;
    for (int line = 6; line <= 15; ++line)
      if (s.style(line, 57) == Style::standard) {
        ++standard;
        EXPECT_EQ(line, c.line) << c.name;
      }
    // Without this count a menu with no highlight at all would pass, since the check inside the
    // loop would not run.
    EXPECT_EQ(standard, 1) << c.name;
  }
}

TEST(Menu, LettersInBothCasesAndEnterRunTheirOperation) {
  struct Case {
    const char* keys;
    const char* title;
  };
  const Case cases[] = {
      {"a", "Add new record "}, {"A", "Add new record "}, {"v", "Display record "},
      {"U", "Change record  "}, {"r", "Remove record  "}, {"n", "Next record    "},
      {"P", "Previous record"}, {"{Down}{Down}\n", "Display record "},
  };
  for (const Case& c : cases) {
    TempCatalogue cat;
    Session s(c.keys);
    s.run();
    EXPECT_EQ(s.at(23, 58, 15), c.title) << c.keys;
  }
}

TEST(Menu, ATypedLetterLeavesTheHighlightWhereItWas) {
  TempCatalogue cat;
  cat.add(5, "DOS");
  Session s("{Down}{Down}a00005\n");  // "(V)iew" highlighted; the add finds a duplicate
  s.run();
  EXPECT_EQ(s.at(23, 58, 15), "Add new record ");
  EXPECT_EQ(s.style(14, 57), Style::standard);
  EXPECT_EQ(s.style(12, 57), Style::subdued);
}

TEST(Menu, AnInvalidLetterIsShownWithoutStatus) {
  TempCatalogue cat;
  Session s("x");
  s.run();
  // The message starts at once with the letter typed, where an open error starts with a two-digit
  // status. It is 29 characters long, so 29 blanks bring it to 58.
  EXPECT_EQ(s.at(25, 3, 76), "[x] - Invalid OPTION selected" + std::string(29, ' ') + std::string(kEnding) + "   ");
  EXPECT_EQ(s.terminal.cursor_column(), 78);
  Session after("x\n");
  after.run();
  EXPECT_EQ(trimmed(after.line(25)), "");
  EXPECT_EQ(after.style(12, 57), Style::standard);
}

TEST(Menu, OptionalReportPrintsAndReturnsToTheMainScreen) {
  TempCatalogue cat;
  cat.add(5, "FIVE disk");
  ::unsetenv("OLVD_PRN");  // reports go to PRN in the catalogue directory
  Session s("onq");
  s.run();
  EXPECT_NE(read_file("PRN").find("FIVE disk"), std::string::npos);
  EXPECT_EQ(s.at(23, 58, 15), "Report Printed ");
  EXPECT_EQ(s.at(5, 57, 18), "-- Menu Options --");
  // Underscores here mean an empty form field, so the report has left no record showing.
  EXPECT_EQ(s.at(12, 7, 45), std::string(45, '_'));
  EXPECT_EQ(s.style(12, 57), Style::standard);  // a new cycle
}

TEST(Menu, OnlyYOrEnterAtQuitEndsTheRun) {
  struct Case {
    const char* keys;
    bool ends;
  };
  // The answer is case-sensitive: a small y declines like any other letter, although the q that
  // asks may be in either case.
  const Case cases[] = {{"q\n", true}, {"QY", true}, {"qy", false}, {"qn", false}, {"qQ", false}, {"Qx", false}};
  for (const Case& c : cases) {
    TempCatalogue cat;
    Session s(c.keys);
    const int status = s.run();
    EXPECT_EQ(s.program.quit_confirmed, c.ends) << c.keys;
    EXPECT_FALSE(s.program.ended_at_once()) << c.keys;
    if (c.ends) {
      EXPECT_EQ(status, 0) << c.keys;
      // A confirmed Quit clears the screen, whereas a run ended at an open error also gives 0 but
      // leaves its screen as drawn.
      for (int line = 1; line <= 25; ++line) EXPECT_EQ(trimmed(s.after(line, 1, 80)), "") << c.keys;
    } else {
      EXPECT_EQ(status, 1) << c.keys;
      EXPECT_EQ(s.at(23, 3, 11), "Quit (Y/n)?") << c.keys;
      EXPECT_EQ(s.style(12, 57), Style::standard) << c.keys;  // a new cycle
    }
  }
}

}  // namespace
}  // namespace olvd::test
