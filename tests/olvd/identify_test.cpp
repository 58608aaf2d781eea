// olvd lists and olvd identify as a user runs them: the real software lists
// of mame-data held to xmllint's count of the same XML; lists of the three
// formats written here naming the digests of scanned fixture images; sets,
// candidates, --update and --missing; lists that are damaged or hostile.
#include <openssl/evp.h>
#include <sqlite3.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/diskette_changes.h"
#include "catalogue/img_record.h"
#include "catalogue/key_words.h"
#include "catalogue/knw_record.h"
#include "catalogue/lib_record.h"
#include "platform/catalogue_lock.h"
#include "platform/file_service/hash_lists.h"
#include "platform/file_service/indexed_file.h"
#include "platform/record.h"
#include "tests/support/disk_images.h"
#include "tests/support/olvd_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"
#include "tests/support/tools.h"

namespace olvd::test {
namespace {

constexpr const char* kMameHash = "/usr/share/games/mame/hash";

std::string hex(const unsigned char* p, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 0xF];
  }
  return out;
}

// The digests a list gives of a file, made here by OpenSSL and zlib.
struct Digests {
  std::string crc, md5, sha1;
  std::size_t size = 0;
};

Digests digests_of(const std::string& path) {
  const std::string bytes = read_file(path);
  Digests d;
  d.size = bytes.size();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_md5(), nullptr);
  d.md5 = hex(out, n);
  EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_sha1(), nullptr);
  d.sha1 = hex(out, n);
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08lx",
                crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  d.crc = crc;
  return d;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class IdentifyTest : public OlvdInFolder {
 protected:
  // Diskette images 1 to `count`, each of its own content, scanned in as
  // the diskettes of those numbers; their digests.
  std::vector<Digests> scan_images(int count) {
    std::vector<Digests> out;
    std::string names;
    for (int n = 1; n <= count; ++n) {
      char name[16];
      std::snprintf(name, sizeof name, "%05d.img", n);
      make_fat_image(at(name), 360, "DISK" + std::to_string(n));
      put_file(at(name), "PROG.EXE", "MZ program " + std::to_string(n));
      out.push_back(digests_of(at(name)));
      names += std::string(" ") + name;
    }
    const Outcome r = olvd("scan --add" + names);
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
  }

  LibRecord record(unsigned long number) const {
    IndexedFile f(kDiskLib);
    f.set_path(cat("DISK-LIB.DAT"));
    LibRecord r;
    r.put_digits(lib_number, number);
    EXPECT_TRUE(f.open(OpenMode::input).ok());
    EXPECT_TRUE(f.read(r).ok()) << number;
    (void)f.close();
    return r;
  }

  // Usage line 1 and the volume of a diskette set as given, through the
  // same change step as the other writes.
  void set_fields(unsigned long number, const std::string& usage_1, const std::string& volume) {
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(cat(""));
    {
      DisketteFiles files;
      ASSERT_TRUE(files.open(false).ok()) << files.error();
      LibRecord r;
      ASSERT_TRUE(files.read(number, r).ok());
      r.put_text(lib_usage_1, usage_1);
      r.put_text(lib_primary_word, first_word(r.get(lib_usage_1)));
      r.put_text(lib_volume, volume);
      ASSERT_TRUE(files.replace(r).ok()) << files.error();
      files.close();
    }
    std::filesystem::current_path(here);
  }

  std::map<unsigned long, KnwRecord> known() const {
    std::map<unsigned long, KnwRecord> out;
    IndexedFile f(kDiskKnw);
    f.set_path(cat("DISK-KNW.DAT"));
    if (!f.open(OpenMode::input).ok()) return out;
    KnwRecord r;
    while (f.read_next(r).ok()) out[r.number(knw_number)] = r;
    (void)f.close();
    return out;
  }

};

// The counts xmllint makes of one software list: the diskette roms that
// give a digest, and their digests.
std::pair<unsigned long, unsigned long> xmllint_counts(const std::string& path) {
  const std::string roms = "//part[starts-with(@interface,'floppy')]/dataarea/rom";
  const std::string xpath = "concat(count(" + roms + "[@sha1 or @crc]), ' ', count(" + roms + "[@sha1 or @crc]/@sha1) + count(" +
                            roms + "[@sha1 or @crc]/@crc))";
  std::string out;
  run_command("xmllint --xpath " + shell_quoted(xpath) + " " + shell_quoted(path), &out);
  std::istringstream in(out);
  unsigned long entries = 0, digests = 0;
  in >> entries >> digests;
  return {entries, digests};
}

TEST_F(IdentifyTest, EveryDisketteListOfMameDataLoadsWithTheEntriesXmllintCounts) {
  if (!std::filesystem::is_directory(kMameHash)) GTEST_SKIP() << "needs mame-data (scripts/setup installs it)";
  if (missing_tool("xmllint")) GTEST_SKIP() << "needs xmllint (libxml2-utils)";
  const Outcome r = olvd(std::string("lists add ") + kMameHash);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "238 lists loaded")) << r.err;
  const Outcome shown = olvd("lists");
  ASSERT_EQ(shown.status, 0);
  std::map<std::string, std::pair<unsigned long, unsigned long>> ours;
  std::istringstream lines(shown.out);
  std::string line;
  std::getline(lines, line);  // the titles
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name, format;
    unsigned long entries = 0, digests = 0;
    words >> name >> format >> entries >> digests;
    EXPECT_EQ(format, "mame") << name;
    ours[name] = {entries, digests};
  }
  ASSERT_EQ(ours.size(), 238u);
  for (const auto& [name, counts] : ours)
    EXPECT_EQ(counts, xmllint_counts(std::string(kMameHash) + "/" + name + ".xml")) << name;
}

// A set of four in a software list (three of them scanned), the fourth
// scanned diskette by MD5 in a Logiqx DAT, the fifth by CRC-32 and size in
// a clrmamepro DAT, which also names the first again: two candidates.
TEST_F(IdentifyTest, ImagesAreIdentifiedBySha1Md5AndCrcWithTheirSetsAndCandidates) {
  OLVD_NEEDS_IMAGE_TOOLS();
  const std::vector<Digests> d = scan_images(6);
  const std::string mame =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE softwarelist SYSTEM \"softwarelist.dtd\">\n"
      "<softwarelist name=\"test_flop\" description=\"Test floppies\">\n"
      " <software name=\"quad\">\n  <description>Quad &amp; Co. Writer</description>\n"
      "  <year>1987</year>\n  <publisher>Quadrant</publisher>\n" +
      [&] {
        std::string parts;
        const std::string sha1[4] = {d[0].sha1, d[1].sha1, d[2].sha1, std::string(40, 'a')};
        const std::string crc[4] = {d[0].crc, d[1].crc, d[2].crc, "01234567"};
        for (int i = 0; i < 4; ++i)
          parts += "  <part name=\"flop" + std::to_string(i + 1) +
                   "\" interface=\"floppy_5_25\">\n   <dataarea name=\"flop\" size=\"368640\">\n"
                   "    <rom name=\"quad" + std::to_string(i + 1) + ".img\" size=\"368640\" crc=\"" + crc[i] +
                   "\" sha1=\"" + sha1[i] + "\"/>\n   </dataarea>\n  </part>\n";
        return parts;
      }() +
      " </software>\n"
      // The CRC-32 of diskette 6 with another SHA-1: never matched on the CRC.
      " <software name=\"other\">\n  <description>Other</description>\n"
      "  <part name=\"flop1\" interface=\"floppy_5_25\"><dataarea name=\"flop\" size=\"368640\">"
      "<rom name=\"o.img\" size=\"368640\" crc=\"" + d[5].crc + "\" sha1=\"" + std::string(40, 'b') +
      "\"/></dataarea></part>\n </software>\n</softwarelist>\n";
  write_file(at("test_flop.xml"), mame);
  write_file(at("tosec.dat"),
             "<?xml version=\"1.0\"?>\n<datafile>\n <header><name>T</name><description>Test DAT</description></header>\n"
             " <game name=\"Utility Disk (1990)(Util Co)\">\n  <description>Utility Disk</description>\n"
             "  <year>1990</year>\n  <manufacturer>Util Co</manufacturer>\n"
             "  <rom name=\"util.img\" size=\"" + std::to_string(d[3].size) + "\" md5=\"" + d[3].md5 + "\"/>\n"
             " </game>\n"
             // Diskette 6's CRC-32 with a size that is not its own.
             " <game name=\"Wrong Size\"><description>Wrong</description>"
             "<rom name=\"w.img\" size=\"1\" crc=\"" + d[5].crc + "\"/></game>\n</datafile>\n");
  write_file(at("old.dat"),
             "clrmamepro (\n\tname \"Old\"\n\tdescription \"Old text DAT\"\n)\n\n"
             "game (\n\tname \"Games Disk\"\n\tdescription \"Games Disk\"\n\tyear 1985\n\tmanufacturer \"Fun\"\n"
             "\trom ( name games.img size " + std::to_string(d[4].size) + " crc " + d[4].crc + " )\n)\n\n"
             "game (\n\tname \"Same As Quad\"\n\tdescription \"Quad under another name\"\n"
             "\trom ( name q.img size 368640 crc " + d[0].crc + " sha1 " + d[0].sha1 + " )\n)\n");
  Outcome r = olvd("lists add test_flop.xml tosec.dat old.dat");
  ASSERT_EQ(r.status, 0) << r.err;
  r = olvd("lists");
  EXPECT_TRUE(has(r.out, "test_flop")) << r.out;
  EXPECT_TRUE(has(r.out, "logiqx")) << r.out;
  EXPECT_TRUE(has(r.out, "clrmamepro")) << r.out;

  // As in a catalogue scanned before the digests were kept: identify
  // digests the images itself.
  std::filesystem::remove(cat("DISK-KNW.DAT"));
  r = olvd("identify");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(cat("DISK-KNW.DAT")));
  const std::string out = r.out;
  EXPECT_TRUE(has(out, "00001  old:Same As Quad q.img  Quad under another name, diskette 1 of 1\n")) << out;
  EXPECT_TRUE(has(out, "       or test_flop:quad flop1  Quad & Co. Writer (Quadrant, 1987), diskette 1 of 4\n")) << out;
  EXPECT_TRUE(has(out, "00002  test_flop:quad flop2  Quad & Co. Writer (Quadrant, 1987), diskette 2 of 4\n")) << out;
  EXPECT_TRUE(has(out, "00003  test_flop:quad flop3  Quad & Co. Writer (Quadrant, 1987), diskette 3 of 4\n")) << out;
  EXPECT_TRUE(has(out, "00004  tosec:Utility Disk (1990)(Util Co) util.img  Utility Disk (Util Co, 1990), diskette 1 of 1\n")) << out;
  EXPECT_TRUE(has(out, "00005  old:Games Disk games.img  Games Disk (Fun, 1985), diskette 1 of 1\n")) << out;
  EXPECT_FALSE(has(out, "00006")) << out;
  EXPECT_TRUE(has(r.err, "5 of 6 scanned diskettes identified (1 with several candidates)")) << r.err;

  // A query narrows the diskettes looked at.
  r = olvd("identify DISK3");
  EXPECT_TRUE(has(r.out, "00003")) << r.out;
  EXPECT_FALSE(has(r.out, "00002")) << r.out;

  r = olvd("identify --missing test_flop");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "you have 3 of the 4 diskettes of Quad & Co. Writer (test_flop:quad); missing: 4 (flop4)\n");
  EXPECT_EQ(olvd("identify --missing nosuch").status, 2);
}

TEST_F(IdentifyTest, UpdateFillsOnlyBlankFieldsAndKeepsWhatEachIsKnownAs) {
  OLVD_NEEDS_IMAGE_TOOLS();
  const std::vector<Digests> d = scan_images(4);
  std::string parts;
  for (int i = 0; i < 3; ++i)
    parts += "<part name=\"flop" + std::to_string(i + 1) + "\" interface=\"floppy_3_5\"><dataarea name=\"flop\">"
             "<rom name=\"w" + std::to_string(i + 1) + ".img\" size=\"368640\" crc=\"" + d[i].crc + "\" sha1=\"" +
             d[i].sha1 + "\"/></dataarea></part>";
  write_file(at("sets.xml"),
             "<softwarelist name=\"sets\"><software name=\"wp\"><description>WordMaster Deluxe</description>"
             "<year>1989</year><publisher>Words Inc</publisher>" + parts + "</software>"
             "<software name=\"one\"><description>Single Disk Tool</description><part name=\"flop1\" "
             "interface=\"floppy_3_5\"><dataarea name=\"flop\"><rom name=\"s.img\" size=\"368640\" sha1=\"" +
             d[3].sha1 + "\"/></dataarea></part></software></softwarelist>");
  ASSERT_EQ(olvd("lists add sets.xml").status, 0);
  set_fields(1, "", "");                  // both blank: both filled
  set_fields(2, "MY OWN TEXT", "");       // usage kept, volume filled
  set_fields(3, "", "BOX-A");             // usage filled, volume kept
  set_fields(4, "", "");                  // a set of one: no volume
  const LibRecord before_2 = record(2);

  // Without --update nothing changes.
  ASSERT_EQ(olvd("identify").status, 0);
  EXPECT_EQ(trimmed(record(1).get(lib_usage_1)), "");
  for (const auto& [n, k] : known()) EXPECT_EQ(trimmed(k.get(knw_list)), "") << n;  // the scan's digests only

  const Outcome r = olvd("identify --update");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "3 usage lines and 2 volumes filled in")) << r.err;
  EXPECT_EQ(trimmed(record(1).get(lib_usage_1)), "WordMaster Deluxe");
  EXPECT_EQ(trimmed(record(1).get(lib_primary_word)), "WordMaster");
  EXPECT_EQ(trimmed(record(1).get(lib_volume)), "1of3");
  EXPECT_EQ(trimmed(record(2).get(lib_usage_1)), "MY OWN TEXT");
  EXPECT_EQ(trimmed(record(2).get(lib_volume)), "2of3");
  EXPECT_EQ(record(2).get(lib_primary_word), before_2.get(lib_primary_word));
  EXPECT_EQ(trimmed(record(3).get(lib_usage_1)), "WordMaster Deluxe");
  EXPECT_EQ(trimmed(record(3).get(lib_volume)), "BOX-A");
  EXPECT_EQ(trimmed(record(4).get(lib_usage_1)), "Single Disk Tool");
  EXPECT_EQ(trimmed(record(4).get(lib_volume)), "");
  // The key-word index follows: the new primary word finds the diskette.
  EXPECT_EQ(olvd("find key:WordMaster").status, 0);

  const auto k = known();
  ASSERT_EQ(k.size(), 4u);
  EXPECT_EQ(trimmed(k.at(2).get(knw_list)), "sets");
  EXPECT_EQ(trimmed(k.at(2).get(knw_entry)), "wp");
  EXPECT_EQ(trimmed(k.at(2).get(knw_part)), "flop2");
  EXPECT_EQ(trimmed(k.at(2).get(knw_sha1)), d[1].sha1);
  EXPECT_EQ(trimmed(k.at(2).get(knw_md5)), d[1].md5);
  EXPECT_EQ(trimmed(k.at(2).get(knw_crc32)), d[1].crc);

  // Find matches what a diskette is known as: plain words there too,
  // known: only there.
  struct Find {
    const char* query;
    const char* numbers;
  };
  const Find finds[] = {{"Inc", "00001 00002 00003"},       {"known:words", "00001 00002 00003"},
                        {"known:Single", "00004"},          {"known:OWN", ""},
                        {"OWN", "00002"},                   {"known:wp", "00001 00002 00003"},
                        {"Inc -known:Deluxe", ""},          {"known:Words box:NOSUCH", ""}};
  for (const Find& f : finds) {
    const Outcome found = olvd(std::string("find --format csv -- ") + f.query);
    std::string numbers;
    std::istringstream rows(found.out);
    std::string row;
    std::getline(rows, row);
    while (std::getline(rows, row)) numbers += (numbers.empty() ? "" : " ") + row.substr(0, 5);
    EXPECT_EQ(numbers, f.numbers) << f.query << ": " << found.err;
  }

  // A second run changes nothing more; with the images gone, the kept
  // digests still identify them.
  for (int n = 1; n <= 4; ++n) std::filesystem::remove(at("0000" + std::to_string(n) + ".img"));
  const Outcome again = olvd("identify --update");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(has(again.err, "4 of 4 scanned diskettes identified")) << again.err;
  EXPECT_TRUE(has(again.err, "0 usage lines and 0 volumes filled in")) << again.err;
}

// The files of the file index are matched as images are: a program on a
// diskette by SHA-1 (the second diskette of a set), an archive member by
// MD5, a text by CRC-32 and size (not by the CRC-32 with another size).
// What the diskette itself is known as is not taken from them.
TEST_F(IdentifyTest, FilesOfTheFileIndexAreIdentifiedButDoNotNameTheDiskette) {
  OLVD_NEEDS_IMAGE_TOOLS();
  if (missing_tool("zip")) GTEST_SKIP() << "needs zip";
  const auto digests_of_text = [&](const std::string& name, const std::string& text) {
    write_file(at(name), text);
    return digests_of(at(name));
  };
  const Digests prog = digests_of_text("PROG.EXE", "MZ the program itself");
  const Digests game = digests_of_text("GAME.COM", "a game inside an archive");
  const Digests readme = digests_of_text("README.TXT", "read me first");
  run_command("cd " + shell_quoted(dir_.path()) + " && zip -q -j games.zip GAME.COM");
  for (int n : {1, 2}) {
    const std::string image = at("0000" + std::to_string(n) + ".img");
    make_fat_image(image, 360, "BOX" + std::to_string(n));
    put_directory(image, "UTIL");
    put_file(image, "UTIL/PROG.EXE", "MZ the program itself");
    if (n == 1) {
      put_file(image, "GAMES.ZIP", read_file(at("games.zip")));
      put_file(image, "README.TXT", "read me first");
    }
  }
  ASSERT_EQ(olvd("scan --add 00001.img 00002.img").status, 0);
  write_file(at("progs.xml"),
             "<softwarelist name=\"progs\"><software name=\"tool\"><description>Tool Kit</description>"
             "<year>1988</year><publisher>Tools Ltd</publisher>"
             "<part name=\"flop1\" interface=\"floppy_5_25\"><dataarea name=\"flop\"><rom name=\"t1.img\" "
             "size=\"368640\" sha1=\"" + std::string(40, 'd') + "\"/></dataarea></part>"
             "<part name=\"flop2\" interface=\"floppy_5_25\"><dataarea name=\"flop\"><rom name=\"PROG.EXE\" size=\"" +
             std::to_string(prog.size) + "\" crc=\"" + prog.crc + "\" sha1=\"" + prog.sha1 +
             "\"/></dataarea></part></software></softwarelist>");
  write_file(at("games.dat"),
             "<?xml version=\"1.0\"?>\n<datafile><header><name>G</name></header>"
             "<game name=\"Arcade\"><description>Arcade Game</description><manufacturer>Fun</manufacturer>"
             "<rom name=\"GAME.COM\" size=\"" + std::to_string(game.size) + "\" md5=\"" + game.md5 + "\"/></game>"
             "</datafile>\n");
  write_file(at("texts.dat"), "game ( name \"Docs\" description \"Read Me\" rom ( name README.TXT size " +
                                  std::to_string(readme.size) + " crc " + readme.crc + " ) )\n"
                                  "game ( name \"Other Size\" description \"Not This\" rom ( name R.TXT size 1 crc " +
                                  readme.crc + " ) )\n");
  ASSERT_EQ(olvd("lists add progs.xml games.dat texts.dat").status, 0);

  Outcome r = olvd("identify");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "00001  file GAMES.ZIP!GAME.COM: games:Arcade GAME.COM  Arcade Game (Fun), diskette 1 of 1\n"
            "       file README.TXT: texts:Docs README.TXT  Read Me, diskette 1 of 1\n"
            "       file UTIL/PROG.EXE: progs:tool flop2  Tool Kit (Tools Ltd, 1988), diskette 2 of 2\n"
            "00002  file UTIL/PROG.EXE: progs:tool flop2  Tool Kit (Tools Ltd, 1988), diskette 2 of 2\n");
  EXPECT_TRUE(has(r.err, "0 of 2 scanned diskettes identified; 4 files on 2 diskettes are entries of the lists"))
      << r.err;

  // The same where no thread can be made: the file index is then read on
  // the program's own thread.
  const std::string refusals = at("refused.txt");
  std::string out;
  EXPECT_EQ(run_command("cd " + shell_quoted(dir_.path()) + " && OLVD_TEST_REFUSE_THREADS=" + shell_quoted(refusals) +
                            " " OLVD_BIN_DIR "/olvd -C cat identify 2>/dev/null",
                        &out),
            0);
  EXPECT_EQ(out, r.out);
  EXPECT_TRUE(has(read_file(refusals), "thread refused"));

  // A query narrows the files too.
  r = olvd("identify BOX2");
  EXPECT_EQ(r.out, "00002  file UTIL/PROG.EXE: progs:tool flop2  Tool Kit (Tools Ltd, 1988), diskette 2 of 2\n");

  // --update fills nothing from a file, and known: finds no file's entry.
  set_fields(1, "", "");
  r = olvd("identify --update");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(trimmed(record(1).get(lib_usage_1)), "");
  EXPECT_EQ(trimmed(record(1).get(lib_volume)), "");
  for (const auto& [n, k] : known()) EXPECT_EQ(trimmed(k.get(knw_list)), "") << n;
  EXPECT_EQ(olvd("find --count known:Arcade").out, "0\n");
}

// With lists loaded, a scan says what each image is known as, and a scan
// that files keeps the image's digests, so identify needs the images no
// more.
TEST_F(IdentifyTest, ScanIdentifiesAsItScansAndKeepsTheDigests) {
  OLVD_NEEDS_IMAGE_TOOLS();
  make_fat_image(at("00007.img"), 720, "GAME");
  put_file(at("00007.img"), "GAME.EXE", "MZ game");
  const Digests d = digests_of(at("00007.img"));
  write_file(at("one.dat"), "game ( name \"Seven\" description \"Lucky Seven\" year 1992 rom ( name s.img size " +
                                std::to_string(d.size) + " sha1 " + d.sha1 + " ) )\n");
  ASSERT_EQ(olvd("lists add one.dat").status, 0);
  Outcome r = olvd("scan 00007.img");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "  known as one:Seven s.img  Lucky Seven (1992), diskette 1 of 1\n")) << r.out;
  EXPECT_TRUE(has(r.err, "1 known to the hash lists")) << r.err;
  r = olvd("scan --add 00007.img");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto k = known();
  ASSERT_EQ(k.size(), 1u);
  EXPECT_EQ(trimmed(k.at(7).get(knw_sha1)), d.sha1);
  EXPECT_EQ(trimmed(k.at(7).get(knw_entry)), "Seven");
  std::filesystem::remove(at("00007.img"));
  r = olvd("identify");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "00007  one:Seven")) << r.out;
}

// Lists that are damaged or hostile are refused whole, by name, and leave
// what was loaded as it was; an entry without digests is skipped and
// counted.
TEST_F(IdentifyTest, BadListsAreRefusedOrTheirBadEntriesSkipped) {
  const std::string rom = "<rom name=\"a.img\" size=\"10\" crc=\"01234567\" sha1=\"" + std::string(40, 'c') + "\"/>";
  const std::string good = "<softwarelist name=\"g\"><software name=\"s\"><description>S</description>"
                           "<part name=\"flop1\" interface=\"floppy_3_5\"><dataarea name=\"d\">" + rom +
                           "</dataarea></part></software></softwarelist>";
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE softwarelist [\n <!ENTITY lol \"lol\">\n";
  for (int i = 1; i <= 9; ++i)
    laughs += " <!ENTITY lol" + std::to_string(i) + " \"" + [&] {
      std::string s;
      for (int j = 0; j < 10; ++j) s += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
      return s;
    }() + "\">\n";
  laughs += "]>\n<softwarelist name=\"x\"><software name=\"s\"><description>&lol9;</description></software></softwarelist>\n";
  struct Case {
    const char* name;
    std::string bytes;
    const char* said;
    const char* loaded_first = nullptr;  // a list of the same name given before it in the same run
  };
  const Case cases[] = {
      {"binary.xml", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10) + std::string(100, '\x01'), "is not a hash list"},
      {"words.txt", "just some words of a letter\n", "is not a hash list"},
      {"html.xml", "<html><body>not found</body></html>", "is not a hash list (its first element is <html>)"},
      {"truncated.xml", good.substr(0, good.size() / 2), "is not sound XML"},
      {"truncated.dat", "game (\n name \"x\"\n rom ( name a size 10 crc 01234567", "(not whole?)"},
      {"huge.xml", "<softwarelist><software name=\"" + std::string(3 << 20, 'x') + "\"/></softwarelist>",
       "longer than 1048576 bytes"},
      {"huge.dat", "game ( name \"" + std::string(3 << 20, 'x') + "\" )", "longer than 1048576 bytes"},
      {"laughs.xml", laughs, "declares an entity"},
      {"empty.xml", "<datafile><header><name>E</name></header></datafile>", "has no diskette with a digest"},
      {"again/good.xml", good, "has the name good of", "good.xml"},
  };
  write_file(at("good.xml"), good);
  ASSERT_EQ(olvd("lists add good.xml").status, 0);
  std::filesystem::create_directories(at("again"));
  for (const Case& c : cases) {
    write_file(at(c.name), c.bytes);
    const std::string first = c.loaded_first ? std::string(c.loaded_first) + " " : "";
    const Outcome r = olvd("lists add " + first + c.name);
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
    if (c.loaded_first) {
      EXPECT_TRUE(has(r.err, "of " + at(c.loaded_first) + ", loaded before it")) << c.name << ": " << r.err;
      EXPECT_TRUE(has(r.err, "lists: 1 list loaded, 1 diskettes")) << c.name << ": " << r.err;
    }
    EXPECT_TRUE(has(r.err, at(c.name) + " ")) << c.name << ": " << r.err;
    EXPECT_TRUE(has(r.err, c.said)) << c.name << ": " << r.err;
    EXPECT_TRUE(has(r.err, "not loaded")) << c.name << ": " << r.err;
  }
  const Outcome shown = olvd("lists");
  EXPECT_EQ(std::count(shown.out.begin(), shown.out.end(), '\n'), 2) << shown.out;  // titles and good

  // Entries without digests, or with one malformed, are skipped and
  // counted; the rest load.
  write_file(at("some.dat"),
             "<datafile><game name=\"a\"><rom name=\"nodump.img\" size=\"10\"/>"
             "<rom name=\"bad.img\" size=\"10\" crc=\"xyz\"/><rom name=\"ok.img\" size=\"10\" md5=\"" +
             std::string(32, 'd') + "\"/></game></datafile>");
  const Outcome r = olvd("lists add some.dat");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "some: 2 entries without a usable digest skipped")) << r.err;
  EXPECT_TRUE(has(olvd("lists").out, "some                 logiqx             1         1        2")) << olvd("lists").out;

  // A write waits for no one: while another program has the catalogue,
  // loading and removing are refused; showing is not.
  {
    CatalogueLock held(cat(""));
    ASSERT_TRUE(held.held());
    for (const char* args : {"lists add good.xml", "lists remove some", "identify --update"}) {
      const Outcome locked = olvd(args);
      EXPECT_EQ(locked.status, 2) << args;
      EXPECT_TRUE(has(locked.err, "in use by another Olvenda program")) << args << ": " << locked.err;
    }
    EXPECT_EQ(olvd("lists").status, 0);
  }

  EXPECT_EQ(olvd("lists remove some").status, 0);
  EXPECT_EQ(olvd("lists remove some").status, 2);
  EXPECT_FALSE(has(olvd("lists").out, "some")) << olvd("lists").out;

  // A list file another program holds past the wait is busy, not foreign:
  // SQLite's words are given, and the file is taken again once it is free.
  {
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(cat(kListFileName).c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const Outcome busy = olvd("lists");
    sqlite3_close(holder);
    EXPECT_EQ(busy.status, 2) << busy.err;
    EXPECT_TRUE(has(busy.err, "database is locked")) << busy.err;
    EXPECT_FALSE(has(busy.err, "is not a list file")) << busy.err;
    EXPECT_EQ(olvd("lists").status, 0);
  }

  // A list file with anything more than ours (a trigger another tool
  // added) is not taken for one.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(cat(kListFileName).c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TRIGGER t AFTER INSERT ON roms BEGIN DELETE FROM lists; END", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  for (const char* args : {"lists", "lists add good.xml"}) {
    const Outcome refused = olvd(args);
    EXPECT_EQ(refused.status, 2) << args;
    EXPECT_TRUE(has(refused.err, "is not a list file of a catalogue")) << args << ": " << refused.err;
  }
}

}  // namespace
}  // namespace olvd::test
