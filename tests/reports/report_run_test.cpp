/*
 * Runs the usage, number and box reports on real catalogue files and compares what reaches the
 * paper. A test builds a library, runs a report through the fixture and reads the file PRN back,
 * either as exact text or split into pages by Paper. Reports append to PRN, so a loop that looks
 * at one report at a time removes the file before each run. Later tests watch the progress line
 * through a terminal of their own, and make the printer, the sort or the library fail to see what
 * the outcome and the paper then say.
 */
#include "reports/report_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "reports/report_layout.h"
#include "tests/reports/report_fixture.h"

namespace olvd {
namespace {

using test::Diskette;
using test::file_exists;
using test::Paper;
using test::read_file;
using test::record_of;
using test::ReportTest;
using test::rstrip;
using test::write_file;
using test::write_library;

// The diskettes of the order tests: equal usage lines, a blank usage line
// and one that starts with a blank, a blank box, a five-digit number.
const std::vector<Diskette> kMixed = {
    {.number = 5, .usage = "WORDPERFECT 5.1", .box = "B2"},
    {.number = 12, .usage = "", .box = "B1"},
    {.number = 3, .usage = "LOTUS 123", .box = ""},
    {.number = 40, .usage = "DBASE III", .box = "B1"},
    {.number = 7, .usage = "WORDPERFECT 5.1", .box = "A9"},
    {.number = 10001, .usage = "ARCHIVE", .box = "B2"},
    {.number = 2, .usage = " LEADING BLANK", .box = "B1"},
};

// Takes the wording from heading_line() itself, so the tests using it pin the place, date and page
// number of a heading, not its layout. Blanks at the end are cut because the printed lines have
// none.
std::string heading_today(std::string_view name, unsigned long page) {
  return rstrip(heading_line(local_time_text("%y%m%d"), name, page));
}

TEST_F(ReportTest, NumberReportOnPaperExactly) {
  // The stored dates are six digits, month first: "010290" prints as 01/02/90. A date of zeros
  // prints as 00/00/00, while the second record's last update, not given here, leaves its column
  // blank.
  write_library({{.number = 7, .usage = "MS-DOS ver 3.31", .date = "010290", .location = "SHELF", .box = "BOX12",
                  .size = "3", .volume = "2of4", .last_update = "123191"},
                 {.number = 12345, .usage = "GAMES", .date = "000000", .size = "1"}});
  EXPECT_TRUE(print('N').ok());
  // The form feed is followed at once by a line end, so a page starts with an empty line and its
  // heading has index 1. With the column line and another empty line that makes the four heading
  // lines that Paper::body() skips.
  const std::string expected =
      "\f\n" + heading_today("Nmbr", 1) + "\n" + rstrip(column_line()) + "\n\n" +
      "    7 MS-DOS ver 3.31                               2of4   01/02/90 SHELF  BOX12    3  12/31/91\n"
      "12345 GAMES                                                00/00/00                 1\n"
      "\n0002 - Records Selected\n";
  EXPECT_EQ(read_file("PRN"), expected);
  EXPECT_FALSE(file_exists("$$WORK"));
}

TEST_F(ReportTest, EachReportHasItsOrder) {
  write_library(kMixed);
  struct Case { char choice; std::vector<unsigned> order; };
  // Numbers are ordered by value, not as text: 10001 comes after 40 in the number report, and
  // after 5 within box B2.
  const Case kCases[] = {
      // blank usage first, then the one starting with a blank; equal lines
      // together, in number order
      {'U', {12, 2, 10001, 40, 3, 5, 7}},
      {'N', {2, 3, 5, 7, 12, 40, 10001}},
      // blank box first, then boxes in character order, numbers ascending
      {'B', {3, 7, 2, 12, 40, 5, 10001}},
  };
  for (const Case& c : kCases) {
    ::unlink("PRN");
    EXPECT_TRUE(print(c.choice).ok()) << c.choice;
    EXPECT_EQ(paper().numbers(), c.order) << c.choice;
    EXPECT_FALSE(file_exists("$$WORK")) << c.choice;
  }
}

TEST_F(ReportTest, BoxReportPutsABlankLineBeforeEachNewBox) {
  write_library(kMixed);
  EXPECT_TRUE(print('B').ok());
  std::vector<std::string> shape;  // a detail as its number, a blank line as ""
  for (const std::string& l : paper().body()) {
    // The summary is kept whole, because its first five characters "0007 " would also convert to a
    // number and look like a detail.
    shape.push_back(l.empty() || l.find("Records") != std::string::npos ? l : std::to_string(std::stoul(l.substr(0, 5))));
  }
  // Diskette 3 has a blank box, the same as the previous box at the start, so no blank line comes
  // before it. A9, B1 and B2 each open with one; the last blank line belongs to the summary.
  const std::vector<std::string> expected = {"3",  "", "7",  "",     "2", "12", "40", "",
                                             "5", "10001", "", "0007 - Records Selected"};
  EXPECT_EQ(shape, expected);
}

TEST_F(ReportTest, FirstBoxNotBlankGetsABlankLineToo) {
  write_library({{.number = 1, .box = "X"}, {.number = 2, .box = "X"}});
  EXPECT_TRUE(print('B').ok());
  const auto page = paper().pages.at(0);
  ASSERT_GE(page.size(), 7u);
  // Index 4 is the first line after the heading. Box X differs from the blank box a report starts
  // with, so even the first record gets its separator.
  EXPECT_EQ(page[4], "");
  EXPECT_EQ(page[5].substr(0, 5), "    1");
  EXPECT_EQ(page[6].substr(0, 5), "    2");
}

TEST_F(ReportTest, EqualKeysKeepNumberOrder) {
  std::vector<Diskette> disks;
  // 7 and 1000 share no factor, so the 300 numbers are distinct, but they do not come in ascending
  // order: n = 142 gives 995 and n = 143 gives 2.
  for (unsigned n = 1; n <= 300; ++n) disks.push_back({.number = n * 7 % 1000 + 1, .usage = "SAME", .box = "BOX"});
  write_library(disks);
  for (char choice : {'U', 'B'}) {
    ::unlink("PRN");
    EXPECT_TRUE(print(choice).ok());
    const std::vector<unsigned> numbers = paper().numbers();
    // The count is checked first, since a list that had lost records could still be sorted.
    ASSERT_EQ(numbers.size(), 300u) << choice;
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << choice;
  }
}

TEST_F(ReportTest, SmallLettersGiveTheSameReportAndAreUpperCased) {
  write_library(kMixed);
  for (auto [capital, small] : {std::pair{'U', 'u'}, {'N', 'n'}, {'B', 'b'}}) {
    ::unlink("PRN");
    // report() takes the choice by reference and so needs a variable; print() works on a copy and
    // would hide the change to a capital.
    char choice = capital;
    EXPECT_TRUE(report(choice).ok());
    const std::string with_capital = read_file("PRN");
    ::unlink("PRN");
    choice = small;
    EXPECT_TRUE(report(choice).ok());
    EXPECT_EQ(choice, capital);
    EXPECT_EQ(read_file("PRN"), with_capital) << small;
  }
}

// Counted lines: details, and in the box report the blank line before a
// new box; the limit is tested after a detail only.
TEST_F(ReportTest, PageBreaksAfterSeventyCountedLinesOrSeventyOne) {
  struct Case {
    const char* name;
    unsigned blank_box, new_box;          // records without a box, then in box "X"
    std::vector<std::size_t> page_sizes;  // lines per page, heading included
  };
  // In the third case 69 details are counted when box X begins. Its blank line makes 70, which is
  // not tested, and its detail makes 71, so the page breaks there and the summary's two lines get
  // a page of their own. In the fourth case the break falls between the two X records, and the
  // second gets no blank line, since the previous box is kept across pages.
  const Case kCases[] = {
      {"69 details fit with the summary", 69, 0, {4 + 69 + 2}},
      {"70th detail passes the limit", 70, 0, {4 + 70, 4 + 2}},
      {"box starting at 69 gives 71", 69, 1, {4 + 71, 4 + 2}},
      {"box starting at 68 gives 70", 68, 2, {4 + 70, 4 + 1 + 2}},
      {"140 details, three pages", 140, 0, {4 + 70, 4 + 70, 4 + 2}},
  };
  for (const Case& c : kCases) {
    std::vector<Diskette> disks;
    // Blank boxes sort first, so their number fixes the line count at which box X begins.
    for (unsigned n = 1; n <= c.blank_box; ++n) disks.push_back({.number = n});
    // Starting at 1001 keeps these numbers apart from those of the diskettes without a box.
    for (unsigned n = 1; n <= c.new_box; ++n) disks.push_back({.number = 1000 + n, .box = "X"});
    ::unlink("DISK-LIB.DAT");
    ::unlink("PRN");
    write_library(disks);
    EXPECT_TRUE(print('B').ok());
    const Paper p = paper();
    std::vector<std::size_t> sizes;
    for (const auto& page : p.pages) sizes.push_back(page.size());
    EXPECT_EQ(sizes, c.page_sizes) << c.name;
    for (std::size_t i = 0; i < p.pages.size(); ++i) {
      EXPECT_EQ(p.pages[i].at(1), heading_today("Box", i + 1)) << c.name;
      EXPECT_EQ(p.pages[i].at(2), rstrip(column_line())) << c.name;
    }
    EXPECT_EQ(p.pages.back().back(), rstrip(summary_line(c.blank_box + c.new_box))) << c.name;
  }
}

TEST_F(ReportTest, EmptyLibraryPrintsHeadingAndZeroCount) {
  write_library({});
  struct Case { char choice; const char* name; };
  for (const Case& c : {Case{'U', "Usage"}, Case{'N', "Nmbr"}, Case{'B', "Box"}}) {
    ::unlink("PRN");
    EXPECT_TRUE(print(c.choice).ok());
    // The three line ends after the column line close it, make the empty fourth heading line, and
    // make the blank line before the summary.
    EXPECT_EQ(read_file("PRN"), "\f\n" + heading_today(c.name, 1) + "\n" + rstrip(column_line()) +
                                    "\n\n\n0000 - Records Selected\n")
        << c.choice;
  }
}

TEST_F(ReportTest, CountShowsEveryDigitBeyond9999) {
  {
    IndexedFile f(kDiskLib);
    ASSERT_TRUE(f.open(OpenMode::output).ok());
    // The numbers run from 10 to 90001 in steps of 9, so ten thousand different ones fit in five
    // digits.
    for (unsigned n = 1; n <= 10000; ++n) ASSERT_TRUE(f.write(record_of({.number = n * 9 + 1})).ok());
    ASSERT_TRUE(f.close().ok());
  }
  EXPECT_TRUE(print('U').ok());
  const Paper p = paper();
  // Four digits are the least width of the count, filled with zeros as in 0007; a larger count
  // widens it and is not cut.
  EXPECT_EQ(p.pages.back().back(), "10000 - Records Selected");
  EXPECT_EQ(p.details().size(), 10000u);
  EXPECT_EQ(p.details().back().substr(0, 5), "90001");
}

// Every run starts again: page 1, its own count, the previous box blank.
TEST_F(ReportTest, SecondReportOfARunStartsAfresh) {
  std::vector<Diskette> disks;
  // 39 diskettes in box A and 36 in B need two pages in each report. In the box report the first
  // page holds a blank line, the 39, another blank line and 29 of box B, which makes 70.
  for (unsigned n = 1; n <= 75; ++n) disks.push_back({.number = n, .box = n < 40 ? "A" : "B"});
  write_library(disks);
  for (char choice : {'B', 'N', 'U'}) {
    ::unlink("PRN");
    EXPECT_TRUE(print(choice).ok());
    const std::string one = read_file("PRN");
    EXPECT_TRUE(print(choice).ok());
    // The second run is appended to the first. Had the page number or the count been carried over,
    // its heading would say page 3 and its summary 0150.
    EXPECT_EQ(read_file("PRN"), one + one) << choice;
    EXPECT_EQ(Paper::of(one).pages.size(), 2u) << choice;
  }
}

TEST_F(ReportTest, NoWorkFileIsLeftAndAnOldOneIsRemoved) {
  write_library(kMixed);
  for (char choice : {'U', 'B', 'N'}) {
    ::unlink("PRN");
    // The number report shows no sorting step, yet it too must clear away an old work file.
    write_file("$$WORK", "left behind by an interrupted run");
    EXPECT_TRUE(print(choice).ok());
    EXPECT_FALSE(file_exists("$$WORK")) << choice;
    EXPECT_EQ(paper().numbers().size(), kMixed.size()) << choice;
  }
}

// "$$WORK" as a link: it is replaced, never written through.
TEST_F(ReportTest, WorkFileLinkIsNotFollowed) {
  write_library(kMixed);
  write_file("precious", "keep me");
  ASSERT_EQ(::symlink("precious", "$$WORK"), 0);
  // The usage report sorts, so it has to make its work file where the link stands.
  EXPECT_TRUE(print('U').ok());
  EXPECT_EQ(read_file("precious"), "keep me");
  EXPECT_FALSE(file_exists("$$WORK"));
  EXPECT_EQ(paper().numbers().size(), kMixed.size());
}

TEST_F(ReportTest, RecordJustWrittenThroughTheUpdateConnectionIsPrinted) {
  write_library(kMixed);
  // This connection stays open while each report opens the library for itself, so the record must
  // be visible to a second reader before the first one closes.
  IndexedFile update(kDiskLib);
  ASSERT_TRUE(update.open(OpenMode::update).ok());
  ASSERT_TRUE(update.write(record_of({.number = 77, .usage = "JUST ADDED", .box = "B1"})).ok());
  for (char choice : {'N', 'U', 'B'}) {
    ::unlink("PRN");
    EXPECT_TRUE(print(choice).ok());
    const auto numbers = paper().numbers();
    // Exactly one: the new record must be neither missed nor printed twice.
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 77u), 1) << choice;
    EXPECT_EQ(numbers.size(), kMixed.size() + 1) << choice;
  }
  // The update connection goes on working after the report's own closed.
  EXPECT_TRUE(update.write(record_of({.number = 78})).ok());
  EXPECT_TRUE(update.close().ok());
}

// A terminal that keeps what line 21 showed at every draw, and how much
// of the report was on paper then.
class ProgressTerminal : public ScriptedTerminal {
 public:
  // The base class draws first, so the scripted terminal works as usual. A text is kept only when
  // it differs from the last one, as the same message may be drawn many times.
  void draw(const Screen& screen, int line, int column) override {
    ScriptedTerminal::draw(screen, line, column);
    // 23 characters from column 3 hold the longest message, "Usage report - printing"; "sorting"
    // is one shorter and ends in a blank.
    const std::string text = screen.text_at(21, 3, 23);
    if (messages.empty() || messages.back() != text) {
      messages.push_back(text);
      paper_then.push_back(read_file("PRN"));
    }
  }
  // The two lists run in step: paper_then[i] is what PRN held when messages[i] first appeared.
  std::vector<std::string> messages, paper_then;
};

TEST_F(ReportTest, ProgressMessagesAtLine21AfterTheFirstHeading) {
  write_library(kMixed);
  struct Case { char choice; std::vector<std::string> messages; };
  // The number report has no sorting message. Names are padded on the left to five characters, so
  // "Box" has two blanks before it.
  const Case kCases[] = {
      {'U', {"Usage report - sorting ", "Usage report - printing", "Usage report - complete"}},
      {'N', {" Nmbr report - printing", " Nmbr report - complete"}},
      {'B', {"  Box report - sorting ", "  Box report - printing", "  Box report - complete"}},
  };
  for (const Case& c : kCases) {
    ::unlink("PRN");
    // A new terminal for each case, so that its list of messages starts empty.
    ProgressTerminal terminal;
    Console console(terminal);
    char choice = c.choice;
    olvdrpts(choice, console);
    EXPECT_EQ(terminal.messages, c.messages) << c.choice;
    ASSERT_FALSE(terminal.paper_then.empty());
    // One page on paper at the first message means that the form feed had already reached the file
    // by then.
    EXPECT_EQ(Paper::of(terminal.paper_then.front()).pages.size(), 1u) << "heading first: " << c.choice;
    EXPECT_EQ(console.screen().style_at(21, 3), Style::standard);
    // The message fills columns 3 to 25; the checks on both sides show that it writes nothing
    // beyond them.
    EXPECT_EQ(console.screen().text_at(21, 1, 2), "  ");
    EXPECT_EQ(console.screen().text_at(21, 26, 10), std::string(10, ' '));
  }
}

// The printer that fails does not stop the report; the outcome names it.
TEST_F(ReportTest, PrinterFailureIsToldAfterTheReport) {
  write_library(kMixed);
  struct Case { const char* printer; const char* message; };
  // A name is shortened only where the message needs the room. The command of 21 characters stays
  // whole before its short reason, while the long path shrinks to three dots and its last seven
  // characters, "ere/PRN".
  const Case kCases[] = {
      {"no-dir/PRN", "Printer no-dir/PRN: cannot open: No such file or directory"},
      {"|olvd-no-such-command", "Printer |olvd-no-such-command: command not found"},
      {"/dev/full", "Printer /dev/full: write failed: No space left on device"},
      {"|exit 1", "Printer |exit 1: failed (exit status 1)"},
      {"/a/very/long/path/to/a/printer/that/is/not/here/PRN",
       "Printer ...ere/PRN: cannot open: No such file or directory"},
  };
  for (const Case& c : kCases) {
    printer_.set("OLVD_PRN", c.printer);
    ProgressTerminal terminal;
    Console console(terminal);
    char choice = 'U';
    ReportOutcome outcome;
    olvdrpts(choice, console, outcome);
    // The expected text is cut to the message width too, so a reason too long for the line is
    // compared only as far as it can be shown.
    EXPECT_EQ(outcome.failure, std::string(c.message).substr(0, ReportRun::kMessageWidth)) << c.printer;
    EXPECT_LE(outcome.failure.size(), ReportRun::kMessageWidth);
    // The report still reaches its last message, so a failure is learnt from the outcome and not
    // from the progress line.
    EXPECT_EQ(terminal.messages.back(), "Usage report - complete") << c.printer;
    EXPECT_FALSE(file_exists("$$WORK")) << c.printer;
  }
}

TEST_F(ReportTest, PrinterSettingReachesTheReport) {
  write_library(kMixed);
  ::mkdir("spool", 0777);
  printer_.set("OLVD_PRN", "spool/printer.txt");
  EXPECT_TRUE(print('N').ok());
  // A leading bar makes the rest a shell command that gets the report as its input.
  printer_.set("OLVD_PRN", "|cat >> spool/piped.txt");
  EXPECT_TRUE(print('N').ok());
  EXPECT_FALSE(file_exists("PRN"));
  EXPECT_EQ(Paper::of(read_file("spool/printer.txt")).numbers().size(), kMixed.size());
  // Reading the file at once relies on print() returning only after the command has taken the
  // whole report.
  EXPECT_EQ(read_file("spool/piped.txt"), read_file("spool/printer.txt"));
}

// A printer file that is a file of the catalogue, by whatever name or
// link: the report is refused with a message and nothing is appended.
TEST_F(ReportTest, APrinterFileThatIsAFileOfTheCatalogueTakesNoLine) {
  write_library(kMixed);
  ASSERT_EQ(::symlink("DISK-LIB.DAT", "lib-link"), 0);
  // A hard link shares the file but not its name or path, so comparing paths, even resolved ones,
  // cannot recognise it.
  ASSERT_EQ(::link("DISK-LIB.DAT", "lib-hard"), 0);
  const std::string absolute = std::filesystem::current_path().string() + "/DISK-LIB.DAT";
  // The library's bytes are kept so that even one appended line would show.
  const std::string library = read_file("DISK-LIB.DAT");
  // The last two names belong to files that do not exist here, so they must be refused by name,
  // and the attempt must not create them.
  for (const std::string& printer :
       {std::string("DISK-LIB.DAT"), std::string("./DISK-LIB.DAT"), absolute, std::string("lib-link"),
        std::string("lib-hard"), std::string("DISK-LIB.DAT-journal"), std::string("DISK-XRF.DAT")}) {
    printer_.set("OLVD_PRN", printer.c_str());
    const ReportOutcome outcome = print('N');
    EXPECT_NE(outcome.failure.find("it is the catalogue's DISK-"), std::string::npos) << printer << ": " << outcome.failure;
    EXPECT_EQ(read_file("DISK-LIB.DAT"), library) << printer;
    EXPECT_FALSE(file_exists("DISK-LIB.DAT-journal")) << printer;
    EXPECT_FALSE(file_exists("DISK-XRF.DAT")) << printer;
  }
}

TEST_F(ReportTest, MissingLibraryIsAnIncompleteReport) {
  // No library was written, so the open fails. The report still prints a heading and a zero count,
  // with the notice on the line after the summary.
  const ReportOutcome outcome = print('N');
  EXPECT_EQ(outcome.failure, "Report incomplete: DISK-LIB not opened (35)");
  const Paper p = paper();
  ASSERT_EQ(p.pages.size(), 1u);
  EXPECT_EQ(p.pages[0].at(5), "0000 - Records Selected");
  EXPECT_EQ(p.pages[0].at(6), "*** Report incomplete: DISK-LIB not opened (35) ***");
}

// A sort that cannot deliver (here: "$$WORK" is a directory, which is never
// removed) prints no records and says so, on paper and to the caller.
TEST_F(ReportTest, SortThatCannotDeliverIsAnIncompleteReport) {
  write_library(kMixed);
  ASSERT_EQ(::mkdir("$$WORK", 0777), 0);
  const ReportOutcome outcome = print('B');
  // rfind() from position 0 tests only whether the text starts this way; what follows the file
  // name is left open.
  EXPECT_EQ(outcome.failure.rfind("Report incomplete: sort failed, cannot replace $$WORK", 0), 0u)
      << outcome.failure;
  const Paper p = paper();
  EXPECT_TRUE(p.details().empty());
  // The count is of the seven records read for the sort, although none of them could be printed.
  EXPECT_EQ(p.pages.back().at(5), "0007 - Records Selected");
  EXPECT_EQ(p.pages.back().at(6).rfind("*** Report incomplete: sort failed", 0), 0u);
  struct stat st {};
  // The directory must still be there afterwards: the report may replace an old work file, but not
  // this.
  EXPECT_EQ(::stat("$$WORK", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A damaged library: the reading stops at the damage, the records read so
// far are printed, and the report says it is incomplete.
TEST_F(ReportTest, DamagedLibraryStopsReadingAndSaysSo) {
  std::vector<Diskette> disks;
  // Many records with a long usage line make the file large enough for the damage to fall among
  // them.
  for (unsigned n = 1; n <= 3000; ++n) disks.push_back({.number = n, .usage = "SOME SOFTWARE PACKAGE NAME"});
  write_library(disks);
  {
    // Opening for both reading and writing keeps the contents; for writing alone the stream would
    // empty the file.
    std::fstream f("DISK-LIB.DAT", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0, std::ios::end);
    const auto size = static_cast<long>(f.tellp());
    // The third quarter of the file is overwritten. The beginning stays whole, so the library can
    // still be opened and the failure comes while reading.
    f.seekp(size / 2);
    const std::string garbage(static_cast<std::size_t>(size / 4), '\xA5');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  for (char choice : {'N', 'U'}) {
    ::unlink("PRN");
    const ReportOutcome outcome = print(choice);
    EXPECT_EQ(outcome.failure, "Report incomplete: DISK-LIB read failed (30)") << choice;
    const Paper p = paper();
    // How many records come before the damage depends on how the file is laid out, so only "fewer
    // than all" is asked.
    EXPECT_LT(p.details().size(), 3000u) << choice;
    EXPECT_EQ(p.pages.back().back(), "*** Report incomplete: DISK-LIB read failed (30) ***") << choice;
    EXPECT_FALSE(file_exists("$$WORK"));
  }
}

}  // namespace
}  // namespace olvd
