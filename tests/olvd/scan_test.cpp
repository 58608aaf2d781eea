// olvd scan as a user runs it: images made with the FAT and ISO 9660 tools,
// directories as mounted diskettes, the records and image records it files,
// and images that are not what they seem.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "catalogue/diskette_changes.h"
#include "catalogue/file_names.h"
#include "catalogue/img_record.h"
#include "catalogue/lib_record.h"
#include "catalogue/xrf_record.h"
#include "olvd/commands.h"
#include "olvd/session.h"
#include "platform/file_service/file_index.h"
#include "platform/file_service/indexed_file.h"
#include "platform/record.h"
#include "tests/support/disk_images.h"
#include "tests/support/fault_injection.h"
#include "tests/support/olvd_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"

namespace olvd::test {
namespace {

// A directory for the images and, inside it, the catalogue "cat".
class ScanTest : public OlvdInFolder {
 protected:
  // N must be the record length of the file that spec describes: 384 for the library, 400 for the
  // image records. Records are keyed by the number in their first five bytes. A file that cannot
  // be opened gives an empty map, so a missing file and an empty one look the same to the callers.
  template <std::size_t N>
  std::map<unsigned long, FixedRecord<N>> records(const IndexedFileSpec& spec) const {
    std::map<unsigned long, FixedRecord<N>> out;
    IndexedFile f(spec);
    f.set_path(cat(std::string(spec.name)));
    if (!f.open(OpenMode::input).ok()) return out;
    FixedRecord<N> r;
    while (f.read_next(r).ok()) out[r.number(Field{0, 5})] = r;
    (void)f.close();
    return out;
  }
  std::map<unsigned long, LibRecord> library() const { return records<384>(kDiskLib); }
  std::map<unsigned long, ImgRecord> images() const { return records<400>(kDiskImg); }
  // The entries stay in the order the index file gives them, which lets expect_in_step check the
  // order along with the content.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    IndexedFile f(kDiskXrf);
    f.set_path(cat("DISK-XRF.DAT"));
    if (!f.open(OpenMode::input).ok()) return out;
    XrfRecord r;
    while (f.read_next(r).ok()) out.push_back(std::string(r.bytes()));
    (void)f.close();
    return out;
  }
  // The rows of the file index by diskette; none when there is no file index.
  std::map<unsigned long, std::vector<FileRow>> file_rows() const {
    std::map<unsigned long, std::vector<FileRow>> out;
    IndexedFile lib(kDiskLib);
    lib.set_path(cat("DISK-LIB.DAT"));
    if (!lib.open(OpenMode::input).ok()) return out;
    // The index is attached to the open library, so the library is opened first and closed last.
    // When attach fails the map stays empty, which the tests see as no rows.
    FileIndex index(folded_path);
    if (index.attach(lib, cat("DISK-FIL.DAT")).ok()) {
      EXPECT_TRUE(index.each_row([&](unsigned long n, const FileRow& r) {
        out[n].push_back(r);
        return true;
      }).ok());
    }
    index.detach();
    (void)lib.close();
    return out;
  }
  std::vector<std::string> paths_of(unsigned long number) const {
    std::vector<std::string> out;
    const auto all = file_rows();
    if (all.count(number))
      for (const FileRow& r : all.at(number)) out.push_back(r.path);
    return out;
  }

  // The index holds exactly the entries the rebuild would write for the
  // library, every diskette has its image record and no other, and its
  // file rows are there when the file index is.
  void expect_in_step(std::size_t rows_each = 0) const {
    // Zero leaves the file rows unchecked. Otherwise the two maps must be equal, so a diskette
    // short of rows fails, and so do rows left behind for a diskette that is not in the library.
    if (rows_each) {
      std::map<unsigned long, std::size_t> expected, got;
      for (const auto& [number, r] : library()) expected[number] = rows_each;
      for (const auto& [number, rows] : file_rows()) got[number] = rows.size();
      EXPECT_EQ(got, expected);
    }
    std::vector<std::string> expected;
    const auto lib = library();
    for (const auto& [number, r] : lib)
      for (const XrfRecord& e : index_entries_of(r)) expected.push_back(std::string(e.bytes()));
    // Sorted to match the order in which the index is read. std::string compares bytes as unsigned
    // values, which puts a code page 437 byte such as 0x82 after the letters.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(), expected);
    std::vector<unsigned long> with_images, numbers;
    for (const auto& [number, r] : images()) with_images.push_back(number);
    for (const auto& [number, r] : lib) numbers.push_back(number);
    // Both maps run in ascending order of number, so the lists can be compared as they are. An
    // empty catalogue passes too, so a test that expects diskettes has to look for them itself.
    EXPECT_EQ(with_images, numbers);
  }

};

// The usage lines of a record, trailing blanks dropped, empty ones left out.
std::vector<std::string> usage(const LibRecord& r) {
  std::vector<std::string> lines;
  // Lines are numbered from 1. Since a blank line is left out, a position in the result matches
  // the line number only as long as no blank line comes before it.
  for (int n = 1; n <= 6; ++n)
    if (std::string l = trimmed(r.get(lib_usage_line(n))); !l.empty()) lines.push_back(l);
  return lines;
}

TEST_F(ScanTest, EachDisketteSizeGivesItsCodeAndTheLabelStartsTheUsage) {
  OLVD_NEEDS_IMAGE_TOOLS();
  struct Case {
    const char* image;
    unsigned kib;
    const char* label;
    char size;
    const char* line_1;
  };
  // The label leads when there is one; without it the first program does, so WP.EXE comes ahead of
  // README.TXT though it was put on the image second. 1000 KB is 1'024'000 bytes, which is no
  // diskette size: the diskette is still filed, with a blank size code and a message.
  const Case cases[] = {
      {"00001.img", 1200, "", '1', "WP.EXE  README.TXT"},
      {"00002.img", 360, "UTILS", '2', "UTILS  README.TXT  WP.EXE"},
      {"00003.ima", 720, "", '3', "WP.EXE  README.TXT"},
      {"00004.img", 1440, "MY DISK", '4', "MY DISK  README.TXT  WP.EXE"},
      {"00005.img", 1000, "", ' ', "WP.EXE  README.TXT"},
  };
  std::string names;
  for (const Case& c : cases) {
    make_fat_image(at(c.image), c.kib, c.label);
    put_file(at(c.image), "README.TXT", "read me\r\n", "1990-06-01 12:00");
    put_file(at(c.image), "WP.EXE", "MZ", "1991-03-15 12:00");
    names += std::string(" ") + c.image;
  }
  const Outcome r = olvd("scan --add" + names);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("00005.img: 1024000 bytes is no diskette size; the size is left blank"), std::string::npos)
      << r.err;
  const auto lib = library();
  const auto img = images();
  for (const Case& c : cases) {
    // The last digit of the five-digit name is the whole number here, since the images are
    // numbered 1 to 5: 00003.ima gives 3.
    const unsigned long n = static_cast<unsigned long>(c.image[4] - '0');
    ASSERT_TRUE(lib.count(n)) << c.image;
    const LibRecord& rec = lib.at(n);
    EXPECT_EQ(rec.get(lib_size)[0], c.size) << c.image;
    EXPECT_EQ(usage(rec), std::vector<std::string>{c.line_1}) << c.image;
    EXPECT_EQ(rec.get(lib_date), "031591") << c.image;
    EXPECT_EQ(rec.get(lib_date_ymd), "910315") << c.image;
    EXPECT_EQ(trimmed(rec.get(lib_primary_word)), std::string(c.line_1).substr(0, std::string(c.line_1).find(' ')))
        << c.image;
    const ImgRecord& i = img.at(n);
    EXPECT_EQ(i.number(img_bytes), c.kib * 1024ul) << c.image;
    EXPECT_EQ(trimmed(i.get(img_file_system)), "FAT12") << c.image;
    EXPECT_EQ(trimmed(i.get(img_volume_label)), c.label) << c.image;
    EXPECT_EQ(i.number(img_file_count), 2u) << c.image;
    EXPECT_EQ(i.number(img_bytes_used), 11u) << c.image;
    EXPECT_EQ(trimmed(i.get(img_path)), at(c.image)) << "outside the catalogue: its full path";
  }
  expect_in_step();
}

TEST_F(ScanTest, ListsSubdirectoriesInOrderAndCountsWhatDoesNotFit) {
  OLVD_NEEDS_IMAGE_TOOLS();
  const std::string image = at("disk-77.img");
  make_fat_image(image, 1440);
  put_directory(image, "GAMES");
  put_file(image, "GAMES/PAC.COM", "x");
  put_directory(image, "GAMES/SAVES");
  put_file(image, "GAMES/SAVES/S1.DAT", "x");
  put_file(image, "AUTOEXEC.BAT", "x");
  // With these the image holds 45 names: AUTOEXEC.BAT, GAMES, 40 DOC files and the three below
  // GAMES. Six lines of 45 characters cannot show them all, which brings in the count at the end.
  for (int i = 0; i < 40; ++i) put_file(image, "DOC" + std::to_string(10 + i) + ".TXT", "x");
  const Outcome r = olvd("scan --format tsv " + image);
  ASSERT_EQ(r.status, 0) << r.err;
  // The header, then one row: number, date, size, location, box, volume, usage 1-6, ...
  const std::string row = r.out.substr(r.out.find('\n') + 1);
  std::vector<std::string> values;
  // The line end closes the last value as a tab closes the others, so it is taken too. An empty
  // field gives an empty value, which keeps the later ones at their places.
  for (std::size_t from = 0, to; (to = row.find_first_of("\t\n", from)) != std::string::npos; from = to + 1)
    values.push_back(row.substr(from, to - from));
  ASSERT_GE(values.size(), 12u) << r.out;
  EXPECT_EQ(values[0], "00077");
  // 12 + 2 + 6 + 2 + 9 + 2 + 9 is 42 characters; one more DOC name would make 53. AUTOEXEC.BAT
  // leads as the first program in the root, ahead of GAMES\, which was made before it.
  EXPECT_EQ(values[6], "AUTOEXEC.BAT  GAMES\\  DOC10.TXT  DOC11.TXT");
  const std::string all = values[6] + "|" + values[7] + "|" + values[8] + "|" + values[9] + "|" + values[10] + "|" +
                          values[11];
  EXPECT_EQ(all.find("GAMES\\PAC.COM"), std::string::npos) << "the root's names come first: " << all;
  EXPECT_NE(values[11].find(" more"), std::string::npos) << all;
  const std::size_t plus = values[11].rfind('+');
  const int more = std::stoi(values[11].substr(plus + 1));
  // Counts the .TXT names, which leaves out AUTOEXEC.BAT and GAMES\; the sum below adds those two
  // as 2. With 21 DOC names shown, for example, the count must be 22 to reach 45.
  std::size_t shown = 0;
  for (const std::string& v : {values[6], values[7], values[8], values[9], values[10], values[11]}) {
    EXPECT_LE(v.size(), 45u);
    for (std::size_t at = 0; (at = v.find(".TXT", at)) != std::string::npos; ++at) ++shown;
  }
  // 40 DOC files, AUTOEXEC.BAT, GAMES\, and three below: each shown or counted.
  EXPECT_EQ(shown + 2 + static_cast<std::size_t>(more), 45u) << all;
  EXPECT_FALSE(file_exists(cat("DISK-LIB.DAT"))) << "a proposal writes nothing";
  EXPECT_FALSE(file_exists(cat("DISK-IMG.DAT")));
}

TEST_F(ScanTest, SubdirectoryNamesEndWithABackslashAndTheirFilesFollowTheRoot) {
  OLVD_NEEDS_IMAGE_TOOLS();
  const std::string image = at("00010.img");
  make_fat_image(image, 720, "TOOLS");
  put_directory(image, "BIN");
  put_file(image, "BIN/ZIP.EXE", "x");
  put_directory(image, "BIN/OLD");
  put_file(image, "BIN/OLD/ARC.EXE", "x");
  put_file(image, "READ.ME", "x");
  // The label leads, so neither ZIP.EXE nor ARC.EXE is moved to the front. The two words go to the
  // secondary and the alternate word; the primary word is taken from the usage line.
  ASSERT_EQ(olvd("scan --add --box B7 --words ZIP,ARCHIVE " + image).status, 0);
  const LibRecord r = library().at(10);
  // Usage line 1 is 45 at most: BIN\OLD\ARC.EXE goes on line 2.
  const std::vector<std::string> expected = {"TOOLS  BIN\\  READ.ME  BIN\\ZIP.EXE  BIN\\OLD\\", "BIN\\OLD\\ARC.EXE"};
  // The first line is 43 characters long; BIN\OLD\ARC.EXE with its two blanks would bring it to
  // 60. The order is level by level: the root's names, then those in BIN, then those in BIN\OLD.
  EXPECT_EQ(usage(r), expected);
  EXPECT_EQ(trimmed(r.get(lib_box)), "B7");
  EXPECT_EQ(trimmed(r.get(lib_secondary_word)), "ZIP");
  EXPECT_EQ(trimmed(r.get(lib_alternate_word)), "ARCHIVE");
  expect_in_step();
}

TEST_F(ScanTest, TheDateIsTheNewestBetween1980AndToday) {
  OLVD_NEEDS_IMAGE_TOOLS();
  struct Case {
    const char* image;
    std::vector<const char*> dates;
    const char* date;
  };
  // A date in the future is passed over, not cut down to today: 00022.img falls back to its 1992
  // file, and 00023.img, with nothing else to take, gets 000000. The cases hold as long as the
  // clock is before 2090.
  const Case cases[] = {
      {"00021.img", {"1989-05-01 08:00", "1992-11-30 08:00"}, "113092"},
      {"00022.img", {"1992-11-30 08:00", "2090-01-01 08:00"}, "113092"},
      {"00023.img", {"2090-01-01 08:00"}, "000000"},
  };
  std::string names;
  for (const Case& c : cases) {
    make_fat_image(at(c.image), 360);
    for (std::size_t i = 0; i < c.dates.size(); ++i)
      put_file(at(c.image), "F" + std::to_string(i) + ".TXT", "x", c.dates[i]);
    names += std::string(" ") + c.image;
  }
  ASSERT_EQ(olvd("scan --add" + names).status, 0);
  const auto lib = library();
  for (const Case& c : cases) {
    const LibRecord& r = lib.at(static_cast<unsigned long>(c.image[4] - '0') + 20);
    EXPECT_EQ(r.get(lib_date), c.date) << c.image;
  }

  // A mounted diskette: a file dated before 1980 is not taken either.
  const std::string mounted = at("mnt/00024");
  // A directory serves here because a FAT entry cannot hold a year before 1980, so no FAT image
  // could put this case to the scan.
  std::filesystem::create_directories(mounted);
  write_file(mounted + "/OLD.TXT", "x");
  ASSERT_EQ(run_command("touch -d '1975-01-01 08:00' " + shell_quoted(mounted + "/OLD.TXT")), 0);
  ASSERT_EQ(olvd("scan --add " + mounted).status, 0);
  EXPECT_EQ(library().at(24).get(lib_date), "000000");
}

TEST_F(ScanTest, AMountedDiskettesDirectoryIsReadAsOne) {
  const std::string mounted = at("media/floppy-0031");
  std::filesystem::create_directories(mounted + "/DATA/SUB");
  write_file(mounted + "/SETUP.EXE", "MZ");
  write_file(mounted + "/DATA/A.DBF", "aaaa");
  write_file(mounted + "/DATA/SUB/B.DBF", "bb");
  ASSERT_EQ(symlink("..", (mounted + "/DATA/UP").c_str()), 0);  // a loop, if it were followed
  // The directories and the link keep today's date, so the 020393 expected below also shows that
  // their dates are not taken.
  ASSERT_EQ(run_command("touch -d '1993-02-03 10:00' " + shell_quoted(mounted + "/DATA/A.DBF")), 0);
  ASSERT_EQ(run_command("touch -d '1990-01-01 10:00' " + shell_quoted(mounted + "/SETUP.EXE") + " " +
                        shell_quoted(mounted + "/DATA/SUB/B.DBF")),
            0);
  const Outcome r = olvd("scan --add " + mounted);
  ASSERT_EQ(r.status, 0) << r.err;
  const LibRecord rec = library().at(31);
  // A symbolic link is listed as a name, never followed.
  const std::vector<std::string> expected = {"SETUP.EXE  DATA\\  DATA\\A.DBF  DATA\\SUB\\",
                                            "DATA\\UP  DATA\\SUB\\B.DBF"};
  // SETUP.EXE leads as the first program. The first line is 39 characters long, and DATA\UP with
  // its two blanks would make it 48.
  EXPECT_EQ(usage(rec), expected);
  EXPECT_EQ(rec.get(lib_date), "020393");
  const ImgRecord img = images().at(31);
  EXPECT_EQ(trimmed(img.get(img_file_system)), "directory");
  EXPECT_EQ(img.number(img_file_count), 3u);
  EXPECT_EQ(img.number(img_bytes_used), 8u);

  // The same tree elsewhere has the same digest.
  std::filesystem::copy(mounted, at("media/00032"), std::filesystem::copy_options::recursive |
                                                        std::filesystem::copy_options::copy_symlinks);
  // copy_symlinks above copies the link as a link, which keeps the copy from running round the
  // loop. The number and the path are others now, yet the digest must be that of 00031.
  const Outcome again = olvd("scan --add " + at("media/00032"));
  EXPECT_NE(again.err.find("00032 has the same content as 00031"), std::string::npos) << again.err;
  EXPECT_EQ(images().at(32).get(img_sha256), img.get(img_sha256));
}

TEST_F(ScanTest, AnIso9660ImageIsRead) {
  OLVD_NEEDS_IMAGE_TOOLS();
  std::filesystem::create_directories(at("tree/DOCS"));
  write_file(at("tree/INSTALL.EXE"), "MZ");
  write_file(at("tree/DOCS/GUIDE.TXT"), "guide");
  make_iso_image(at("cd-00400.iso"), at("tree"), "REFCD");
  const Outcome r = olvd("scan --add cd-00400.iso");
  ASSERT_EQ(r.status, 0) << r.err;
  const LibRecord rec = library().at(400);
  EXPECT_EQ(usage(rec).at(0), "REFCD  DOCS\\  INSTALL.EXE  DOCS\\GUIDE.TXT");
  EXPECT_EQ(rec.get(lib_size), " ");
  EXPECT_NE(rec.get(lib_date), "000000") << "the recording date, today";
  const ImgRecord img = images().at(400);
  EXPECT_EQ(trimmed(img.get(img_file_system)), "ISO9660");
  EXPECT_EQ(trimmed(img.get(img_volume_label)), "REFCD");
}

TEST_F(ScanTest, AnExtImageIsReadWithItsLabel) {
  if (run_command("PATH=$PATH:/sbin:/usr/sbin command -v mke2fs >/dev/null") != 0) GTEST_SKIP() << "needs mke2fs";
  std::filesystem::create_directories(at("tree/SRC"));
  write_file(at("tree/MAKEFILE"), "all:");
  write_file(at("tree/SRC/MAIN.C"), "int main;");
  // truncate gives the file its 4 MB first, since mke2fs is told no size and takes the file's; -d
  // fills the new file system from the tree without mounting it.
  ASSERT_EQ(run_command("truncate -s 4M " + shell_quoted(at("00401.img")) +
                        " && PATH=$PATH:/sbin:/usr/sbin mke2fs -q -L SOURCES -d " + shell_quoted(at("tree")) + " " +
                        shell_quoted(at("00401.img"))),
            0);
  ASSERT_EQ(olvd("scan --add 00401.img").status, 0);
  const std::vector<std::string> lines = usage(library().at(401));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].substr(0, 9), "SOURCES  ");
  const std::vector<std::string> expected = {"SOURCES  lost+found\\  MAKEFILE  SRC\\", "SRC\\MAIN.C"};
  // lost+found was not in the tree: mke2fs makes it itself. The first line is 36 characters, and
  // SRC\MAIN.C with its blanks would make it 48.
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(trimmed(images().at(401).get(img_file_system)), "EXT2");
}

TEST_F(ScanTest, AddLeavesANumberOnFileAloneAndUpdateReplacesOnlyTheScannedFields) {
  OLVD_NEEDS_IMAGE_TOOLS();
  const std::string image = at("00042.img");
  make_fat_image(image, 1440);
  put_file(image, "FIRST.EXE", "one", "1991-01-01 10:00");
  ASSERT_EQ(olvd("scan --add --box B1 --location SHELF --words GAMES,FUN 00042.img").status, 0);
  const LibRecord first = library().at(42);

  // The user corrects the record; the image changes (a new file on it).
  put_file(image, "SECOND.COM", "two", "1994-06-06 10:00");
  const Outcome alone = olvd("scan --add 00042.img");
  EXPECT_EQ(alone.status, 0);
  EXPECT_NE(alone.err.find("00042 is on file, left alone"), std::string::npos) << alone.err;
  EXPECT_EQ(library().at(42), first);
  EXPECT_NE(alone.err.find("0 added, 0 updated, 1 left alone"), std::string::npos) << alone.err;

  // B9 and OTHER have no effect on a diskette already on file: box, location and words stay as the
  // first scan set them, while usage lines, dates and the image record follow the image.
  const Outcome updated = olvd("scan --update --box B9 --words OTHER 00042.img");
  EXPECT_EQ(updated.status, 0) << updated.err;
  const LibRecord r = library().at(42);
  EXPECT_EQ(usage(r), std::vector<std::string>{"FIRST.EXE  SECOND.COM"});
  EXPECT_EQ(r.get(lib_date), "060694");
  EXPECT_EQ(r.get(lib_date_ymd), "940606");
  EXPECT_EQ(trimmed(r.get(lib_box)), "B1") << "not a scanned field";
  EXPECT_EQ(trimmed(r.get(lib_location)), "SHELF");
  EXPECT_EQ(trimmed(r.get(lib_secondary_word)), "GAMES");
  EXPECT_EQ(images().at(42).number(img_file_count), 2u);
  expect_in_step();

  // A change of the first program renames the primary word and its entry.
  const std::string other = at("00043.img");
  make_fat_image(other, 1440);
  put_file(other, "ZED.EXE", "z");
  ASSERT_EQ(olvd("scan --add 00043.img").status, 0);
  // AAA.BAT takes the place after FIRST.EXE and SECOND.COM in the image's directory, and the names
  // are not sorted, so FIRST.EXE stays the first program and the primary word stays as it was.
  put_file(image, "AAA.BAT", "a");
  ASSERT_EQ(olvd("scan --update 00042.img 00043.img").status, 0);
  EXPECT_EQ(trimmed(library().at(42).get(lib_primary_word)), "FIRST.EXE");
  expect_in_step();

  // --add with --update, as import's --merge --update: new numbers added,
  // those on file updated.
  const std::string third = at("00044.img");
  make_fat_image(third, 1440);
  put_file(third, "NEW.EXE", "n");
  put_file(other, "YET.EXE", "y");
  const Outcome both = olvd("scan --add --update 00043.img 00044.img");
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_NE(both.err.find("1 added, 1 updated, 0 left alone"), std::string::npos) << both.err;
  EXPECT_EQ(usage(library().at(44)), std::vector<std::string>{"NEW.EXE"});
  EXPECT_EQ(usage(library().at(43)), std::vector<std::string>{"ZED.EXE  YET.EXE"});
  expect_in_step();
}

TEST_F(ScanTest, ImagesOfTheSameContentAreFoundThroughTheDigest) {
  OLVD_NEEDS_IMAGE_TOOLS();
  make_fat_image(at("00042.img"), 720, "SAME");
  put_file(at("00042.img"), "A.TXT", "a");
  // A byte for byte copy has the same digest; a second image made by the tools might differ, in
  // its serial number for instance.
  std::filesystem::copy_file(at("00042.img"), at("00050.img"));
  std::filesystem::copy_file(at("00042.img"), at("00051.img"));
  make_fat_image(at("00060.img"), 720, "OTHER");

  // Proposals only: the run finds its own earlier images.
  const Outcome look = olvd("scan 00042.img 00050.img 00060.img");
  // The catalogue is empty at this point and a proposal files nothing, so the match with 00042 can
  // only come from what this run has read.
  EXPECT_NE(look.err.find("00050 has the same content as 00042"), std::string::npos) << look.err;
  EXPECT_EQ(look.err.find("00060 has the same"), std::string::npos) << look.err;

  ASSERT_EQ(olvd("scan --add 00042.img 00060.img").status, 0);
  const Outcome later = olvd("scan --add 00050.img 00051.img");
  EXPECT_NE(later.err.find("00050 has the same content as 00042"), std::string::npos) << later.err;
  // 00042 was filed by the run before and 00050 by this one; both are named, in order of number.
  EXPECT_NE(later.err.find("00051 has the same content as 00042, 00050"), std::string::npos) << later.err;
  const auto img = images();
  EXPECT_EQ(img.at(42).get(img_sha256), img.at(51).get(img_sha256));
  EXPECT_NE(img.at(42).get(img_sha256), img.at(60).get(img_sha256));
  expect_in_step();
}

TEST_F(ScanTest, TheDigestIsTheImagesSha256AndThePathIsKeptRelativeToTheCatalogue) {
  OLVD_NEEDS_IMAGE_TOOLS();
  std::filesystem::create_directory(cat("images"));
  make_fat_image(cat("images/00008.img"), 360);
  std::string sum;
  ASSERT_EQ(run_command("sha256sum " + shell_quoted(cat("images/00008.img")), &sum), 0);
  ASSERT_EQ(olvd("scan --add cat/images/00008.img").status, 0);
  EXPECT_EQ(images().at(8).get(img_sha256), sum.substr(0, 64));
  EXPECT_EQ(trimmed(images().at(8).get(img_path)), "images/00008.img") << "inside the catalogue: relative to it";
}

TEST_F(ScanTest, NamesWithControlBytesAreKeptAsTheirBytesAndNeverReachTheTerminal) {
  OLVD_NEEDS_IMAGE_TOOLS();
  const std::string image = at("00009.img");
  make_fat_image(image, 360);
  put_file(image, "AXB.TXT", "x");
  put_file(image, "CYD.TXT", "x");
  // Patch the short names in the root directory: "A\x01B.TXT", "C\x1bD.TXT".
  std::string bytes = read_file(image);
  // In the directory a short name is eight bytes and three for the extension, padded with blanks
  // and without the dot, so AXB.TXT is searched for as AXB, five blanks and TXT.
  for (auto [from, to] : {std::pair{"AXB     TXT", '\x01'}, std::pair{"CYD     TXT", '\x1b'}}) {
    const std::size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    bytes[at + 1] = to;
  }
  write_file(image, bytes);
  const Outcome look = olvd("scan 00009.img");
  ASSERT_EQ(look.status, 0) << look.err;
  // The output shows a control byte as its code page 437 glyph, while the record keeps the byte
  // itself, as the lines after --add check.
  EXPECT_EQ(look.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(look.out.find('\x01'), std::string::npos);
  EXPECT_NE(look.out.find("A\u263aB.TXT"), std::string::npos) << look.out;  // cp437's glyph for 0x01
  ASSERT_EQ(olvd("scan --add 00009.img").status, 0);
  const std::string line = trimmed(library().at(9).get(lib_usage_1));
  EXPECT_NE(line.find("A\x01" "B.TXT"), std::string::npos) << line;
  EXPECT_NE(line.find("C\x1b" "D.TXT"), std::string::npos) << line;
}

TEST_F(ScanTest, WhatIsRefusedIsNamedWithTheReasonAndTheRestIsFiled) {
  OLVD_NEEDS_IMAGE_TOOLS();
  make_fat_image(at("00001.img"), 360);
  // 368'640 bytes is the size of a 360 KB diskette, so it is the content that has this one
  // refused, not the size.
  write_file(at("00002.img"), std::string(368'640, '\x5a'));  // not a file system
  write_file(at("00003.img"), "");
  write_file(at("noname.img"), "");
  // An ordinary open for reading waits on a pipe without a writer, so a scan that opened 00004.img
  // that way would hang here instead of refusing it.
  ASSERT_EQ(mkfifo(at("00004.img").c_str(), 0600), 0);
  // 00005.img was not made. Of the six arguments one is filed and five are refused; a refusal does
  // not stop the run, but it makes the status 2.
  const Outcome r = olvd("scan --add 00001.img 00002.img 00003.img noname.img 00004.img 00005.img");
  EXPECT_EQ(r.status, 2);
  for (const char* reason : {"00002.img: not a disk image with a file system that can be read",
                             "00003.img: not a disk image with a file system that can be read",
                             "noname.img: no diskette number in its name", "00004.img: not an image file or a directory",
                             "00005.img: No such file or directory", "1 scanned, 1 added, 0 updated, 0 left alone, 5 refused"})
    EXPECT_NE(r.err.find(reason), std::string::npos) << reason << "\n" << r.err;
  EXPECT_EQ(library().size(), 1u);
  expect_in_step();
}

TEST_F(ScanTest, UsageErrorsAreRefusedBeforeAnythingIsRead) {
  struct Case {
    const char* args;
    const char* says;
  };
  // None of the images named here exists, so a message about the option shows that the options are
  // looked at before the files. TOOLONG has 7 characters for a box of 5. The last case gives no
  // image, and the message names the missing argument.
  const Case cases[] = {
      {"scan --number 5 a.img b.img", "--number is for one image at a time"},
      {"scan --number 0 a.img", "--number"},
      {"scan --box TOOLONG a.img", "--box \"TOOLONG\" is longer than its 5 characters"},
      {"scan --words A,B,C a.img", "--words takes at most two words"},
      {"scan --format xml a.img", "not csv, tsv or json"},
      {"scan", "IMAGE|DIR"},
  };
  for (const Case& c : cases) {
    const Outcome r = olvd(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
  }
  EXPECT_FALSE(file_exists(cat("DISK-LIB.DAT")));
}

TEST_F(ScanTest, AnyTruncationOfAnImageIsReadOrRefusedAndNeverFiledHalf) {
  OLVD_NEEDS_IMAGE_TOOLS();
  const std::string image = at("whole.img");
  make_fat_image(image, 360, "CUT");
  put_directory(image, "SUB");
  for (int i = 0; i < 5; ++i) put_file(image, "SUB/F" + std::to_string(i) + ".TXT", std::string(3000, 'x'));
  const std::string bytes = read_file(image);
  std::string names;
  int n = 0;
  for (std::size_t length : {0ul, 1ul, 11ul, 62ul, 511ul, 512ul, 513ul, 1024ul, 2560ul, 5632ul, 6144ul, 7168ul,
                             8192ul, 12000ul, 100000ul, 368639ul}) {
    const std::string name = "cut-" + std::to_string(++n) + ".img";
    write_file(at(name), bytes.substr(0, length));
    names += " " + name;
  }
  const Outcome r = olvd("scan --add" + names);
  // Which of the cuts can still be read is left open, so both ends are accepted: 0 if none was
  // refused, 2 if some were.
  EXPECT_TRUE(r.status == 0 || r.status == 2) << r.status << r.err;
  EXPECT_NE(r.err.find("scanned"), std::string::npos) << "the summary: " << r.err;
  expect_in_step();
}

TEST_F(ScanTest, ADirectoryThatLoopsBackIsListedOnce) {
  OLVD_NEEDS_IMAGE_TOOLS();
  const std::string image = at("00011.img");
  make_fat_image(image, 360);
  put_directory(image, "LOOP");
  put_directory(image, "LOOP/INNER");
  put_file(image, "LOOP/INNER/X.TXT", "x");
  // Point INNER's directory entry at LOOP's own cluster: INNER then holds
  // itself, for ever.
  std::string bytes = read_file(image);
  // Eleven bytes, the full width of a short name, so the match is the start of the directory entry
  // and not some other LOOP in the image.
  const std::size_t loop = bytes.find("LOOP       ");
  const std::size_t inner = bytes.find("INNER      ");
  ASSERT_NE(loop, std::string::npos);
  ASSERT_NE(inner, std::string::npos);
  // Bytes 26 and 27 of a directory entry hold its first cluster, low byte first; both must be
  // copied for INNER to start where LOOP does.
  bytes[inner + 26] = bytes[loop + 26];
  bytes[inner + 27] = bytes[loop + 27];
  write_file(image, bytes);
  const Outcome r = olvd("scan --add 00011.img");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = usage(library().at(11));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].substr(0, 13), "LOOP\\  LOOP\\I") << lines[0];
  expect_in_step();
}

TEST_F(ScanTest, ADirectoryOf100000EntriesIsCountedAndCut) {
  const std::string mounted = at("00012");
  std::filesystem::create_directory(mounted);
  for (int i = 0; i < 100'000; ++i) {
    const int fd = ::open((mounted + "/F" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  const Outcome r = olvd("scan --add 00012");
  ASSERT_EQ(r.status, 0) << r.err;
  const LibRecord rec = library().at(12);
  const std::string last = trimmed(rec.get(lib_usage_6));
  // Six lines can show a small part of the names, yet the number of files must come to all
  // 100'000: the listing is cut, the counting is not.
  EXPECT_NE(last.find(" more"), std::string::npos) << last;
  EXPECT_EQ(images().at(12).number(img_file_count), 100'000u);
}

TEST_F(ScanTest, AnImageOfSeveralGigabytesIsDigestedAsAStream) {
  OLVD_NEEDS_IMAGE_TOOLS();
  const std::string image = at("00013.img");
  // A sparse FAT32 file system of 3 GiB: little on disk, all of it read.
  ASSERT_EQ(run_command("truncate -s 3G " + shell_quoted(image) + " && PATH=$PATH:/sbin:/usr/sbin mkfs.fat -F 32 " +
                        shell_quoted(image) + " >/dev/null 2>&1"),
            0);
  put_file(image, "BIG.TXT", "x");
  const Outcome r = olvd("scan --add 00013.img");
  ASSERT_EQ(r.status, 0) << r.err;
  const ImgRecord img = images().at(13);
  EXPECT_EQ(img.number(img_bytes), 3ul << 30);
  EXPECT_EQ(trimmed(img.get(img_file_system)), "FAT32");
  EXPECT_EQ(usage(library().at(13)), std::vector<std::string>{"BIG.TXT"});
}

// kill -9 at several moments of a scan of many images: each diskette is
// filed whole (record, entries, image record) or not at all.
TEST_F(ScanTest, AKilledScanLeavesEveryDisketteWholeOrAbsent) {
  OLVD_NEEDS_IMAGE_TOOLS();
  // One model is copied under 60 numbers, so image 00002 and each one after it matches an earlier
  // one and gives the line that the loop below counts.
  make_fat_image(at("model.img"), 360, "SAME");
  put_file(at("model.img"), "GAME.EXE", "x");
  put_directory(at("model.img"), "LEVELS");
  put_file(at("model.img"), "LEVELS/ONE.DAT", "1");
  put_file(at("model.img"), "LEVELS/TWO.DAT", "2");
  const std::string model = read_file(at("model.img"));
  std::vector<std::string> names;
  for (int i = 1; i <= 60; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d.img", i);
    write_file(at(name), model);
    names.push_back(name);
  }
  int landed = 0;
  for (int kill_after : {1, 5, 20}) {
    std::filesystem::remove_all(at("cat"));
    std::filesystem::create_directory(at("cat"));
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (chdir(dir_.path().c_str()) != 0) _exit(127);
      dup2(err[1], 2);
      close(err[0]);
      // execv takes pointers to non-const characters, hence the casts. The names are not touched
      // again before the call, so the pointers into them stay good, and the null pointer ends the
      // list.
      std::vector<char*> argv = {const_cast<char*>(OLVD_BIN_DIR "/olvd"), const_cast<char*>("-C"),
                                 const_cast<char*>("cat"), const_cast<char*>("scan"), const_cast<char*>("--add")};
      for (std::string& n : names) argv.push_back(n.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // The parent gives up its own writing end; otherwise read would not see the end of the pipe
    // when the scan finishes with fewer lines than kill_after, and the loop would wait for ever.
    close(err[1]);
    // Every image after the first says it has the same content as the ones
    // before: a line on the error output is a diskette filed.
    int lines = 0;
    char c;
    while (lines < kill_after && read(err[0], &c, 1) == 1)
      if (c == '\n') ++lines;
    // If the scan has already ended, the signal does nothing: the child keeps its process number
    // until waitpid below collects it, so no other process can be hit.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(err[0]);
    // A round in which the scan finished before the signal is checked like the others but says
    // nothing about a kill, so it is not counted.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++landed;
    // Diskettes go in by batches of a transaction each: what the kill met
    // is there whole, or not at all.
    const auto lib = library();
    EXPECT_LE(lib.size(), names.size()) << kill_after;
    // The four are GAME.EXE, LEVELS, ONE.DAT and TWO.DAT of the model.
    expect_in_step(4);  // each diskette's four rows of the file index, or none
    for (const char* file : {"DISK-LIB.DAT", "DISK-FIL.DAT"}) {
      std::string check;
      run_command("sqlite3 " + shell_quoted(cat(file)) + " 'PRAGMA integrity_check' 2>/dev/null", &check);
      if (!check.empty()) {
        EXPECT_EQ(check, "ok\n") << file;
      }
    }
  }
  EXPECT_GT(landed, 0) << "no kill landed before the scan ended";
}

// A disk that fails from the n-th write or sync on (n = 1 upward until the
// scan goes through): whatever file fails, the message names it and why,
// and a diskette not filed is not on file at all.  Among the faults is one
// at its digests for the hash lists, written inside the batch.
TEST_F(ScanTest, AFailedWriteIsNamedWithItsFileAndReasonAndNothingIsFiledHalf) {
  OLVD_NEEDS_IMAGE_TOOLS();
  make_fat_image(at("00001.img"), 360);
  put_file(at("00001.img"), "GAME.EXE", "x");
  int faults = 0, at_digests = 0;
  for (long n = 1;; ++n) {
    // A scan that failed for another reason than the fault would fail for every n; the bound ends
    // the loop then.
    ASSERT_LT(n, 500) << "the scan never went through";
    std::filesystem::remove_all(at("cat"));
    std::filesystem::create_directory(at("cat"));
    // Output still in the buffers would be inherited by the child and could come out twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // olvd -C cat scan --add 00001.img, in this process, its writes failing
      if (chdir(dir_.path().c_str()) != 0) _exit(127);
      // The messages go to a file outside the catalogue, opened before the faults are armed so
      // that opening it is not among what can fail.
      const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err < 0 || dup2(err, 2) < 0) _exit(127);
      // Armed in the child alone, so the parent's own reading and writing goes on undisturbed.
      FaultInjection::arm(n);
      cli::Session session;
      session.directory = "cat";
      int status = 0;
      CLI::App app;
      cli::add_scan_command(app, session, status);
      const char* argv[] = {"olvd", "scan", "--add", "00001.img"};
      // An exception let out of here would carry the child into the test runner; it ends with 99
      // instead.
      try {
        app.parse(4, argv);
      } catch (...) {
        _exit(99);
      }
      _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A failed write has to end in an exit, not in a signal such as a crash would raise.
    ASSERT_TRUE(WIFEXITED(status)) << n;
    const std::string err = read_file(at("stderr.txt"));
    // Status 0 means that n has passed the last write of the scan, so nothing failed; the diskette
    // must be on file and the loop is done.
    if (WEXITSTATUS(status) == 0) {
      EXPECT_EQ(library().size(), 1u) << err;
      break;
    }
    ++faults;
    for (std::size_t p = err.find("not filed: "); p != std::string::npos; p = err.find("not filed: ", p + 1)) {
      const std::string reason = err.substr(p + 11, err.find('\n', p) - p - 11);
      // A reason no longer than a file name, colon and blank would name the file without saying
      // why.
      EXPECT_GT(reason.size(), std::string("DISK-LIB.DAT: ").size()) << "write " << n << ": " << err;
    }
    // The digests are written in the same batch as the record, so a failure there must leave
    // neither the record nor the image record.
    if (err.find("not filed: DISK-KNW.DAT: ") != std::string::npos) {
      ++at_digests;
      EXPECT_TRUE(library().empty()) << "write " << n;
      EXPECT_TRUE(images().empty()) << "write " << n;
    }
  }
  EXPECT_GT(faults, 0);
  EXPECT_GT(at_digests, 0) << "no fault landed at the digests for the hash lists";
}


// On a terminal, without --add, each proposal asks whether to file it.
TEST_F(ScanTest, OnATerminalEachProposalAsksToBeAdded) {
  OLVD_NEEDS_IMAGE_TOOLS();
  if (!tmux_available()) GTEST_SKIP() << "needs tmux";
  make_fat_image(at("00061.img"), 360, "YES");
  make_fat_image(at("00062.img"), 360, "NO");
  TmuxSession::Options options;
  options.working_directory = dir_.path();
  TmuxSession t(OLVD_BIN_DIR "/olvd -C cat scan 00061.img 00062.img", options);
  ASSERT_TRUE(t.started()) << t.error();
  // Each key waits for its own question, so that the Enter meant for 00061 cannot be taken as the
  // answer for 00062. Enter alone takes the default, the capital Y.
  ASSERT_TRUE(t.wait_for("Add 00061 (Y/n)?")) << t.screen();
  t.press("Enter");
  ASSERT_TRUE(t.wait_for("Add 00062 (Y/n)?")) << t.screen();
  t.type("n");
  t.press("Enter");
  EXPECT_EQ(t.wait_exit(), 0) << t.screen();
  const auto lib = library();
  EXPECT_EQ(lib.size(), 1u);
  EXPECT_TRUE(lib.count(61));
  expect_in_step();
}

}  // namespace
}  // namespace olvd::test

namespace olvd::test {
namespace {

// The digest comes back as its 16 raw bytes, not as hex, which is the form the rows of the file
// index keep.
std::string md5_of(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<const char*>(d), n);
}

// Patches the first byte after `from` in the image's directory entries.
void patch_name(const std::string& image, const std::string& from, std::size_t at, char to) {
  std::string bytes = read_file(image);
  const std::size_t found = bytes.find(from);
  // A failed ASSERT leaves this function but not the test that called it, which then goes on with
  // the image unpatched.
  ASSERT_NE(found, std::string::npos) << from;
  // at counts from the start of the match: 3 is the X of CAFX and of BELX. Only the first match in
  // the image is changed.
  bytes[found + at] = to;
  write_file(image, bytes);
}

TEST_F(ScanTest, EveryFileIsARowWithItsDigestsAndShortNamesDecodeAsCodePage437) {
  OLVD_NEEDS_IMAGE_TOOLS();
  const std::string image = at("00012.img");
  make_fat_image(image, 1440);
  put_directory(image, "GAMES");
  put_directory(image, "GAMES/DEEP");
  put_file(image, "GAMES/DEEP/DOOM.EXE", "doom");
  put_file(image, "Long file name.txt", "abc");
  put_file(image, "EMPTY.TXT", "");
  put_file(image, "CAFX.TXT", "c");
  put_file(image, "GAMES/BELX.TXT", "b");
  // 0x82 is the e acute of code page 437 and 0x07 shows as its bullet, so the rows below are
  // expected with those characters in Unicode.
  patch_name(image, "CAFX    TXT", 3, '\x82');
  patch_name(image, "BELX    TXT", 3, '\x07');
  const Outcome added = olvd("scan --add 00012.img");
  // Status 1 is let through: the scan ends so when something on the medium could not be read
  // whole, and the check further down asks for the message in that case.
  ASSERT_LE(added.status, 1) << added.err;
  std::map<std::string, FileRow> rows;
  const auto all = file_rows();
  if (all.count(12))
    for (const FileRow& r : all.at(12)) rows[r.path] = r;
  for (const char* path : {"GAMES/", "GAMES/DEEP/", "GAMES/DEEP/DOOM.EXE", "Long file name.txt", "EMPTY.TXT",
                           "CAF\u00e9.TXT", "GAMES/BEL\u2022.TXT"})
    EXPECT_EQ(rows.count(path), 1u) << path << " in\n" << added.err;
  // Two directories and five files. The count comes before the look-ups by [], since those add an
  // empty row for a path that is missing and would change it.
  EXPECT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows["GAMES/DEEP/DOOM.EXE"].md5, md5_of("doom"));
  EXPECT_EQ(rows["GAMES/DEEP/DOOM.EXE"].size, 4u);
  EXPECT_EQ(rows["GAMES/DEEP/DOOM.EXE"].sha256.size(), 32u);
  EXPECT_EQ(rows["GAMES/DEEP/DOOM.EXE"].crc32.size(), 4u);
  EXPECT_EQ(rows["EMPTY.TXT"].md5, md5_of(""));
  EXPECT_EQ(rows["GAMES/"].size, std::nullopt);
  EXPECT_EQ(rows["CAF\u00e9.TXT"].attributes, "A");
  // The usage lines show the name as code page 437, not "CAF^.TXT".
  bool shown = false;
  for (int n = 1; n <= 6; ++n) shown = shown || std::string(library().at(12).get(lib_usage_line(n))).find("CAF\x82.TXT") != std::string::npos;
  EXPECT_TRUE(shown);
  EXPECT_EQ(olvd("scan 00012.img").out.find("CAF^"), std::string::npos);
  // A name the file system reader passed over is said, and when its content
  // could not be read the scan says it read the diskette only in part.
  if (added.status == 1) {
    EXPECT_NE(added.err.find("not read whole"), std::string::npos) << added.err;
  }

  // --update replaces the rows; without it a diskette on file keeps them.
  run_command("MTOOLS_SKIP_CHECK=1 mdel -i " + shell_quoted(image) + " ::EMPTY.TXT");
  ASSERT_LE(olvd("scan --add 00012.img").status, 1);
  // The deleted EMPTY.TXT is still among the rows, because --add leaves the stored diskette alone;
  // --update then brings them to the six that are left.
  EXPECT_EQ(paths_of(12).size(), 7u);
  ASSERT_LE(olvd("scan --update 00012.img").status, 1);
  EXPECT_EQ(paths_of(12).size(), 6u);
  expect_in_step();
}

TEST_F(ScanTest, AFolderThatCannotBeReadIsSaidAndTheScanEndsWithOne) {
  // Root can read a file whatever its mode, so the locked folder would hold nothing back; as root
  // the scan is therefore run through setpriv under another user number.
  const bool root = ::geteuid() == 0;
  if (root && run_command("command -v setpriv >/dev/null") != 0)
    GTEST_SKIP() << "needs setpriv to read as an ordinary user";
  const std::string mnt = at("00033");
  std::filesystem::create_directories(mnt + "/locked");
  std::filesystem::create_directories(mnt + "/open");
  write_file(mnt + "/open/A.TXT", "a");
  write_file(mnt + "/locked/SECRET.TXT", "s");
  write_file(mnt + "/unreadable.txt", "u");
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(at("cat").c_str(), 0755);
  ::chmod((mnt + "/open").c_str(), 0755);
  ::chmod(mnt.c_str(), 0755);
  ::chmod((mnt + "/open/A.TXT").c_str(), 0644);
  ::chmod((mnt + "/locked").c_str(), 0);
  ::chmod((mnt + "/unreadable.txt").c_str(), 0);
  // The ordinary user runs a copy of the program and its modules: the
  // build itself may lie in a folder only its owner can enter.
  const std::string bin = at("bin");
  std::filesystem::create_directories(bin);
  ::chmod(bin.c_str(), 0755);
  for (const auto& e : std::filesystem::directory_iterator(OLVD_BIN_DIR)) {
    const std::string name = e.path().filename().string();
    if (name == "olvd" || name.ends_with(".so"))
      std::filesystem::copy_file(e.path(), bin + "/" + name, std::filesystem::copy_options::overwrite_existing);
  }
  Outcome r;
  const std::string err = at("stderr.txt");
  // Run by an ordinary user, no prefix is needed: mode 0 shuts the owner out too.
  const std::string as_user = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  // Without --add nothing is filed, which suits a user who may read the catalogue folder but not
  // write to it. Input from /dev/null is no terminal, so no question is asked.
  r.status = run_command("cd " + shell_quoted(dir_.path()) + " && " + as_user + shell_quoted(bin + "/olvd") +
                         " -C cat scan 00033 2>" + shell_quoted(err) + " </dev/null", &r.out);
  r.err = read_file(err);
  ::chmod((mnt + "/locked").c_str(), 0755);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("locked/: the folder could not be read"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("unreadable.txt: could not be read"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 not read whole"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace olvd::test

namespace olvd::test {
namespace {

// An LHA archive of one stored (-lh0-) member, level 0 header, as old DOS
// tools wrote it: made here, since Debian's lha only extracts.
std::string lha_archive(const std::string& name, const std::string& data) {
  unsigned crc = 0;  // CRC-16 of ARC, reflected 0xA001
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  const auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  // The two sizes, packed and original, are the same because a stored member is not compressed.
  std::string h = "-lh0-" + le32(static_cast<std::uint32_t>(data.size())) + le32(static_cast<std::uint32_t>(data.size()));
  // The time is zero and the date is 0x166F, low byte first: year 11 from 1980 in the top seven
  // bits, then month 3 and day 15, so 0x1600 + 0x60 + 0x0F.
  h += le32((0u << 11) | (0u << 5)) .substr(0, 2) + std::string{static_cast<char>(0x6F), static_cast<char>(0x16)};  // 1991-03-15
  // A braced list of characters keeps the zero byte that a string literal would end at. The name's
  // length has one byte, and so has the length of the whole header, which is 22 bytes plus the
  // name.
  h += std::string{'\x20', '\x00', static_cast<char>(name.size())} + name;
  h += std::string{static_cast<char>(crc & 0xFF), static_cast<char>(crc >> 8)};
  // The sum covers the header from the method on, modulo 256, and so must come after the CRC has
  // been added; the length and the sum itself stay out.
  unsigned char sum = 0;
  for (char c : h) sum = static_cast<unsigned char>(sum + static_cast<unsigned char>(c));
  // For LHAFILE.TXT the length byte is 33. The zero after the data ends the archive: a header of
  // length 0.
  return std::string{static_cast<char>(h.size()), static_cast<char>(sum)} + h + data + std::string(1, '\0');
}

TEST_F(ScanTest, ArchivesAreListedOneLevelDeepWithinBounds) {
  for (const char* tool : {"zip", "7z", "bsdtar", "gcab", "gzip", "xz", "bzip2"})
    if (run_command(std::string("command -v ") + tool + " >/dev/null") != 0) GTEST_SKIP() << "needs " << tool;
  const std::string mnt = at("00021");
  const std::string src = at("src");
  std::filesystem::create_directories(mnt + "/GAMES");
  std::filesystem::create_directories(mnt + "/ZZ");  // walked last
  std::filesystem::create_directories(src + "/DIR");
  write_file(src + "/READ.ME", "read me\n");
  write_file(src + "/DIR/DEEP.TXT", "deep\n");
  const std::string in_src = "cd " + shell_quoted(src) + " && ";
  ASSERT_EQ(run_command(in_src + "zip -q -r " + shell_quoted(mnt + "/GAMES/DOOM.ZIP") + " READ.ME DIR"), 0);
  ASSERT_EQ(run_command(in_src + "7z a -t7z " + shell_quoted(mnt + "/B.7Z") + " READ.ME >/dev/null"), 0);
  ASSERT_EQ(run_command(in_src + "bsdtar -czf " + shell_quoted(mnt + "/C.TGZ") + " READ.ME DIR"), 0);
  ASSERT_EQ(run_command(in_src + "gcab -c " + shell_quoted(mnt + "/E.CAB") + " READ.ME"), 0);
  // gzip writes the name READ.ME into its file, while xz and bzip2 keep no name, so the members
  // are expected as READ.GZ!READ.ME but READ.XZ!READ and READ.BZ2!READ, the archive's name without
  // its ending.
  ASSERT_EQ(run_command(in_src + "gzip -c READ.ME > " + shell_quoted(mnt + "/READ.GZ")), 0);
  ASSERT_EQ(run_command(in_src + "xz -c READ.ME > " + shell_quoted(mnt + "/READ.XZ")), 0);
  ASSERT_EQ(run_command(in_src + "bzip2 -c READ.ME > " + shell_quoted(mnt + "/READ.BZ2")), 0);
  ASSERT_EQ(run_command(in_src + "7z a -tzip -pSECRET " + shell_quoted(mnt + "/ENC.ZIP") + " READ.ME >/dev/null"), 0);
  ASSERT_EQ(run_command("cd " + shell_quoted(mnt) + " && zip -q NEST.ZIP GAMES/DOOM.ZIP"), 0);
  write_file(mnt + "/OLD.LZH", lha_archive("LHAFILE.TXT", "stored in lha\n"));
  ASSERT_EQ(run_command(in_src + "seq 1 3000 > NUMS.TXT && zip -q -9 NUMS.ZIP NUMS.TXT"), 0);
  const std::string whole = read_file(src + "/NUMS.ZIP");
  // A zip file keeps its list of members at the end, which the cut removes; the name and size of
  // NUMS.TXT can still be had from the header in front of its data.
  write_file(mnt + "/CUT.ZIP", whole.substr(0, whole.size() / 2));
  // The name and the first two letters look like a zip file, yet it must come out as one plain
  // file without members.
  write_file(mnt + "/NOT.ZIP", "PK but no archive at all");
  // A bomb: members of 70 MB of zeros, a few hundred kilobytes packed.
  ASSERT_EQ(run_command("cd " + shell_quoted(src) + " && head -c 73400320 /dev/zero > Z && for i in 1 2 3 4 5; do "
                        "cp Z Z$i; done && zip -q -9 " + shell_quoted(mnt + "/ZZ/BOMB.ZIP") + " Z1 Z2 Z3 Z4 Z5 && rm Z*"),
            0);
  const Outcome added = olvd("scan --add 00021");
  ASSERT_LE(added.status, 1) << added.err;
  std::map<std::string, FileRow> rows;
  const auto all = file_rows();
  ASSERT_EQ(all.count(21), 1u) << added.err;
  for (const FileRow& r : all.at(21)) rows[r.path] = r;
  const std::string read_me = "read me\n";
  for (const char* path : {"GAMES/DOOM.ZIP!READ.ME", "B.7Z!READ.ME", "C.TGZ!READ.ME", "E.CAB!READ.ME",
                           "READ.GZ!READ.ME", "READ.XZ!READ", "READ.BZ2!READ"}) {
    // Stops at a missing path, since [] below would make an empty row for it.
    ASSERT_EQ(rows.count(path), 1u) << path << "\n" << added.err;
    EXPECT_EQ(rows[path].size, read_me.size()) << path;
    EXPECT_EQ(rows[path].md5, md5_of(read_me)) << path;
  }
  EXPECT_EQ(rows.count("GAMES/DOOM.ZIP!DIR/DEEP.TXT"), 1u);
  EXPECT_EQ(rows.count("C.TGZ!DIR/"), 1u);
  EXPECT_EQ(rows["OLD.LZH!LHAFILE.TXT"].md5, md5_of("stored in lha\n"));
  // One level: the archive inside is a member, never opened.
  EXPECT_EQ(rows.count("NEST.ZIP!GAMES/DOOM.ZIP"), 1u);
  // The search starts after the first exclamation mark, so GAMES/DOOM.ZIP!READ.ME itself is not
  // hit. In a path without one, npos + 1 is 0 and the whole path is searched.
  for (const auto& [path, r] : rows) EXPECT_EQ(path.find("DOOM.ZIP!", path.find('!') + 1), std::string::npos) << path;
  // Encrypted and damaged: listed with what could be read, and a note.
  EXPECT_EQ(rows["ENC.ZIP!READ.ME"].note, "encrypted: not read");
  EXPECT_TRUE(rows["ENC.ZIP!READ.ME"].md5.empty());
  EXPECT_NE(added.err.find("CUT.ZIP: the archive is damaged at NUMS.TXT"), std::string::npos) << added.err;
  // seq 1 3000 writes 9 x 2 + 90 x 3 + 900 x 4 + 2001 x 5 bytes, which is 13'893: the size is that
  // of the whole file, though the data is cut.
  EXPECT_EQ(rows["CUT.ZIP!NUMS.TXT"].size, 13893u);
  EXPECT_TRUE(rows["CUT.ZIP!NUMS.TXT"].note.starts_with("damaged: ")) << rows["CUT.ZIP!NUMS.TXT"].note;
  EXPECT_EQ(rows.count("NOT.ZIP"), 1u);
  for (const auto& [path, r] : rows) EXPECT_FALSE(path.starts_with("NOT.ZIP!")) << path;
  // The bomb: each member read 64 MB far, the diskette 256 MB far, the rest not read.
  int cut = 0, not_read = 0;
  for (int i = 1; i <= 5; ++i) {
    // 70 MB is past the 64 MB that a member may take, so the first four are cut off and use up the
    // 256 MB of the diskette; the fifth finds nothing left. Each still shows its full size of
    // 73'400'320 and no digest.
    const FileRow& r = rows["ZZ/BOMB.ZIP!Z" + std::to_string(i)];
    EXPECT_EQ(r.size, 73400320u);
    EXPECT_TRUE(r.md5.empty());
    cut += r.note.find("not digested") != std::string::npos;
    not_read += r.note.find("not read") != std::string::npos;
  }
  EXPECT_EQ(cut, 4);
  EXPECT_EQ(not_read, 1);
  // Nothing was written out of an archive.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(mnt))
    EXPECT_NE(entry.path().filename(), "READ.ME") << entry.path();
}

}  // namespace
}  // namespace olvd::test
