/*
 * Runs the conversion of DISK-OLD.DAT into a new DISK-LIB.DAT and an empty DISK-XRF.DAT, and
 * checks the files, the status, the printed box and the error line. A test works in its own
 * temporary directory, because the file names are relative: it writes the old file in one of its
 * forms, perhaps a previous catalogue too, converts, and reads the library back. The rule behind
 * the failure tests is that the library is either the old one or a complete new one. Index entries
 * are not made here; an index that no longer fits is rebuilt by OLVDXREF.
 */
#include "convert/conversion.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/convert/old_catalogue.h"
#include "tests/support/fault_injection.h"

namespace olvd {
namespace {

using test::ConversionRun;
using test::OldForm;
using test::TempDir;

std::string spaces(std::size_t n) { return std::string(n, ' '); }
// Cuts as well as pads, so the result is exactly n bytes long.
std::string padded(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

// The library has a six-byte date key where the old record has five unread bytes, so what follows
// moves up by one: the date from 10 to 11, usage from 33 to 34, the alternate word from 341 to
// 342. The filler is one byte shorter in return. A mapping that is off by one shows up at once in
// the fields below.
TEST(Conversion, MapsEveryByteOfTheOldRecordInBothForms) {
  struct Case {
    const char* name;
    Field field;
    std::string value;
  };
  std::string usage_6 = padded("usage line 6", 45);
  // The last byte of the last usage line, library byte 259 + 44 = 303, directly before the last
  // update. It checks both that the line is copied to its end and that a byte above 0x7F passes
  // unchanged.
  usage_6[44] = static_cast<char>(0xB1);
  const Case cases[] = {
      {"number", lib_number, "00042"},
      {"date key, year month day", lib_date_ymd, "911231"},
      {"date, month day year", lib_date, "123191"},
      {"volume", lib_volume, "2of4  "},
      {"location", lib_location, "ATTIC"},
      {"box", lib_box, "B017 "},
      {"size", lib_size, "3"},
      {"usage line 1", lib_usage_1, padded("MS-DOS ver 3.31", 45)},
      {"usage line 2", lib_usage_2, padded("usage line 2", 45)},
      {"usage line 5", lib_usage_5, padded("usage line 5", 45)},
      {"usage line 6, code page 437 byte and all", lib_usage_6, usage_6},
      {"last update", lib_last_update, "010292"},
      // Copied, not derived again from usage line 1 ("MS-DOS").
      {"primary word", lib_primary_word, padded("PRIMARY", 16)},
      {"secondary word", lib_secondary_word, padded("SECOND", 16)},
      {"alternate word", lib_alternate_word, padded("THIRD", 16)},
      {"filler", lib_filler, spaces(26)},
  };
  for (OldForm form : test::kEveryForm) {
    TempDir dir;
    test::write_old(form, {test::old_record(42)});
    ConversionRun run = test::convert();
    ASSERT_EQ(run.status, 0) << name_of(form) << ": " << run.error;
    std::vector<std::string> lib = test::library();
    // Stops the test here if there is no record, since lib[0] is read next.
    ASSERT_EQ(lib.size(), 1u) << name_of(form);
    LibRecord r;
    r.assign(lib[0]);
    for (const Case& c : cases) EXPECT_EQ(r.get(c.field), c.value) << name_of(form) << ": " << c.name;
  }
}

TEST(Conversion, UnreadOldBytesHaveNoEffect) {
  TempDir dir;
  // The same diskette with three different contents of bytes 5-9 and
  // 357-383, among them bytes that are not text at all.
  test::write_old(OldForm::flat, {test::old_record(1, "SAME", '#'), test::old_record(2, "SAME", '\0'),
                                  test::old_record(3, "SAME", static_cast<char>(0xFF))});
  ASSERT_EQ(test::convert().status, 0);
  std::vector<std::string> lib = test::library();
  ASSERT_EQ(lib.size(), 3u);
  // The three records need different numbers, or the second and third would be refused. The
  // numbers are blanked out only now, so that the rest can be compared whole.
  for (std::string& r : lib) r.replace(0, 5, "00000");
  EXPECT_EQ(lib[1], lib[0]);
  EXPECT_EQ(lib[2], lib[0]);
  EXPECT_EQ(lib[0].substr(358), spaces(26));
}

// The name the replaced library was kept under in the current directory,
// "" when none.
std::string kept_library() {
  // rfind with position 0 can only match at the start of the name, so this is a prefix test.
  // Directory order is unspecified, so the answer is definite only while one kept library is
  // present.
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().filename().string().rfind("DISK-LIB.DAT.replaced-", 0) == 0) return e.path().filename();
  return {};
}

std::vector<std::string> records_at(const std::string& path) {
  IndexedFile f(kDiskLib);
  f.set_path(path);
  // Gives one odd entry instead of an empty list, so a file that cannot be opened is never
  // mistaken for a library without records.
  if (!f.open(OpenMode::input).ok()) return {"cannot open"};
  std::vector<std::string> out;
  LibRecord r;
  while (f.read_next(r).ok()) out.emplace_back(r.bytes());
  return out;
}

TEST(Conversion, ConvertsInAscendingNumberWithEqualCounts) {
  for (OldForm form : test::kEveryForm) {
    TempDir dir;
    test::write_old(form, {test::old_record(30, "THIRTY"), test::old_record(7, "SEVEN"),
                           test::old_record(0, "ZERO"), test::old_record(12, "TWELVE")});
    ConversionRun run = test::convert();
    EXPECT_EQ(run.status, 0) << name_of(form) << ": " << run.error;
    EXPECT_EQ(run.output, test::box(4, 4)) << name_of(form);
    EXPECT_EQ(run.input_count, run.output_count);
    std::vector<std::string> numbers;
    for (const std::string& r : test::library()) numbers.push_back(r.substr(0, 5) + " " + r.substr(34, 6));
    EXPECT_EQ(numbers, (std::vector<std::string>{"00000 ZERO  ", "00007 SEVEN ", "00012 TWELVE", "00030 THIRTY"}))
        << name_of(form);
    EXPECT_TRUE(test::xref().empty()) << name_of(form);
  }
}

TEST(Conversion, ReplacesTheOldLibraryAndIndexAlsoWithAnEmptyInput) {
  for (OldForm form : test::kEveryForm) {
    for (bool empty : {true, false}) {
      TempDir dir;
      test::write_previous_catalogue();
      if (empty)
        test::write_old(form, {});
      else
        test::write_old(form, {test::old_record(5)});
      // Has to be read before the conversion, which moves this library to its kept name.
      const std::vector<std::string> previous = test::library();
      ConversionRun run = test::convert();
      std::string what = std::string(name_of(form)) + (empty ? ", empty" : ", one record");
      EXPECT_EQ(run.status, 0) << what << ": " << run.error;
      // The library that held records is kept under a second name, and the
      // line below the box says which.
      const std::string kept = kept_library();
      ASSERT_FALSE(kept.empty()) << what;
      EXPECT_EQ(run.output, test::box(empty ? 0 : 1, empty ? 0 : 1) + "Old DISK-LIB.DAT kept as " + kept +
                                "\nTo go back to it: olvd restore " + kept + "\n")
          << what;
      EXPECT_EQ(records_at(kept), previous) << what;
      std::vector<std::string> lib = test::library();
      ASSERT_EQ(lib.size(), empty ? 0u : 1u) << what;
      if (!empty) {
        EXPECT_EQ(lib[0].substr(0, 5), "00005") << what;
      }
      EXPECT_TRUE(test::xref().empty()) << what;
      // Nothing is left beside the new files.
      std::vector<std::string> names;
      // Directory order is unspecified, hence the sort. The kept name begins with the whole of
      // DISK-LIB.DAT, so it sorts directly after it and before DISK-OLD.DAT.
      for (const auto& e : std::filesystem::directory_iterator(".")) names.push_back(e.path().filename());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"DISK-LIB.DAT", kept, "DISK-OLD.DAT", "DISK-XRF.DAT"})) << what;
    }
  }
}

TEST(Conversion, KeepsNoCopyOfALibraryThatHeldNoRecordsAndKeepsOneThatCannotBeRead) {
  struct Case {
    const char* name;
    std::string library;  // "" none, "empty" a library without records, else these bytes
    bool kept;
  };
  const Case cases[] = {{"no library", "", false},
                        {"an empty library", "empty", false},
                        {"not a catalogue file", "some text a user had here\n", true}};
  for (const Case& c : cases) {
    TempDir dir;
    if (c.library == "empty") {
      // Opening for output and closing at once leaves a valid library file with no records in it.
      IndexedFile lib(kDiskLib);
      ASSERT_TRUE(lib.open(OpenMode::output).ok());
      ASSERT_TRUE(lib.close().ok());
    } else if (!c.library.empty()) {
      test::write_file("DISK-LIB.DAT", c.library);
    }
    test::write_old(OldForm::flat_lf, {test::old_record(5)});
    ConversionRun run = test::convert();
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.error;
    const std::string kept = kept_library();
    EXPECT_EQ(!kept.empty(), c.kept) << c.name;
    if (c.kept) {
      EXPECT_EQ(test::read_file(kept), c.library) << c.name;
      // Only the first of the two lines is expected: the advice on olvd restore is left out for a
      // file that is not a catalogue. The bytes are still kept, as they may be the user's own.
      EXPECT_EQ(run.output, test::box(1, 1) + "Old DISK-LIB.DAT kept as " + kept + "\n") << c.name;
    } else {
      EXPECT_EQ(run.output, test::box(1, 1)) << c.name;
    }
  }
}

// A library reached through a symbolic link (kept on another disk): the
// new one replaces the link's target, the link stays, and the old one is
// kept beside the target.
TEST(Conversion, ALibraryBehindALinkStaysBehindTheLink) {
  TempDir dir;
  std::filesystem::create_directory("elsewhere");
  test::write_previous_catalogue();
  // The files are moved first and the links then take their old names, so the conversion meets
  // links where it expects files.
  std::filesystem::rename("DISK-LIB.DAT", "elsewhere/DISK-LIB.DAT");
  std::filesystem::rename("DISK-XRF.DAT", "elsewhere/DISK-XRF.DAT");
  std::filesystem::create_symlink("elsewhere/DISK-LIB.DAT", "DISK-LIB.DAT");
  std::filesystem::create_symlink("elsewhere/DISK-XRF.DAT", "DISK-XRF.DAT");
  test::write_old(OldForm::flat_lf, {test::old_record(5)});
  ConversionRun run = test::convert();
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_TRUE(std::filesystem::is_symlink("DISK-LIB.DAT"));
  EXPECT_TRUE(std::filesystem::is_symlink("DISK-XRF.DAT"));
  ASSERT_EQ(test::library().size(), 1u);
  EXPECT_TRUE(test::xref().empty());
  // kept_library() searches the current directory only and would miss a file beside the link's
  // target, so the name comes from the run itself. It is compared with a canonical path, so it has
  // to be absolute with links resolved.
  const std::string kept = run.kept_as;
  EXPECT_EQ(std::filesystem::path(kept).parent_path(), std::filesystem::canonical("elsewhere"));
  EXPECT_EQ(records_at(kept).size(), 2u);
}

// Records refused for a number converted already: the line below the box
// counts them and gives their numbers, and the run ends with status 1.
TEST(Conversion, RefusedRecordsAreCountedBelowTheBoxAndEndWithStatusOne) {
  TempDir dir;
  std::vector<OldRecord> records;
  // Each number goes in twice, so of 60 records 30 are converted and 30 refused.
  for (unsigned n = 1; n <= 30; ++n) {
    records.push_back(test::old_record(n));
    records.push_back(test::old_record(n));
  }
  test::write_old(OldForm::flat_lf, records);
  ConversionRun run = test::convert();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.error.find("30 records were refused"), std::string::npos) << run.error;
  EXPECT_EQ(test::library().size(), 30u);
  const auto at = run.output.find("Records refused = 30: 00001 00002 00003 ");
  ASSERT_NE(at, std::string::npos) << run.output;
  // Takes just the one line, up to its line end. The full list would need 21 + 30 * 6 = 201
  // columns, so it has to be cut to fit 80, and the dots show that numbers are left out.
  const std::string line = run.output.substr(at, run.output.find('\n', at) - at);
  EXPECT_LE(line.size(), 80u) << line;
  EXPECT_EQ(line.substr(line.size() - 4), " ...") << line;
}

// Large flat files in several orders, read in ascending number across the
// reader's windows and passes: the same library as from the indexed form.
TEST(Conversion, ReadsALargeFlatFileInAnyOrder) {
  constexpr unsigned kCount = 30000;
  std::vector<unsigned> ascending(kCount);
  // Leaves gaps between the numbers, so a number cannot serve as a position in the file. The
  // largest is 29999 * 3 + 1 = 89998, still five digits.
  for (unsigned i = 0; i < kCount; ++i) ascending[i] = i * 3 + 1;
  std::vector<unsigned> descending(ascending.rbegin(), ascending.rend());
  std::vector<unsigned> shuffled = ascending;
  // The fixed seed repeats the same order on every run, so a failure can be reproduced.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
  std::vector<unsigned> block_moved = ascending;  // the last third first
  // The element at index 20000, number 60001, comes first: two ascending runs, with the lower
  // numbers in the second.
  std::rotate(block_moved.begin(), block_moved.begin() + 2 * kCount / 3, block_moved.end());
  auto records_in = [](const std::vector<unsigned>& numbers) {
    std::vector<OldRecord> records;
    for (unsigned n : numbers) records.push_back(test::old_record(n, "DISK " + std::to_string(n)));
    return records;
  };
  std::vector<std::string> expected;
  {
    TempDir dir;
    // The indexed form serves as the reference, and its count is checked so that the flat files
    // are not compared with a library that is itself short.
    test::write_old(OldForm::indexed, records_in(ascending));
    ASSERT_EQ(test::convert().status, 0);
    expected = test::library();
    ASSERT_EQ(expected.size(), kCount);
  }
  const std::pair<const char*, const std::vector<unsigned>*> orders[] = {
      {"ascending", &ascending}, {"descending", &descending}, {"shuffled", &shuffled},
      {"a block moved", &block_moved}};
  for (const auto& [name, numbers] : orders) {
    TempDir dir;
    test::write_old(OldForm::flat_lf, records_in(*numbers));
    ConversionRun run = test::convert();
    EXPECT_EQ(run.status, 0) << name << ": " << run.error;
    EXPECT_EQ(run.output, test::box(kCount, kCount)) << name;
    // A plain comparison, so a mismatch reports the name of the order rather than the contents of
    // 30000 records.
    EXPECT_TRUE(test::library() == expected) << name;
  }
}

TEST(Conversion, ReadsAFlatFileWithEachLineEnding) {
  const std::vector<OldRecord> records = {test::old_record(2, "TWO"), test::old_record(1, "ONE")};
  const std::string plain = test::flat_bytes(records, "");
  const std::string lf = test::flat_bytes(records, "\n");
  const std::string crlf = test::flat_bytes(records, "\r\n");
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The length alone does not tell the forms apart. Two records take 768 bytes plain, 770 with \n
  // and 772 with \r\n. Without its last \n the second is 769, the same as the plain file with a
  // mark; without its last \r\n the third is 770, the same as the complete \n file. The bytes
  // after the first record have to settle it.
  const Case cases[] = {
      {"no separator", plain},
      {"\\n after each record", lf},
      {"\\r\\n after each record", crlf},
      {"\\n missing after the last record", lf.substr(0, lf.size() - 1)},
      {"\\r\\n missing after the last record", crlf.substr(0, crlf.size() - 2)},
      {"an end-of-file mark after the last record", crlf + "\x1a"},
      {"an end-of-file mark, no separator", plain + "\x1a"},
      {"an end-of-file mark where the last \\n is missing", lf.substr(0, lf.size() - 1) + "\x1a"},
      {"an end-of-file mark where the last \\r\\n is missing", crlf.substr(0, crlf.size() - 2) + "\x1a"},
  };
  std::vector<std::string> expected;
  {
    TempDir dir;
    test::write_old(OldForm::indexed, records);
    ASSERT_EQ(test::convert().status, 0);
    expected = test::library();
    ASSERT_EQ(expected.size(), 2u);
  }
  for (const Case& c : cases) {
    TempDir dir;
    test::write_file("DISK-OLD.DAT", c.bytes);
    ConversionRun run = test::convert();
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.error;
    EXPECT_EQ(run.output, test::box(2, 2)) << c.name;
    EXPECT_EQ(test::library(), expected) << c.name;
  }
}

TEST(Conversion, ASecondRecordWithTheSameNumberInAFlatFileIsRefused) {
  TempDir dir;
  test::write_old(OldForm::flat_crlf, {test::old_record(5, "FIRST five"), test::old_record(3, "FIRST three"),
                                       test::old_record(5, "SECOND five"), test::old_record(3, "SECOND three"),
                                       test::old_record(5, "THIRD five")});
  ConversionRun run = test::convert();
  EXPECT_EQ(run.status, 1) << run.error;
  // The refusals appear in ascending number, not in file order, because the records are read by
  // number: 3 once, then 5 twice. Both counts in the box are 5 and include the refused records,
  // although the library ends up with only two.
  EXPECT_EQ(run.output,
            "Invld OLVD key = 00003:22\n"
            "Invld OLVD key = 00005:22\n"
            "Invld OLVD key = 00005:22\n" +
                test::box(5, 5) + "Records refused = 3: 00003 00005 00005\n");
  // The first of each number in the file is the one converted.
  std::vector<std::string> lib = test::library();
  ASSERT_EQ(lib.size(), 2u);
  EXPECT_EQ(lib[0].substr(0, 5) + lib[0].substr(34, 11), "00003FIRST three");
  EXPECT_EQ(lib[1].substr(0, 5) + lib[1].substr(34, 10), "00005FIRST five");
}

// All 100000 numbers, and one of them twice: the counts pass five digits
// and are shown in full, not cut to their last five.
TEST(Conversion, CountsPastFiveDigitsAreShownInFull) {
  TempDir dir;
  std::string bytes;
  bytes.reserve(100001 * 384);
  // One record is reused and only its number rewritten, which avoids holding 100001 separate
  // records besides the 38,400,384 bytes of the file.
  OldRecord r = test::old_record(0);
  for (unsigned n = 0; n <= 99999; ++n) {
    r.put_digits(old_number, n);
    bytes += r.bytes();
  }
  r.put_digits(old_number, 99999);
  bytes += r.bytes();
  test::write_file("DISK-OLD.DAT", bytes);
  // Gives the memory back before the conversion runs; clear alone would keep the capacity.
  bytes.clear();
  bytes.shrink_to_fit();
  ConversionRun run = test::convert();
  EXPECT_EQ(run.status, 1) << run.error;
  EXPECT_EQ(run.output,
            "Invld OLVD key = 99999:22\n"
            "----------------------------\n"
            "Convert Re-build File Stats\n"
            "Disk Input Records =   100001\n"
            "Disk Output Records =  100001\n"
            "----------------------------\n"
            "Records refused = 1: 99999\n");
  // The box counts 100001 records output, but the refused one is not in the library.
  EXPECT_EQ(test::library().size(), 100000u);
}

// Nothing usable in DISK-OLD.DAT: one line naming the file and what is
// wrong, a non-zero status, and the library and index exactly as they were.
TEST(Conversion, AnUnusableOldFileLeavesTheCatalogueAsItWas) {
  const std::string record = std::string(test::old_record(1).bytes());
  struct Case {
    const char* name;
    // Has to return void, because ASSERT_EQ leaves its function with a plain return. Such a
    // failure leaves only the lambda, and the loop goes on with the case.
    std::function<void()> make;
    const char* says;
  };
  // The lengths are chosen to reach one check each. 384 + 4 = 388 and 11 + 10 = 21 fail the plain
  // length test, and 384 + 1 + 300 = 685 fails the one with \n. In the case of changing line ends
  // the last record is a byte short to make up for the extra \r: 385 + 386 + 384 = 1155 = 3 * 385,
  // so the length passes and the separator after record 2 is what fails.
  const Case cases[] = {
      {"missing", [] {}, "DISK-OLD.DAT was not found"},
      {"a directory", [] { ::mkdir("DISK-OLD.DAT", 0755); }, "DISK-OLD.DAT is not a file"},
      {"length not a whole number of records", [&] { test::write_file("DISK-OLD.DAT", record + "0001"); },
       "DISK-OLD.DAT is not an old catalogue: its length of 388 bytes is not a whole number of 384-byte "
       "records"},
      {"a text file", [] { test::write_file("DISK-OLD.DAT", "diskettes\r\n1 MS-DOS\r\n"); },
       "its length of 21 bytes is not a whole number of 384-byte records"},
      {"the last record cut short", [&] { test::write_file("DISK-OLD.DAT", record + "\n" + record.substr(0, 300)); },
       "its length of 685 bytes is not a whole number of 384-byte records each followed by \"\\n\""},
      {"line ends that change", [&] { test::write_file("DISK-OLD.DAT", record + "\n" + record + "\r\n" + record.substr(0, 383) + "\n"); },
       "record 2 (at byte 385) is not followed by \"\\n\" as the first record is"},
      {"a record that does not begin with a number",
       [&] { test::write_file("DISK-OLD.DAT", record + "    1" + record.substr(5)); },
       "record 2 (at byte 384) does not begin with a five-digit diskette number"},
      {"a database of another program",
       [] { ASSERT_EQ(test::run_command("sqlite3 DISK-OLD.DAT 'CREATE TABLE t (x)'"), 0); },
       "DISK-OLD.DAT open error: status 39"},
      {"a library file, not an old catalogue",
       [] { ASSERT_EQ(test::run_command("cp DISK-LIB.DAT DISK-OLD.DAT"), 0); },
       "DISK-OLD.DAT open error: status 39"},
      {"a catalogue file cut short",
       [] {
         ASSERT_EQ(test::run_command("cp DISK-LIB.DAT DISK-OLD.DAT && truncate -s 4096 DISK-OLD.DAT"), 0);
       },
       "DISK-OLD.DAT open error: status"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Must come before make, since some cases copy DISK-LIB.DAT to produce their old file. The
    // bytes are also saved before make and the conversion, for the comparison at the end.
    test::write_previous_catalogue();
    const std::string lib = test::read_file("DISK-LIB.DAT"), xrf = test::read_file("DISK-XRF.DAT");
    c.make();
    ConversionRun run = test::convert();
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_NE(run.error.find(c.says), std::string::npos) << c.name << ": " << run.error;
    EXPECT_NE(run.error.find("DISK-LIB.DAT and DISK-XRF.DAT were not changed"), std::string::npos)
        << c.name << ": " << run.error;
    EXPECT_EQ(run.error.find('\n'), std::string::npos) << c.name << ": one line";
    EXPECT_EQ(run.output, "") << c.name;
    EXPECT_EQ(test::read_file("DISK-LIB.DAT"), lib) << c.name;
    EXPECT_EQ(test::read_file("DISK-XRF.DAT"), xrf) << c.name;
    // The new files are built under these names first, so a failed run must remove them as well.
    EXPECT_FALSE(test::file_exists(building_name("DISK-LIB.DAT"))) << c.name;
    EXPECT_FALSE(test::file_exists(building_name("DISK-XRF.DAT"))) << c.name;
  }
}

TEST(Conversion, AnOldFileThatCannotBeReadLeavesTheCatalogueAsItWas) {
  for (OldForm form : {OldForm::indexed, OldForm::flat}) {
    TempDir dir;
    test::write_previous_catalogue();
    const std::string lib = test::read_file("DISK-LIB.DAT");
    test::write_old(form, {test::old_record(1)});
    ::chmod("DISK-OLD.DAT", 0);
    // As root every file is readable: the conversion runs as an ordinary
    // user instead, in a directory that user may write.
    ::chmod(dir.path().c_str(), 0777);
    ::chmod("DISK-LIB.DAT", 0666);
    ::chmod("DISK-XRF.DAT", 0666);
    // Giving up root cannot be undone in a process, so only a child does it and the parent can
    // still read and tidy up. Expectations failing in the child would be lost to the parent, so
    // the result travels in the exit status. _exit also skips destructors, which leaves the
    // directory to the parent.
    pid_t child = ::fork();
    if (child == 0) {
      // The group has to change first, because after setuid the process no longer has the right to
      // change it. Status 99 sets a failed change of user apart from a wrong result.
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
      ConversionRun run = test::convert();
      ::_exit(run.status == 1 && run.error.find("DISK-OLD.DAT cannot be read") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name_of(form);
    EXPECT_EQ(test::read_file("DISK-LIB.DAT"), lib) << name_of(form);
  }
}

// A record that cannot be read in the middle of an indexed old file is an
// error, not the end of the file: a library cut short replaces nothing.
TEST(Conversion, AReadThatFailsInTheMiddleIsAnErrorNotTheEnd) {
  TempDir dir;
  test::write_previous_catalogue();
  const std::string lib = test::read_file("DISK-LIB.DAT"), xrf = test::read_file("DISK-XRF.DAT");
  test::write_old(OldForm::indexed, {test::old_record(1), test::old_record(2), test::old_record(3)});
  // Cuts the stored data of record 2 to a single byte while its key stays in place. Record 1 still
  // reads normally, so the failure comes after the conversion has already taken in a record.
  ASSERT_EQ(test::run_command("sqlite3 DISK-OLD.DAT \"UPDATE records SET data = x'00' WHERE key1 = "
                              "CAST('00002' AS BLOB)\""),
            0);
  ConversionRun run = test::convert();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.error.find("DISK-OLD.DAT read error: status 30"), std::string::npos) << run.error;
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(test::read_file("DISK-LIB.DAT"), lib);
  EXPECT_EQ(test::read_file("DISK-XRF.DAT"), xrf);
}

// A disk that fills up at the n-th write or sync, for n = 1 upward until
// the conversion gets through: every failed run says so, and leaves the
// old files, or (failing after the library took its place) the new library
// with the advice to rebuild the index; never a library cut short.
TEST(Conversion, ADiskThatFillsUpNeverLeavesALibraryCutShort) {
  TempDir dir;
  std::vector<OldRecord> records;
  for (unsigned n = 1; n <= 500; ++n) records.push_back(test::old_record(n));
  test::write_old(OldForm::flat, records);
  // Written once, outside the loop, so each run depends on the one before having left these two
  // files as they were, or on the library being put back below.
  test::write_previous_catalogue();
  const std::string lib = test::read_file("DISK-LIB.DAT"), xrf = test::read_file("DISK-XRF.DAT");
  bool done = false;
  for (long n = 1; n < 2000 && !done; ++n) {
    ConversionRun run;
    // Armed directly before the conversion and disarmed directly after it, so that the n-th write
    // is counted within the conversion and the checks that follow use a working disk.
    FaultInjection::arm(n);
    run = test::convert();
    FaultInjection::disarm();
    // The run made fewer than n writes and syncs, so every point of failure before this has been
    // tried.
    if (run.status == 0) {
      done = true;
      EXPECT_EQ(test::library().size(), 500u);
      break;
    }
    EXPECT_EQ(run.status, 1) << n;
    EXPECT_NE(run.error.find("status 30"), std::string::npos) << n << ": " << run.error;
    EXPECT_EQ(run.output, "") << n;
    EXPECT_FALSE(test::file_exists(building_name("DISK-LIB.DAT"))) << n;
    // The library's own bytes show on which side of the replacement the run failed. If they are
    // the old ones, the index must be old too and the message must say that nothing changed.
    if (test::read_file("DISK-LIB.DAT") == lib) {
      EXPECT_EQ(test::read_file("DISK-XRF.DAT"), xrf) << n;
      EXPECT_NE(run.error.find("were not changed"), std::string::npos) << n << ": " << run.error;
    } else {
      // Here the new library is in place and must be complete, while the index is still the old
      // one and no longer fits it, hence the advice in the message.
      EXPECT_EQ(test::library().size(), 500u) << n;
      EXPECT_EQ(test::read_file("DISK-XRF.DAT"), xrf) << n;
      EXPECT_NE(run.error.find("run OLVDXREF"), std::string::npos) << n << ": " << run.error;
      // Puts the old library back so that the next n starts from the same state. The index needs
      // no such step, as it was just found unchanged.
      test::write_file("DISK-LIB.DAT", lib);
    }
  }
  // Guards against a loop that ends at its limit of 2000 without one complete conversion.
  EXPECT_TRUE(done) << "the conversion never got through";
}

}  // namespace
}  // namespace olvd
