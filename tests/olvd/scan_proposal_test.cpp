// The rules by which a scan turns what it read into a record.
#include <gtest/gtest.h>

#include "catalogue/key_words.h"
#include "olvd/medium.h"
#include "olvd/scan_proposal.h"

namespace olvd::cli {
namespace {

// A run longer than five digits gives no number at all, not its last five (123456.img), and a run
// worth zero gives none either. With several runs the last one wins: disk-12-of-0042.img gives 42,
// its leading zeros dropped.
TEST(ScanNumber, IsTheLastRunOfOneToFiveDigitsInTheName) {
  struct Case {
    const char* name;
    std::optional<unsigned long> number;
  };
  const Case cases[] = {
      {"00123.img", 123},       {"disk-123.ima", 123}, {"box2-disk17.img", 17}, {"7", 7},
      {"99999.img", 99999},     {"disk.img", {}},      {"123456.img", {}},      {"00000.img", {}},
      {"disk-12-of-0042.img", 42}, {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(number_from_name(c.name), c.number) << c.name;
}

// An image's size must match a diskette's to the byte, while a file system may be somewhat smaller
// than its diskette: 1'457'664 is blank as an image and 4 as a file system. One byte too many,
// 1'474'561, is blank for both, and 300'000 is too far below 368'640 to count as that size.
TEST(ScanSize, ComesFromTheImageSizeOrTheFileSystemSize) {
  struct Case {
    std::uint64_t bytes;
    char image, file_system;
  };
  const Case cases[] = {
      {1'228'800, '1', '1'}, {368'640, '2', '2'}, {737'280, '3', '3'}, {1'474'560, '4', '4'},
      {1'457'664, ' ', '4'},  // the data area of a 1.44 MB FAT12 diskette
      {362'496, ' ', '2'},    {1'474'561, ' ', ' '}, {0, ' ', ' '},    {300'000, ' ', ' '},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(size_code_of_image(c.bytes), c.image) << c.bytes;
    EXPECT_EQ(size_code_of_file_system(c.bytes), c.file_system) << c.bytes;
  }
}

Medium medium_of(std::vector<MediumEntry> entries, std::string label = {}) {
  Medium m;
  m.volume_label = std::move(label);
  m.entries = std::move(entries);
  // Counted from m.entries, since the parameter was moved from on the line before and is empty by
  // now.
  m.entry_count = m.entries.size();
  return m;
}

TEST(ScanUsage, StartsWithTheLabelOrTheFirstProgramOrTheFirstFile) {
  struct Case {
    const char* name;
    Medium medium;
    std::string line_1;
  };
  // The name that leads is taken out of its place and the others keep their order: INSTALL.BAT
  // moves ahead of README.TXT, while WP.EXE, a program too, stays last. A label leads without
  // moving any name, so GO.EXE stays behind README.TXT.
  const Case cases[] = {
      {"label", medium_of({{"README.TXT"}, {"GO.EXE"}}, "GAMES 2"), "GAMES 2  README.TXT  GO.EXE"},
      {"program", medium_of({{"README.TXT"}, {"UTIL", true}, {"INSTALL.BAT"}, {"WP.EXE"}}),
       "INSTALL.BAT  README.TXT  UTIL\\  WP.EXE"},
      {"a program below the root is not taken", medium_of({{"READ.ME"}, {"UTIL", true}, {"UTIL\\X.COM"}}),
       "READ.ME  UTIL\\  UTIL\\X.COM"},
      {"first file", medium_of({{"DOCS", true}, {"A.DOC"}, {"B.DOC"}}), "A.DOC  DOCS\\  B.DOC"},
      {"only directories", medium_of({{"DOCS", true}, {"DOCS\\OLD", true}}), "DOCS\\  DOCS\\OLD\\"},
      {"empty", medium_of({}), ""},
  };
  for (const Case& c : cases) {
    const auto lines = usage_lines(c.medium);
    EXPECT_EQ(lines[0], c.line_1) << c.name;
    for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(lines[i], "") << c.name;
  }
}

TEST(ScanUsage, NeverSplitsANameAndEndsWithTheCountOfWhatDidNotFit) {
  std::vector<MediumEntry> entries;
  for (int i = 0; i < 60; ++i) entries.push_back({"FILE" + std::to_string(100 + i) + ".DAT"});  // 11 characters
  const Medium m = medium_of(entries);
  const auto lines = usage_lines(m);
  std::size_t shown = 0;
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 45u) << line;
    EXPECT_NE(line.substr(0, 1), " ") << line;
    for (std::size_t at = 0; (at = line.find(".DAT", at)) != std::string::npos; ++at) ++shown;
  }
  // Three names of 11 with two blanks between them fit on a line (37).
  EXPECT_EQ(lines[0], "FILE100.DAT  FILE101.DAT  FILE102.DAT");
  EXPECT_EQ(lines[5], "FILE115.DAT  FILE116.DAT  +43 more");
  EXPECT_EQ(shown, 17u);

  // Names the walk counted but did not keep are in the count too.
  Medium counted = m;
  counted.entry_count = 1000;
  EXPECT_EQ(usage_lines(counted)[5], "FILE115.DAT  FILE116.DAT  +983 more");
}

TEST(ScanUsage, ALongNameIsCutOnlyWhenALineCannotHoldIt) {
  const Medium m = medium_of({{"SHORT.TXT"}, {std::string(50, 'L')}});
  const auto lines = usage_lines(m);
  // The long name does not fit behind SHORT.TXT, so it starts a line of its own and there loses
  // what is past 45 characters.
  EXPECT_EQ(lines[0], "SHORT.TXT");
  EXPECT_EQ(lines[1], std::string(45, 'L'));
}

TEST(ScanRecord, CarriesTheScanTheOptionsAndTheKeyWordRule) {
  Medium m = medium_of({{"WP.EXE"}, {"LETTERS", true}}, "");
  m.size = 737'280;
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from zero, so this is noon on 15 March 1991; tm_isdst of
  // -1 leaves it to mktime to work out summer time.
  t.tm_year = 91, t.tm_mon = 2, t.tm_mday = 15, t.tm_hour = 12, t.tm_isdst = -1;
  m.newest = std::mktime(&t);
  const ScanFields fields{"SHELF", "B12", "2of4", "WORDS", "OFFICE"};
  const LibRecord r = proposed_record(m, false, 123, fields, "122526");
  EXPECT_EQ(r.get(lib_number), "00123");
  EXPECT_EQ(r.get(lib_date), "031591");
  EXPECT_EQ(r.get(lib_date_ymd), "910315");
  EXPECT_EQ(r.get(lib_size), "3");
  EXPECT_EQ(r.get(lib_location), "SHELF");
  EXPECT_EQ(r.get(lib_box), "B12  ");
  EXPECT_EQ(r.get(lib_volume), "2of4  ");
  EXPECT_EQ(r.get(lib_usage_1).substr(0, 17), "WP.EXE  LETTERS\\ ");
  EXPECT_EQ(r.get(lib_primary_word), first_word(r.get(lib_usage_1)));
  EXPECT_EQ(r.get(lib_secondary_word).substr(0, 6), "WORDS ");
  EXPECT_EQ(r.get(lib_alternate_word).substr(0, 7), "OFFICE ");
  EXPECT_EQ(r.get(lib_last_update), "122526");
  EXPECT_EQ(r.get(lib_filler), std::string(26, ' '));

  m.newest = 0;  // no date that could be taken
  EXPECT_EQ(proposed_record(m, false, 123, fields, "122526").get(lib_date), "000000");
}

TEST(ScanRecord, AnUpdateReplacesTheScannedFieldsAndKeepsTheRest) {
  LibRecord stored;
  set_up_blank(stored);
  stored.put_digits(lib_number, 5);
  stored.put_text(lib_date, "010190");
  set_date_key(stored);
  stored.put_text(lib_box, "B1");
  stored.put_text(lib_usage_1, "OLD STUFF");
  stored.put_text(lib_primary_word, "OLD");
  stored.put_text(lib_secondary_word, "KEEP");
  Medium m = medium_of({{"NEW.COM"}});
  m.size = 1'474'560;
  // Built with no options, so the scanned record's box and words are blank; the stored B1 and KEEP
  // must outlast them. The medium has no date, and that does replace the stored 010190, by 000000.
  const LibRecord scanned = proposed_record(m, false, 5, {}, "122526");
  const LibRecord r = with_scanned_fields(stored, scanned, "122526");
  EXPECT_EQ(r.get(lib_usage_1).substr(0, 8), "NEW.COM ");
  EXPECT_EQ(r.get(lib_primary_word).substr(0, 8), "NEW.COM ");
  EXPECT_EQ(r.get(lib_size), "4");
  EXPECT_EQ(r.get(lib_date), "000000");
  EXPECT_EQ(r.get(lib_date_ymd), "000000");
  EXPECT_EQ(r.get(lib_box), "B1   ");
  EXPECT_EQ(r.get(lib_secondary_word).substr(0, 5), "KEEP ");
  EXPECT_EQ(r.get(lib_last_update), "122526");
}

TEST(ScanNames, AreMappedToCodePage437ByteForByte) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  // Each UTF-8 character gives one byte, so the three bytes of the euro sign become a single
  // question mark. The literals are split after \x01 and \xff because a hex escape would take the
  // following B as another digit.
  const Case cases[] = {
      {"plain", "GAMES.EXE", "GAMES.EXE"},
      {"control bytes stay their own bytes", "A\x01" "B\x1b[2J", "A\x01" "B\x1b[2J"},
      {"e acute", "CAF\xc3\xa9", "CAF\x82"},
      {"no code page 437 byte", "\xe2\x82\xac", "?"},
      {"not UTF-8", "A\xff" "B", "A?B"},
      {"cut short", "A\xc3", "A?"},
  };
  for (const Case& c : cases) EXPECT_EQ(cp437_name(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace olvd::cli
