// olvd export --format labels: one label per box, paged for the printer as
// the reports are, through OLVD_PRN or to -o FILE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "tests/olvd/transfer_fixture.h"
#include "tests/support/temp_dir.h"

namespace olvd::test {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Code points, not bytes: the frame is drawn in UTF-8.
std::size_t columns(const std::string& line) {
  std::size_t n = 0;
  for (char c : line) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Boxes of 1, 3 and 70 diskettes (longer than a page) and one without a box.
std::vector<LibRecord> boxed_records() {
  std::vector<LibRecord> records;
  unsigned n = 1;
  records.push_back(diskette(n++, "LONE disk", "B01"));
  for (int i = 0; i < 3; ++i) records.push_back(diskette(n++, "THREE " + std::to_string(i), "B02"));
  for (int i = 0; i < 70; ++i) records.push_back(diskette(n++, "BIG " + std::to_string(i), "B03"));
  records.push_back(diskette(n++, "NOWHERE", ""));
  return records;
}

TEST(ExportLabels, OneLabelPerBoxPagedForThePrinter) {
  TempDir dir;
  const std::vector<LibRecord> records = boxed_records();
  write_catalogue(records);
  ASSERT_EQ(::setenv("OLVD_PRN", dir.file("labels.prn").c_str(), 1), 0);
  Ran out = olvd("export --format labels");
  ::unsetenv("OLVD_PRN");
  ASSERT_EQ(out.status, 0) << out.err;
  const std::string printed = read_file("labels.prn");
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed[0], '\f');

  // Pages: a form feed before each page's first line, at most 70 lines.
  std::vector<std::string> pages;
  for (std::size_t at = 0; at < printed.size();) {
    const std::size_t next = printed.find('\f', at + 1);
    pages.push_back(printed.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
    at = next == std::string::npos ? printed.size() : next;
  }
  EXPECT_EQ(pages.size(), 3u);  // (none), B01 and B02; B03 part 1; B03 part 2
  for (const std::string& page : pages) {
    EXPECT_LE(lines_of(page).size(), 70u);
    for (const std::string& line : lines_of(page)) EXPECT_LE(columns(line), 96u) << line;
  }
  const std::vector<std::string> first = lines_of(pages[0]);
  EXPECT_EQ(first[0], "┌──────────────────────────────────────────────────────────────┐");
  EXPECT_NE(first[1].find("Box (none)"), std::string::npos) << first[1];
  EXPECT_NE(first[1].find("1 diskette"), std::string::npos) << first[1];
  EXPECT_NE(pages[0].find("Box B02"), std::string::npos);
  EXPECT_NE(pages[0].find("3 diskettes"), std::string::npos);
  EXPECT_NE(pages[1].find("Box B03 (1/2)"), std::string::npos);
  EXPECT_NE(pages[1].find("70 diskettes"), std::string::npos);
  EXPECT_NE(pages[2].find("Box B03 (2/2)"), std::string::npos);
  EXPECT_LT(pages[0].find("Box B01"), pages[0].find("Box B02"));

  // Every diskette once, with its number, volume and first usage line.
  for (const LibRecord& r : records) {
    const std::string row = "│ " + std::string(r.get(lib_number)) + "  1of1    " + std::string(r.get(lib_usage_1));
    const std::size_t at = printed.find(row);
    EXPECT_NE(at, std::string::npos) << row;
    EXPECT_EQ(printed.find(row, at + 1), std::string::npos) << row;
  }

  // To a file instead, the same labels.
  Ran file = olvd("export --format labels -o labels.txt");
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(read_file("labels.txt"), printed);
}

TEST(ExportLabels, AFailingPrinterIsAFailure) {
  TempDir dir;
  write_catalogue(boxed_records());
  ASSERT_EQ(::setenv("OLVD_PRN", "|exit 3", 1), 0);
  Ran out = olvd("export --format labels");
  ::unsetenv("OLVD_PRN");
  EXPECT_EQ(out.status, 2);
  EXPECT_NE(out.err.find("the labels could not be printed"), std::string::npos) << out.err;
}

}  // namespace
}  // namespace olvd::test
