// olvd import: bad rows named and nothing changed, columns by name in any
// order, and --merge / --update / --dry-run against a catalogue on file,
// with the key-word index in step after each.
#include <gtest/gtest.h>

#include "catalogue/key_words.h"
#include "olvd/record_from_text.h"
#include "tests/olvd/transfer_fixture.h"
#include "tests/support/catalogue.h"
#include "tests/support/temp_dir.h"

namespace olvd::test {
namespace {

// Kept in number order, so kOnFile[n - 1] is diskette n. The tests below compare against these by
// index and count on exactly three: adding two must give five, with the first one added at
// back[3]. A record added or moved here shifts those expectations.
const std::vector<LibRecord> kOnFile = {diskette(1, "LOTUS 123 r2", "B01", "SHEET"),
                                        diskette(2, "WORD 5.0", "B01"), diskette(3, "DOS 3.31", "B02", "SYSTEM")};

// One file with at least one row that must be refused. The message is searched for as a part of
// standard error, so it may stop before the end of the real sentence.
struct BadRow {
  const char* name;
  // The ending goes with the form of the text: .csv, .tsv or .json.
  const char* file;
  const char* text;
  const char* message;  // expected on standard error
};
constexpr BadRow kBadRows[] = {
    {"number missing", "rows.csv", "number,usage_1\n,X\n", "line 2, number: is missing"},
    {"number 0", "rows.csv", "number,usage_1\n0,X\n", "line 2, number: \"0\" is not a number from 1 to 99999"},
    {"number 100000", "rows.csv", "number,usage_1\n100000,X\n", "line 2, number: \"100000\" is not a number"},
    {"number not digits", "rows.csv", "number,usage_1\n12a,X\n", "line 2, number: \"12a\" is not a number"},
    {"number repeated", "rows.csv", "number,usage_1\n5,A\n6,B\n005,C\n", "line 4, number: \"005\" is also on line 2"},
    {"usage longer than 45", "rows.csv", "number,usage_1\n5,0123456789012345678901234567890123456789012345\n",
     "line 2, usage_1: \"0123456789012345678901234567890123456789012345\" is longer than 45 characters"},
    {"box longer than 5", "rows.csv", "number,box\n5,BOX123\n", "line 2, box: \"BOX123\" is longer than 5"},
    {"size of two characters", "rows.csv", "number,size\n5,12\n", "line 2, size: \"12\" is not a size"},
    {"word longer than 16", "rows.csv", "number,secondary_word\n5,ABCDEFGHIJKLMNOPQ\n",
     "line 2, secondary_word: \"ABCDEFGHIJKLMNOPQ\" is longer than 16"},
    {"no such day", "rows.csv", "number,date\n5,1991-02-30\n", "line 2, date: \"1991-02-30\" is not a date"},
    {"a date in another form", "rows.csv", "number,date\n5,15 Jan 1991\n",
     "line 2, date: \"15 Jan 1991\" is not a date: a date is ISO (1991-01-15) or month/day/year (01/15/91), and no "
     "date is empty or 00/00/00"},
    {"a European date", "rows.csv", "number,date\n5,13/01/91\n",
     "line 2, date: \"13/01/91\" is not a date: there is no month 13 (dates are month/day/year: is it 1/13?)"},
    {"a size of no diskette", "rows.csv", "number,size\n5,2.88M\n",
     "line 2, size: \"2.88M\" is not a size: the size is a code, 1 = 1.2 MB, 2 = 360 KB, 3 = 720 KB, 4 = 1.44 MB"},
    {"a year two digits cannot hold", "rows.csv", "number,last_update\n5,1950-06-01\n",
     "line 2, last_update: \"1950-06-01\" has a year outside 1969-2068"},
    {"a character code page 437 lacks", "rows.csv", "number,usage_1\n5,price \xE2\x82\xAC 10\n",
     "line 2, usage_1: \"price \xE2\x82\xAC 10\" has a character with no code page 437 byte"},
    {"a field too many", "rows.csv", "number,usage_1\n5,A,B\n", "line 2: 3 fields where the header has 2"},
    {"bad after good, line counted past a quoted line end", "rows.csv",
     "number,usage_1\n5,\"two\nlines\"\n6,fine\nx,bad\n", "line 5, number: \"x\" is not a number"},
    {"tab-separated", "rows.tsv", "number\tsize\n5\t1\n6\t22\n", "line 3, size: \"22\" is not a size"},
    {"a JSON value that is not text", "rows.json", "[\n{\"number\": \"5\"},\n{\"number\": 6, \"usage_1\": true}\n]\n",
     "line 3: the value of usage_1 is true, not text"},
    {"a JSON number with a fraction", "rows.json", "[{\"number\": 355.5}]",
     "line 1, number: \"355.5\" has a fraction: a diskette's number is a whole number"},
    {"a JSON number too large for anything", "rows.json", "[{\"number\": 5},\n{\"number\": 1e400}]",
     "line 2: the number 1e400 is too large for any field"},
    {"a lone surrogate", "rows.json", "[{\"number\": 5, \"usage_1\": \"x\\ud800\"}]",
     "line 1: a string holds \\ud800, half of a UTF-16 surrogate pair without its other half"},
    {"a key given twice", "rows.json", "[{\"number\": 352},\n {\"number\": 352, \"Number\": 353}]",
     "line 2: the key \"Number\" comes twice in the object"},
    {"an object in a value", "rows.json", "[{\"number\": 5, \"box\": {\"a\": 1}}]",
     "line 1: the value of box is an object, not text"},
    {"a bad JSON number", "rows.json", "[{\"number\": \"5\"},\n\n {\"number\": 0}]", "line 3, number: \"0\" is not"},
};

TEST(Import, EachBadRowIsNamedWithItsLineAndReasonAndNothingChanges) {
  for (const BadRow& c : kBadRows) {
    // --replace is the mode with most to lose, since it would put a new catalogue in place of the
    // old one. A refusal has to come before that in each mode.
    for (const char* mode : {"--merge", "--replace", "--merge --update"}) {
      TempDir dir;
      write_catalogue(kOnFile);
      // Taken after the catalogue is written and before the import runs, so the comparison at the
      // end of the loop sees only what the import did.
      const std::string before = catalogue_bytes();
      write_file(c.file, c.text);
      Ran in = olvd(std::string("import ") + c.file + " " + mode);
      EXPECT_EQ(in.status, 2) << c.name << " " << mode;
      // The parentheses around none of this matter; what matters is that the reason and the
      // closing summary are looked for separately, since a row named without the file being
      // refused would be just as wrong.
      EXPECT_NE(in.err.find(c.message), std::string::npos) << c.name << " " << mode << ":\n" << in.err;
      EXPECT_NE(in.err.find("refused, so nothing was changed"), std::string::npos) << c.name << ":\n" << in.err;
      EXPECT_EQ(catalogue_bytes(), before) << c.name << " " << mode;
    }
  }
}

// Rows are read ahead in batches: bad rows far into a long file, one
// repeating a number from another batch, keep their own lines.
TEST(Import, BadRowsFarIntoALongFileKeepTheirLines) {
  std::string text = "number,usage_1\n";
  for (int n = 1; n <= 1000; ++n) {
    if (n == 300) text += "3x,bad number\n";  // line 301
    else if (n == 777) text += "5,five again\n";  // line 778
    else text += std::to_string(n) + ",row " + std::to_string(n) + "\n";
  }
  for (const char* mode : {"--merge", "--replace"}) {
    TempDir dir;
    write_catalogue(kOnFile);
    const std::string before = catalogue_bytes();
    // Both modes import the same text, which is built once outside the loop.
    write_file("long.csv", text);
    Ran in = olvd(std::string("import long.csv ") + mode);
    EXPECT_EQ(in.status, 2) << mode;
    EXPECT_NE(in.err.find("line 301, number: \"3x\" is not a number"), std::string::npos) << mode << ":\n" << in.err;
    EXPECT_NE(in.err.find("line 778, number: \"5\" is also on line 6"), std::string::npos) << mode << ":\n" << in.err;
    EXPECT_EQ(catalogue_bytes(), before) << mode;
  }
}

// Faults of the file as a whole, such as its header or its JSON frame, where BadRow holds faults
// of a value or a row.
struct BadFile {
  const char* name;
  const char* file;
  const char* text;
  const char* message;
};
// Column names are matched without regard to case, so box and Box are one column given twice.
// Bytes count from 1: [{"number": 401}] is 17 bytes and the line end is the 18th, so a second
// array begins at byte 19. With two line ends and two blanks after those 17, the object begins at
// byte 22. The last case opens with the UTF-16 byte order mark FF FE.
constexpr BadFile kBadFiles[] = {
    {"unknown column", "f.csv", "number,colour\n5,red\n", "line 1: unknown column \"colour\""},
    {"column twice", "f.csv", "number,box,Box\n5,A,B\n", "the column \"box\" comes twice"},
    {"no number column", "f.csv", "usage_1,box\nX,B01\n", "line 1: no number column"},
    {"empty file", "f.csv", "", "no header line"},
    {"unknown JSON name", "f.json", "[{\"number\": \"5\"},\n{\"number\": \"6\", \"colour\": \"red\"}]",
     "line 2: unknown column \"colour\""},
    {"JSON not an array", "f.json", "{\"number\": \"5\"}", "not a JSON array of objects"},
    {"JSON array not closed", "f.json", "[{\"number\": \"5\"},", "the JSON array is not closed"},
    {"a quote not closed", "f.csv", "number,usage_1\n5,\"abc\n6,def\n",
     "line 2: a quote is not closed: the row that begins here runs to the end of the file"},
    {"a second JSON array", "f.json", "[{\"number\": 401}]\n[{\"number\": 402}]",
     "line 2 (byte 19): a second array after the end of the array"},
    {"an object after the array", "f.json", "[{\"number\": 401}]\n\n  {\"number\": 402}",
     "line 3 (byte 22): an object after the end of the array"},
    {"text after the array", "f.json", "[{\"number\": 401}] garbage",
     "line 1 (byte 19): text (beginning \"g\") after the end of the array"},
    {"objects without a comma", "f.json", "[{\"number\": 401}\n {\"number\": 402}]",
     "line 2 (byte 19): an object where a comma or the end of the array should be"},
    {"an element that is no object", "f.json", "[{\"number\": 401}, 402]",
     "line 1 (byte 19): not a JSON object (a number)"},
    {"UTF-16", "f.csv", "\xFF\xFEn", "is UTF-16 text"},
};

TEST(Import, AFileWithAColumnOfAnotherNameIsRefusedWholeNamingIt) {
  for (const BadFile& c : kBadFiles) {
    TempDir dir;
    write_catalogue(kOnFile);
    const std::string before = catalogue_bytes();
    write_file(c.file, c.text);
    // The option stands before the file name here and after it in the tests of bad rows, so both
    // orders have to be understood.
    Ran in = olvd(std::string("import --replace ") + c.file);
    EXPECT_EQ(in.status, 2) << c.name;
    EXPECT_NE(in.err.find(c.message), std::string::npos) << c.name << ":\n" << in.err;
    EXPECT_EQ(catalogue_bytes(), before) << c.name;
  }
}

// The record a row of only some columns gives: the others blank (zeros for
// the dates), the primary word from usage line 1.
LibRecord partial(unsigned number, const std::string& usage_1, const std::string& box) {
  LibRecord r = keyed_record(number, usage_1);
  r.put_text(lib_box, box);
  return r;
}

// Each case gives the same two diskettes, so one pair of expected records serves all four forms.
TEST(Import, ColumnsAreMatchedByNameInAnyOrderAndMissingOnesAreBlank) {
  struct Case {
    const char* name;
    const char* file;
    const char* text;
  };
  // The first case has a UTF-8 byte order mark, semicolons and CR LF line ends; the mark must not
  // become part of the first column's name. The last has CR alone. Each puts 12 before 9, while
  // the records are expected back in number order. The blank that begins " Blank first" is content
  // and has to survive.
  const Case cases[] = {
      {"semicolons, another order", "hand.csv", "\xEF\xBB\xBFUsage_1;box;NUMBER\r\nPKZIP 2.04g;B7;12\r\n Blank first;;9\r\n"},
      {"JSON, names in any order", "hand.json",
       "[{\"box\": \"B7\", \"usage_1\": \"PKZIP 2.04g\", \"number\": 12}, {\"number\": \"9\", \"usage_1\": \" Blank first\"}]"},
      {"tabs", "hand.txt", "box\tnumber\tusage_1\nB7\t12\tPKZIP 2.04g\n\t9\t Blank first\n"},
      {"old Macintosh line ends", "mac.csv", "usage_1,box,number\rPKZIP 2.04g,B7,12\r Blank first,,9\r"},
  };
  for (const Case& c : cases) {
    // No catalogue is written first: --replace makes one from the file alone.
    TempDir dir;
    write_file(c.file, c.text);
    Ran in = olvd(std::string("import --replace ") + c.file);
    ASSERT_EQ(in.status, 0) << c.name << ": " << in.err;
    const std::vector<LibRecord> back = library();
    // Asserted, since the next lines index back[0] and back[1]. A failed ASSERT leaves the whole
    // test, so the cases after it are not run.
    ASSERT_EQ(back.size(), 2u) << c.name;
    EXPECT_EQ(back[0].bytes(), partial(9, " Blank first", "").bytes()) << c.name;
    EXPECT_EQ(back[1].bytes(), partial(12, "PKZIP 2.04g", "B7").bytes()) << c.name;
    // The index is compared with one worked out from the records read back, so an entry missing or
    // left over shows even when the records are right.
    EXPECT_EQ(index_entries(), entries_for(back)) << c.name;
  }
}

TEST(Import, DatesAreTakenInEachFormAndKeyedForTheDateList) {
  // Each text is parsed twice, without and with --as-given, and each run has its own expected
  // value.
  struct Case {
    const char* text;
    const char* mmddyy;  // null: refused
    const char* as_given;  // with --as-given; null: refused even then
    const char* why = "";  // part of the reason when refused without --as-given
  };
  // Two digits of year stand for 1969 to 2068, and both ends are here: 69 and 68. 29 February
  // passes in 2000 and fails in 1991. With dots the day comes first: 15.01.1991 is 011591.
  // --as-given keeps 02/30/91 as 023091, since all six digits are written, but still refuses
  // 2/30/91, which has only five, and the ISO form 1991-02-30. Blanks between the slashes become
  // zeros, or stay six blanks as given.
  const Case cases[] = {
      {"1991-01-15", "011591", "011591"},
      {"2000-02-29", "022900", "022900"},
      {"01/15/91", "011591", "011591"},
      {"1/5/91", "010591", "010591"},
      {"12/31/1999", "123199", "123199"},
      {"011591", "011591", "011591"},
      {"2068-12-31", "123168", "123168"},
      {"1969-01-01", "010169", "010169"},
      {"", "000000", "000000"},
      {"00/00/00", "000000", "000000"},
      {"000000", "000000", "000000"},
      {"  /  /", "000000", "      "},
      {"13/01/91", nullptr, "130191", "there is no month 13 (dates are month/day/year: is it 1/13?)"},
      {"99/99/99", nullptr, "999999", "there is no month 99"},
      {"02/30/91", nullptr, "023091", "month 2 has no day 30"},
      {"134599", nullptr, "134599", "--as-given takes six digits"},
      {"02/29/91", nullptr, "022991", "month 2 has no day 29"},
      {"1991-02-30", nullptr, nullptr, "month 2 has no day 30"},
      {"2/30/91", nullptr, nullptr, "month 2 has no day 30"},
      {"ab/cd/ef", nullptr, nullptr, "a date is ISO (1991-01-15) or month/day/year"},
      {"12/31/", nullptr, nullptr, "a date is ISO"},
      {"1a/01/91", nullptr, nullptr, "a date is ISO"},
      {"15.01.1991", "011591", "011591"},
      {"15 Jan 1991", nullptr, nullptr, "a date is ISO"},
  };
  for (const Case& c : cases) {
    for (const bool as_given : {false, true}) {
      std::string mmddyy, why;
      const char* wanted = as_given ? c.as_given : c.mmddyy;
      // The parser is called directly here, without running the program; the tests that follow go
      // through the import.
      const bool ok = cli::parse_date_text(c.text, cli::DateRules{.as_given = as_given}, mmddyy, why);
      EXPECT_EQ(ok, wanted != nullptr) << c.text << " as given " << as_given << ": " << why;
      // Both are needed: EXPECT_EQ above does not stop the test, and comparing a string with a
      // null pointer is undefined.
      if (ok && wanted) {
        EXPECT_EQ(mmddyy, wanted) << c.text;
      }
      // The reasons in the table are those of the strict run, so the run with --as-given is held
      // only to its refusal.
      if (!ok && !as_given) {
        EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
      }
    }
  }
  TempDir dir;
  write_file("d.csv", "number,date\n5,12/31/90\n");
  ASSERT_EQ(olvd("import --replace d.csv").status, 0);
  // The date is held a second time with the year first, 123190 as 901231, so that plain text order
  // is date order within a century.
  EXPECT_EQ(library().at(0).get(lib_date_ymd), "901231");
}

// Through the program: a date that is no date refuses its row naming the
// value; --as-given takes six digits as written, never letters.
TEST(Import, ADateThatIsNoDateIsRefusedUnlessAsGivenTakesItsDigits) {
  TempDir dir;
  write_catalogue(kOnFile);
  const std::string before = catalogue_bytes();
  write_file("d.csv", "number,date,last_update\n5,13/01/91,\n6,99/99/99,00/00/00\n");
  // With no mode named, the import merges: once accepted, the same file leaves the three on file
  // and adds two.
  Ran in = olvd("import d.csv");
  EXPECT_EQ(in.status, 2);
  EXPECT_NE(in.err.find("line 2, date: \"13/01/91\" is not a date: there is no month 13"), std::string::npos)
      << in.err;
  EXPECT_NE(in.err.find("line 3, date: \"99/99/99\" is not a date"), std::string::npos) << in.err;
  EXPECT_EQ(catalogue_bytes(), before);
  // The same file again, which can add both rows only because the refused run left neither 5 nor 6
  // behind.
  Ran given = olvd("import d.csv --as-given");
  ASSERT_EQ(given.status, 0) << given.err;
  const std::vector<LibRecord> back = library();
  ASSERT_EQ(back.size(), 5u);
  // Records come in number order, so after 1, 2 and 3 back[3] is diskette 5 and back[4] is
  // diskette 6.
  EXPECT_EQ(back[3].get(lib_date), "130191");
  EXPECT_EQ(back[3].get(lib_last_update), "000000");  // empty: no date
  EXPECT_EQ(back[4].get(lib_date), "999999");
  write_file("l.csv", "number,date\n7,ab/cd/ef\n");
  Ran letters = olvd("import l.csv --as-given");
  EXPECT_EQ(letters.status, 2);
  EXPECT_NE(letters.err.find("line 2, date: \"ab/cd/ef\" is not a date"), std::string::npos) << letters.err;
}

// A merge without --update never changes a diskette on file. A row that differs is reported and
// one that is the same is passed over quietly, yet both count as left alone.
TEST(Import, MergeAddsNewNumbersAndLeavesThoseOnFile) {
  TempDir dir;
  write_catalogue(kOnFile);
  // 2 differs from the file, 3 is as on file, 4 and 5 are new; 4's
  // secondary word is its primary word (indexed once).
  write_file("more.csv",
             "number,usage_1,box,secondary_word\n"
             "2,WORD 5.5,B09,\n"
             "4,GAMES pack,B03,GAMES\n"
             "5,Norton Utilities,B03,NU\n");
  LibRecord three = kOnFile[2];
  // Exported before anything is imported, so the row for 3 carries every exported column with the
  // content on file.
  Ran exported = olvd("export -o all.csv");
  ASSERT_EQ(exported.status, 0) << exported.err;
  std::string all = read_file("all.csv");
  // The header line, then everything from the last 00003 on, which is the row of the last
  // diskette. This relies on the number being the first column, written with five digits, and on
  // 00003 not coming again later in that row.
  write_file("three.csv", all.substr(0, all.find('\n') + 1) + all.substr(all.rfind("00003")));
  Ran in = olvd("import more.csv");
  ASSERT_EQ(in.status, 0) << in.err;
  EXPECT_NE(in.err.find("added 2, updated 0, left alone 1, refused 0"), std::string::npos) << in.err;
  EXPECT_NE(in.err.find("line 2: 00002 is on file with other content: left as it is"), std::string::npos) << in.err;
  Ran again = olvd("import --merge three.csv");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("added 0, updated 0, left alone 1, refused 0"), std::string::npos) << again.err;
  // The row for 3 equals the record, so it must not be reported as differing.
  EXPECT_EQ(again.err.find("other content"), std::string::npos) << again.err;

  const std::vector<LibRecord> back = library();
  ASSERT_EQ(back.size(), 5u);
  EXPECT_EQ(back[1].bytes(), kOnFile[1].bytes());
  EXPECT_EQ(back[2].bytes(), three.bytes());
  EXPECT_EQ(back[3].get(lib_primary_word), "GAMES           ");
  EXPECT_EQ(index_entries(), entries_for(back));
}

// Row 1 changes a record, row 3 matches what is on file and row 7 is new, so one file gives each
// of the three counts.
TEST(Import, UpdateReplacesTheColumnsTheFileHasAndKeepsTheRest) {
  TempDir dir;
  write_catalogue(kOnFile);
  write_file("changes.csv",
             "number,usage_1,secondary_word\n"
             "1,QUATTRO Pro,LOTUS\n"  // the old primary word comes back as the secondary
             "3,DOS 3.31,SYSTEM\n"    // as on file
             "7,New one,\n");
  const std::string before = catalogue_bytes();
  // The dry run comes first and on the same file, so its counts can be held against those of the
  // real run below, which start from the same catalogue.
  Ran dry = olvd("import changes.csv --update --dry-run");
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.err.find("would have added 1, updated 1, left alone 1, refused 0"), std::string::npos) << dry.err;
  EXPECT_EQ(catalogue_bytes(), before);

  // --update alone, as in the dry run, and --merge --update are expected to count alike.
  Ran in = olvd("import changes.csv --merge --update");
  ASSERT_EQ(in.status, 0) << in.err;
  EXPECT_NE(in.err.find("added 1, updated 1, left alone 1, refused 0"), std::string::npos) << in.err;
  const std::vector<LibRecord> back = library();
  ASSERT_EQ(back.size(), 4u);
  LibRecord one = kOnFile[0];
  one.put_text(lib_usage_1, "QUATTRO Pro");
  one.put_text(lib_primary_word, "QUATTRO");
  one.put_text(lib_secondary_word, "LOTUS");
  EXPECT_EQ(back[0].bytes(), one.bytes());
  EXPECT_EQ(back[2].bytes(), kOnFile[2].bytes());
  EXPECT_EQ(index_entries(), entries_for(back));
}

// Image columns go to a file of their own, with a record only for a diskette that has an image.
TEST(Import, MergeCarriesImageColumnsIntoTheImageFile) {
  TempDir dir;
  write_catalogue(kOnFile);
  // The row gives the digest in capitals and it is expected back in small letters, both in the
  // image record and in the export.
  const std::string digest(64, 'a');
  write_file("img.csv", "number,usage_1,image_path,image_sha256,image_bytes,file_system,volume_label\n"
                        "8,SCANNED disk,images/8.img," + std::string(64, 'A') + ",1474560,FAT12,MYDISK\n"
                        "9,NOT scanned,,,,,\n");
  Ran in = olvd("import img.csv");
  ASSERT_EQ(in.status, 0) << in.err;
  const std::vector<ImgRecord> images = image_records();
  // Diskette 9 leaves its image columns empty and gets no image record, though it is added to the
  // library.
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].get(img_number), "00008");
  EXPECT_EQ(images[0].get(img_sha256), digest);
  EXPECT_EQ(images[0].number(img_bytes), 1474560u);
  Ran out = olvd("export");
  // The image columns close the header line, which ends in CR LF.
  EXPECT_NE(out.out.find(",image_path,image_sha256,image_bytes,file_system,volume_label\r\n"), std::string::npos)
      << out.out;
  EXPECT_NE(out.out.find("SCANNED disk,,,,,,,SCANNED,,,images/8.img," + digest + ",1474560,FAT12,MYDISK"),
            std::string::npos)
      << out.out;
  EXPECT_EQ(index_entries(), entries_for(library()));
}

// A merge needs a catalogue to merge into; it does not quietly make one.
TEST(Import, MergeWithoutACatalogueSaysHowToMakeOne) {
  TempDir dir;
  write_file("a.csv", "number\n5\n");
  Ran in = olvd("import a.csv");
  EXPECT_EQ(in.status, 2);
  EXPECT_NE(in.err.find("no catalogue here: DISK-LIB.DAT is missing (--replace makes one from the file)"),
            std::string::npos)
      << in.err;
  // Status 2 is also what the missing catalogue gave, so the message is what tells the two
  // refusals apart.
  Ran both = olvd("import a.csv --replace --update");
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("excludes"), std::string::npos) << both.err;
}

}  // namespace
}  // namespace olvd::test

namespace olvd::test {
namespace {

// -C names the catalogue's directory only. Files to read or write are still looked for where the
// program was started, so rows.csv is found outside cat.
TEST(Import, FilesNamedOnTheCommandLineAreFoundFromWhereOlvdStarted) {
  TempDir dir;
  ASSERT_EQ(run_command("mkdir cat"), 0);
  write_file("rows.csv", "number,usage_1\n5,FIVE\n6,SIX\n");
  Ran in = olvd("-C cat import rows.csv --replace");
  ASSERT_EQ(in.status, 0) << in.err;
  Ran out = olvd("-C cat export -o out.csv");
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_NE(read_file("out.csv").find("00006,,,,,,SIX,"), std::string::npos);
  // The other half of the check: the export must not land beside the catalogue.
  EXPECT_FALSE(file_exists("cat/out.csv"));
  // Standard input, as from a pipe.
  write_file("more.csv", "number,usage_1\n7,SEVEN\n");
  // A lone - as the file name reads standard input. The merge works because the --replace above
  // has made the catalogue in cat.
  Ran piped = olvd("-C cat import - < more.csv");
  ASSERT_EQ(piped.status, 0) << piped.err;
  // The comma keeps "added 1" from matching a count such as 10.
  EXPECT_NE(piped.err.find("added 1,"), std::string::npos) << piped.err;
}

}  // namespace
}  // namespace olvd::test
