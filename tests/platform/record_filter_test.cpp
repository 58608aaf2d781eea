// Reads forward, and searches that pass over what a filter turns down
// inside SQLite's scan, held to the reads backward over the same file and
// to READ NEXT one record at a time: the same records, and damage reported
// at the same place.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "catalogue/lib_record.h"
#include "platform/file_service/indexed_file.h"
#include "tests/support/catalogue.h"
#include "tests/support/temp_dir.h"

namespace olvd {
namespace {

using test::TempDir;

LibRecord record(unsigned number, unsigned salt) {
  return test::bare_record(number, "usage of " + std::to_string(number) + " salt " + std::to_string(salt),
                           std::to_string(900101 + salt % 9000));
}

std::vector<std::string> forward(IndexedFile& f) {
  LibRecord first;
  first.put_digits(lib_number, 0);
  std::vector<std::string> out;
  if (!f.start(first, 1).ok()) return out;
  LibRecord r;
  FileStatus s;
  while ((s = f.read_next(r)).ok()) out.emplace_back(r.data(), LibRecord::size);
  EXPECT_EQ(s.code(), "10");
  return out;
}

// Through SQLite: from the last record (the highest number a READ finds)
// back to the first.
std::vector<std::string> backward(IndexedFile& f) {
  std::vector<std::string> back;
  LibRecord r;
  unsigned n = 3001;
  do r.put_digits(lib_number, --n);
  while (n > 0 && !f.read(r).ok());
  if (n == 0) return back;
  back.emplace_back(r.data(), LibRecord::size);
  FileStatus s;
  while ((s = f.read_previous(r)).ok()) back.emplace_back(r.data(), LibRecord::size);
  EXPECT_EQ(s.code(), "10");
  std::reverse(back.begin(), back.end());
  return back;
}

struct Layout {
  const char* name;
  unsigned page_size;  // 512: every record runs onto overflow pages
  bool in_key_order;   // built by an output open, or written at random and changed
};

class ReadsInOrderTest : public ::testing::TestWithParam<Layout> {};

// Files of every shape: pages small enough for a deep tree (rows in the
// interior pages too), pages of the default size, pages too small to hold
// a record; built in order, or grown at random with records removed and
// changed so that pages are freed and used again.
TEST_P(ReadsInOrderTest, ReadsForwardGiveWhatReadsBackwardGive) {
  const Layout layout = GetParam();
  TempDir dir;
  IndexedFileSpec spec = kDiskLib;
  spec.page_size = layout.page_size;
  std::mt19937 random(7);
  std::vector<unsigned> numbers;
  {
    IndexedFile f(spec);
    ASSERT_TRUE(f.open(OpenMode::output).ok());
    for (unsigned n = 1; n <= 3000; ++n)
      if (layout.in_key_order ? n % 3 != 0 : true) numbers.push_back(n);
    if (!layout.in_key_order) std::shuffle(numbers.begin(), numbers.end(), random);
    if (!layout.in_key_order) numbers.resize(1500);
    for (unsigned n : numbers) ASSERT_TRUE(f.write(record(n, n)).ok());
    ASSERT_TRUE(f.close().ok());
  }
  IndexedFile f(spec);
  ASSERT_TRUE(f.open(OpenMode::update).ok());
  if (!layout.in_key_order) {
    for (unsigned i = 0; i < 2000; ++i) {
      const unsigned n = static_cast<unsigned>(random() % 3000 + 1);
      switch (random() % 3) {
        case 0: (void)f.write(record(n, i)); break;
        case 1: (void)f.rewrite(record(n, i)); break;
        default: (void)f.remove(record(n, 0)); break;
      }
    }
  }
  const std::vector<std::string> ahead = forward(f), back = backward(f);
  ASSERT_GT(ahead.size(), 500u);
  EXPECT_EQ(ahead, back);

  // From any place: after a START, after a READ by key, after a change
  // made between two reads by this connection or another.
  IndexedFile other(spec);
  ASSERT_TRUE(other.open(OpenMode::update).ok());
  for (int round = 0; round < 20; ++round) {
    const std::size_t at = random() % ahead.size();
    LibRecord r;
    std::memcpy(r.data(), ahead[at].data(), LibRecord::size);
    ASSERT_TRUE(f.read(r).ok());
    for (std::size_t k = at + 1; k < std::min(ahead.size(), at + 150); ++k) {
      ASSERT_TRUE(f.read_next(r).ok());
      ASSERT_EQ(std::string(r.data(), LibRecord::size), ahead[k]) << "after " << at;
    }
  }
  // A search: the records a filter wants, as the reads forward give them,
  // from the first record or from a place.
  auto sevens = [](const char* bytes) {
    LibRecord x;
    std::memcpy(x.data(), bytes, LibRecord::size);
    return x.number(lib_number) % 7 == 0;
  };
  std::vector<std::string> wanted;
  for (const std::string& a : ahead)
    if (std::stoul(a.substr(0, 5)) % 7 == 0) wanted.push_back(a);
  for (const bool from_a_place : {false, true}) {
    const RecordFilter filter(sevens);
    std::vector<std::string> searched;
    LibRecord first, x;
    first.put_digits(lib_number, 0);
    ASSERT_TRUE(f.start(first, 1).ok());
    if (from_a_place) {
      ASSERT_TRUE(f.read_next(x).ok());  // after the first record
    }
    FileStatus s;
    while ((s = f.read_next_wanted(x, filter)).ok()) searched.emplace_back(x.data(), LibRecord::size);
    EXPECT_EQ(s.code(), "10");
    EXPECT_EQ(searched, wanted) << (from_a_place ? "from a place" : "from the start");
    // At the end the position is after the last record handed over: the
    // read back gives the one before it.
    const auto last = std::find(ahead.begin(), ahead.end(), wanted.back());
    ASSERT_TRUE(f.read_previous(x).ok());
    EXPECT_EQ(std::string(x.data(), LibRecord::size), *(last - 1));
  }

  LibRecord r, changed;
  std::memcpy(r.data(), ahead[10].data(), LibRecord::size);
  ASSERT_TRUE(f.read(r).ok());
  ASSERT_TRUE(f.read_next(r).ok());
  std::memcpy(changed.data(), ahead[12].data(), LibRecord::size);
  ASSERT_TRUE(other.remove(changed).ok());
  std::memcpy(changed.data(), ahead[13].data(), LibRecord::size);
  changed.put_text(lib_usage_2, "changed by the other connection");
  ASSERT_TRUE(other.rewrite(changed).ok());
  ASSERT_TRUE(f.read_next(r).ok());
  EXPECT_EQ(std::string(r.data(), LibRecord::size), std::string(changed.data(), LibRecord::size))
      << "a change made between two reads is seen by the next";
}

// A search broken off by other work goes on from where it was, and sees
// what was changed meanwhile; a damaged record in any part of the file
// gives "30" where the reads one by one give it, though the filter would
// turn the record down.
TEST(RecordFilter, ASearchGoesOnAfterOtherWorkAndStopsAtDamage) {
  TempDir dir;
  auto make = [] {
    IndexedFile f(kDiskLib);
    ASSERT_TRUE(f.open(OpenMode::output).ok());
    for (unsigned n = 1; n <= 5000; ++n) ASSERT_TRUE(f.write(record(n, n)).ok());
    ASSERT_TRUE(f.close().ok());
  };
  auto is_hundred = [](const char* bytes) { return std::string_view(bytes + 3, 2) == "00"; };
  const RecordFilter hundreds(is_hundred);
  // The numbers found, then the status that ended the search; after the
  // third found, 4800 is removed and 4900 changed by this connection.
  auto search = [&](bool change, const RecordFilter& filter) {
    IndexedFile f(kDiskLib);
    EXPECT_TRUE(f.open(OpenMode::update).ok());
    std::string out;
    LibRecord x;
    x.put_digits(lib_number, 0);
    EXPECT_TRUE(f.start(x, 1).ok());
    FileStatus s;
    int n = 0;
    while ((s = f.read_next_wanted(x, filter)).ok()) {
      out += std::to_string(x.number(lib_number)) + " ";
      if (x.number(lib_number) == 4900 && change) {
        EXPECT_EQ(x.get(lib_usage_2).substr(0, 7), "changed");
      }
      if (++n == 3 && change) {
        EXPECT_TRUE(f.remove(record(4800, 0)).ok());
        LibRecord w = record(4900, 1);
        w.put_text(lib_usage_2, "changed");
        EXPECT_TRUE(f.rewrite(w).ok());
      }
    }
    return out + std::string(s.code());
  };
  auto hundreds_to = [](unsigned last, unsigned left_out) {
    std::string out;
    for (unsigned n = 100; n <= last; n += 100)
      if (n != left_out) out += std::to_string(n) + " ";
    return out;
  };
  make();
  EXPECT_EQ(search(true, hundreds), hundreds_to(5000, 4800) + "10");
  // A record whose stored key 2 is not its own, or whose bytes are not a
  // whole record, near the start, the middle or the end.
  struct Damage {
    const char* name;
    const char* set;
  };
  constexpr Damage kDamage[] = {{"a key 2 not its own", "key2 = x'00'"}, {"a record cut short", "data = x'3030'"}};
  for (const Damage& d : kDamage) {
    for (unsigned damaged : {750u, 2650u, 4250u}) {
      make();
      ASSERT_EQ(test::run_command("sqlite3 DISK-LIB.DAT \"UPDATE records SET " + std::string(d.set) +
                                  " WHERE key1 = CAST('" + std::to_string(100000 + damaged).substr(1) +
                                  "' AS BLOB)\""),
                0);
      EXPECT_EQ(search(false, hundreds), hundreds_to(damaged - 50, 0) + "30") << d.name << " at " << damaged;
    }
  }
}

// A filter wanting every record gives them all in order, a search given
// up half-way starts again, and the same filter read from two files in
// turn gives each its own records.
TEST(RecordFilter, ASearchGivesEveryRecordInOrder) {
  TempDir dir;
  constexpr unsigned kRecords = 30000;
  {
    IndexedFile f(kDiskLib);
    ASSERT_TRUE(f.open(OpenMode::output).ok());
    for (unsigned n = 1; n <= kRecords; ++n) ASSERT_TRUE(f.write(record(n, n)).ok());
    ASSERT_TRUE(f.close().ok());
  }
  const RecordFilter every([](const char*) { return true; });
  // How many records came in order (up to `most`), then the status of the
  // read after them, or "order" for one out of order.
  auto numbers_read = [&](IndexedFile& f, unsigned most) {
    LibRecord x;
    x.put_digits(lib_number, 0);
    EXPECT_TRUE(f.start(x, 1).ok());
    unsigned n = 0;
    FileStatus s;
    while (n < most && (s = f.read_next_wanted(x, every)).ok()) {
      if (x.number(lib_number) != n + 1) return std::to_string(n) + " order";
      ++n;
    }
    return std::to_string(n) + " " + (n == most ? "" : std::string(s.code()));
  };
  {
    IndexedFile f(kDiskLib);
    ASSERT_TRUE(f.open(OpenMode::input).ok());
    EXPECT_EQ(numbers_read(f, 100), "100 ");  // then given up
    EXPECT_EQ(numbers_read(f, kRecords + 1), std::to_string(kRecords) + " 10");
  }
  IndexedFile a(kDiskLib), b(kDiskLib);
  ASSERT_TRUE(a.open(OpenMode::input).ok());
  ASSERT_TRUE(b.open(OpenMode::input).ok());
  LibRecord x, y;
  x.put_digits(lib_number, 0);
  y.put_digits(lib_number, 0);
  ASSERT_TRUE(a.start(x, 1).ok());
  ASSERT_TRUE(b.start(y, 1).ok());
  unsigned in_order = 0;
  for (unsigned n = 1; n <= kRecords; ++n) {
    if (!a.read_next_wanted(x, every).ok() || !b.read_next_wanted(y, every).ok()) break;
    if (x.number(lib_number) != n || y.number(lib_number) != n) break;
    in_order = n;
  }
  EXPECT_EQ(in_order, kRecords);
  EXPECT_EQ(a.read_next_wanted(x, every).code(), "10");
  EXPECT_EQ(b.read_next_wanted(y, every).code(), "10");
}

void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.name; }

// Bytes of a deep tree changed at random (page headers, cell pointers,
// lengths, child numbers): a read forward gives a record, the end or "30",
// never a crash, and every record it gives is the one a READ by its key
// finds; a search gives the records READ NEXT one by one gives that its
// filter wants, and ends with the same status at the same place.
TEST(RecordFilter, ChangedBytesGiveRecordsOrDamageNeverACrash) {
  TempDir dir;
  IndexedFileSpec spec = kDiskLib;
  spec.page_size = 2048;
  {
    IndexedFile f(spec);
    ASSERT_TRUE(f.open(OpenMode::output).ok());
    for (unsigned n = 1; n <= 400; ++n) ASSERT_TRUE(f.write(record(n, n)).ok());
    ASSERT_TRUE(f.close().ok());
  }
  const std::string whole = test::read_file("DISK-LIB.DAT");
  std::mt19937 random(11);
  int damaged = 0;
  for (int trial = 0; trial < 300; ++trial) {
    std::string bytes = whole;
    for (int k = 0; k < 1 + trial % 4; ++k)
      bytes[100 + random() % (bytes.size() - 100)] = static_cast<char>(random());
    test::write_file("DISK-LIB.DAT", bytes);
    IndexedFile f(spec), by_key(spec);
    if (!f.open(OpenMode::input).ok() || !by_key.open(OpenMode::input).ok()) continue;
    LibRecord r;
    FileStatus s;
    int n = 0;
    while ((s = f.read_next(r)).ok() && ++n <= 1000) {
      LibRecord found = r;
      if (by_key.read(found).ok()) {
        ASSERT_EQ(std::string(found.data(), LibRecord::size), std::string(r.data(), LibRecord::size)) << trial;
      }
    }
    EXPECT_TRUE(s.code() == "10" || s.code() == "30" || s.ok()) << "trial " << trial << " gave " << s.code();
    if (s.code() == "30") ++damaged;
    // One by one, then by the search over the same file: the numbers of
    // the odd records and the status that ended the reads.
    auto odd = [](const char* record) { return (record[4] - '0') % 2 == 1; };
    auto one_by_one = [&] {
      IndexedFile g(spec);
      if (!g.open(OpenMode::input).ok()) return std::string("open");
      std::string out;
      LibRecord x;
      FileStatus t;
      while ((t = g.read_next(x)).ok())
        if (odd(x.data())) out += std::string(x.get(lib_number)) + " ";
      return out + std::string(t.code());
    };
    auto searched = [&] {
      IndexedFile g(spec);
      if (!g.open(OpenMode::input).ok()) return std::string("open");
      const RecordFilter odd_ones(odd);
      std::string out;
      LibRecord x;
      FileStatus t;
      while ((t = g.read_next_wanted(x, odd_ones)).ok()) out += std::string(x.get(lib_number)) + " ";
      return out + std::string(t.code());
    };
    EXPECT_EQ(searched(), one_by_one()) << "trial " << trial;
  }
  EXPECT_GT(damaged, 0) << "some of the changes were seen as damage";
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReadsInOrderTest,
                         ::testing::Values(Layout{"deep_tree_in_order", 2048, true},
                                           Layout{"deep_tree_changed", 2048, false},
                                           Layout{"default_pages_changed", 4096, false},
                                           Layout{"large_pages_in_order", 65536, true},
                                           Layout{"records_on_overflow_pages", 512, false}),
                         [](const auto& layout) { return std::string(layout.param.name); });

}  // namespace
}  // namespace olvd
