// The rows of an import read ahead on a thread of their own: handed over
// in the file's order, each with its own line, however far the reading ran
// ahead, and the reading let go when the import stops early.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "olvd/import_rows.h"
#include "tests/support/temp_dir.h"

namespace olvd::cli {
namespace {

constexpr int kRows = 5000;  // many batches

void write_rows(const std::string& path) {
  std::ofstream out(path);
  out << "number,usage_1\n";
  for (int n = 1; n <= kRows; ++n) out << n << ",\"row " << n << "\"\n";
}

TEST(RowsAhead, RowsComeInTheFilesOrderWithTheirLines) {
  test::TempDir dir;
  write_rows("rows.csv");
  // Taken at once, and taken after a pause in which the reading runs as
  // far ahead as it may.
  for (const bool pause : {false, true}) {
    RowSource source;
    ASSERT_TRUE(source.open(dir.path() + "/rows.csv")) << source.error();
    RowsAhead ahead(source);
    Row row;
    int n = 0;
    while (ahead.next(row)) {
      ++n;
      ASSERT_EQ(row.line, n + 1) << "pause " << pause;
      ASSERT_TRUE(row.values[0].has_value());
      ASSERT_EQ(*row.values[0], std::to_string(n));
      if (n == 1 && pause) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(n, kRows);
    EXPECT_EQ(source.error(), "");
    EXPECT_FALSE(ahead.next(row)) << "the end stays the end";
  }
}

TEST(RowsAhead, AnImportThatStopsEarlyLetsTheReadingGo) {
  test::TempDir dir;
  write_rows("rows.csv");
  RowSource source;
  ASSERT_TRUE(source.open(dir.path() + "/rows.csv")) << source.error();
  {
    RowsAhead ahead(source);
    Row row;
    ASSERT_TRUE(ahead.next(row));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the reading waits for room
  }  // and is stopped here, where it waited
  // The reading was held a few batches in, and let go there: the rest of
  // the file is still the source's to give, from a row not far in.
  Row rest;
  ASSERT_TRUE(source.next(rest)) << source.error();
  EXPECT_GT(rest.line, 2);
  EXPECT_LT(rest.line, kRows / 2) << "the reading ran on to the end instead of waiting for room";
}

}  // namespace
}  // namespace olvd::cli
