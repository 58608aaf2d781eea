// olvd stats as a user runs it: the counts per year (the years between
// included, no date apart), per size code and per box as text, with bars of
// block characters on a terminal only, as CSV and JSON for scripts, of the
// diskettes a query selects, and the same counts as the web page's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/olvd/transfer_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"

namespace olvd::test {
namespace {

LibRecord disk(unsigned number, const char* mmddyy, const char* size, const char* box) {
  LibRecord r = diskette(number, "DISK " + std::to_string(number), box);
  r.put_text(lib_date, mmddyy);
  set_date_key(r);
  r.put_text(lib_size, size);
  return r;
}

// 1989 (two), 1990 none, 1991 (three), two with no date; sizes 4 (four),
// 2 (two), 1 and a blank; boxes B01 (four), B02 (two) and none.
const std::vector<LibRecord> kRecords = {
    disk(1, "011589", "4", "B01"), disk(2, "123189", "4", "B01"), disk(3, "030391", "2", "B01"),
    disk(4, "040491", "4", "B02"), disk(5, "050591", "2", "B02"), disk(6, "000000", "1", "B01"),
    disk(7, "000000", " ", ""),    disk(8, "060691", "4", "")};

TEST(Stats, CountsPerYearSizeAndBoxAsText) {
  TempDir dir;
  write_catalogue(kRecords);
  Ran out = olvd("stats");
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out,
            "8 diskettes in 2 boxes\n"
            "\n"
            "Diskettes per year\n"
            "  1989        2\n"
            "  1990        0\n"
            "  1991        4\n"
            "  no date     2\n"
            "\n"
            "Diskettes per size\n"
            "  1  1.2 MB   1\n"
            "  2  360 KB   2\n"
            "  3  720 KB   0\n"
            "  4  1.44 MB  4\n"
            "  (blank)     1\n"
            "\n"
            "Diskettes per box\n"
            "  (no box)    2\n"
            "  B01         4\n"
            "  B02         2\n");
  EXPECT_EQ(out.err, "");
  // Of the diskettes a query selects.
  out = olvd("stats box:B02");
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out.substr(0, out.out.find("\n\nDiskettes per size")),
            "2 diskettes in 1 box\n\nDiskettes per year\n  1991        2\n  no date     0");
  // The diskettes in no box are no box of their own.
  out = olvd("stats -- -box:B01 -box:B02");
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out.substr(0, out.out.find('\n')), "2 diskettes, none in a box");
}

TEST(Stats, CsvAndJsonForScripts) {
  TempDir dir;
  write_catalogue(kRecords);
  Ran csv = olvd("stats --format csv");
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "group,value,meaning,diskettes\r\n"
            "year,1989,,2\r\nyear,1990,,0\r\nyear,1991,,4\r\nyear,none,no date,2\r\n"
            "size,1,1.2 MB,1\r\nsize,2,360 KB,2\r\nsize,3,720 KB,0\r\nsize,4,1.44 MB,4\r\nsize,,,1\r\n"
            "box,,,2\r\nbox,B01,,4\r\nbox,B02,,2\r\n");
  Ran json = olvd("stats --format json");
  ASSERT_EQ(json.status, 0) << json.err;
  const auto j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["diskettes"], 8);
  EXPECT_EQ(j["no_date"], 2);
  ASSERT_EQ(j["years"].size(), 3u);
  EXPECT_EQ(j["years"][2], (nlohmann::json{{"year", 1991}, {"diskettes", 4}}));
  EXPECT_EQ(j["sizes"][3], (nlohmann::json{{"code", "4"}, {"meaning", "1.44 MB"}, {"diskettes", 4}}));
  EXPECT_EQ(j["boxes"][1], (nlohmann::json{{"box", "B01"}, {"diskettes", 4}}));
  // The web page opens with the same counts.
  ASSERT_EQ(olvd("export --format html -o page.html").status, 0);
  const std::string page = read_file("page.html");
  for (const auto& y : j["years"]) {
    const std::string year = std::to_string(y["year"].get<int>());
    const std::string n = std::to_string(y["diskettes"].get<int>());
    EXPECT_NE(page.find("data-year=\"" + year + "\" data-diskettes=\"" + n + "\""), std::string::npos) << year;
  }
  EXPECT_NE(page.find("No date: <span id=\"no-date\">2</span>"), std::string::npos);
}

TEST(Stats, WhatCannotBeDoneIsStatusTwo) {
  TempDir dir;
  Ran none = olvd("stats");
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("no catalogue here"), std::string::npos) << none.err;
  write_catalogue(kRecords);
  EXPECT_EQ(olvd("stats --format xml").status, 2);
  Ran bad = olvd("stats date:91");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("olvd: stats: date: wants"), std::string::npos) << bad.err;
}

// Bars of block characters on a terminal, each against the largest count of
// its group; none into a pipe.
TEST(Stats, BarsOnATerminalOnly) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  write_catalogue(kRecords);
  EXPECT_EQ(olvd("stats").out.find("\xE2\x96\x88"), std::string::npos);
  TmuxSession::Options options;
  options.working_directory = dir.path();
  TmuxSession tmux(std::string(OLVD_BIN_DIR) + "/olvd stats; echo status=$?; sleep 30", options);
  ASSERT_TRUE(tmux.started()) << tmux.error();
  ASSERT_TRUE(tmux.wait_for("status=0")) << tmux.screen();
  std::string blocks_40, blocks_20;
  for (int i = 0; i < 40; ++i) blocks_40 += "\u2588";
  for (int i = 0; i < 20; ++i) blocks_20 += "\u2588";
  EXPECT_EQ(tmux.line(4), "  1989        2  " + blocks_20) << tmux.screen();
  EXPECT_EQ(tmux.line(5), "  1990        0") << tmux.screen();
  EXPECT_EQ(tmux.line(6), "  1991        4  " + blocks_40) << tmux.screen();
  EXPECT_EQ(tmux.line(7), "  no date     2  " + blocks_20) << tmux.screen();
  EXPECT_EQ(tmux.line(10), "  1  1.2 MB   1  " + blocks_20.substr(0, 10 * 3)) << tmux.screen();
}

}  // namespace
}  // namespace olvd::test
