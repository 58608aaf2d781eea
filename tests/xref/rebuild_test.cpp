#include "xref/rebuild.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/key_words.h"
#include "tests/support/catalogue.h"
#include "tests/support/kill_during.h"
#include "tests/support/temp_dir.h"

namespace olvd {
namespace {

using test::TempDir;

// The library of `disks`, each with a stored primary word that no rule
// gives, so that an index built from it shows where its words came from.
void write_library(std::vector<test::Diskette> disks) {
  for (test::Diskette& d : disks) d.primary = "NOT-READ";
  test::write_library(disks);
}

std::vector<std::string> xref_entries() {
  IndexedFile f(kDiskXrf);
  std::vector<std::string> out;
  if (!f.open(OpenMode::input).ok()) return {"cannot open"};
  XrfRecord e;
  while (f.read_next(e).ok()) out.emplace_back(e.bytes());
  return out;
}

struct RunResult {
  int status;
  std::string output;
  unsigned long counts[4];
};

// One run of the rebuild with its output captured as plain text.
RunResult rebuild() {
  std::FILE* out = std::tmpfile();
  RunResult r{};
  {
    BatchDisplay display(out, BatchDisplay::Mode::plain);
    Rebuild program(display);
    r.status = program.run();
    r.counts[0] = program.library_records_count();
    r.counts[1] = program.primary_count();
    r.counts[2] = program.secondary_count();
    r.counts[3] = program.alternate_count();
  }
  std::fflush(out);
  std::rewind(out);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) r.output.append(buf, n);
  std::fclose(out);
  return r;
}

const char* const kBox =
    "----------------------------\n"
    "Xref Re-build File Stats\n"
    "Disk Library Records =%06lu\n"
    "Xref Primary Keys =   %06lu\n"
    "Xref Secondary Keys = %06lu\n"
    "Xref Alternate Keys = %06lu\n"
    "----------------------------\n";

std::string box(unsigned long a, unsigned long b, unsigned long c, unsigned long d) {
  char buf[512];
  std::snprintf(buf, sizeof buf, kBox, a, b, c, d);
  return buf;
}

TEST(Rebuild, WritesTheEntriesOfEveryRecordAndCounts) {
  TempDir dir;
  write_library({{7, "MS-DOS ver 3.31", "", ""},
                 {12, "MS-DOS 5.0 upgrade", "DOS", "UTIL"},
                 {20, "", "", "GAMES"},
                 {31, "LOTUS 1-2-3", "LOTUS", "CALC"}});
  RunResult r = rebuild();
  EXPECT_EQ(r.status, 0);
  // The secondary word equal to the first word of usage line 1 is refused
  // with the exact invalid-key line; the alternate word is still indexed.
  EXPECT_EQ(r.output, "Invld DXRF key = LOTUS           00031:22\n" + box(4, 4, 2, 3));
  EXPECT_EQ(xref_entries(), (std::vector<std::string>{
                                "                000201",  // blank usage: a blank primary word
                                "CALC            000313",
                                "DOS             000122",
                                "GAMES           000203",
                                "LOTUS           000311",
                                "MS-DOS          000071",
                                "MS-DOS          000121",
                                "UTIL            000123",
                            }));
}

TEST(Rebuild, ASecondRunGivesTheSameFileAndCounts) {
  TempDir dir;
  write_library({{1, "WORD one", "TWO", ""}, {2, "WORD two", "", "THREE"}});
  RunResult first = rebuild();
  std::vector<std::string> entries = xref_entries();
  RunResult second = rebuild();
  EXPECT_EQ(second.output, first.output);
  EXPECT_EQ(xref_entries(), entries);
  EXPECT_EQ(second.output, box(2, 2, 1, 1));
}

TEST(Rebuild, MissingOrEmptyLibraryGivesAnEmptyIndexAndZeroCounts) {
  for (bool missing : {true, false}) {
    TempDir dir;
    if (!missing) write_library({});
    // An old index with entries is emptied all the same.
    {
      IndexedFile x(kDiskXrf);
      ASSERT_TRUE(x.open(OpenMode::output).ok());
      XrfRecord e;
      e.put_text(xrf_key, "OLD             00001");
      ASSERT_TRUE(x.write(e).ok());
    }
    RunResult r = rebuild();
    EXPECT_EQ(r.status, 0) << missing;
    EXPECT_EQ(r.output, box(0, 0, 0, 0)) << missing;
    EXPECT_TRUE(xref_entries().empty()) << missing;
    EXPECT_FALSE(test::file_exists("DISK-LIB.DAT") && missing) << "a missing library is not created";
  }
}

TEST(Rebuild, AnUnreadableLibraryLeavesTheIndexAsItWas) {
  struct Case {
    const char* name;
    std::string library;
    const char* status;
  };
  const Case cases[] = {
      {"not a catalogue", "random bytes, not a catalogue file", "39"},
      {"empty file", "", "39"},
      {"truncated", std::string("SQLite format 3\0", 16) + std::string(40, 'x'), "30"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_library({{1, "KEEP me", "", ""}});
    ASSERT_EQ(rebuild().status, 0);
    std::string old_index = test::read_file("DISK-XRF.DAT");
    test::write_file("DISK-LIB.DAT", c.library);
    std::FILE* out = std::tmpfile();
    BatchDisplay display(out, BatchDisplay::Mode::plain);
    Rebuild program(display);
    EXPECT_EQ(program.run(), 1) << c.name;
    EXPECT_NE(program.error().find("DISK-LIB.DAT open error: status " + std::string(c.status)), std::string::npos)
        << c.name << ": " << program.error();
    EXPECT_EQ(test::read_file("DISK-XRF.DAT"), old_index) << c.name;
    std::fclose(out);
  }
}

TEST(Rebuild, AReadThatFailsInTheMiddleIsAnErrorNotTheEnd) {
  TempDir dir;
  write_library({{1, "A", "", ""}, {2, "B", "", ""}, {3, "C", "", ""}});
  ASSERT_EQ(rebuild().status, 0);
  std::string old_index = test::read_file("DISK-XRF.DAT");
  ASSERT_EQ(test::run_command("sqlite3 DISK-LIB.DAT \"UPDATE records SET data = x'00' WHERE key1 = "
                              "CAST('00002' AS BLOB)\""),
            0);
  std::FILE* out = std::tmpfile();
  BatchDisplay display(out, BatchDisplay::Mode::plain);
  Rebuild program(display);
  EXPECT_EQ(program.run(), 1);
  EXPECT_NE(program.error().find("DISK-LIB.DAT read error: status 30"), std::string::npos) << program.error();
  EXPECT_EQ(test::read_file("DISK-XRF.DAT"), old_index);
  std::fclose(out);
}

// The real program, killed with SIGKILL at several moments of a large
// rebuild, each found from the index it builds: the previous index is
// always whole and readable.
TEST(Rebuild, KilledAtAnyMomentTheOldIndexIsWhole) {
  TempDir dir;
  {
    IndexedFile f(kDiskLib);
    ASSERT_TRUE(f.open(OpenMode::output).ok());
    for (unsigned n = 1; n <= 99999; ++n) {
      LibRecord r;
      set_up_blank(r);
      r.put_digits(lib_number, n);
      r.put_text(lib_usage_1, "W" + std::to_string(n * 7 % 5003) + " disk");
      r.put_text(lib_secondary_word, "S" + std::to_string(n % 977));
      ASSERT_TRUE(f.write(r).ok());
    }
    ASSERT_TRUE(f.close().ok());
  }
  {
    IndexedFile x(kDiskXrf);
    ASSERT_TRUE(x.open(OpenMode::output).ok());
    XrfRecord e;
    e.put_text(xrf_key, "PREVIOUS        00001");
    ASSERT_TRUE(x.write(e).ok());
  }
  const std::string old_index = test::read_file("DISK-XRF.DAT");
  const std::string building = building_name("DISK-XRF.DAT");
  const std::string program = std::string(OLVD_BIN_DIR) + "/OLVDXREF";
  struct Moment {
    const char* name;
    long long building_size;  // the new index has reached this size
  };
  const Moment moments[] = {
      {"while it reads the library", 0},
      {"while it writes the new index", 256 * 1024},
      {"late in the writing of the new index", 2 * 1024 * 1024},
  };
  int killed = 0;
  for (const Moment& m : moments) {
    test::write_file("DISK-XRF.DAT", old_index);
    const test::KillOutcome k =
        test::kill_during(program, [&] { return test::file_size(building) >= m.building_size; });
    if (!k.killed) {
      ASSERT_EQ(k.exit_status, 0) << m.name << ": OLVDXREF at " << program;
      continue;  // finished before the kill: the new index replaced the old
    }
    if (!test::file_exists(building) && test::read_file("DISK-XRF.DAT") != old_index) {
      // Killed after the new index took the old one's place: it is whole.
      EXPECT_EQ(xref_entries().size(), 2u * 99999) << "killed " << m.name;
      continue;
    }
    ++killed;
    EXPECT_EQ(test::read_file("DISK-XRF.DAT"), old_index) << "killed " << m.name;
    EXPECT_EQ(xref_entries(), std::vector<std::string>{"PREVIOUS        00001 "}) << "killed " << m.name;
  }
  EXPECT_GT(killed, 0) << "every run ended before its kill";
}

}  // namespace
}  // namespace olvd

namespace olvd {
namespace {

// An index that cannot be replaced (a directory of its name) is said before
// any work is done: no statistics box suggests a rebuild that did not land.
TEST(Rebuild, AnIndexThatCannotBeReplacedIsSaidBeforeTheBox) {
  TempDir dir;
  write_library({{1, "WORD one", "", ""}});
  ASSERT_EQ(::mkdir("DISK-XRF.DAT", 0755), 0);
  RunResult r = rebuild();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "");
  EXPECT_TRUE(test::file_exists("DISK-XRF.DAT"));
}

}  // namespace
}  // namespace olvd
