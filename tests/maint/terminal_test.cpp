// OLVDUPDT in a real terminal under tmux, 80 x 25: the first start in an
// empty directory, an add, browsing, Quit, and a second start on the files.
#include <gtest/gtest.h>

#include <string>

#include "tests/maint/maint_fixture.h"
#include "tests/support/tmux.h"

namespace olvd::test {
namespace {

// Starts the built program in a real terminal, so that key decoding, drawing, exit status and the
// directory lock are tested along with the logic. The program runs on its own clock: each step
// sends keys, then waits for text that proves they were handled before it sends more or compares
// lines. Catalogue contents are read directly once a session is over. The last test needs no
// terminal and uses plain shell commands.
const std::string kProgram = std::string(OLVD_BIN_DIR) + "/OLVDUPDT";

// The program started here is given no date, so the expected one has to come from the local clock
// at the time of the call.
std::string today_slashed() { return local_time_text("%m/%d/%y"); }

TEST(MaintTerminal, FirstStartAddNextQuitAndStartAgain) {
  OLVD_SKIP_WITHOUT_TMUX();
  TempCatalogue cat(false);
  TmuxSession::Options options;
  // The program looks for its files in the directory it is started in, so the pane must open in
  // the temporary catalogue.
  options.working_directory = cat.path();
  {
    // The semicolons make the shell print the exit status whatever it is, and the sleep keeps the
    // pane alive long enough to read it. The session lives in its own block, so it is gone before
    // the files are checked and the second start is made.
    TmuxSession tmux(kProgram + "; echo exit=$?; sleep 30", options);
    ASSERT_TRUE(tmux.started()) << tmux.error();
    ASSERT_TRUE(tmux.wait_for_line(25, "35  DISK-LIB open error: N = create a new file")) << tmux.screen();
    EXPECT_NE(tmux.line(25).find("| Press ENTER"), std::string::npos);
    EXPECT_NE(tmux.line(2).find("╔═══"), std::string::npos) << tmux.screen();
    EXPECT_NE(tmux.line(5).find("-- Menu Options --"), std::string::npos) << tmux.screen();
    tmux.type("N");
    ASSERT_TRUE(tmux.wait_for_line(25, "35  DISK-XRF open error: N = create a new file")) << tmux.screen();
    tmux.type("N");
    ASSERT_TRUE(tmux.wait_until([](const std::vector<std::string>& l) { return l.size() >= 25 && l[24].empty(); }))
        << tmux.screen();
    EXPECT_TRUE(test::file_exists(cat.path() + "/DISK-LIB.DAT"));

    tmux.type("a");
    ASSERT_TRUE(tmux.wait_for("Add new record")) << tmux.screen();
    // The number is typed without leading zeros; after Enter the form shows it filled to five
    // digits, 00042.
    tmux.type("42");
    tmux.press("Enter");
    ASSERT_TRUE(tmux.wait_for("Date (mm/dd/yy) - Created/Updated")) << tmux.screen();
    EXPECT_NE(tmux.line(5).find("1) Number:    00042"), std::string::npos) << tmux.screen();
    EXPECT_NE(tmux.line(6).find(today_slashed()), std::string::npos) << tmux.screen();
    tmux.press("Down", 7);
    // The hint for the usage line appears once the cursor has arrived there. Typing before that
    // could put the text into another field.
    ASSERT_TRUE(tmux.wait_for("Usage: MS-DOS ver 3.31")) << tmux.screen();
    tmux.type("MS-DOS ver 3.31");
    tmux.press("Enter");
    ASSERT_TRUE(tmux.wait_for_line(19, "MS-DOS")) << tmux.screen();
    tmux.press("Down", 5);
    ASSERT_TRUE(tmux.wait_for("Secondary Retrival Key")) << tmux.screen();
    tmux.type("SYSTEM");
    tmux.press("F10");
    ASSERT_TRUE(tmux.wait_until([](const std::vector<std::string>& l) {
      return l.size() >= 22 && l[21].find("Retrival") == std::string::npos;
    })) << tmux.screen();
    EXPECT_NE(tmux.line(20).find("9) Secondary: SYSTEM"), std::string::npos) << tmux.screen();

    tmux.type("q");
    ASSERT_TRUE(tmux.wait_for("Quit (Y/n)?")) << tmux.screen();
    tmux.press("Enter");
    ASSERT_TRUE(tmux.wait_for("exit=0")) << tmux.screen();
    EXPECT_EQ(tmux.screen().find("Menu Options"), std::string::npos) << tmux.screen();
  }
  EXPECT_TRUE(cat.record(42).has_value());
  EXPECT_TRUE(cat.record(9999).has_value());
  // One diskette gives two entries, type 1 for its usage word and type 2 for its secondary word.
  // The order is that of the words, the blank one first.
  EXPECT_EQ(cat.entries(), (std::vector<std::string>{"/09999/0", "MS-DOS/00042/1", "SYSTEM/00042/2"}));

  // A second start opens the files as they are; Next finds the new record.
  TmuxSession tmux(kProgram + "; echo exit=$?; sleep 30", options);
  ASSERT_TRUE(tmux.started()) << tmux.error();
  ASSERT_TRUE(tmux.wait_for("-- Menu Options --")) << tmux.screen();
  tmux.type("n");
  ASSERT_TRUE(tmux.wait_for("Next record")) << tmux.screen();
  ASSERT_TRUE(tmux.wait_for_line(12, "MS-DOS ver 3.31")) << tmux.screen();
  EXPECT_NE(tmux.line(5).find("00042"), std::string::npos) << tmux.screen();
  EXPECT_NE(tmux.line(20).find("SYSTEM"), std::string::npos) << tmux.screen();
  // Next goes by number after a plain start, so record 42 is followed by the placeholder 9999.
  tmux.type("n");
  ASSERT_TRUE(tmux.wait_for_line(5, "09999")) << tmux.screen();
  tmux.type("Q");
  ASSERT_TRUE(tmux.wait_for("Quit (Y/n)?")) << tmux.screen();
  tmux.type("Y");
  ASSERT_TRUE(tmux.wait_for("exit=0")) << tmux.screen();
}

// Find a diskette by a key word, pick it from the list, browse on in word
// order.
TEST(MaintTerminal, FindByWordPickAndBrowseOn) {
  OLVD_SKIP_WITHOUT_TMUX();
  TempCatalogue cat;
  // In word order the entries are BORLAND/7, BORLAND/30, Lotus/12, Quattro/30, SPREAD/12,
  // SPREAD/30, Turbo/7. The later steps depend on this order, so a changed word here changes what
  // the list and Next show.
  cat.add(Diskette{12, "Lotus 1-2-3 release 2.01", "SPREAD", "", "031591", "DESK", "B7", "3", "1of2"});
  cat.add(Diskette{30, "Quattro Pro 4", "SPREAD", "BORLAND", "040192", "SHELF", "B9", "4", "1of1"});
  cat.add(Diskette{7, "Turbo Pascal 5.5", "BORLAND", "", "010190", "SHELF", "B9", "2", ""});
  TmuxSession::Options options;
  options.working_directory = cat.path();
  TmuxSession tmux(kProgram + "; echo exit=$?; sleep 30", options);
  ASSERT_TRUE(tmux.started()) << tmux.error();
  ASSERT_TRUE(tmux.wait_for("-- Menu Options --")) << tmux.screen();
  tmux.press("Enter");  // the highlighted option: "(S)elect records"
  ASSERT_TRUE(tmux.wait_for("Enter NAME key:")) << tmux.screen();
  tmux.type("SPREAD");
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_for("Last Page ENTER for MENU")) << tmux.screen();
  EXPECT_NE(tmux.line(5).find("Key Nmbr  Loc   Box  Size  Vol   Key# Usage"), std::string::npos) << tmux.screen();
  // SPREAD/12, SPREAD/30, then the rest of the file: Turbo/7.
  EXPECT_NE(tmux.line(6).find("01    12 DESK  B7      3  1of2    S   Lotus 1-2-3 release 2.01"), std::string::npos)
      << tmux.screen();
  EXPECT_NE(tmux.line(7).find("02    30 SHELF B9      4  1of1    S   Quattro Pro 4"), std::string::npos)
      << tmux.screen();
  EXPECT_NE(tmux.line(8).find("03     7 SHELF B9      2          P   Turbo Pascal 5.5"), std::string::npos)
      << tmux.screen();
  // This is the row number in the list, not the diskette number: row 2 is diskette 30.
  tmux.type("2");
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_for_line(12, "Quattro Pro 4")) << tmux.screen();
  EXPECT_NE(tmux.line(5).find("00030"), std::string::npos) << tmux.screen();
  EXPECT_NE(tmux.line(21).find("BORLAND"), std::string::npos) << tmux.screen();
  EXPECT_NE(tmux.line(5).find("-- Menu Options --"), std::string::npos) << tmux.screen();
  // Next in word order from the chosen record's primary entry (Quattro/30):
  // SPREAD/12, then SPREAD/30.
  tmux.type("n");
  ASSERT_TRUE(tmux.wait_for_line(12, "Lotus 1-2-3")) << tmux.screen();
  // Diskette 30 turns up again because the walk goes over entries, not records: first through
  // Quattro, now through SPREAD.
  tmux.type("n");
  ASSERT_TRUE(tmux.wait_for_line(12, "Quattro Pro 4")) << tmux.screen();
  tmux.type("p");
  ASSERT_TRUE(tmux.wait_for_line(12, "Lotus 1-2-3")) << tmux.screen();
  tmux.type("q");
  ASSERT_TRUE(tmux.wait_for("Quit (Y/n)?")) << tmux.screen();
  tmux.press("Enter");
  ASSERT_TRUE(tmux.wait_for("exit=0")) << tmux.screen();
}

TEST(MaintTerminal, HelpVersionNoTerminalAndACatalogueInUse) {
  TempCatalogue cat(false);
  std::string out;
  EXPECT_EQ(run_command(kProgram + " --version", &out), 0);
  EXPECT_NE(out.find("OLVDUPDT"), std::string::npos);
  EXPECT_EQ(run_command(kProgram + " --help", &out), 0);
  EXPECT_NE(out.find("DISK-LIB.DAT"), std::string::npos);
  // A pipeline reports the status of its last command, so this run checks the message alone and
  // the next one checks the program's own status of 1.
  EXPECT_EQ(run_command(kProgram + " </dev/null 2>&1 | cat", &out), 0);  // the status of cat
  EXPECT_NE(out.find("OLVDUPDT:"), std::string::npos) << out;
  EXPECT_EQ(run_command(kProgram + " </dev/null >/dev/null 2>&1"), 1);
  // flock holds a lock on the directory while the program runs inside it, which makes the program
  // refuse to start. The status 0 is that of the closing echo; the program's own is read from the
  // output.
  EXPECT_EQ(run_command("flock . sh -c '" + kProgram + " 2>&1; echo status=$?'", &out), 0);
  EXPECT_NE(out.find("in use"), std::string::npos) << out;
  EXPECT_NE(out.find("status=1"), std::string::npos) << out;
  // None of the runs above may leave a file behind, including the refused ones.
  EXPECT_FALSE(file_exists("DISK-LIB.DAT"));
  EXPECT_FALSE(file_exists("DISK-XRF.DAT"));
}

}  // namespace
}  // namespace olvd::test
