// olvd find as a user runs it: rows in number order with the text that
// matched, the data formats, the count, the exit statuses, -C, a catalogue
// in use, refused queries and options, and the match marked on a terminal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>

#include <string>
#include <vector>

#include "catalogue/lib_record.h"
#include "platform/file_service/indexed_file.h"
#include "platform/text_encoding.h"
#include "tests/support/catalogue.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"

namespace olvd::test {
namespace {

// Runs the built olvd program through the shell and checks its exit status, its output and, in
// many cases, its standard error. The fixture gives each test a fresh temporary directory with a
// small catalogue in a subfolder, so a test may change a record or leave files behind without
// touching the next one. Most runs go through the fixture's olvd(), which fixes the locale and the
// catalogue. Tests that need another locale, directory or lock build their own command line.
// Throughout, status 0 means found, 1 means nothing found and 2 means the search was refused or
// could not finish.
const std::string kOlvd = std::string(OLVD_BIN_DIR) + "/olvd";

// Their text as typed, in UTF-8.
const std::vector<Diskette> kDisks = {
    {.number = 10101, .usage = "WORDPERFECT printer drivers", .secondary = "PRINTER", .date = "010102",
     .location = "DESK", .box = "A1", .size = "3", .volume = "10of12", .more_usage = {"HP and Epson"}},
    {.number = 42, .usage = "WORDPERFECT 5.1 édition française", .secondary = "EDITOR", .date = "062091",
     .location = "SHELF", .box = "B12", .size = "3", .volume = "2of4"},
    {.number = 7, .usage = "MS-DOS ver 3.31", .secondary = "SYSTEM", .date = "011090", .location = "SHELF",
     .box = "A1", .size = "3", .more_usage = {"system disk, bootable"}},
    {.number = 3, .usage = "Café Müller recipes", .alternate = "KUCHEN", .date = "000000", .location = "HOME",
     .box = "C1", .size = "4", .more_usage = {"", "menus CAFE plain"}},
};

// A catalogue directory (not the current one) with the disks above, their
// text in code page 437 as the records keep it.
class FindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(file_exists(kOlvd)) << kOlvd << " is not built";
    ASSERT_EQ(::mkdir(cat_.c_str(), 0755), 0);
    std::vector<Diskette> kept = kDisks;
    for (Diskette& d : kept) {
      // The typed text is copied first because d.usage is about to receive the converted bytes, so
      // input and output must not be the same string.
      const std::string typed = d.usage;
      std::size_t bad = 0;
      ASSERT_TRUE(cp437_of_text(typed, d.usage, bad)) << typed;
    }
    write_library(kept, cat_);
  }

  // olvd -C <catalogue> ARGS; standard output in `out`, standard error in
  // `err`; the exit status.
  int olvd(const std::string& args, std::string* out = nullptr, std::string* err = nullptr) {
    // ARGS goes to the shell as it stands, so a caller quotes phrases and special characters
    // itself. Standard error goes to a file beside the catalogue, not in it, which keeps the two
    // streams apart and adds nothing to the folder searched. Each run overwrites that file.
    std::string o;
    const int status =
        run_command("LC_ALL=C.UTF-8 " + kOlvd + " -C '" + cat_ + "' " + args + " 2>'" + dir_.file("err") + "'", &o);
    if (out) *out = o;
    if (err) *err = read_file(dir_.file("err"));
    return status;
  }

  // A field of diskette 7 as another tool may leave it.
  void change_disk_7(Field field, std::string_view text) {
    // The record is read by its number before the field is put, so the rewrite keeps its other
    // fields. The text is stored without conversion, so a caller passes the bytes the record
    // should hold, control bytes included. The close is checked because olvd opens the same file
    // next, from another process.
    IndexedFile lib(kDiskLib);
    lib.set_path(cat_ + "/DISK-LIB.DAT");
    ASSERT_TRUE(lib.open(OpenMode::update).ok());
    LibRecord r;
    r.put_digits(lib_number, 7);
    ASSERT_TRUE(lib.read(r).ok());
    r.put_text(field, text);
    ASSERT_TRUE(lib.rewrite(r).ok());
    ASSERT_TRUE(lib.close().ok());
  }

  // Must stay declared before cat_, whose initializer calls dir_.file(); members are initialized
  // in the order of their declaration.
  TempDir dir_;
  std::string cat_ = dir_.file("catalogue");
};

// Each row says what the diskette is (usage line 1) and, after it, what
// matched elsewhere; accents and case are ignored both ways; a diskette with
// no date has no year.
TEST_F(FindTest, RowsInNumberOrderSayWhatTheDisketteIsAndWhatMatched) {
  struct Case {
    const char* name;
    const char* args;
    int status;
    const char* rows;
  };
  const Case kCases[] = {
      {"usage line 1 matched", "find wordperfect", 0,
       "   42  B12    SHELF  2of4    1991-06-20  WORDPERFECT 5.1 édition française\n"
       "10101  A1     DESK   10of12  2002-01-01  WORDPERFECT printer drivers\n"},
      {"a later usage line", "find bootable", 0,
       "    7  A1     SHELF          1990-01-10  MS-DOS ver 3.31 | line 2: system disk, bootable\n"},
      {"a key word", "find key:editor", 0,
       "   42  B12    SHELF  2of4    1991-06-20  WORDPERFECT 5.1 édition française | key: EDITOR\n"},
      {"the box typed", "find box:b12", 0,
       "   42  B12    SHELF  2of4    1991-06-20  WORDPERFECT 5.1 édition française | box: B12\n"},
      {"each field once, in field order", "find wordperfect vol:10of12 drivers epson", 0,
       "10101  A1     DESK   10of12  2002-01-01  WORDPERFECT printer drivers | line 2: HP and Epson | vol: 10of12\n"},
      {"a year alone shows usage line 1", "find date:2002", 0,
       "10101  A1     DESK   10of12  2002-01-01  WORDPERFECT printer drivers\n"},
      {"a capital with an accent finds the small one", "find date:1990..1991 ÉDITION", 0,
       "   42  B12    SHELF  2of4    1991-06-20  WORDPERFECT 5.1 édition française\n"},
      {"no accent finds the accented letters", "find edition francaise", 0,
       "   42  B12    SHELF  2of4    1991-06-20  WORDPERFECT 5.1 édition française\n"},
      {"cafe finds Café, and CAFE", "find cafe muller", 0,
       "    3  C1     HOME                       Café Müller recipes\n"},
      {"an accent typed finds the plain letter", "find CAFÉ plain", 0,
       "    3  C1     HOME                       Café Müller recipes | line 3: menus CAFE plain\n"},
      {"no date is no year", "find date:2000", 1, ""},
      {"nor in an open range", "find --count date:1995..", 0, "1\n"},
      {"date:none finds the undated", "find date:none", 0,
       "    3  C1     HOME                       Café Müller recipes\n"},
      {"date:none and a key word", "find date:NONE kuchen", 0,
       "    3  C1     HOME                       Café Müller recipes | key: KUCHEN\n"},
  };
  // Standard error must be empty for the case with status 1 too: finding nothing is an answer, not
  // an error.
  for (const Case& c : kCases) {
    std::string out, err;
    EXPECT_EQ(olvd(c.args, &out, &err), c.status) << c.name << ": " << err;
    EXPECT_EQ(out, c.rows) << c.name;
    EXPECT_EQ(err, "") << c.name;
  }
  // Without a match in usage line 1 and with that line blank, only what
  // matched.
  std::string out;
  // Done after the loop, because the bootable case above still expects MS-DOS ver 3.31 in this
  // line. With the line blank, the bar that would separate it from the match goes too.
  change_disk_7(lib_usage_1, "");
  EXPECT_EQ(olvd("find bootable", &out), 0);
  EXPECT_EQ(out, "    7  A1     SHELF          1990-01-10  line 2: system disk, bootable\n");
}

// Diskette 7 holds both words, but in no field does "disk system" stand in that order, so the
// second search finds nothing. The word printer is in diskette 10101, so excluding it leaves 42
// alone. The number fills the first five columns, which is what substr(0, 5) compares.
TEST_F(FindTest, PhrasesAndExcludedWordsAsArguments) {
  std::string out, err;
  EXPECT_EQ(olvd("find 'system disk'", &out), 0);
  EXPECT_EQ(out.substr(0, 5), "    7");
  EXPECT_EQ(olvd("find 'disk system'", &out), 1) << "a phrase is one argument, not two words";
  EXPECT_EQ(olvd("find -- wordperfect -printer", &out, &err), 0) << err;
  EXPECT_EQ(out.substr(0, 5), "   42");
  EXPECT_EQ(out.find("10101"), std::string::npos);
  EXPECT_EQ(olvd("find wordperfect -printer", &out, &err), 2) << "a word with - comes after --";
}

TEST_F(FindTest, NoMatchIsStatusOneWithNothingWritten) {
  std::string out, err;
  EXPECT_EQ(olvd("find lotus", &out, &err), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  // With --count the zero is still printed, and the status still tells whether anything was found,
  // so a script can use either.
  EXPECT_EQ(olvd("find --count lotus", &out), 1);
  EXPECT_EQ(out, "0\n");
  EXPECT_EQ(olvd("find --count a1", &out), 0) << "box A1 twice";
  EXPECT_EQ(out, "2\n");
}

TEST_F(FindTest, DataFormatsGiveEveryField) {
  std::string out, err;
  ASSERT_EQ(olvd("find --format csv wordperfect", &out, &err), 0) << err;
  EXPECT_EQ(out.substr(0, out.find("\r\n")),
            "number,date,size,location,box,volume,usage_1,usage_2,usage_3,usage_4,usage_5,usage_6,last_update,"
            "primary_word,secondary_word,alternate_word");
  // The needle starts with the line end before the record, which proves that the number is the
  // first field and is padded with zeros to five digits, not with blanks as in the plain rows.
  EXPECT_NE(out.find("\r\n00042,1991-06-20,3,SHELF,B12,2of4,WORDPERFECT 5.1 édition française,,"), std::string::npos)
      << out;
  ASSERT_EQ(olvd("find --format tsv bootable", &out), 0);
  // The two tabs after A1 are the empty volume of diskette 7: an empty field keeps its place, so
  // later columns do not shift.
  EXPECT_NE(out.find("\n00007\t1990-01-10\t3\tSHELF\tA1\t\tMS-DOS ver 3.31\tsystem disk, bootable\t"),
            std::string::npos)
      << out;
  ASSERT_EQ(olvd("find --format json a1", &out), 0);
  const auto rows = nlohmann::json::parse(out);
  ASSERT_EQ(rows.size(), 2u);
  // The number is a JSON string, which keeps its leading zeros. Box A1 holds diskettes 7 and
  // 10101, so these are rows 0 and 1 in number order.
  EXPECT_EQ(rows[0]["number"], "00007");
  EXPECT_EQ(rows[1]["usage_2"], "HP and Epson");
  // No match still writes an empty array, so a program reading the output always has a document to
  // parse; the status is what tells it nothing was found.
  EXPECT_EQ(olvd("find --format json lotus", &out), 1);
  EXPECT_EQ(nlohmann::json::parse(out).size(), 0u);
}

TEST_F(FindTest, TheRecordBytesThemselvesWithEncodingCp437) {
  std::string out;
  ASSERT_EQ(olvd("--encoding cp437 find française", &out), 0);
  // In code page 437, 0x82 is é and 0x87 is ç. The literal is cut after each one because d and a
  // are hexadecimal digits and would otherwise be taken into the escape.
  EXPECT_NE(out.find("5.1 \x82" "dition fran\x87" "aise\n"), std::string::npos) << out;
}

TEST_F(FindTest, NoControlByteOfARecordIsWrittenRaw) {
  // Usage line 2 of disk 7 with an escape, a line end and a tab in it.
  change_disk_7(lib_usage_2, "boot\x1b[2Jable\ndisk\tone\x7f");
  for (const char* args : {"find boot", "--encoding cp437 find boot", "find --format tsv boot",
                           "--encoding cp437 find --format tsv boot", "--encoding cp437 find --format csv boot"}) {
    std::string out;
    ASSERT_EQ(olvd(args, &out), 0) << args;
    // Line ends and tabs are let through because the formats use them themselves. The cast matters
    // where char is signed: a code page 437 letter such as 0x82 would be negative there and count
    // as below 0x20.
    for (char c : out)
      EXPECT_FALSE((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7F)
          << args << ": byte " << static_cast<int>(c) << " in " << out;
    // Catches the line end inside the record, which the loop above lets through. One diskette
    // matches, so a data format gives two lines, its header and the row, and the plain output
    // gives one; a raw line end would add another.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), std::string(args).find("format") != std::string::npos ? 2 : 1) << args << out;
  }
}

TEST_F(FindTest, RefusedQueriesOptionsAndCataloguesAreStatusTwo) {
  std::string out, err;
  // The single quotes are for the shell, so olvd receives the lone double quote. Arguments are
  // counted from the first word of the query: norton is 1 and the unclosed one is 2.
  EXPECT_EQ(olvd("find norton '\"open'", &out, &err), 2);
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("olvd: find: unclosed quote in argument 2 at character 1"), std::string::npos) << err;
  EXPECT_EQ(olvd("find tape:x", &out, &err), 2);
  EXPECT_NE(err.find("unknown prefix \"tape:\" in argument 1"), std::string::npos) << err;
  EXPECT_EQ(olvd("find --format xml x", &out, &err), 2);
  EXPECT_NE(err.find("xml"), std::string::npos) << err;
  EXPECT_EQ(olvd("find --format csv --count x", &out, &err), 2);
  EXPECT_EQ(olvd("find", &out, &err), 2);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;

  // Run without olvd(), which would pass the fixture's catalogue. Three states follow in turn: no
  // folder, a folder without a library, and a library file whose content is not one. The last two
  // share a message, but the status number is checked just for the absent file.
  EXPECT_EQ(run_command(kOlvd + " -C '" + dir_.file("none") + "' find x 2>&1", &out), 2);
  EXPECT_NE(out.find("no catalogue directory"), std::string::npos) << out;
  ASSERT_EQ(::mkdir(dir_.file("empty").c_str(), 0755), 0);
  EXPECT_EQ(run_command(kOlvd + " -C '" + dir_.file("empty") + "' find x 2>&1", &out), 2);
  EXPECT_NE(out.find("DISK-LIB.DAT cannot be opened (status 35"), std::string::npos) << out;
  write_file(dir_.file("empty") + "/DISK-LIB.DAT", std::string(5000, 'x'));
  EXPECT_EQ(run_command(kOlvd + " -C '" + dir_.file("empty") + "' find x 2>&1", &out), 2);
  EXPECT_NE(out.find("DISK-LIB.DAT cannot be opened (status"), std::string::npos) << out;
}

TEST_F(FindTest, AQueryInALocaleOfSingleBytesIsReadAsLatin1) {
  // The UTF-8 bytes of "É" read as two Latin-1 characters: "Ã" has no code
  // page 437 byte, so the query is refused, not searched as something else.
  std::string out;
  EXPECT_EQ(run_command("LC_ALL=C " + kOlvd + " -C '" + cat_ + "' find ÉDITION 2>&1", &out), 2);
  EXPECT_NE(out.find("no code page 437 byte"), std::string::npos) << out;
  // "é" as its one Latin-1 byte.
  EXPECT_EQ(run_command("LC_ALL=C " + kOlvd + " -C '" + cat_ + "' find \"$(printf '\\351')dition\" 2>&1", &out), 0);
  EXPECT_NE(out.find("   42  B12"), std::string::npos) << out;
}

TEST_F(FindTest, ALibraryDamagedPartWayIsAFailureNotNoMatch) {
  // Enough records for many pages; the middle of the file overwritten.
  const std::string damaged = dir_.file("damaged");
  ASSERT_EQ(::mkdir(damaged.c_str(), 0755), 0);
  {
    IndexedFile lib(kDiskLib);
    lib.set_path(damaged + "/DISK-LIB.DAT");
    ASSERT_TRUE(lib.open(OpenMode::output).ok());
    for (unsigned n = 1; n <= 3000; ++n) {
      LibRecord r;
      set_up_blank(r);
      r.put_digits(lib_number, n);
      r.put_text(lib_usage_1, "Diskette " + std::to_string(n));
      ASSERT_TRUE(lib.write(r).ok());
    }
    ASSERT_TRUE(lib.close().ok());
  }
  std::string bytes = read_file(damaged + "/DISK-LIB.DAT");
  // Makes sure the file is large enough for the 20000 bytes written from its middle to lie well
  // inside it. Its start and end stay as they were, so the library opens and the failure comes
  // while reading.
  ASSERT_GT(bytes.size(), 200000u);
  for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 20000; ++i) bytes[i] = '\xA5';
  write_file(damaged + "/DISK-LIB.DAT", bytes);
  std::string out;
  // The word is in no record, so a search that took the read error for the end of the file would
  // report 0 with status 1. Status 2 tells the two apart.
  EXPECT_EQ(run_command(kOlvd + " -C '" + damaged + "' find --count nothing-like-this 2>&1", &out), 2);
  EXPECT_NE(out.find("DISK-LIB.DAT could not be read to its end (status 30"), std::string::npos) << out;
  EXPECT_EQ(out.find("\n0\n"), std::string::npos) << "no count of a search that did not finish: " << out;
}

// A search only reads: it runs while another program has the catalogue.
TEST_F(FindTest, ACatalogueInUseIsSearchedAndLeftAsItWas) {
  const std::string before = read_file(cat_ + "/DISK-LIB.DAT");
  std::string out;
  // flock holds its lock on the catalogue folder until sh ends, so the search runs inside it. The
  // backslash keeps the outer shell from expanding $? before the search has run. The status of the
  // whole command is that of echo, so the search's own status has to be read from the text.
  EXPECT_EQ(run_command("flock '" + cat_ + "' sh -c \"'" + kOlvd + "' -C '" + cat_ +
                            "' find --count wordperfect 2>&1; echo status=\\$?\"",
                        &out),
            0);
  EXPECT_NE(out.find("status=0"), std::string::npos) << out;
  EXPECT_EQ(read_file(cat_ + "/DISK-LIB.DAT"), before);
}

TEST_F(FindTest, HelpOnTheCommandAndTheSubcommand) {
  std::string out;
  EXPECT_EQ(run_command(kOlvd + " --help", &out), 0);
  EXPECT_NE(out.find("find"), std::string::npos) << out;
  EXPECT_EQ(run_command(kOlvd + " find --help", &out), 0);
  for (const char* words : {"QUERY", "--format", "--count", "Exit status: 0 found, 1 none found"})
    EXPECT_NE(out.find(words), std::string::npos) << words << " in\n" << out;
}

TEST_F(FindTest, TheMatchIsMarkedOnATerminalOnly) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  std::string out;
  // The same search into a pipe comes first, to show that the marks seen below depend on the
  // terminal.
  ASSERT_EQ(olvd("find printer", &out), 0);
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no control sequences into a pipe";
  TmuxSession::Options options;
  options.working_directory = dir_.path();
  // The sleep keeps the session open after the search ends, so its screen can still be read. The
  // status is echoed after the rows, so waiting for it means they have been drawn.
  TmuxSession tmux(kOlvd + " -C '" + cat_ + "' find printer; echo status=$?; sleep 30", options);
  ASSERT_TRUE(tmux.started()) << tmux.error();
  ASSERT_TRUE(tmux.wait_for("status=0")) << tmux.screen();
  EXPECT_NE(tmux.line(1).find("10101  A1     DESK   10of12  2002-01-01  WORDPERFECT printer drivers"),
            std::string::npos)
      << tmux.screen();
  // The matched word alone is drawn in reverse video.
  const std::string shown = tmux.screen_with_attributes();
  const std::size_t at = shown.find("printer");
  ASSERT_NE(at, std::string::npos) << shown;
  // Goes back from the match to the nearest control sequence before it and looks for the 7 that
  // switches reverse video on. WORDPERFECT stands earlier in the same row, so finding it after
  // that sequence would mean the mark began too soon.
  const std::size_t before = shown.rfind("\x1b[", at);
  ASSERT_NE(before, std::string::npos);
  EXPECT_NE(shown.substr(before, at - before).find('7'), std::string::npos) << shown;
  EXPECT_EQ(shown.find("WORDPERFECT", before), std::string::npos) << "only the match is marked";
}

}  // namespace
}  // namespace olvd::test
