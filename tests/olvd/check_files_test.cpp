// olvd check --images and the file index: where an image is read again,
// its files are digested again, and a file whose digests are not the ones
// recorded (or that is gone) is a finding named with its path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/olvd/transfer_fixture.h"
#include "tests/support/disk_images.h"
#include "tests/support/temp_dir.h"

namespace olvd::test {
namespace {

class CheckFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!missing_image_tools().empty()) GTEST_SKIP() << "needs the image tools: " << missing_image_tools();
    make_fat_image("disk1.img", 1440, "GAMES");
    put_directory("disk1.img", "GAMES");
    put_file("disk1.img", "GAMES/PAC.EXE", std::string(3000, 'p'));
    put_file("disk1.img", "Long file name.txt", "long");
    put_file("disk1.img", "EMPTY", "");
    Ran scan = olvd("scan --add disk1.img");
    ASSERT_LE(scan.status, 1) << scan.err;
  }

  TempDir dir_;
};

TEST_F(CheckFilesTest, FilesAsScannedAreNoFinding) {
  Ran r = olvd("check --images");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Files on images"), std::string::npos) << r.out;
}

TEST_F(CheckFilesTest, AChangedFileIsNamedWithItsPath) {
  put_file("disk1.img", "GAMES/PAC.EXE", std::string(3000, 'q'));  // same size, other content
  Ran r = olvd("check --images");
  EXPECT_NE(r.status, 0);
  const std::size_t at = r.out.find("Files on images whose content is not what was scanned (their digests differ) (1):");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("00001 GAMES/PAC.EXE: crc32, md5, sha1, sha256 not as recorded", at), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Long file name.txt", at), std::string::npos) << r.out;
}

TEST_F(CheckFilesTest, AFileNoLongerOnTheImageIsNamed) {
  ASSERT_EQ(run_command("MTOOLS_SKIP_CHECK=1 mdel -i disk1.img '::Long file name.txt'"), 0);
  Ran r = olvd("check --images");
  EXPECT_NE(r.out.find("00001 Long file name.txt: no longer on the image"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace olvd::test
