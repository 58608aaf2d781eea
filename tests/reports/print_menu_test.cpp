#include "reports/print_menu.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/reports/report_fixture.h"

namespace olvd {
namespace {

using test::file_exists;
using test::Paper;
using test::read_file;
using test::ReportTest;
using test::write_library;

// The maintenance program's side of the print menu: each step leaves a
// mark on the screen and in the log; its message line works as the
// program's does (line 25, a one-letter answer, then blank again).
class FakeMainScreen : public MainScreen {
 public:
  explicit FakeMainScreen(Console& console) : console_(console) {}
  Console& console() override { return console_; }
  void draw_frame() override {
    log.push_back("frame");
    console_.show("FRAME", Show{1, 1, 80, Style::standard, true});
  }
  void show_menu() override {
    log.push_back("menu");
    console_.show("MAIN MENU", Show{5, 57});
  }
  void show_labels() override {
    log.push_back("labels");
    console_.show("LABELS", Show{5, 3});
  }
  void show_blank_form() override {
    log.push_back("form");
    console_.show("FORM", Show{6, 3});
  }
  void show_message_text(std::string_view text) override {
    log.push_back("message " + std::string(text));
    console_.show(text, Show{25, 3, 76});
    // The answer does not matter, only that one is read: it takes a key from the queue, so a
    // script must supply one for each message.
    char answer = ' ';
    (void)console_.accept_letter(answer, Accept{25, 78});
    console_.show(" ", Show{25, 3, 76});
  }
  // The calls in the order they came; the tests compare the whole list, so an extra or missing
  // redraw fails too.
  std::vector<std::string> log;

 private:
  Console& console_;
};

// Padded to 17 characters, because the comparison below reads 17 columns of the screen, trailing
// blanks included.
const std::vector<std::string> kLabels = {"(U)sage Report   ", "(N)umber Report  ",
                                          "(B)ox Report     ", "(Q)uit           "};

// The line (6 to 9) of the one label shown in the standard style, 0 when
// none or more than one is.
int highlighted(const Screen& s) {
  // A label that is missing or altered also gives 0, so a test that expects a line number checks
  // the whole menu text as well.
  int found = 0;
  for (int line = 6; line <= 9; ++line) {
    if (s.text_at(line, 30, 17) != kLabels[line - 6]) return 0;
    if (s.style_at(line, 30) == Style::standard) {
      if (found != 0) return 0;
      found = line;
    }
  }
  return found;
}

class PrintMenuTest : public ReportTest {
 protected:
  // The base class is built first, so the console exists when main_ takes its reference to it.
  PrintMenuTest() : main_(console_) {
    // The boxes run against the numbers: a box report lists 2, 1, while the number and usage
    // reports list 1, 2.
    write_library({{.number = 1, .usage = "ONE", .box = "B"}, {.number = 2, .usage = "TWO", .box = "A"}});
  }
  void run() { optional_reports(main_); }
  // The log of a visit without messages. The first frame is drawn when the print menu opens, the
  // other four steps when it is left.
  const std::vector<std::string> rebuilt = {"frame", "frame", "menu", "labels", "form"};

  FakeMainScreen main_;
};

TEST_F(PrintMenuTest, DrawsTheMenuOnAClearedFrame) {
  terminal_.type("q");
  run();
  // The screen before q was read, thus the menu as first drawn.
  const Screen& s = terminal_.seen_at(0);
  EXPECT_EQ(s.text_at(1, 1, 5), "FRAME");
  EXPECT_EQ(s.text_at(23, 58, 16), "Optional Report ");
  EXPECT_EQ(s.text_at(5, 30, 19), "-- Print Options --");
  EXPECT_EQ(s.style_at(5, 30), Style::subdued);
  EXPECT_EQ(highlighted(s), 6);
  EXPECT_EQ(s.text_at(5, 57, 9), "         ") << "no main menu while the print menu is up";
  EXPECT_EQ(terminal_.cursor_line(), 6);
  // The label starts in column 30 with its bracket, so the cursor stands on the letter U.
  EXPECT_EQ(terminal_.cursor_column(), 31);
}

TEST_F(PrintMenuTest, QuitRebuildsTheMainScreenWithItsTitle) {
  for (const char* keys : {"q", "Q"}) {
    main_.log.clear();
    terminal_.type(keys);
    run();
    EXPECT_EQ(main_.log, rebuilt) << keys;
    const Screen& s = console_.screen();
    EXPECT_EQ(s.text_at(23, 58, 15), "Report Printed ");
    EXPECT_EQ(s.style_at(23, 58), Style::standard);
    EXPECT_EQ(s.text_at(5, 57, 9), "MAIN MENU");
    EXPECT_FALSE(file_exists("PRN")) << "nothing printed";
  }
}

TEST_F(PrintMenuTest, HighlightMovesAndWrapsRound) {
  // Down four times goes 7, 8, 9 and round to 6; up goes back round to 9. Home and Tab change
  // nothing, then up gives 8 and down 9.
  terminal_.press(Key::down, 4).press(Key::up).press(Key::home).press(Key::tab).press(Key::up)
      .press(Key::down).type("q");
  run();
  const std::vector<int> expected = {6, 7, 8, 9, 6, 9, 9, 9, 8, 9};
  // One screen is kept for each key read, so equal sizes are needed before the loop may index
  // them.
  ASSERT_EQ(terminal_.keys_read(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(highlighted(terminal_.seen_at(i)), expected[i]) << "before key " << i;
  }
}

TEST_F(PrintMenuTest, EnterPrintsTheHighlightedReportAndTheMenuStays) {
  terminal_.press(Key::down).press(Key::enter).type("q");
  run();
  const Paper p = paper();
  ASSERT_EQ(p.pages.size(), 1u);
  EXPECT_NE(p.pages[0].at(1).find("Nmbr"), std::string::npos);
  EXPECT_EQ(p.numbers(), (std::vector<unsigned>{1, 2}));
  // Keys 0 and 1 were down and Enter, so this is the screen waiting for q, after the report.
  const Screen& after = terminal_.seen_at(2);
  EXPECT_EQ(highlighted(after), 7) << "same entry highlighted after the report";
  EXPECT_EQ(after.text_at(21, 3, 23), " Nmbr report - complete");
  EXPECT_EQ(main_.log, rebuilt);
}

TEST_F(PrintMenuTest, EnterOnQuitLeaves) {
  // Up from the first entry wraps to Quit, the last.
  terminal_.press(Key::up).press(Key::enter);
  run();
  EXPECT_EQ(main_.log, rebuilt);
  EXPECT_EQ(terminal_.keys_left(), 0u);
  EXPECT_FALSE(file_exists("PRN"));
}

TEST_F(PrintMenuTest, LetterPrintsItsReportWhateverIsHighlighted) {
  struct Case { int downs; const char* letter; const char* name; std::vector<unsigned> order; };
  // The downs put the highlight on a different entry from the letter: on Quit for b, on Number for
  // U, on Box for n.
  const Case kCases[] = {{3, "b", "Box", {2, 1}}, {1, "U", "Usage", {1, 2}}, {2, "n", "Nmbr", {1, 2}}};
  // Reports are appended to PRN, so the one from the round before has to go first.
  for (const Case& c : kCases) {
    ::unlink("PRN");
    terminal_.press(Key::down, c.downs).type(c.letter).type("q");
    run();
    const Paper p = paper();
    ASSERT_FALSE(p.pages.empty()) << c.letter;
    EXPECT_NE(p.pages[0].at(1).find(c.name), std::string::npos) << c.letter;
    EXPECT_EQ(p.numbers(), c.order) << c.letter;
    EXPECT_EQ(highlighted(terminal_.seen()), 6 + c.downs) << c.letter;
  }
}

TEST_F(PrintMenuTest, TwoReportsInARowEachFromPageOne) {
  terminal_.type("nb").type("q");
  run();
  const Paper p = paper();
  ASSERT_EQ(p.pages.size(), 2u);
  // Both reports are in one file, yet the page count starts again for the second.
  EXPECT_EQ(p.pages[0].at(1).substr(88), "Page  1");
  EXPECT_EQ(p.pages[1].at(1).substr(88), "Page  1");
  EXPECT_EQ(p.pages[1].back(), "0002 - Records Selected");
}

TEST_F(PrintMenuTest, InvalidLetterIsToldAndTheHighlightStays) {
  // Keys 0 and 1 move down, key 2 is the wrong letter, key 3 answers the message and key 4 quits.
  // The message is therefore seen at 3 and gone at 4.
  terminal_.press(Key::down, 2).type("x").type("\n").type("q");
  run();
  ASSERT_GE(main_.log.size(), 2u);
  EXPECT_EQ(main_.log[1], "message Invalid OPTION selected");
  EXPECT_EQ(terminal_.seen_at(3).text_at(25, 3, 23), "Invalid OPTION selected");
  EXPECT_EQ(highlighted(terminal_.seen_at(4)), 8);
  EXPECT_EQ(terminal_.seen_at(4).text_at(25, 3, 23), std::string(23, ' '));
  EXPECT_FALSE(file_exists("PRN"));
}

TEST_F(PrintMenuTest, PrinterFailureIsOnTheMessageLineAfterTheReport) {
  printer_.set("OLVD_PRN", "missing/PRN");
  terminal_.type("u").type("\n").type("q");
  run();
  ASSERT_GE(main_.log.size(), 2u);
  EXPECT_EQ(main_.log[1], "message Printer ...ing/PRN: cannot open: No such file or directory");
  // Key 1 is the answer to the printer message, so the completion text is already up while that
  // message waits.
  EXPECT_EQ(terminal_.seen_at(1).text_at(21, 3, 23), "Usage report - complete");
  // The opening frame and the message, then the four steps of leaving: 2 + 5 - 1 = 6.
  EXPECT_EQ(main_.log.size(), 2 + rebuilt.size() - 1);
}

TEST_F(PrintMenuTest, ClosedConsoleReturnsAtOnce) {
  run();  // no keys at all
  // A closed console ends the menu without rebuilding the main screen.
  EXPECT_EQ(main_.log, (std::vector<std::string>{"frame"}));
}

TEST_F(PrintMenuTest, ClosedConsoleDuringAMessageReturnsAtOnce) {
  terminal_.type("x");  // the message's answer never comes
  run();
  // The menu must stop after the unanswered message; reading on from a closed console could never
  // bring a key.
  EXPECT_EQ(main_.log, (std::vector<std::string>{"frame", "message Invalid OPTION selected"}));
}

}  // namespace
}  // namespace olvd
