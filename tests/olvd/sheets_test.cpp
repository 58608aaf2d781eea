// The spreadsheet bridge: export to .xlsx and .ods, LibreOffice as the
// client that opens, converts and writes them back, import of every
// result; what a spreadsheet does to values on its own refused; the
// user's own columns, sizes, date orders and wrapping; files that are no
// sheets and sheets too large for any catalogue.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "olvd/record_from_text.h"
#include "olvd/record_text.h"
#include "olvd/sheet_damage.h"
#include "platform/text_encoding.h"
#include "tests/olvd/transfer_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tools.h"

namespace olvd::test {
namespace {

// Text a spreadsheet likes to make something else of, and code page 437
// letters ("é", "ß", "╔", "½") beside it.
std::vector<LibRecord> tempting_records() {
  std::vector<LibRecord> r = {diskette(1, "=BOOT DISK=", "001", "0042", "1E5"),
                              diskette(2, "+5 and more", "+5", "@home", "3/4"),
                              diskette(3, " caf\x82 \xE1 \xC9\xCD\xBB \xAB", "-3", "=SUM(A1)", "1.50"),
                              diskette(4, "3/4 of a disk", "12.5", "TRUE", "1-2")};
  r[0].put_text(lib_volume, "000123");
  r[1].put_text(lib_volume, "-3");
  r[2].put_text(lib_usage_2, "'quoted");
  r[3].put_text(lib_volume, "2of4");
  r[3].put_text(lib_location, "00");
  return r;
}

Field record_field_named(const std::string& column) {
  const auto& names = cli::record_columns();
  return cli::record_field(static_cast<std::size_t>(std::find(names.begin(), names.end(), column) - names.begin()));
}

std::vector<std::string> bytes_of(const std::vector<LibRecord>& records) {
  std::vector<std::string> out;
  for (const LibRecord& r : records) out.emplace_back(r.bytes());
  return out;
}

// soffice with a profile of its own in the test directory.
int soffice(const TempDir& dir, const std::string& args) {
  const std::string profile = dir.file("lo-profile");
  return run_command("HOME='" + profile + "' soffice -env:UserInstallation=file://" + profile +
                     " --headless --norestore " + args + " >lo.out 2>&1");
}
constexpr const char* kUtf8Csv = "csv:\"Text - txt - csv (StarCalc)\":44,34,76,1";

TEST(Sheets, LibreOfficeOpensOurSheetsAndEveryConversionComesBackUnchanged) {
  if (auto why = missing_tool("soffice")) GTEST_SKIP() << *why;
  TempDir dir;
  const std::vector<LibRecord> records = tempting_records();
  write_catalogue(records);
  ASSERT_EQ(olvd("export --format xlsx -o ours-x.xlsx").status, 0);
  ASSERT_EQ(olvd("export --format ods -o ours-o.ods").status, 0);
  ASSERT_EQ(soffice(dir, "--convert-to ods --outdir lo ours-x.xlsx"), 0) << read_file("lo.out");
  ASSERT_EQ(soffice(dir, "--convert-to xlsx --outdir lo ours-o.ods"), 0) << read_file("lo.out");
  ASSERT_EQ(soffice(dir, std::string("--convert-to ") + kUtf8Csv + " --outdir lo ours-x.xlsx ours-o.ods"), 0)
      << read_file("lo.out");
  for (const char* file : {"ours-x.xlsx", "ours-o.ods", "lo/ours-x.ods", "lo/ours-o.xlsx", "lo/ours-x.csv",
                           "lo/ours-o.csv"}) {
    Ran update = olvd(std::string("import --merge --update ") + file);
    EXPECT_EQ(update.status, 0) << file << ": " << update.err;
    EXPECT_NE(update.err.find("updated 0, left alone 4, refused 0"), std::string::npos) << file << ": " << update.err;
    Ran replace = olvd(std::string("import --replace ") + file);
    EXPECT_EQ(replace.status, 0) << file << ": " << replace.err;
    EXPECT_EQ(bytes_of(library()), bytes_of(records)) << file;
    EXPECT_EQ(index_entries(), entries_for(records)) << file;
  }
}

// How many times `what` comes in `text`.
std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Sheets, OurSheetsAreTextCellsUnderAFrozenFilteredHeaderAndSoundXml) {
  if (auto why = missing_tool("xmllint")) GTEST_SKIP() << *why;
  if (auto why = missing_tool("unzip")) GTEST_SKIP() << *why;
  TempDir dir;
  write_catalogue(tempting_records());
  ASSERT_EQ(olvd("export --format ods -o c.ods").status, 0);
  ASSERT_EQ(olvd("export --format xlsx -o c.xlsx").status, 0);
  const std::string ods = read_file("c.ods");
  // The media type as the first member, stored: its name and text at
  // fixed places, as readers look for them.
  ASSERT_GT(ods.size(), 80u);
  EXPECT_EQ(ods.substr(30, 8), "mimetype");
  EXPECT_EQ(ods.substr(38, 46), "application/vnd.oasis.opendocument.spreadsheet");
  for (const char* part : {"content.xml", "styles.xml", "settings.xml", "META-INF/manifest.xml"})
    EXPECT_EQ(run_command(std::string("unzip -p c.ods ") + part + " | xmllint --noout - 2>/dev/null"), 0) << part;
  std::string content, settings, sheet;
  ASSERT_EQ(run_command("unzip -p c.ods content.xml", &content), 0);
  ASSERT_EQ(run_command("unzip -p c.ods settings.xml", &settings), 0);
  ASSERT_EQ(run_command("unzip -p c.xlsx xl/worksheets/sheet1.xml", &sheet), 0);
  // Every value a text cell: 16 header cells and the tempting records' values.
  EXPECT_EQ(count_of(content, "office:value-type=\"string\""), count_of(content, "<text:p>"));
  EXPECT_EQ(count_of(content, "office:value-type=\"float\""), 0u);
  EXPECT_EQ(count_of(sheet, "<c "), count_of(sheet, "t=\"inlineStr\""));
  EXPECT_NE(content.find("<text:p><text:s/>caf"), std::string::npos) << "a leading blank kept";
  // The header row bold, frozen and filtered.
  EXPECT_NE(content.find("fo:font-weight=\"bold\""), std::string::npos);
  EXPECT_NE(content.find("table:target-range-address=\"Catalogue.A1:Catalogue.P5\" table:display-filter-buttons"),
            std::string::npos);
  EXPECT_NE(settings.find("\"VerticalSplitPosition\" config:type=\"int\">1<"), std::string::npos);
  EXPECT_NE(sheet.find("<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"),
            std::string::npos);
  EXPECT_NE(sheet.find("<autoFilter ref=\"A1:P5\"/>"), std::string::npos);
  EXPECT_NE(sheet.find("width=\"47."), std::string::npos) << "a usage column as wide as its line";
}

TEST(Sheets, ACsvExportWithAByteOrderMarkComesBack) {
  TempDir dir;
  const std::vector<LibRecord> records = tempting_records();
  write_catalogue(records);
  ASSERT_EQ(olvd("export --bom -o bom.csv").status, 0);
  EXPECT_EQ(read_file("bom.csv").substr(0, 12), "\xEF\xBB\xBFnumber,da");
  ASSERT_EQ(olvd("import --replace bom.csv").status, 0);
  EXPECT_EQ(bytes_of(library()), bytes_of(records));
  Ran sheet = olvd("export --format xlsx --bom -o x.xlsx");
  EXPECT_EQ(sheet.status, 2);
  EXPECT_NE(sheet.err.find("--bom goes with --format csv only"), std::string::npos) << sheet.err;
}

TEST(Sheets, ACsvLibreOfficeWroteFromASheetThatMadeNumbersIsCaught) {
  if (auto why = missing_tool("soffice")) GTEST_SKIP() << *why;
  TempDir dir;
  write_catalogue(tempting_records());
  const std::string before = catalogue_bytes();
  // Our CSV opened in the spreadsheet: its cells are evaluated there.
  ASSERT_EQ(olvd("export -o ours.csv").status, 0);
  ASSERT_EQ(soffice(dir, "--infilter=\"Text - txt - csv (StarCalc)\":44,34,76 --convert-to xlsx --outdir lo ours.csv"), 0)
      << read_file("lo.out");
  ASSERT_EQ(soffice(dir, std::string("--convert-to ") + kUtf8Csv + " --outdir back lo/ours.xlsx"), 0);
  for (const char* file : {"lo/ours.xlsx", "back/ours.csv"}) {
    Ran in = olvd(std::string("import --merge --update ") + file);
    EXPECT_EQ(in.status, 2) << file << ": " << in.err;
    for (const char* named : {"box: \"1\" is the value on file \"001\" with its leading zeros dropped",
                              "volume: \"123\" is the value on file \"000123\"",
                              "secondary_word: \"42\" is the value on file \"0042\"",
                              "is the value on file \"1E5\"",
                              "box: \"5\" is the value on file \"+5\" with its leading sign dropped",
                              "usage_1:", "error value where the catalogue has \"=BOOT DISK=\""})
      EXPECT_NE(in.err.find(named), std::string::npos) << file << ": " << named << "\n" << in.err;
    EXPECT_EQ(catalogue_bytes(), before) << file;
  }
  Ran taken = olvd("import --merge --update --as-given back/ours.csv");
  EXPECT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(library().at(0).get(lib_box), "1    ");
}

// --- what a spreadsheet did, against the switches --------------------------------

struct Damage {
  const char* name;
  const char* column;
  const char* on_file;
  const char* given;
};
constexpr Damage kDamage[] = {
    {"#NAME?", "secondary_word", "WORD", "#NAME?"},
    {"#REF!", "secondary_word", "WORD", "#REF!"},
    {"#VALUE!", "usage_2", "=A1+", "#VALUE!"},
    {"#DIV/0!", "usage_2", "=1/0", "#DIV/0!"},
    {"#N/A", "alternate_word", "NA", "#N/A"},
    {"Err:509", "usage_2", "=BOOT DISK=", "Err:509"},
    {"zeros dropped", "box", "001", "1"},
    {"zeros dropped from a volume", "volume", "000123", "123"},
    {"sign dropped", "box", "+5", "5"},
    {"scientific notation", "alternate_word", "123456", "1.23E+05"},
    {"1E5 written out", "alternate_word", "1E5", "100000"},
    {"1E5 as shown", "alternate_word", "1E5", "1.00E+05"},
    {"a date made of text", "alternate_word", "3/4", "2027-03-04"},
    {"a date as the spreadsheet writes it", "alternate_word", "3/4", "03/04/27"},
    {"a date made a number", "alternate_word", "3/4", "46450"},
};

TEST(Sheets, WhatASpreadsheetChangedIsRefusedWithBothValuesUnlessTakenAsGiven) {
  for (const Damage& c : kDamage) {
    TempDir dir;
    LibRecord r = diskette(7, "Utilities", "B01");
    r.put_text(record_field_named(c.column), c.on_file);
    write_catalogue({r});
    const std::string before = catalogue_bytes();
    write_file("edited.csv", std::string("number,") + c.column + "\n7,\"" + c.given + "\"\n");
    for (const char* how : {"--merge --update", "--merge --update --dry-run", "--replace"}) {
      Ran in = olvd(std::string("import ") + how + " edited.csv");
      EXPECT_EQ(in.status, 2) << c.name << " " << how << ": " << in.err;
      EXPECT_NE(in.err.find(std::string("line 2, ") + c.column + ": \"" + c.given + "\""), std::string::npos)
          << c.name << " " << how << ": " << in.err;
      EXPECT_NE(in.err.find(std::string("\"") + c.on_file + "\""), std::string::npos) << c.name << ": " << in.err;
      EXPECT_EQ(catalogue_bytes(), before) << c.name << " " << how;
    }
    Ran taken = olvd("import --merge --update --as-given edited.csv");
    EXPECT_EQ(taken.status, 0) << c.name << ": " << taken.err;
    EXPECT_EQ(trimmed(library().at(0).get(record_field_named(c.column))), c.given) << c.name;
  }
}

TEST(Sheets, AnErrorValueIsRefusedInANewRowTooAndAMergeLooksAtNoRowOnFile) {
  TempDir dir;
  write_catalogue({diskette(7, "Utilities", "001")});
  write_file("new.csv", "number,usage_1\n8,#NAME?\n");
  Ran in = olvd("import new.csv");
  EXPECT_EQ(in.status, 2);
  EXPECT_NE(in.err.find("line 2, usage_1: \"#NAME?\" is a spreadsheet's error value"), std::string::npos) << in.err;
  // Without --update the row on file is left as it is, whatever it holds.
  write_file("old.csv", "number,box\n7,1\n");
  Ran merge = olvd("import old.csv");
  EXPECT_EQ(merge.status, 0) << merge.err;
  EXPECT_NE(merge.err.find("left as it is"), std::string::npos) << merge.err;
}

TEST(Sheets, ADryRunUpdateNamesEveryFieldItWouldChangeOneALine) {
  TempDir dir;
  write_catalogue({diskette(7, "Utilities", "B01", "OLD"), diskette(8, "Games", "B02")});
  const std::string before = catalogue_bytes();
  write_file("edited.csv", "number,box,secondary_word,usage_1\n7,B09,NEW,Utilities\n8,B02,,Games\n");
  Ran in = olvd("import --merge --update --dry-run edited.csv");
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(in.err,
            "olvd: import: line 2: 00007 box: \"B01\" -> \"B09\"\n"
            "olvd: import: line 2: 00007 secondary_word: \"OLD\" -> \"NEW\"\n"
            "olvd: import (dry run, nothing changed): would have added 0, updated 1, left alone 1, refused 0\n");
  EXPECT_EQ(catalogue_bytes(), before);
}

TEST(Sheets, SpreadsheetChangesAreToldFromAUsersEdits) {
  struct Case {
    const char* on_file;
    const char* given;
    bool spreadsheet;
  };
  constexpr Case kCases[] = {{"B01", "B02", false},   {"1", "2", false},         {"", "1", false},
                             {"12.5", "13", false},   {"001", "1", true},        {"1.50", "1.5", true},
                             {"123456", "1.23E+05", true}, {"123456", "1.24E+05", false},
                             {"3/4", "2027-03-04", true},  {"1991-03-04", "1991-03-05", false},
                             {"", "#N/A", true},      {"WORD", "Err:502", true}, {"Err:5", "Err:", false},
                             {"3/4", "46450", true},  {"Disk 3", "46450", false}};
  for (const Case& c : kCases)
    EXPECT_EQ(!cli::spreadsheet_change(c.on_file, c.given).empty(), c.spreadsheet) << c.on_file << " -> " << c.given;
}

// --- the user's columns, sizes, dates, wrapping ---------------------------------------

TEST(Sheets, TheUsersOwnColumnsAreTakenWithAMapAndNamedAllAtOnceWithout) {
  TempDir dir;
  write_catalogue({});
  const std::string description =
      "Norton Utilities 4.5 with the speed disk, the disk doctor and the unerase tool for the hard disk";
  write_file("mine.csv", "Disk #,Description,Box,Colour\n12,\"" + description + "\",B3,red\n");
  Ran refused = olvd("import mine.csv");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("line 1: unknown columns \"Disk #\", \"Description\", \"Colour\""), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("the columns are number, date,"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("--map 'Disk #=number"), std::string::npos) << "no plain guess for Colour";

  write_file("plain.csv", "Disk #,Description,Box\n12,\"" + description + "\",B3\n");
  Ran guessed = olvd("import plain.csv");
  EXPECT_NE(guessed.err.find("--map 'Disk #=number,Description=usage'"), std::string::npos) << guessed.err;

  Ran mapped = olvd("import --map 'Disk #=number,Description=usage,colour=-' mine.csv");
  ASSERT_EQ(mapped.status, 0) << mapped.err;
  const LibRecord r = library().at(0);
  EXPECT_EQ(r.get(lib_number), "00012");
  EXPECT_EQ(trimmed(r.get(lib_usage_1)), "Norton Utilities 4.5 with the speed disk, the");
  EXPECT_EQ(trimmed(r.get(lib_usage_2)), "disk doctor and the unerase tool for the hard");
  EXPECT_EQ(trimmed(r.get(lib_usage_3)), "disk");
  EXPECT_EQ(trimmed(r.get(lib_primary_word)), "Norton");
  EXPECT_EQ(trimmed(r.get(lib_box)), "B3");

  Ran bad = olvd("import --map 'Disk #=numero' mine.csv");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--map: \"numero\" is not a column"), std::string::npos) << bad.err;
}

TEST(Sheets, SizesAsPeopleWriteThemBecomeTheFourCodes) {
  struct Case {
    const char* text;
    char code;
  };
  constexpr Case kCases[] = {{"360K", '2'},   {"360 KB", '2'}, {"720 KB", '3'}, {"720k", '3'}, {"1.2M", '1'},
                             {"1.2 MB", '1'}, {"1.44 MB", '4'}, {"1,44 MB", '4'}, {"1.44M", '4'}, {"1440K", '4'},
                             {"4", '4'},      {"9", '9'},       {"", ' '}};
  for (const Case& c : kCases) {
    char code = 0;
    std::string why;
    EXPECT_TRUE(cli::parse_size_text(c.text, code, why)) << c.text << ": " << why;
    EXPECT_EQ(code, c.code) << c.text;
  }
  char code = 0;
  std::string why;
  EXPECT_FALSE(cli::parse_size_text("2.88M", code, why));
  TempDir dir;
  write_catalogue({});
  write_file("s.csv", "number,size\n1,\"1,44 MB\"\n2,360K\n");
  ASSERT_EQ(olvd("import s.csv").status, 0);
  EXPECT_EQ(library().at(0).get(lib_size), "4");
  EXPECT_EQ(library().at(1).get(lib_size), "2");
}

TEST(Sheets, DatesAreReadInTheOrderGivenAndADottedDateDayFirst) {
  struct Case {
    const char* text;
    cli::DateOrder order;
    const char* mmddyy;  // null: refused
  };
  using O = cli::DateOrder;
  constexpr Case kCases[] = {{"14.03.1991", O::unset, "031491"}, {"14.3.91", O::unset, "031491"},
                             {"03/14/91", O::unset, "031491"},   {"1991-03-14", O::dmy, "031491"},
                             {"14/03/1991", O::dmy, "031491"},   {"14-03-91", O::dmy, "031491"},
                             {"91/03/14", O::ymd, "031491"},     {"1991.3.14", O::ymd, "031491"},
                             {"03.14.1991", O::mdy, "031491"},   {"13/14/91", O::dmy, nullptr},
                             {"31.02.1991", O::unset, nullptr},  {"14.03.1950", O::unset, nullptr}};
  for (const Case& c : kCases) {
    std::string mmddyy, why;
    const bool ok = cli::parse_date_text(c.text, cli::DateRules{.order = c.order}, mmddyy, why);
    EXPECT_EQ(ok, c.mmddyy != nullptr) << c.text << ": " << why;
    if (ok && c.mmddyy) {
      EXPECT_EQ(mmddyy, c.mmddyy) << c.text;
    }
  }
  TempDir dir;
  write_catalogue({});
  write_file("d.csv", "number,date\n1,14/03/1991\n");
  Ran in = olvd("import --date-order dmy d.csv");
  ASSERT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(library().at(0).get(lib_date_ymd), "910314");
}

TEST(Sheets, ALongUsageLineWrapsOntoTheNextEmptyLineWithWrap) {
  TempDir dir;
  write_catalogue({});
  const std::string long_line = "dBASE III Plus with the runtime and the sample programs of the book";
  write_file("u.csv", "number,usage_1,usage_2\n1," + long_line + ",\n");
  Ran refused = olvd("import u.csv");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("is longer than 45 characters (--wrap puts the rest on the next empty usage lines)"),
            std::string::npos)
      << refused.err;
  ASSERT_EQ(olvd("import --wrap u.csv").status, 0);
  EXPECT_EQ(trimmed(library().at(0).get(lib_usage_1)), "dBASE III Plus with the runtime and the");
  EXPECT_EQ(trimmed(library().at(0).get(lib_usage_2)), "sample programs of the book");

  write_file("full.csv", "number,usage_1,usage_2\n2," + long_line + ",taken\n");
  Ran full = olvd("import --wrap full.csv");
  EXPECT_EQ(full.status, 2);
  EXPECT_NE(full.err.find("usage_2 is not empty to take the rest"), std::string::npos) << full.err;
}

// --- files that are no sheets, sheets too large ---------------------------------------

// The peak memory of the olvd runs after it: with a sanitizer's quarantine
// of freed memory kept small, so that the figure is the program's own.
long children_peak_kb_before() {
  const char* old = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS", (std::string(old ? old : "") + (old && *old ? ":" : "") + "quarantine_size_mb=8").c_str(), 1);
  rusage u {};
  ::getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_maxrss;
}

long children_peak_kb() {
  rusage u {};
  ::getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_maxrss;
}

TEST(Sheets, FilesThatAreNoSheetsAreRefusedForWhatTheyAre) {
  if (auto why = missing_tool("zip")) GTEST_SKIP() << *why;
  TempDir dir;
  write_catalogue({diskette(1, "Kept")});
  const std::string before = catalogue_bytes();
  write_file("text.xlsx", "number,usage_1\n2,X\n");
  write_file("old.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(500, '\0'));
  write_file("readme.txt", "hello");
  ASSERT_EQ(run_command("zip -q plain.zip readme.txt"), 0);
  ASSERT_EQ(run_command("cp plain.zip sheet.xlsx"), 0);
  write_file("mimetype", "application/vnd.oasis.opendocument.text");
  ASSERT_EQ(run_command("zip -q -0 letter.ods mimetype && zip -q letter.ods readme.txt"), 0);
  ASSERT_EQ(olvd("export --format xlsx -o real.xlsx").status, 0);
  struct Case {
    const char* file;
    const char* message;
  };
  const Case kCases[] = {
      {"text.xlsx", "is not an .xlsx or .ods file: it is not a zip archive"},
      {"old.xls", "old binary kind (.xls): save it as .xlsx or .ods"},
      {"plain.zip", "is a zip archive but not a spreadsheet"},
      {"sheet.xlsx", "is a zip archive but not a spreadsheet"},
      {"letter.ods", "is an OpenDocument file but not a spreadsheet"},
      {"- < real.xlsx", "a spreadsheet cannot be read from the standard input: name its file"},
  };
  for (const Case& c : kCases) {
    Ran in = olvd(std::string("import --replace ") + c.file);
    EXPECT_EQ(in.status, 2) << c.file;
    EXPECT_NE(in.err.find(c.message), std::string::npos) << c.file << ": " << in.err;
    EXPECT_EQ(catalogue_bytes(), before) << c.file;
  }
}

// An .xlsx of one sheet whose XML is `rows` rows written by `row(n)`,
// after `prolog`.
void write_xlsx(const std::string& name, long rows, const std::function<std::string(long)>& row,
                const std::string& prolog = "") {
  ::mkdir("x", 0755);
  ::mkdir("x/_rels", 0755);
  ::mkdir("x/xl", 0755);
  ::mkdir("x/xl/_rels", 0755);
  ::mkdir("x/xl/worksheets", 0755);
  write_file("x/[Content_Types].xml", "<Types/>");
  write_file("x/xl/workbook.xml",
             "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
             "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  write_file("x/xl/_rels/workbook.xml.rels",
             "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
             "</Relationships>");
  std::ofstream sheet("x/xl/worksheets/sheet1.xml");
  sheet << prolog << "<worksheet><sheetData>";
  for (long n = 1; n <= rows; ++n) sheet << row(n);
  sheet << "</sheetData></worksheet>";
  sheet.close();
  ASSERT_EQ(run_command("cd x && zip -q -r ../" + name + " . && cd .. && rm -rf x"), 0);
}

std::string text_cell(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}
std::string header_row() {
  return "<row r=\"1\">" + text_cell("A1", "number") + text_cell("B1", "usage_1") + text_cell("C1", "box") + "</row>";
}

TEST(Sheets, TheSheetIsReadAsXmlWithItsReferencesAndADocumentTypeIsRefused) {
  if (auto why = missing_tool("zip")) GTEST_SKIP() << *why;
  TempDir dir;
  write_catalogue({diskette(1, "Kept")});
  // Character references and the built-in entities, in text and in an
  // attribute (the column of the box), and a CDATA section.
  write_xlsx("references.xlsx", 2, [](long n) {
    return n == 1 ? header_row()
                  : "<row r=\"2\">" + text_cell("A2", "1") +
                        text_cell("B2", "caf&#233; &amp; &lt;b&gt; &quot;&apos;<![CDATA[ <&> ]]>") +
                        text_cell("&#67;2", "B&#x31;2") + "</row>";
  });
  Ran in = olvd("import --replace references.xlsx");
  ASSERT_EQ(in.status, 0) << in.err;
  const std::vector<LibRecord> got = library();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].get(lib_usage_1).substr(0, 18), std::string("caf\x82 & <b> \"' <&> "));
  EXPECT_EQ(got[0].get(lib_box), "B12  ");

  write_catalogue({diskette(1, "Kept")});
  const std::string before = catalogue_bytes();
  struct Case {
    const char* name;
    const char* prolog;
    const char* row;
    const char* message;
  };
  const Case kCases[] = {
      {"an entity declared", "<!DOCTYPE worksheet [<!ENTITY big \"xxxxxxxxxxxxxxxx\">]>", "&big;",
       "xl/worksheets/sheet1.xml has a document type declaration, which no sheet has"},
      {"an outside DTD", "<!DOCTYPE worksheet SYSTEM \"http://example.com/x.dtd\">", "x",
       "has a document type declaration"},
      {"an entity never declared", "", "&big;", "xl/worksheets/sheet1.xml is not sound XML at line 1: "},
      {"elements that do not nest", "", "x</is></t>", "xl/worksheets/sheet1.xml is not sound XML at line 1: "},
  };
  for (const Case& c : kCases) {
    write_xlsx(
        "bad.xlsx", 2,
        [&](long n) { return n == 1 ? header_row() : "<row r=\"2\">" + text_cell("A2", c.row) + "</row>"; },
        c.prolog);
    Ran bad = olvd("import --replace bad.xlsx");
    EXPECT_EQ(bad.status, 2) << c.name;
    EXPECT_NE(bad.err.find(c.message), std::string::npos) << c.name << ": " << bad.err;
    EXPECT_TRUE(catalogue_bytes() == before) << c.name;
    std::remove("bad.xlsx");
  }
}

TEST(Sheets, ASheetOfAMillionRowsIsRefusedInBoundedMemory) {
  if (auto why = missing_tool("zip")) GTEST_SKIP() << *why;
  TempDir dir;
  write_catalogue({diskette(1, "Kept")});
  const std::string before = catalogue_bytes();
  write_xlsx("million.xlsx", 1000000, [](long n) {
    return "<row r=\"" + std::to_string(n) + "\"><c r=\"A" + std::to_string(n) + "\" t=\"inlineStr\"><is><t>" +
           (n == 1 ? std::string("number") : std::to_string(n)) + "</t></is></c></row>";
  });
  const long peak_before = children_peak_kb_before();
  Ran in = olvd("import --replace million.xlsx");
  EXPECT_EQ(in.status, 2);
  EXPECT_NE(in.err.find("more than 99999 rows of diskettes (row 100001)"), std::string::npos) << in.err;
  EXPECT_EQ(catalogue_bytes(), before);
  // The rows up to the refusal are held as a merge holds them (some 100,000
  // diskettes, several hundred megabytes under the sanitizers, whose figure
  // varies with how far the inflating thread ran ahead); never the sheet,
  // whose tree would take gigabytes.
  const long peak = children_peak_kb();
  if (peak > peak_before) {
    EXPECT_LT(peak, 768 * 1024) << "kB";
  }
}

TEST(Sheets, AZipBombEndsAtTheBoundInConstantMemory) {
  if (auto why = missing_tool("zip")) GTEST_SKIP() << *why;
  TempDir dir;
  write_catalogue({diskette(1, "Kept")});
  const std::string before = catalogue_bytes();
  // content.xml: a sound beginning, then blanks past any bound (1.1 GB
  // that deflate to about a megabyte).
  write_file("mimetype", "application/vnd.oasis.opendocument.spreadsheet");
  ASSERT_EQ(run_command("zip -q -0 bomb.ods mimetype && "
                        "{ printf '<office:document-content "
                        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\">'; "
                        "head -c 1100000000 /dev/zero | tr '\\0' ' '; } > content.xml && "
                        "zip -q -1 bomb.ods content.xml && rm content.xml"),
            0);
  const long peak_before = children_peak_kb_before();
  Ran in = olvd("import --replace bomb.ods");
  EXPECT_EQ(in.status, 2);
  EXPECT_NE(in.err.find("content.xml expands to more than 1024 MB"), std::string::npos) << in.err;
  EXPECT_EQ(catalogue_bytes(), before);
  const long peak = children_peak_kb();
  if (peak > peak_before) {
    EXPECT_LT(peak, 400 * 1024) << "kB";
  }
}

}  // namespace
}  // namespace olvd::test
