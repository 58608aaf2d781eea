// olvd dups: copies across diskettes by SHA-256, empty files aside, and
// the diskettes whose every file is on another one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/diskette_changes.h"
#include "tests/support/catalogue.h"
#include "tests/support/temp_dir.h"

namespace olvd::test {
namespace {

// The digest is one character repeated 32 times, the length of a raw SHA-256, so equal letters
// make equal contents and 'x' (0x78) prints as "78" 32 times.
FileRow file(std::string path, char digest, std::uint64_t size = 10) {
  FileRow r;
  r.path = std::move(path);
  r.size = size;
  r.sha256 = std::string(32, digest);
  return r;
}

// Reads the record first because replace() takes it along with the rows. A failed ASSERT returns
// from this helper only, so the test itself runs on.
void put(DisketteFiles& files, unsigned long number, const std::vector<FileRow>& rows) {
  LibRecord r;
  ASSERT_TRUE(files.read(number, r).ok());
  ASSERT_TRUE(files.replace(r, nullptr, &rows).ok()) << files.error();
}

TEST(Dups, CopiesAcrossDiskettesAndDiskettesWhollyOnAnother) {
  TempDir dir;
  write_catalogue(".", {{42, "GAMES"}, {50, "GAMES copy"}, {60, "Mixed"}, {70, "Alone"}});
  {
    DisketteFiles files;
    ASSERT_TRUE(files.open(true).ok()) << files.error();
    // README's digest is on no other diskette, which keeps 42 out of the wholly-copied list
    // although both DOOM files have copies.
    put(files, 42, {file("DOOM.EXE", 'x'), file("DOOM.WAD", 'y'), file("README", 'z'), FileRow{.path = "DIR/"}});
    put(files, 50, {file("GAMES/DOOM.EXE", 'x'), file("GAMES/DOOM.WAD", 'y')});
    // EMPTY shares its digest with EMPTY.TOO on 70 but has size 0, so it forms no group and 60
    // counts as having 1 file.
    put(files, 60, {file("EMPTY", 'e', 0), file("X.EXE", 'x')});
    put(files, 70, {file("EMPTY.TOO", 'e', 0), file("MINE", 'm')});
  }
  std::string out;
  ASSERT_EQ(run_command(OLVD_BIN_DIR "/olvd dups", &out), 0);
  EXPECT_EQ(out,
            "10 bytes on 3 diskettes, sha256 7878787878787878787878787878787878787878787878787878787878787878\n"
                "  00042  DOOM.EXE\n  00050  GAMES/DOOM.EXE\n  00060  X.EXE\n"
                "10 bytes on 2 diskettes, sha256 7979797979797979797979797979797979797979797979797979797979797979\n"
                "  00042  DOOM.WAD\n  00050  GAMES/DOOM.WAD\n"
                "\nDiskettes whose every file is on another one:\n"
                "00050: all 2 files are on 00042\n"
                "00060: its 1 file is on 00042, 00050\n");
  ASSERT_EQ(run_command(OLVD_BIN_DIR "/olvd dups --format csv", &out), 0);
  EXPECT_NE(out.find("kind,sha256,size,number,path,on\r\ncopy,7878"), std::string::npos) << out;
  EXPECT_NE(out.find("all_files_on,,2,00050,,00042\r\n"), std::string::npos) << out;

  // Nothing to list: 1.
  {
    DisketteFiles files;
    ASSERT_TRUE(files.open(true).ok());
    // What remains on 42 and 70 has no digest in common, so no copies are left to report.
    for (unsigned long n : {50ul, 60ul}) ASSERT_TRUE(files.remove(n).ok());
  }
  EXPECT_EQ(run_command(OLVD_BIN_DIR "/olvd dups 2>/dev/null", &out), 1);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace olvd::test
