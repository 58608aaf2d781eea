/*
 * Tests the report sort together with the work file it fills. The calls run in a fixed order:
 * start, release for each record, sort, deliver into a WorkFile, and then reading that file back
 * until its end status. The work file is checked both as raw bytes and through its reader,
 * including a file that is missing or cut short.
 */
#include "reports/report_sort.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reports/work_file.h"
#include "tests/reports/report_fixture.h"

namespace olvd {
namespace {

using test::read_file;
using test::record_of;
using test::TempDir;

// Records released out of key order, more than one delivery window's worth,
// many with equal keys: the work file holds them all, sorted, equal keys in
// release order, each as 512 bytes with 128 blanks after the record.
TEST(ReportSort, DeliversEveryRecordInOrderAcrossWindows) {
  TempDir dir;
  // At 512 bytes a record this is 35,840,000 bytes, a little more than two windows, so the third
  // is just partly filled.
  constexpr unsigned kRecords = 70000;  // three windows of 16 MB
  ReportSort sort({lib_box, lib_number});
  ASSERT_TRUE(sort.start());
  for (unsigned i = 0; i < kRecords; ++i) {
    const unsigned number = i + 1;
    // The remainder spreads the records over 97 boxes, B0 to B96, in an order far from sorted.
    const std::string box = "B" + std::to_string((number * 7919u) % 97);
    LibRecord r = record_of({.number = number, .usage = "X", .box = box});
    r.put_text(lib_filler, "release " + std::to_string(i));
    ASSERT_TRUE(sort.release(r));
  }
  ASSERT_TRUE(sort.sort());
  WorkFile work;
  ASSERT_TRUE(sort.deliver(work)) << sort.failure();
  sort.end();

  struct stat st {};
  ASSERT_EQ(::stat("$$WORK", &st), 0);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), std::size_t{kRecords} * 512);
  const std::string bytes = read_file("$$WORK");
  std::string previous_key;
  for (unsigned i = 0; i < kRecords; ++i) {
    const std::string_view record(bytes.data() + std::size_t{i} * 512, 512);
    // The key is rebuilt from the raw record: the box at offset 28, then the number at offset 0.
    // The numbers are all different, so keys must rise strictly, and a lost or doubled record
    // cannot hide.
    const std::string key = std::string(record.substr(28, 5)) + std::string(record.substr(0, 5));
    ASSERT_LT(previous_key, key) << "work record " << i;
    ASSERT_EQ(record.substr(384), std::string(128, ' ')) << "work record " << i;
    previous_key = key;
  }

  ASSERT_TRUE(work.open_input().ok());
  LibRecord area;
  unsigned read = 0;
  while (work.read_next(area).ok()) ++read;
  EXPECT_EQ(read, kRecords);
  // The loop has already met the end once; another read must give the end status "10" again.
  EXPECT_EQ(work.read_next(area), FileStatus("10"));
}

TEST(ReportSort, EqualKeysKeepReleaseOrder) {
  TempDir dir;
  ReportSort sort({lib_usage_1});
  ASSERT_TRUE(sort.start());
  const std::vector<unsigned> released = {9, 3, 7, 1, 8};
  // Diskette 7 alone has the usage "A" and moves to the front. The others keep the order 9, 3, 1,
  // 8, which is not number order, so the sort adds no hidden key.
  for (unsigned n : released) ASSERT_TRUE(sort.release(record_of({.number = n, .usage = n == 7 ? "A" : "SAME"})));
  ASSERT_TRUE(sort.sort());
  WorkFile work;
  ASSERT_TRUE(sort.deliver(work));
  ASSERT_TRUE(work.open_input().ok());
  std::vector<unsigned long> order;
  for (LibRecord r; work.read_next(r).ok();) order.push_back(r.number(lib_number));
  EXPECT_EQ(order, (std::vector<unsigned long>{7, 9, 3, 1, 8}));
}

TEST(WorkFile, ReadingMissingAndDamagedFiles) {
  TempDir dir;
  WorkFile work;
  LibRecord area;
  EXPECT_EQ(work.open_input(), FileStatus("35"));
  // One whole work record and 100 bytes of a second. The first gives its 384 record bytes without
  // the filler; the second must be reported as damage (30), not as the end of the file (10).
  test::write_file("$$WORK", std::string(512, 'A') + std::string(100, 'B'));
  ASSERT_TRUE(work.open_input().ok());
  EXPECT_TRUE(work.read_next(area).ok());
  EXPECT_EQ(area.bytes(), std::string(384, 'A'));
  EXPECT_EQ(work.read_next(area), FileStatus("30")) << "ends inside a work record";
  EXPECT_EQ(area.bytes(), std::string(384, 'A')) << "area unchanged";
}

}  // namespace
}  // namespace olvd
