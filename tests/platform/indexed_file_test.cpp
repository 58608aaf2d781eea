/*
 * These tests pin down what IndexedFile promises its callers: the two-digit status of each
 * operation, the position that sequential reads go on from, and what is on disk after a success, a
 * failure or a kill. Most of them start from the four records of make_library, and many drive the
 * file with run_ops, which turns a line of words into calls and their results into a line that can
 * be compared. An output open builds a new file beside the old one and puts it in place at close,
 * so several tests compare the old file's bytes before that point. Failing disks come from
 * FaultInjection, kills from forked children, and foreign or damaged files from the sqlite3 tool
 * or from raw bytes.
 */
#include "platform/file_service/indexed_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/lib_record.h"
#include "catalogue/xrf_record.h"
#include "tests/support/catalogue.h"
#include "tests/support/fault_injection.h"
#include "tests/support/temp_dir.h"

namespace olvd {
namespace {

using test::TempDir;

// The arguments come in another order than those of bare_record: here the date is second and the
// usage last, since most tests care about the keys alone.
LibRecord lib(unsigned number, std::string_view ymd, std::string_view usage = "") {
  return test::bare_record(number, usage, ymd);
}

// A library of four records: numbers 10, 20, 30, 40 with date keys that put
// them in the order 20, 10, 30, 40 (10 and 30 share a date).
void make_library(const std::string& path = "DISK-LIB.DAT") {
  // The records are written in key order, and the file appears under its own name at the close, so
  // callers can open it as soon as this returns.
  IndexedFile f(kDiskLib);
  f.set_path(path);
  ASSERT_TRUE(f.open(OpenMode::output).ok());
  for (auto r : {lib(10, "910101"), lib(20, "900101"), lib(30, "910101"), lib(40, "990101")})
    ASSERT_TRUE(f.write(r).ok());
  ASSERT_TRUE(f.close().ok());
}

// Runs a sequence of operations written as words and returns what each gave
// as "status" or "status:number".
std::string run_ops(IndexedFile& f, std::string_view script) {
  std::istringstream in{std::string(script)};
  std::string op, out;
  // One record area serves the whole script, as in a calling program: a key put there by one word
  // is still there for the next, and a successful read overwrites it.
  LibRecord area = lib(0, "000000");
  while (in >> op) {
    FileStatus s;
    bool shows_record = false;
    // Takes the next word of the script as an operand, so each call moves the stream on.
    auto arg = [&] {
      std::string a;
      in >> a;
      return a;
    };
    if (op == "next") {
      s = f.read_next(area), shows_record = true;
    } else if (op == "prev") {
      s = f.read_previous(area), shows_record = true;
    } else if (op == "read1") {
      area.put_text(lib_number, arg());
      s = f.read(area, 1), shows_record = true;
    } else if (op == "read2") {
      area.put_text(lib_date_ymd, arg());
      s = f.read(area, 2), shows_record = true;
    } else if (op == "start1") {
      area.put_text(lib_number, arg());
      s = f.start(area, 1);
    } else if (op == "start2") {
      // The operand may be shorter than the date field. Just that many bytes are put in the area
      // and the same length is passed to start, so the stale rest of the field does not count.
      // With "start2 91" the first date not below 91 is 910101, and its lowest number is 10.
      std::string a = arg();
      area.put_text(Field{lib_date_ymd.offset, a.size()}, a);
      s = f.start(area, 2, a.size());
    } else if (op == "write") {
      // Two declarators are initialised from left to right, so the number is taken before the
      // date. Two arg() calls as arguments of one function would have no such order.
      std::string n = arg(), d = arg();
      s = f.write(lib(static_cast<unsigned>(std::stoul(n)), d));
    } else if (op == "rewrite") {
      std::string n = arg(), d = arg();
      s = f.rewrite(lib(static_cast<unsigned>(std::stoul(n)), d));
    } else if (op == "delete") {
      // The date given here need not be the stored one: "delete 20" succeeds although record 20
      // has the date 900101. A removal goes by key 1.
      s = f.remove(lib(static_cast<unsigned>(std::stoul(arg())), "000000"));
    } else {
      return "bad op " + op;
    }
    if (!out.empty()) out += ' ';
    out += std::string(s.code());
    // The number is shown after a successful read alone, so a failed read appears as its bare
    // status and never with a stale number from the area.
    if (shows_record && s.ok()) out += ":" + std::to_string(area.number(lib_number));
  }
  return out;
}

TEST(IndexedFile, PositionsAfterEveryKindOfOperation) {
  struct Case {
    const char* name;
    const char* ops;
    const char* expected;
  };
  // In the expected results 00 is success, 10 the end in either direction, 22 a duplicate key, 23
  // a record not found and 46 a sequential read without a position. A start positions on a record
  // without consuming it: after "start1 00015" either direction first gives 20. A read consumes
  // its record: after "read1 00020" next gives 30, and prev from there gives 20. Reaching the end
  // keeps the position, so a prev after it continues from record 40, while a failed start or read
  // by key loses the position.
  const Case cases[] = {
      {"open reads from the lowest key", "next next next next next", "00:10 00:20 00:30 00:40 10"},
      {"previous right after open is the end", "prev next", "10 00:10"},
      {"end leaves the position: previous gives the one before the last read",
       "read1 00040 next prev", "00:40 10 00:30"},
      {"start then next returns the record positioned on", "start1 00015 next next", "00 00:20 00:30"},
      {"start then previous returns the record positioned on", "start1 00015 prev prev", "00 00:20 00:10"},
      {"failed start leaves no position", "read1 00010 start1 00099 next prev", "00:10 23 46 46"},
      {"failed read leaves no position", "read1 00010 read1 00015 next", "00:10 23 46"},
      {"read by key then next and previous", "read1 00020 next prev prev", "00:20 00:30 00:20 00:10"},
      {"key 2 order, equal dates by ascending key 1", "start2 000000 next next next next next",
       "00 00:20 00:10 00:30 00:40 10"},
      {"start on key 2 with a leading length", "start2 91 next", "00 00:10"},
      {"read by key 2 gives the lowest key 1 of that date", "read2 910101 next next", "00:10 00:30 00:40"},
      {"key 2 previous walks back in date order", "read2 990101 prev prev prev prev", "00:40 00:30 00:10 00:20 10"},
      {"write does not move the position, the next read sees it", "read1 00010 write 15 950101 next next",
       "00:10 00 00:15 00:20"},
      {"delete between two reads", "read1 00010 delete 20 next", "00:10 00 00:30"},
      {"delete of the record read, then next", "read1 00020 delete 20 next prev", "00:20 00 00:30 00:10"},
      {"duplicate key 1 is refused", "write 20 010101", "22"},
      {"duplicate key 2 is accepted", "write 50 910101 start2 910101 next next next", "00 00 00:10 00:30 00:50"},
      {"rewrite and delete of a missing record", "rewrite 77 010101 delete 77", "23 23"},
      {"rewrite moves a record in key 2 order", "rewrite 40 000101 start2 000000 next", "00 00 00:40"},
      {"a write after the end condition is seen by the next read", "read1 00040 next write 45 010101 next",
       "00:40 10 00 00:45"},
  };
  // The cases that change nothing, an open for input too: its reads in
  // order are made at the first of them, after reads by key or not.
  for (const Case& c : cases) {
    const std::string ops = c.ops;
    // Looking for "write" also finds "rewrite", so the two searches cover the three changing
    // operations.
    const bool changes = ops.find("write") != std::string::npos || ops.find("delete") != std::string::npos;
    for (const OpenMode mode : {OpenMode::update, OpenMode::input}) {
      if (mode == OpenMode::input && changes) continue;
      TempDir dir;
      // The library is built anew for each case and mode, since a case may change it and the
      // expected numbers assume the four original records.
      make_library();
      IndexedFile f(kDiskLib);
      ASSERT_TRUE(f.open(mode).ok());
      EXPECT_EQ(run_ops(f, c.ops), c.expected) << c.name << (mode == OpenMode::input ? " (input)" : "");
    }
  }
}

TEST(IndexedFile, FailedOperationsLeaveTheRecordAreaUnchanged) {
  TempDir dir;
  make_library();
  IndexedFile f(kDiskLib);
  ASSERT_TRUE(f.open(OpenMode::input).ok());
  // Number 99 is not in the library, and the other fields hold values that a careless read would
  // overwrite.
  LibRecord area = lib(99, "123456", "kept");
  LibRecord before = area;
  EXPECT_EQ(f.read(area).code(), "23");
  EXPECT_EQ(area, before);
  // The failed read by key just above took the position away, so this gives 46 and not the first
  // record.
  EXPECT_EQ(f.read_next(area).code(), "46");
  EXPECT_EQ(area, before);
  // Record 40 has the highest key, so the read after it meets the end. The area must then still
  // hold record 40.
  area.put_digits(lib_number, 40);
  ASSERT_TRUE(f.read(area).ok());
  before = area;
  EXPECT_EQ(f.read_next(area).code(), "10");
  EXPECT_EQ(area, before);
}

TEST(IndexedFile, ModesRefuseWhatTheyAreNotOpenedFor) {
  TempDir dir;
  make_library();
  LibRecord r = lib(10, "000000");
  IndexedFile in(kDiskLib);
  ASSERT_TRUE(in.open(OpenMode::input).ok());
  // A second open gives 41 and must not disturb the first, as the calls that follow still meet a
  // file open for input.
  EXPECT_EQ(in.open(OpenMode::input).code(), "41");
  EXPECT_EQ(in.write(r).code(), "48");
  EXPECT_EQ(in.rewrite(r).code(), "49");
  EXPECT_EQ(in.remove(r).code(), "49");
  EXPECT_TRUE(in.close().ok());
  // A closed file answers 42, to a second close as to a read.
  EXPECT_EQ(in.close().code(), "42");
  EXPECT_EQ(in.read(r).code(), "42");

  // An output file can be written but not read, rewritten or deleted from: reads give 47 and a
  // rewrite 49. The checks come before any look at the record, so an area that was not filled in
  // will do.
  IndexedFile out(kDiskXrf);
  ASSERT_TRUE(out.open(OpenMode::output).ok());
  XrfRecord e;
  EXPECT_EQ(out.read(e).code(), "47");
  EXPECT_EQ(out.read_next(e).code(), "47");
  EXPECT_EQ(out.rewrite(e).code(), "49");
}

TEST(IndexedFile, TwoConnectionsSeeEachOthersRecords) {
  TempDir dir;
  make_library();
  IndexedFile upd(kDiskLib), in(kDiskLib);
  ASSERT_TRUE(upd.open(OpenMode::update).ok());
  ASSERT_TRUE(in.open(OpenMode::input).ok());
  LibRecord r;
  ASSERT_TRUE(in.read_next(r).ok());  // the input side is in the middle of a pass
  EXPECT_EQ(r.number(lib_number), 10u);
  // Number 15 falls between the record just read and the next old one. The open pass must return
  // it, so a pass cannot have fetched its following record ahead of time.
  ASSERT_TRUE(upd.write(lib(15, "010101")).ok());
  ASSERT_TRUE(in.read_next(r).ok());
  EXPECT_EQ(r.number(lib_number), 15u);
  // Record 20 would be next after 15. Once it is deleted the same pass must go straight to 30.
  ASSERT_TRUE(upd.remove(lib(20, "")).ok());
  ASSERT_TRUE(in.read_next(r).ok());
  EXPECT_EQ(r.number(lib_number), 30u);
  // And the other way round: what the update side reads after the input
  // side has moved on.
  LibRecord u = lib(30, "");
  ASSERT_TRUE(upd.read(u).ok());
  ASSERT_TRUE(upd.rewrite(lib(30, "010101", "changed")).ok());
  LibRecord again = lib(30, "");
  ASSERT_TRUE(in.read(again).ok());
  // The eighth character is the blank that pads the field, so this also shows that nothing of a
  // longer text is left after the new one.
  EXPECT_EQ(again.get(lib_usage_1).substr(0, 8), "changed ");
}

// Reads that keep few pages give what other reads give, after changes of
// another connection that grow the file well past what is kept; a file cut
// short under the open gives a status, never a crash.
TEST(IndexedFile, ReadsKeepingFewPagesGiveWhatOtherReadsGive) {
  // Results are kept by mode, so that after the loop the two ways of reading can be compared with
  // each other as well as with the expected text.
  std::map<bool, std::string> seen;
  for (const bool few : {false, true}) {
    SCOPED_TRACE(few ? "few pages kept" : "every page kept");
    TempDir dir;
    make_library();
    IndexedFile in(kDiskLib);
    ASSERT_TRUE(in.open(OpenMode::input).ok());
    if (few) in.keep_few_pages();
    // These reads come before the file grows, so that the connection may already hold pages that
    // the other connection's changes make out of date. The miss on 25 is part of the expected
    // text.
    std::string out = run_ops(in, "read1 00020 read1 00025");
    const std::size_t before = test::read_file("DISK-LIB.DAT").size();
    {
      IndexedFile upd(kDiskLib);
      ASSERT_TRUE(upd.open(OpenMode::update).ok());
      // A single transaction holds the 2000 writes and the rewrite, so the reader meets the growth
      // as one change.
      ASSERT_TRUE(upd.begin().ok());
      for (unsigned n = 1000; n < 3000; ++n) ASSERT_TRUE(upd.write(lib(n, "910101", std::string(60, 'x'))).ok());
      // Record 20 gets a date that no other record has. A read by key 2 of 910102 can then give 20
      // alone, whereas 910101 is shared with the 2000 new records.
      ASSERT_TRUE(upd.rewrite(lib(20, "910102")).ok());
      ASSERT_TRUE(upd.commit().ok());
      ASSERT_TRUE(upd.close().ok());
    }
    const std::string grown = test::read_file("DISK-LIB.DAT");
    ASSERT_GT(grown.size(), 4 * before);
    out += " | " + run_ops(in, "read1 02999 read1 01000 read2 910102");
    seen[few] = out;
    // The file is cut while the connection is still open: to half, to its size before the growth,
    // and to 100 bytes, the length of SQLite's header. Success and 23 are accepted beside 30,
    // because what a read finds depends on which pages it still holds.
    for (const std::size_t len : {grown.size() / 2, before, std::size_t{100}}) {
      test::write_file("DISK-LIB.DAT", grown.substr(0, len));
      for (const char* key : {"00010", "02999"}) {
        LibRecord r = lib(0, "000000");
        r.put_text(lib_number, key);
        const FileStatus s = in.read(r);
        EXPECT_TRUE(s.ok() || s.code() == "23" || s.code() == "30") << len << " " << key << ": " << s.code();
      }
    }
  }
  EXPECT_EQ(seen[false], "00:20 23 | 00:2999 00:1000 00:20");
  EXPECT_EQ(seen[true], seen[false]);
}

TEST(IndexedFile, OneTransactionOverTwoFiles) {
  TempDir dir;
  make_library();
  {
    // The file is opened and left without a close; the end of the scope puts the empty file in
    // place. It has to exist by then, as an open for input or update gives 35 on a missing file.
    IndexedFile x(kDiskXrf);
    ASSERT_TRUE(x.open(OpenMode::output).ok());
  }
  // Counts through a connection of its own, so it sees what has been committed and not what l and
  // x have pending. The area is sized from the spec, which lets one function serve both layouts.
  auto count = [](const IndexedFileSpec& spec) {
    IndexedFile f(spec);
    EXPECT_TRUE(f.open(OpenMode::input).ok());
    std::vector<char> area(spec.record_length);
    int n = 0;
    while (f.read_next(area.data()).ok()) ++n;
    return n;
  };
  IndexedFile l(kDiskLib), x(kDiskXrf);
  ASSERT_TRUE(l.open(OpenMode::update).ok());
  // x is opened on l's connection, and this is what lets one transaction cover both files.
  ASSERT_TRUE(x.open_in(l).ok());
  XrfRecord e;
  e.put_text(xrf_key, "WORD            00050");
  ASSERT_TRUE(l.begin().ok());
  ASSERT_TRUE(l.write(lib(50, "010101")).ok());
  ASSERT_TRUE(x.write(e).ok());
  // Rolling back through l also undoes the write made through x: the counts return to 4 and 0.
  l.rollback();
  EXPECT_EQ(count(kDiskLib), 4);
  EXPECT_EQ(count(kDiskXrf), 0);
  // This time the transaction is begun and committed through x, the file that joined. Either of
  // the two may do it, and both report being in the transaction.
  ASSERT_TRUE(x.begin().ok());
  ASSERT_TRUE(l.write(lib(50, "010101")).ok());
  ASSERT_TRUE(x.write(e).ok());
  EXPECT_TRUE(x.in_transaction() && l.in_transaction());
  ASSERT_TRUE(x.commit().ok());
  EXPECT_EQ(count(kDiskLib), 5);
  EXPECT_EQ(count(kDiskXrf), 1);
  // Without a transaction every change is on disk when it returns.
  ASSERT_TRUE(l.remove(lib(50, "")).ok());
  EXPECT_EQ(count(kDiskLib), 4);
}

TEST(IndexedFile, OutputBuildsANewFileAndReplacesTheOldAtClose) {
  TempDir dir;
  make_library();
  std::string old_bytes = test::read_file("DISK-LIB.DAT");
  IndexedFile out(kDiskLib);
  ASSERT_TRUE(out.open(OpenMode::output).ok());
  // In order, then out of order: duplicates are refused in both.
  EXPECT_TRUE(out.write(lib(5, "020202")).ok());
  EXPECT_TRUE(out.write(lib(7, "010101")).ok());
  // The refused record has a date of its own, 030303, so the read in date order at the end would
  // show it if any part had been kept.
  EXPECT_EQ(out.write(lib(7, "030303")).code(), "22");
  // From here on the keys are out of order. The two refusals that follow cover a key first written
  // in order, 5, and one first written out of order, 3.
  EXPECT_TRUE(out.write(lib(3, "010101")).ok());
  EXPECT_EQ(out.write(lib(5, "000000")).code(), "22");
  EXPECT_EQ(out.write(lib(3, "000000")).code(), "22");
  EXPECT_TRUE(out.write(lib(9, "000001")).ok());
  EXPECT_EQ(test::read_file("DISK-LIB.DAT"), old_bytes) << "the old file is whole until close";
  ASSERT_TRUE(out.close().ok());
  EXPECT_FALSE(test::file_exists(building_name("DISK-LIB.DAT")));

  IndexedFile in(kDiskLib);
  ASSERT_TRUE(in.open(OpenMode::input).ok());
  EXPECT_EQ(run_ops(in, "next next next next next"), "00:3 00:5 00:7 00:9 10");
  // By date the records are 9 (000001), 3 and 7 (both 010101) and 5 (020202); the equal dates come
  // in order of number.
  EXPECT_EQ(run_ops(in, "start2 000000 next next next next"), "00 00:9 00:3 00:7 00:5");
}

// Outputs closed together are each built whole and put in place, or, one
// failing, that one keeps its old file and says why while the other is
// built all the same; a file open for input among them is closed too.
TEST(IndexedFile, OutputsClosedTogetherAreEachBuiltOrEachFail) {
  auto records_in = [](const IndexedFileSpec& spec) {
    IndexedFile f(spec);
    std::size_t n = 0;
    // A file that cannot be opened counts as holding no records, which fails the comparison with
    // 3000 instead of ending the test here.
    if (!f.open(OpenMode::input).ok()) return n;
    std::vector<char> area(spec.record_length);
    while (f.read_next(area.data()).ok()) ++n;
    return n;
  };
  struct Case {
    const char* name;
    bool library_fails;  // its writes fail from the first
  };
  for (const Case c : {Case{"both built", false}, Case{"the library fails", true}}) {
    TempDir dir;
    make_library();
    const std::string old_library = test::read_file("DISK-LIB.DAT");
    make_library("OTHER.DAT");
    IndexedFile xrf(kDiskXrf), library(kDiskLib), other(kDiskLib);
    other.set_path("OTHER.DAT");
    ASSERT_TRUE(other.open(OpenMode::input).ok());
    ASSERT_TRUE(xrf.open(OpenMode::output).ok());
    // The library's file fails from the first write after its open.
    FaultInjection::arm(1 << 30);
    // xrf was opened before the arming and the library is opened after it, and the test expects
    // the library alone to fail. The count armed so far is much larger than the writes made here,
    // so this open still goes through.
    ASSERT_TRUE(library.open(OpenMode::output).ok());
    if (c.library_fails) FaultInjection::arm(1);
    for (unsigned n = 3000; n >= 1; --n) {  // out of order: held until the close
      // Accepted even when the fault is armed: the records are held until the close, so the
      // failure comes to light there and not at a write.
      ASSERT_TRUE(library.write(lib(n, "900101")).ok());
      XrfRecord e;
      set_up_blank(e);
      e.put_text(xrf_word, "W" + std::to_string(n));
      e.put_digits(xrf_number, n);
      ASSERT_TRUE(xrf.write(e).ok());
    }
    // The outcome of each file is read afterwards from its own status() and last_error(), since
    // one may fail while another succeeds. The file open for input takes part to show that it is
    // simply closed.
    IndexedFile::close_together({&library, &xrf, &other});
    // Disarmed before the files are opened again for counting, so that the checks run on a working
    // disk.
    FaultInjection::disarm();
    EXPECT_FALSE(other.is_open()) << c.name;
    EXPECT_TRUE(xrf.status().ok()) << c.name << ": " << xrf.last_error();
    EXPECT_EQ(records_in(kDiskXrf), 3000u) << c.name;
    EXPECT_FALSE(test::file_exists(building_name("DISK-LIB.DAT"))) << c.name;
    if (c.library_fails) {
      EXPECT_EQ(library.status().code(), "30") << c.name;
      EXPECT_NE(library.last_error(), "") << c.name;
      EXPECT_TRUE(test::read_file("DISK-LIB.DAT") == old_library) << c.name << ": the old library is kept";
    } else {
      EXPECT_TRUE(library.status().ok()) << c.name << ": " << library.last_error();
      EXPECT_EQ(records_in(kDiskLib), 3000u) << c.name;
    }
  }
}

// Many records out of key order: each duplicate is refused at its own
// write, however long after the first of its key, and the file holds the
// first of each key, in key order.
TEST(IndexedFile, OutputTakesManyRecordsInAnyOrderAndRefusesEachDuplicateAtItsWrite) {
  TempDir dir;
  // Entry i: one of 21 words and a number; `tell` marks which write it was.
  auto entry = [](unsigned i, char tell) { return test::entry_of("WORD-" + std::to_string(i % 21), 10000 + i / 21, tell); };
  constexpr unsigned kKeys = 21 * 1500;  // several blocks of the store and runs of its hand-over
  std::map<std::string, XrfRecord> model;  // key -> the entry kept
  IndexedFile out(kDiskXrf);
  ASSERT_TRUE(out.open(OpenMode::output).ok());
  int refused = 0;
  // Both multipliers are primes that do not divide kKeys, 31500, so each pass meets every key
  // exactly once before it repeats. The products stay within 32 unsigned bits: the largest is
  // 31499 times 104729, about 3.30 thousand million, which would not fit a signed int.
  for (unsigned n = 0; n < 2 * kKeys; ++n) {
    // Each key once in a scrambled order, then again in another: the
    // second writes are all duplicates.
    const unsigned i = n < kKeys ? (n * 7919u) % kKeys : ((n - kKeys) * 104729u) % kKeys;
    const XrfRecord e = entry(i, n < kKeys ? '1' : '2');
    // emplace leaves an existing entry alone and says whether it inserted, so the model keeps the
    // first record of each key and predicts the status of the write.
    const bool fresh = model.emplace(std::string(e.get(xrf_key)), e).second;
    ASSERT_EQ(out.write(e).code(), fresh ? "00" : "22") << "write " << n;
    refused += !fresh;
  }
  EXPECT_EQ(refused, static_cast<int>(kKeys));
  ASSERT_TRUE(out.close().ok()) << out.last_error();

  IndexedFile in(kDiskXrf);
  ASSERT_TRUE(in.open(OpenMode::input).ok());
  XrfRecord area;
  auto expected = model.begin();
  // The file and the model are walked in step; this works because the map orders its keys
  // bytewise, as the file is expected to. The check against end() comes first, since the line
  // after it dereferences the iterator.
  for (; in.read_next(area).ok(); ++expected) {
    ASSERT_NE(expected, model.end()) << "more records than written";
    ASSERT_EQ(area.get(Field{0, 22}), expected->second.get(Field{0, 22}));
  }
  // The loop stops at any failure, so the status must be seen to be the end and not a read error.
  EXPECT_EQ(in.status().code(), "10");
  EXPECT_EQ(expected, model.end()) << "fewer records than written";
}

// The library and the key-word index are built with 64 KiB pages; a file
// of SQLite's default 4 KiB pages (one built before) opens, reads and takes
// changes just the same, and keeps its page size.
TEST(IndexedFile, PageSizeIsTheSpecsAndAnyPageSizeOpens) {
  auto page_size_of = [](const char* path) {
    const std::string head = test::read_file(path).substr(16, 2);  // the header's page size, big-endian
    // The bytes go through unsigned char so that a high one is not sign-extended. The field has 16
    // bits and cannot hold 65536, for which SQLite stores 1; the bytes 0x10 0x00 give 4096.
    const unsigned v = (static_cast<unsigned char>(head[0]) << 8) | static_cast<unsigned char>(head[1]);
    return v == 1 ? 65536u : v;
  };
  struct Case {
    IndexedFileSpec spec;
    std::function<std::string(unsigned)> record;  // the bytes of record n, key n
  };
  // Turns a record of either layout into plain bytes, so that one set of checks can run on both
  // through the calls that take a pointer.
  const auto bytes_of = [](const auto& r) { return std::string(r.data(), r.size); };
  const Case cases[] = {
      {kDiskLib, [&](unsigned n) { return bytes_of(lib(n, "910101")); }},
      {kDiskXrf, [&](unsigned n) { return bytes_of(test::entry_of(n == 1 ? "ALPHA" : "BETA", n)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.spec.name));
    TempDir dir;
    const std::string name(c.spec.name);
    // An ASSERT in a lambda leaves the lambda and not the test; a failed build is still reported,
    // and the page size is checked by the caller.
    auto build = [&](const IndexedFileSpec& spec) {
      IndexedFile out(spec);
      ASSERT_TRUE(out.open(OpenMode::output).ok());
      ASSERT_TRUE(out.write(c.record(1).data()).ok());
      ASSERT_TRUE(out.close().ok());
    };
    build(c.spec);
    EXPECT_EQ(page_size_of(name.c_str()), 65536u);

    IndexedFileSpec small = c.spec;
    small.page_size = 0;  // SQLite's default
    build(small);
    ASSERT_EQ(page_size_of(name.c_str()), 4096u);
    // Opened with the spec that asks for 64 KiB pages, although the file has 4 KiB ones. The
    // spec's size governs how a file is built, not which files may be opened.
    IndexedFile f(c.spec);
    ASSERT_TRUE(f.open(OpenMode::update).ok());
    EXPECT_TRUE(f.write(c.record(2).data()).ok());
    // The string is both key and record area: read takes the key from its bytes and writes the
    // record found over them, so it must be a full record long.
    std::string first = c.record(1);
    EXPECT_TRUE(f.read(first.data()).ok());
    EXPECT_TRUE(f.close().ok());
    EXPECT_EQ(page_size_of(name.c_str()), 4096u) << "a file keeps its page size";
  }
}

// Another connection opened on the file while it is being built reads the
// old file and leaves the new one being built alone.
TEST(IndexedFile, AnOpenDuringAnOutputOpenKeepsTheNewFile) {
  TempDir dir;
  make_library();
  IndexedFile out(kDiskLib);
  ASSERT_TRUE(out.open(OpenMode::output).ok());
  ASSERT_TRUE(out.write(lib(42, "010101")).ok());
  {
    // This open happens while the new file exists beside the old one. It must neither read from it
    // nor clear it away, or the close below would have nothing to put in place.
    IndexedFile in(kDiskLib);
    ASSERT_TRUE(in.open(OpenMode::input).ok());
    EXPECT_EQ(run_ops(in, "next"), "00:10");
  }
  ASSERT_TRUE(out.close().ok()) << out.last_error();
  IndexedFile in(kDiskLib);
  ASSERT_TRUE(in.open(OpenMode::input).ok());
  // The new file replaces the old one and is not merged with it: 42 is the sole record.
  EXPECT_EQ(run_ops(in, "next next"), "00:42 10");
}

TEST(IndexedFile, AbandonedOutputLeavesTheOldFile) {
  TempDir dir;
  make_library();
  std::string old_bytes = test::read_file("DISK-LIB.DAT");
  {
    IndexedFile out(kDiskLib);
    ASSERT_TRUE(out.open(OpenMode::output).ok());
    ASSERT_TRUE(out.write(lib(1, "000000")).ok());
    // Needed before the scope ends, because a file open for output is otherwise completed when its
    // object goes away, and the old library would be replaced.
    out.abandon();
  }
  EXPECT_EQ(test::read_file("DISK-LIB.DAT"), old_bytes);
  EXPECT_FALSE(test::file_exists(building_name("DISK-LIB.DAT")));
}

TEST(IndexedFile, OutputKilledInTheMiddleLeavesTheOldFileWhole) {
  TempDir dir;
  make_library();
  std::string old_bytes = test::read_file("DISK-LIB.DAT");
  pid_t child = ::fork();
  if (child == 0) {
    // The child kills itself before any close, so the step that puts the new file in place is not
    // reached. A failed open leaves through _exit, which the parent tells apart from a kill by
    // WIFSIGNALED.
    IndexedFile out(kDiskLib);
    if (!out.open(OpenMode::output).ok()) ::_exit(2);
    for (unsigned n = 1; n < 5000; ++n) (void)out.write(lib(n, "000000"));
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(test::read_file("DISK-LIB.DAT"), old_bytes);
  // This open does double duty: it must find the old records, and it must remove what the dead
  // child left half built. While the building program is alive, an open leaves that file alone, as
  // an earlier test shows.
  IndexedFile in(kDiskLib);
  ASSERT_TRUE(in.open(OpenMode::input).ok());
  EXPECT_EQ(run_ops(in, "next"), "00:10");
  EXPECT_FALSE(test::file_exists(building_name("DISK-LIB.DAT"))) << "the next open cleans up";
}

TEST(IndexedFile, StatusMapping) {
  struct Case {
    int code;
    const char* status;
  };
  // SQLite primary result codes (the numbers are SQLite's own, kept stable).
  const Case sqlite_cases[] = {{0, "00"},  {100, "00"}, {101, "00"}, {19, "22"}, {12, "23"}, {14, "35"},
                               {3, "37"},  {8, "37"},   {26, "39"},  {10, "30"}, {13, "30"}, {11, "30"},
                               {5, "30"},  {6, "30"},   {7, "30"},   {1, "30"},  {266, "30"}, {2067, "22"}};
  // 100 and 101 are SQLite's codes for a row and for the end of a statement, so they count as
  // success. An extended code carries its primary code in the low byte and must map alike: 2067 is
  // 8 * 256 + 19 and gives 22 like 19, and 266 is 256 + 10 and gives 30 like 10.
  for (const Case& c : sqlite_cases) EXPECT_EQ(status_of_sqlite(c.code).code(), c.status) << "sqlite " << c.code;
  const Case errno_cases[] = {{0, "00"}, {ENOENT, "35"}, {EACCES, "37"}, {EPERM, "37"},
                              {EROFS, "37"}, {EISDIR, "39"}, {ENOSPC, "30"}, {EIO, "30"}};
  for (const Case& c : errno_cases) EXPECT_EQ(status_of_errno(c.code).code(), c.status) << "errno " << c.code;
}

// The file object ends with the call, so the connection is gone before a caller compares the bytes
// on disk.
FileStatus open_status(const IndexedFileSpec& spec, OpenMode mode) {
  IndexedFile f(spec);
  return f.open(mode);
}

TEST(IndexedFile, BadFilesGiveAStatusAndAreNotChanged) {
  struct Case {
    const char* name;
    std::string (*make)();
    const char* status;
  };
  // A file that is not one of ours gives 39, the empty file included. One that starts as a SQLite
  // database but is cut inside its header gives 30, as a damaged file. The random bytes come from
  // a fixed seed and unsigned arithmetic that wraps, so they are the same in every run. The length
  // 16 is given explicitly to take in the zero byte that ends SQLite's header string.
  const Case cases[] = {
      {"empty file", [] { return std::string(); }, "39"},
      {"text", [] { return std::string("not a catalogue at all\n"); }, "39"},
      {"random bytes",
       [] {
         std::string s(5000, '\0');
         unsigned v = 12345;
         for (char& c : s) c = static_cast<char>((v = v * 1103515245 + 12345) >> 16);
         return s;
       },
       "39"},
      {"SQLite header only, cut at 50 bytes", [] { return std::string("SQLite format 3\0", 16) + std::string(34, '\0'); },
       "30"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string bytes = c.make();
    test::write_file("DISK-LIB.DAT", bytes);
    for (OpenMode m : {OpenMode::input, OpenMode::update})
      EXPECT_EQ(open_status(kDiskLib, m).code(), c.status) << c.name;
    // An open for update was among those tried, so a refused open must not have written anything
    // either.
    EXPECT_EQ(test::read_file("DISK-LIB.DAT"), bytes) << c.name;
  }
}

TEST(IndexedFile, MissingForeignAndOtherLayoutFiles) {
  TempDir dir;
  EXPECT_EQ(open_status(kDiskLib, OpenMode::input).code(), "35");
  EXPECT_EQ(open_status(kDiskLib, OpenMode::update).code(), "35");
  EXPECT_FALSE(test::file_exists("DISK-LIB.DAT")) << "opening a missing file creates nothing";

  // A valid database that carries neither our application id nor our tables.
  ASSERT_EQ(test::run_command("sqlite3 DISK-LIB.DAT 'CREATE TABLE t(x); INSERT INTO t VALUES(1);'"), 0);
  std::string foreign = test::read_file("DISK-LIB.DAT");
  EXPECT_EQ(open_status(kDiskLib, OpenMode::update).code(), "39") << "a database of another application";
  EXPECT_EQ(test::read_file("DISK-LIB.DAT"), foreign);

  // Ours, with the application id, but of the cross-reference layout.
  {
    // An index file is built under the library's name and put in place at the end of the scope.
    // Its header is right, so the refusal has to come from comparing the layout.
    IndexedFile x(kDiskXrf);
    x.set_path("DISK-LIB.DAT");
    ASSERT_TRUE(x.open(OpenMode::output).ok());
  }
  EXPECT_EQ(open_status(kDiskLib, OpenMode::input).code(), "39") << "another layout";
  // Ours by the header, but without our tables.
  ASSERT_EQ(test::run_command("rm DISK-LIB.DAT && sqlite3 DISK-LIB.DAT "
                              "'PRAGMA application_id=1330402884; PRAGMA user_version=1; CREATE TABLE t(x);'"),
            0);
  EXPECT_EQ(open_status(kDiskLib, OpenMode::input).code(), "39") << "no layout table";
}

// A file with our header and layout whose schema would run code of its
// own: an endless view standing for the records, or a trigger on them.
TEST(IndexedFile, AFileWhoseSchemaIsNotExactlyOursIsRefused) {
  // The layout row agrees with the library's spec: records of 384 bytes, key 1 in the 5 bytes from
  // offset 0 and key 2 in the 6 bytes from offset 5. The header and layout checks therefore pass,
  // and what each case adds is the sole ground for refusal.
  const std::string ours =
      "PRAGMA application_id=1330402884; PRAGMA user_version=1;"
      "CREATE TABLE layout (record_length, key1_offset, key1_length, key2_offset, key2_length);"
      "INSERT INTO layout VALUES (384, 0, 5, 5, 6);";
  struct Case {
    const char* name;
    std::string more;
  };
  // The last two cases create the records table and its index just as expected and then add one
  // thing more. Having what is needed is not enough; anything extra in the schema is refused too.
  const Case cases[] = {
      {"records an endless view",
       "CREATE VIEW records(key1, key2, data) AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
       "SELECT printf('%05d', x), '000000', printf('%-384d', x) FROM c;"
       "CREATE TRIGGER ti INSTEAD OF INSERT ON records BEGIN SELECT 1; END;"},
      {"a trigger on the records",
       "CREATE TABLE records (key1 BLOB NOT NULL PRIMARY KEY, key2 BLOB, data BLOB NOT NULL) WITHOUT ROWID;"
       "CREATE INDEX records_key2 ON records (key2, key1);"
       "CREATE TABLE log(x); CREATE TRIGGER tw AFTER INSERT ON records BEGIN INSERT INTO log VALUES (1); END;"},
      {"another index",
       "CREATE TABLE records (key1 BLOB NOT NULL PRIMARY KEY, key2 BLOB, data BLOB NOT NULL) WITHOUT ROWID;"
       "CREATE INDEX records_key2 ON records (key2, key1); CREATE INDEX other ON records (data);"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The statements go through a file because they contain quotes that would clash with the
    // shell's.
    test::write_file("make.sql", ours + c.more);
    ASSERT_EQ(test::run_command("sqlite3 DISK-LIB.DAT < make.sql"), 0) << c.name;
    const std::string before = test::read_file("DISK-LIB.DAT");
    for (OpenMode m : {OpenMode::input, OpenMode::update})
      EXPECT_EQ(open_status(kDiskLib, m).code(), "39") << c.name;
    EXPECT_EQ(test::read_file("DISK-LIB.DAT"), before) << c.name;
  }
}

TEST(IndexedFile, RecordsOfTheWrongLengthAreDamage) {
  TempDir dir;
  make_library();
  ASSERT_EQ(test::run_command("sqlite3 DISK-LIB.DAT \"UPDATE records SET data = x'3030303230' WHERE key1 = "
                              "CAST('00020' AS BLOB)\""),
            0);
  IndexedFile f(kDiskLib);
  ASSERT_TRUE(f.open(OpenMode::input).ok());
  // Record 20 now holds 5 bytes of data instead of 384. Its key is still found, so the answer is
  // 30 and not 23, and a read in order and a read by key agree on it.
  EXPECT_EQ(run_ops(f, "next next"), "00:10 30");
  EXPECT_EQ(run_ops(f, "read1 00020"), "30");
}

TEST(IndexedFile, EveryTruncatedLengthGivesAStatusNeverACrash) {
  TempDir dir;
  {
    IndexedFile f(kDiskLib);
    ASSERT_TRUE(f.open(OpenMode::output).ok());
    for (unsigned n = 1; n <= 60; ++n) ASSERT_TRUE(f.write(lib(n, "9" + std::to_string(100000 + n))).ok());
    ASSERT_TRUE(f.close().ok());
  }
  const std::string whole = test::read_file("DISK-LIB.DAT");
  ASSERT_GT(whole.size(), 8192u);
  // Steps of 7 bytes cut the header in many places. From 203 on the steps are 509 bytes, an odd
  // number, so that the cuts fall at varying places within the pages and not on their borders.
  for (std::size_t len = 0; len < whole.size(); len += (len < 200 ? 7 : 509)) {
    test::write_file("DISK-LIB.DAT", whole.substr(0, len));
    IndexedFile f(kDiskLib);
    // The same variable takes the status of the open and then of each read, so after the loop it
    // holds the one that ended the pass. A cut file may fail at the open or at a later read; both
    // are accepted, but only with the statuses listed.
    FileStatus s = f.open(OpenMode::input);
    if (s.ok()) {
      LibRecord r;
      int n = 0;
      while ((s = f.read_next(r)).ok()) ++n;
      EXPECT_TRUE(s.code() == "10" || s.code() == "30") << len;
    } else {
      EXPECT_TRUE(s.code() == "30" || s.code() == "39") << "length " << len << " gave " << s.code();
    }
    EXPECT_EQ(test::read_file("DISK-LIB.DAT").size(), len) << "the file is not changed";
  }
}

TEST(IndexedFile, AFileTheUserMayNotReadGives37) {
  TempDir dir;
  make_library();
  ASSERT_EQ(::chmod("DISK-LIB.DAT", 0), 0);
  // The child may run as another user, who has to be able to enter the directory; otherwise the
  // refusal could come from the directory and not from the file.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // As root every file is readable: look at it as an ordinary user instead.
  pid_t child = ::fork();
  if (child == 0) {
    // The group is given up first, because after setuid the process no longer has the right to
    // change it. Exit code 99 tells a failure to change user from a wrong status, which gives 1.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    IndexedFile f(kDiskLib);
    FileStatus in = f.open(OpenMode::input);
    ::_exit(in.code() == "37" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace olvd

namespace olvd {
namespace {

// A write, rewrite or delete that meets a failing disk at its n-th write or
// sync, for n = 1 upward until the operation succeeds: "30" each time, the
// file stays sound, and the record is the old one or the new one.
TEST(IndexedFile, DiskFailuresInTheMiddleOfAChange) {
  struct Case {
    const char* name;
    std::function<FileStatus(IndexedFile&)> change;
    const char* after;         // the records read in order once it succeeded
    const char* usage_of_20;   // record 20's usage once it succeeded
  };
  // Six reads are made in all cases, so the result is padded with end statuses: four records and
  // two 10s before, five and one after the write, three and three after the delete.
  const char* before = "00:10 00:20 00:30 00:40 10 10";
  // The rewrite leaves the order by key 1 as it was, so its lists before and after are the same
  // and the usage text has to tell old from new. The write must leave record 20 blank. After the
  // delete there may be no record 20, so its usage is null and the check is skipped.
  const Case cases[] = {
      {"write", [](IndexedFile& f) { return f.write(lib(25, "010101", "new")); },
       "00:10 00:20 00:25 00:30 00:40 10", "       "},
      {"rewrite", [](IndexedFile& f) { return f.rewrite(lib(20, "010101", "changed")); }, before, "changed"},
      {"delete", [](IndexedFile& f) { return f.remove(lib(20, "")); }, "00:10 00:30 00:40 10 10 10", nullptr},
  };
  for (const Case& c : cases) {
    bool done = false;
    for (long n = 1; n < 50 && !done; ++n) {
      TempDir dir;
      make_library();
      FileStatus s;
      {
        // Armed before the open, as the library's own file is opened under it. The open must
        // succeed even for n = 1, so the failure falls in the change and not before it.
        FaultInjection::arm(n);
        IndexedFile f(kDiskLib);
        FileStatus o = f.open(OpenMode::update);
        ASSERT_TRUE(o.ok()) << o.code();
        s = c.change(f);
        // Disarmed while the file is still open, so that the closing at the end of the scope meets
        // a working disk.
        FaultInjection::disarm();
      }
      if (s.ok()) done = true;
      else EXPECT_EQ(s.code(), "30") << c.name << " failing at " << n;
      std::string check;
      // The check is made by the sqlite3 tool, a reader independent of IndexedFile, and before the
      // file is opened again here.
      ASSERT_EQ(test::run_command("sqlite3 DISK-LIB.DAT 'PRAGMA integrity_check'", &check), 0);
      EXPECT_EQ(check, "ok\n") << c.name << " failing at " << n;
      IndexedFile f(kDiskLib);
      ASSERT_TRUE(f.open(OpenMode::input).ok());
      std::string got = run_ops(f, "next next next next next next");
      // After a failure either state is allowed, since the disk may fail before or after the
      // change has taken hold; a mixture is not. After a success the new state alone will do.
      EXPECT_TRUE(got == before || got == c.after) << c.name << " failing at " << n << ": " << got;
      if (s.ok()) {
        EXPECT_EQ(got, c.after) << c.name;
      }
      if (c.usage_of_20) {
        LibRecord r = lib(20, "");
        ASSERT_TRUE(f.read(r).ok());
        std::string usage(r.get(lib_usage_1).substr(0, 7));
        EXPECT_TRUE(usage == "       " || usage == c.usage_of_20) << c.name << ": " << usage;
        if (s.ok()) {
          EXPECT_EQ(usage, c.usage_of_20) << c.name;
        }
      }
    }
    // Without this the loop could run out at 49 failures and the test would pass without having
    // seen the change succeed.
    EXPECT_TRUE(done) << c.name << " never succeeded";
  }
}

}  // namespace
}  // namespace olvd
