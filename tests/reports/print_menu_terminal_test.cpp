// The print menu in a real terminal: OLVDUPDT under tmux at 80 x 25, from
// the main menu to a printed box report and back to the main screen.
#include <gtest/gtest.h>

#include <string>

#include "catalogue/xrf_record.h"
#include "tests/reports/report_fixture.h"
#include "tests/support/tmux.h"

namespace olvd {
namespace {

using test::Paper;
using test::TmuxSession;

// The program's full path, since the session runs it from the temporary catalogue directory.
const std::string kProgram = std::string(OLVD_BIN_DIR) + "/OLVDUPDT";

// The column (from 1) at which `text` starts on a screen line of UTF-8
// text, 0 when it is not there.
int column_of(const std::string& line, std::string_view text) {
  // find() gives a byte offset, which is more than the column once a box-drawing character stands
  // to the left.
  const std::size_t at = line.find(text);
  if (at == std::string::npos) return 0;
  int column = 1;
  for (std::size_t i = 0; i < at; ++i) {
    // Bytes of the form 10xxxxxx continue a character and take no column. For "│ ab" and "ab" the
    // offset is 4, but only the first byte of the bar and the blank count, so the column is 3.
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
  }
  return column;
}

class PrintMenuTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::file_exists(kProgram)) GTEST_SKIP() << kProgram << " is not built";
    OLVD_SKIP_WITHOUT_TMUX();
    test::write_library({{.number = 4, .usage = "NORTON UTILITIES", .box = "B2"},
                         {.number = 10007, .usage = "TURBO PASCAL 5.5", .box = "A1"},
                         {.number = 2, .usage = "LOTUS 123", .box = "B2"}});
    // Opened for output and closed without a write, the cross reference is there but holds no
    // record.
    IndexedFile xrf(kDiskXrf);
    ASSERT_TRUE(xrf.open(OpenMode::output).ok());
    ASSERT_TRUE(xrf.close().ok());
  }

  // OLVDUPDT in the catalogue directory, printing to `printer`, up to its
  // main menu.
  void start(const std::string& printer) {
    TmuxSession::Options options;
    options.working_directory = dir_.path();
    options.environment = {{"OLVD_PRN", printer}, {"OLVD_PRN_ENCODING", "utf-8"}};
    // The shell prints the exit status after the program ends, and the sleep keeps the pane open
    // long enough for quit_program() to read it.
    tmux_ = std::make_unique<TmuxSession>(kProgram + "; echo exit=$?; sleep 30", options);
    ASSERT_TRUE(tmux_->started()) << tmux_->error();
    ASSERT_TRUE(tmux_->wait_for("-- Menu Options --")) << tmux_->screen();
  }

  void quit_program() {
    tmux_->type("q");
    ASSERT_TRUE(tmux_->wait_for("Quit (Y/n)?")) << tmux_->screen();
    tmux_->press("Enter");
    EXPECT_TRUE(tmux_->wait_for("exit=0")) << tmux_->screen();
  }

  // Members are destroyed in reverse order, so the session ends before the environment is restored
  // and the directory goes.
  test::TempDir dir_;
  test::PrinterEnvironment printer_;
  std::unique_ptr<TmuxSession> tmux_;
};

TEST_F(PrintMenuTerminal, BoxReportFromThePrintMenuAndBack) {
  start("PRN");
  tmux_->type("o");
  ASSERT_TRUE(tmux_->wait_for("-- Print Options --")) << tmux_->screen();
  EXPECT_EQ(column_of(tmux_->line(5), "-- Print Options --"), 30);
  EXPECT_EQ(column_of(tmux_->line(6), "(U)sage Report"), 30);
  EXPECT_EQ(column_of(tmux_->line(7), "(N)umber Report"), 30);
  EXPECT_EQ(column_of(tmux_->line(8), "(B)ox Report"), 30);
  EXPECT_EQ(column_of(tmux_->line(9), "(Q)uit"), 30);
  EXPECT_EQ(column_of(tmux_->line(23), "Optional Report"), 58);
  EXPECT_EQ(tmux_->screen().find("Menu Options"), std::string::npos) << tmux_->screen();

  // From the first entry, two steps down pass the number report and reach the box report; the next
  // test picks its report by letter instead.
  tmux_->press("Down", 2);
  tmux_->press("Enter");
  ASSERT_TRUE(tmux_->wait_for_line(21, "Box report - complete")) << tmux_->screen();
  // The report name is padded to five characters, so the text starts with two blanks at column 3
  // and "Box" stands at column 5.
  EXPECT_EQ(column_of(tmux_->line(21), "  Box report - complete"), 3);
  EXPECT_NE(tmux_->line(5).find("-- Print Options --"), std::string::npos) << "the menu stays up";

  const Paper p = Paper::of(test::read_file("PRN"));
  ASSERT_EQ(p.pages.size(), 1u) << test::read_file("PRN");
  EXPECT_NE(p.pages[0].at(1).find("Olvenda Report by          Box"), std::string::npos);
  // Box A1 comes before B2, and within B2 number 2 comes before 4 although 4 was written first.
  EXPECT_EQ(p.numbers(), (std::vector<unsigned>{10007, 2, 4}));
  EXPECT_EQ(p.pages[0].back(), "0003 - Records Selected");
  EXPECT_FALSE(test::file_exists("$$WORK"));

  // This q leaves the print menu only; quit_program() types another for the main menu.
  tmux_->type("q");
  ASSERT_TRUE(tmux_->wait_for_line(23, "Report Printed")) << tmux_->screen();
  EXPECT_EQ(column_of(tmux_->line(23), "Report Printed"), 58);
  EXPECT_EQ(column_of(tmux_->line(5), "-- Menu Options --"), 57);
  EXPECT_EQ(tmux_->screen().find("Print Options"), std::string::npos) << tmux_->screen();
  quit_program();
}

TEST_F(PrintMenuTerminal, AFailedPrinterIsNamedOnTheMessageLine) {
  start("missing/PRN");
  tmux_->type("o");
  ASSERT_TRUE(tmux_->wait_for("-- Print Options --")) << tmux_->screen();
  tmux_->type("n");
  ASSERT_TRUE(tmux_->wait_for_line(25, "Press ENTER")) << tmux_->screen();
  // The name is cut to three dots and its last seven characters, so "missing/PRN" becomes
  // "...ing/PRN" and the reason still fits on the line.
  EXPECT_NE(tmux_->line(25).find("Printer ...ing/PRN: cannot open: No such file or directory"),
            std::string::npos) << tmux_->screen();
  // The report runs to its end even though nothing could be printed.
  EXPECT_NE(tmux_->line(21).find("Nmbr report - complete"), std::string::npos);
  // The message waits for ENTER, so it is answered before the q meant for the menu.
  tmux_->press("Enter");
  tmux_->type("q");
  ASSERT_TRUE(tmux_->wait_for_line(23, "Report Printed")) << tmux_->screen();
  quit_program();
}

}  // namespace
}  // namespace olvd
