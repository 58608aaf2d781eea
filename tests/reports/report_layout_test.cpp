/*
 * Compares the text of the report's heading, column, detail and summary lines with expected lines
 * built from padded pieces. Every one of these lines is 96 columns wide, so a longer value may use
 * up blanks but must not move what follows it. Fixed cases pin whole lines; tables of edge values
 * pin the columns where a number, a date or a page grows, is zero or fills its field. No files or
 * printer are involved here.
 */
#include "reports/report_layout.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/reports/report_fixture.h"

namespace olvd {
namespace {

using test::Diskette;
using test::record_of;

// Gives exactly `width` characters: resize adds blanks to a short text but also cuts a longer one.
std::string pad(std::string_view s, std::size_t width) {
  std::string out(s);
  out.resize(width, ' ');
  return out;
}

TEST(ReportLines, HeadingLineCarriesDateNameAndPage) {
  // The pieces add up to 8 + 23 + 27 + 30 + 4 + 3 + 1 = 96, which puts the name at column 59,
  // "Page" at 89 and the page number at 93. The date goes in as YYMMDD and comes out as MM/DD/YY.
  const std::string expected = std::string("01/02/90") + std::string(23, ' ') +
                               pad("Olvenda Report by ", 27) + pad("Nmbr", 30) + "Page" + "  1" + " ";
  ASSERT_EQ(expected.size(), 96u);
  EXPECT_EQ(heading_line("900102", "Nmbr", 1), expected);

  struct Case { unsigned long page; const char* columns_93_on; };
  // Up to 999 the page is right-aligned in three columns with a blank after it. Page 1000 takes
  // that blank as its fourth digit, so the line stays at 96.
  constexpr Case kPages[] = {{7, "  7 "}, {42, " 42 "}, {999, "999 "}, {1000, "1000"}, {9999, "9999"}};
  for (const Case& c : kPages) {
    const std::string line = heading_line("991231", "Box", c.page);
    EXPECT_EQ(line.size(), 96u) << c.page;
    EXPECT_EQ(line.substr(0, 8), "12/31/99") << c.page;
    EXPECT_EQ(line.substr(58, 30), pad("Box", 30)) << c.page;
    EXPECT_EQ(line.substr(88, 4), "Page") << c.page;
    EXPECT_EQ(line.substr(92), c.columns_93_on) << c.page;
  }
}

TEST(ReportLines, ColumnLineHasItsTitlesOverTheFields) {
  const std::string expected = "Nmbr  Name" + std::string(40, '.') +
                               " Vol... Date..... Loc... Box... Size Lst-Updt ";
  ASSERT_EQ(expected.size(), 96u);
  EXPECT_EQ(column_line(), expected);
}

TEST(ReportLines, DetailLinePlacesEveryField) {
  // Dates in a record are MMDDYY, unlike the YYMMDD the heading takes: "010290" prints as
  // 01/02/90.
  const std::string expected = std::string("    7") + " " + pad("MS-DOS ver 3.31", 45) + " " +
                               "2of4  " + " " + "01/02/90" + " " + "SHELF" + "  " + "BOX12" +
                               "    " + "3" + "  " + "12/31/91" + " ";
  ASSERT_EQ(expected.size(), 96u);
  EXPECT_EQ(detail_line(record_of({.number = 7, .usage = "MS-DOS ver 3.31", .date = "010290",
                                   .location = "SHELF", .box = "BOX12", .size = "3", .volume = "2of4",
                                   .last_update = "123191"})),
            expected);
}

TEST(ReportLines, DetailLineEdgeValues) {
  const std::string usage45(45, 'U');
  struct Case {
    const char* name;
    Diskette disk;
    std::size_t column;  // from 1
    std::string text;
  };
  // A zero date is printed as 00/00/00, but a zero last update leaves columns 86 to 96 blank.
  // Dates are not checked: "991301" comes out as 99/13/01, its digits in stored order.
  const Case kCases[] = {
      {"number 1", {.number = 1}, 1, "    1 "},
      {"number 9999", {.number = 9999}, 1, " 9999 "},
      {"number 10000 in full", {.number = 10000}, 1, "10000 "},
      {"number 99999 in full", {.number = 99999}, 1, "99999 "},
      {"usage of 45 fills 7-51", {.number = 1, .usage = usage45}, 6, " " + usage45 + " "},
      {"six-character volume", {.number = 1, .volume = "10of12"}, 52, " 10of12 "},
      {"zero date printed", {.number = 1, .date = "000000"}, 59, " 00/00/00 "},
      {"date in stored order", {.number = 1, .date = "991301"}, 60, "99/13/01"},
      {"zero last update blank", {.number = 1, .last_update = "000000"}, 86, std::string(11, ' ')},
      {"last update shown", {.number = 1, .last_update = "070491"}, 86, "  07/04/91 "},
      {"five-character box", {.number = 1, .box = "ABCDE"}, 74, "  ABCDE    "},
  };
  for (const Case& c : kCases) {
    const std::string line = detail_line(record_of(c.disk));
    EXPECT_EQ(line.size(), 96u) << c.name;
    EXPECT_EQ(line.substr(c.column - 1, c.text.size()), c.text) << c.name;
  }
}

TEST(ReportLines, SummaryLineShowsAtLeastFourDigits) {
  struct Case { unsigned long count; const char* start; };
  // Four digits are a minimum, filled with zeros. 10000 moves the text one column to the right and
  // takes one blank less at the end.
  constexpr Case kCases[] = {{0, "0000 - Records Selected"},
                             {1, "0001 - Records Selected"},
                             {9999, "9999 - Records Selected"},
                             {10000, "10000 - Records Selected"},
                             {99999, "99999 - Records Selected"}};
  for (const Case& c : kCases) {
    const std::string line = summary_line(c.count);
    EXPECT_EQ(line, pad(c.start, 96)) << c.count;
  }
}

}  // namespace
}  // namespace olvd
