// olvd import of what comes from outside: every format read with bounds
// under a memory limit, the file's encoding decided from its content in
// any locale, the refusal list kept short with --errors for all of it, an
// empty primary word taken from usage line 1, control codes of a name
// never reaching the error output raw.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "catalogue/diskette_changes.h"
#include "catalogue/key_words.h"
#include "platform/text_encoding.h"
#include "tests/olvd/transfer_fixture.h"
#include "tests/support/temp_dir.h"

namespace olvd::test {
namespace {

const std::string kOlvd = std::string(OLVD_BIN_DIR) + "/olvd";

struct Limited {
  int status = -1;
  std::string err;
  long peak_kb = 0;  // the largest resident size of the command's processes
};

// Runs `command` with /bin/sh under a memory limit of `limit_kb`: the
// shell's `ulimit -v`, or, where the sanitizer's shadow memory makes an
// address-space limit meaningless, the resident size the command reached,
// which the caller holds to the limit.
Limited run_limited(const std::string& command, long limit_kb) {
  Limited run;
#ifdef __SANITIZE_ADDRESS__
  (void)limit_kb;
  const std::string shell = command;
#else
  const std::string shell = "ulimit -v " + std::to_string(limit_kb) + "; " + command;
#endif
  const pid_t child = ::fork();
  if (child == 0) {
    const int err = ::open("limited.err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::execl("/bin/sh", "sh", "-c", shell.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int st = 0;
  struct rusage usage {};
  ::wait4(child, &st, 0, &usage);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  run.err = read_file("limited.err");
  run.peak_kb = usage.ru_maxrss;
  return run;
}

// 500 MB of `byte`, as a stream.
std::string half_gigabyte_of(char byte) {
  return std::string("head -c 500000000 /dev/zero | tr '\\0' '") + byte + "'";
}

TEST(ImportInput, EveryFormatIsReadWithBoundsUnderAMemoryLimit) {
  struct Case {
    const char* name;
    std::string command;
    const char* message;
  };
  const Case cases[] = {
      {"no line end at all", kOlvd + " import /dev/zero",
       "line 1 is longer than any row of diskettes could be (more than 16384 bytes without a line end)"},
      {"a CSV field of 500 MB", "{ printf 'number,usage_1\\n5,x\\n6,'; " + half_gigabyte_of('a') + "; } | " + kOlvd +
                                    " import -",
       "line 3 is longer than any row of diskettes could be"},
      {"a quoted CSV field of 500 MB in short lines",
       "{ printf 'number,usage_1\\n5,\"'; " + half_gigabyte_of('\n') + "; } | " + kOlvd + " import -",
       "line 2: the row is longer than any row of diskettes could be (more than 16384 bytes): is a quote on this "
       "line not closed?"},
      {"the same named UTF-8, read once",
       "{ printf 'number,usage_1\\n5,\"'; " + half_gigabyte_of('\n') + "; } | " + kOlvd +
           " import - --input-encoding utf8",
       "line 2: a field is longer than any field of a diskette could be (more than 4096 bytes): is a quote on this "
       "line not closed?"},
      {"a TSV field of 500 MB", "{ printf 'number\\tusage_1\\n5\\t'; " + half_gigabyte_of('b') + "; } | " + kOlvd +
                                    " import -",
       "line 2 is longer than any row of diskettes could be"},
      {"a JSON value of 500 MB",
       "{ printf '[{\"number\": 5},\\n{\"number\": 6, \"usage_1\": \"'; " + half_gigabyte_of('c') + "; } | " + kOlvd +
           " import -",
       "line 2 (byte 17): a JSON object longer than any diskette's could be (more than 16384 bytes)"},
  };
  constexpr long kLimitKb = 64 * 1024;
#ifdef __SANITIZE_ADDRESS__
  constexpr long kPeakKb = 160 * 1024;  // the sanitizer's own room included
#else
  constexpr long kPeakKb = kLimitKb;
#endif
  for (const Case& c : cases) {
    TempDir dir;
    write_catalogue({diskette(1, "KEPT")});
    const std::string before = catalogue_bytes();
    const Limited run = run_limited(c.command, kLimitKb);
    EXPECT_EQ(run.status, 2) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ":\n" << run.err;
    EXPECT_LT(run.peak_kb, kPeakKb) << c.name;
    EXPECT_EQ(catalogue_bytes(), before) << c.name;
  }
}

// What a record holds for usage line 1, from files in each encoding, in
// the C locale and a UTF-8 one alike.
TEST(ImportInput, TheEncodingIsDecidedByTheFilesContentInAnyLocale) {
  struct Case {
    const char* name;
    std::string text;  // usage_1 of row 5, as the file's bytes
    const char* options;
    std::string stored;  // code page 437
  };
  const Case cases[] = {
      {"Windows-1252", "caf\xE9 \x93q\x94 \x91s\x92 a\x96z\x97 wait\x85", "", "caf\x82 \"q\" 's' a-z- wait..."},
      {"Windows-1252 with a character of its own", "\x80 5 \xB5", "--substitute", "? 5 \xE6"},
      {"UTF-8", "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D \xE2\x80\x93 \xE2\x80\xA6 \xE2\x94\x80", "",
       "caf\x82 \"q\" - ... \xC4"},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF", "", ""},  // the mark before the header, below
      {"code page 437 named", "caf\x82 \xC4", "--input-encoding cp437", "caf\x82 \xC4"},
      {"Windows-1252 named over what would be UTF-8", "\xC4\xA3", "--input-encoding cp1252", "\x8E\x9C"},
  };
  for (const Case& c : cases) {
    for (const char* locale : {"C", "C.UTF-8"}) {
      TempDir dir;
      const bool bom = std::string(c.name).find("byte-order") != std::string::npos;
      write_file("in.csv", bom ? "\xEF\xBB\xBFnumber,usage_1\r\n5,caf\xC3\xA9\r\n" : "number,usage_1\n5," + c.text + "\n");
      Ran in;
      in.status = run_command("LC_ALL=" + std::string(locale) + " " + kOlvd + " import --replace in.csv " + c.options +
                              " 2>err.txt");
      in.err = read_file("err.txt");
      ASSERT_EQ(in.status, 0) << c.name << " in " << locale << ": " << in.err;
      const std::vector<LibRecord> back = library();
      ASSERT_EQ(back.size(), 1u) << c.name;
      const std::string wanted = bom ? "caf\x82" : c.stored;
      EXPECT_EQ(trimmed(back[0].get(lib_usage_1)), wanted) << c.name << " in " << locale;
      EXPECT_EQ(back[0].get(lib_primary_word), first_word(back[0].get(lib_usage_1))) << c.name;
    }
  }
}

// A refusal names the value once, as text, its bytes escaped.
TEST(ImportInput, ARefusalNamesTheValueOnceItsBytesEscaped) {
  struct Case {
    const char* name;
    const char* text;
    const char* options;
    const char* message;
  };
  const Case cases[] = {
      {"a character code page 437 lacks", "number,usage_1\n5,price \xE2\x82\xAC 10\n", "",
       "line 2, usage_1: \"price \xE2\x82\xAC 10\" has a character with no code page 437 byte: \"\xE2\x82\xAC\" "
       "(U+20AC; --substitute puts \"?\" for it)"},
      {"Windows-1252's euro", "number,usage_1\n5,price \x80 10\n", "",
       "line 2, usage_1: \"price \xE2\x82\xAC 10\" has a character with no code page 437 byte"},
      {"bytes that are not UTF-8, UTF-8 named", "number,usage_1\n5,caf\xE9\n", "--input-encoding utf8",
       "line 2, usage_1: \"caf\\xe9\" has bytes that are not UTF-8 (\"\\xe9\" at byte 4"},
      {"a C1 code", "number,usage_1\n5,a\xC2\x9B" "2J\n", "",
       "line 2, usage_1: \"a\\xc2\\x9b2J\" has a character with no code page 437 byte: \"\\xc2\\x9b\" (U+009B"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_catalogue({diskette(1, "KEPT")});
    write_file("in.csv", c.text);
    Ran in = olvd(std::string("import in.csv ") + c.options);
    EXPECT_EQ(in.status, 2) << c.name;
    const std::size_t at = in.err.find(c.message);
    EXPECT_NE(at, std::string::npos) << c.name << ":\n" << in.err;
    const std::string value = std::string(c.message).substr(0, std::string(c.message).find(" has"));
    EXPECT_EQ(in.err.find(value.substr(value.find('"')), in.err.find(value) + value.size()), std::string::npos)
        << c.name << ": the value twice:\n" << in.err;
    for (char ch : in.err) EXPECT_FALSE(static_cast<unsigned char>(ch) == 0xE9 || ch == '\x1b') << c.name;
  }
}

// A name from outside (a column, the catalogue directory) with a control
// code of either set or a byte that is no character reaches the error
// output escaped.
TEST(ImportInput, ControlCodesInNamesReachTheErrorOutputEscaped) {
  TempDir dir;
  write_catalogue({diskette(1, "KEPT")});
  write_file("c1.csv", "number,x\xC2\x9B" "2J\n5,a\n");
  Ran column = olvd("import c1.csv");
  EXPECT_EQ(column.status, 2);
  EXPECT_NE(column.err.find("unknown column \"x\\xc2\\x9b2J\""), std::string::npos) << column.err;
  write_file("bytes.csv", "number,x\xE9\x9B\n5,a\n");
  Ran bytes = olvd("import bytes.csv --input-encoding utf8");
  EXPECT_EQ(bytes.status, 2);
  EXPECT_NE(bytes.err.find("unknown column \"x\\xe9\\x9b\""), std::string::npos) << bytes.err;
  Ran directory;
  directory.status = run_command(kOlvd + " -C \"$(printf 'd\\302\\2332J\\033')\" find x 2>err.txt");
  directory.err = read_file("err.txt");
  EXPECT_EQ(directory.status, 2);
  EXPECT_NE(directory.err.find("no catalogue directory d\\xc2\\x9b2J\\x1b"), std::string::npos) << directory.err;
  for (const std::string& err : {column.err, bytes.err, directory.err})
    for (std::size_t i = 0; i + 1 < err.size(); ++i)
      EXPECT_FALSE(err[i] == '\xC2' && err[i + 1] == '\x9B') << err;
}

TEST(ImportInput, TheRefusalListNamesFiftyRowsAndErrorsHasThemAll) {
  TempDir dir;
  write_catalogue({diskette(1, "KEPT")});
  std::string text = "number,usage_1\n";
  for (int n = 0; n < 120; ++n) text += "x" + std::to_string(n) + ",bad\n";
  write_file("bad.csv", text);
  Ran in = olvd("import bad.csv --errors errors.txt");
  EXPECT_EQ(in.status, 2);
  EXPECT_NE(in.err.find("line 51, number: \"x49\""), std::string::npos) << in.err;
  EXPECT_EQ(in.err.find("line 52, number"), std::string::npos) << in.err;
  EXPECT_NE(in.err.find("and 70 more refused rows (all are in errors.txt)"), std::string::npos) << in.err;
  EXPECT_NE(in.err.find("120 rows refused, so nothing was changed"), std::string::npos) << in.err;
  const std::string all = read_file("errors.txt");
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 120) << all;
  EXPECT_NE(all.find("line 121, number: \"x119\" is not a number"), std::string::npos) << all;
  // The list never lands on a file of the catalogue, by any name.
  ASSERT_EQ(run_command("mkdir cat && cp DISK-* cat/"), 0);
  const std::string library = read_file("cat/DISK-LIB.DAT");
  Ran aimed = olvd("-C cat import bad.csv --errors cat/DISK-LIB.DAT");
  EXPECT_EQ(aimed.status, 2);
  EXPECT_NE(aimed.err.find("a file of the catalogue"), std::string::npos) << aimed.err;
  EXPECT_EQ(read_file("cat/DISK-LIB.DAT"), library);
  Ran without = olvd("import bad.csv");
  EXPECT_NE(without.err.find("and 70 more refused rows (--errors FILE lists them all)"), std::string::npos)
      << without.err;
}

TEST(ImportInput, AnEmptyPrimaryWordIsTheFirstWordOfUsageLine1) {
  TempDir dir;
  // Blanks alone are an empty primary word too.
  write_file("in.csv",
             "number,usage_1,primary_word\n5,NORTON Utilities,\n6,DOS 3.31,SYSTEM\n7, Blank first,\n"
             "8,PASCAL Compiler,   \n");
  Ran in = olvd("import --replace in.csv");
  ASSERT_EQ(in.status, 0) << in.err;
  const std::vector<LibRecord> back = library();
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back[0].get(lib_primary_word), "NORTON          ");
  EXPECT_EQ(back[1].get(lib_primary_word), "SYSTEM          ");
  EXPECT_EQ(back[2].get(lib_primary_word), "                ");
  EXPECT_EQ(back[3].get(lib_primary_word), "PASCAL          ");
  EXPECT_EQ(index_entries(), entries_for(back));
  // None without its primary word; the one the file gave is its own.
  Ran check = olvd("check");
  EXPECT_EQ(check.out.find("00005"), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("00007"), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("00008"), std::string::npos) << check.out;
}

// Dates the record form stored that are no dates: export writes them as
// stored and says how many, check notes them without a finding, and
// --as-given takes them back byte for byte.
TEST(ImportInput, DatesThatAreNoDatesAreCountedNotedAndComeBackAsGiven) {
  TempDir dir;
  LibRecord odd = diskette(2, "ODD dates");
  odd.put_text(lib_date, "134599");
  odd.put_text(lib_last_update, "999999");
  set_date_key(odd);
  write_catalogue({diskette(1, "FINE"), odd});
  const std::vector<LibRecord> before = library();
  Ran out = olvd("export -o all.csv");
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_NE(out.err.find("export: 1 diskette has dates that are no dates, written as stored (mm/dd/yy)"),
            std::string::npos)
      << out.err;
  EXPECT_NE(read_file("all.csv").find(",13/45/99,"), std::string::npos);
  Ran check = olvd("check");
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("Diskettes whose date is no date (2):\n  00002: date \"13/45/99\"\n  00002: last update "
                           "\"99/99/99\""),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("No findings, 2 notes: 2 diskettes"), std::string::npos) << check.out;
  Ran refused = olvd("import all.csv --replace");
  EXPECT_EQ(refused.status, 2);
  Ran given = olvd("import all.csv --replace --as-given");
  ASSERT_EQ(given.status, 0) << given.err;
  const std::vector<LibRecord> back = library();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].bytes(), before[1].bytes());
}

}  // namespace
}  // namespace olvd::test
