// olvd check --repair when its backup cannot be written: the message says
// why, as the system gave it, for a write cut short (a full disk, a file
// size limit) as for one refused.
#include <gtest/gtest.h>

#include "common/indexed_file.h"
#include "tests/olvd/transfer_fixture.h"
#include "tests/support/temp_dir.h"

namespace olvd::test {
namespace {

TEST(RepairWriteFailure, ABackupCutShortSaysWhyAndNothingIsRepaired) {
  TempDir dir;
  std::vector<LibRecord> records;
  for (unsigned n = 1; n <= 400; ++n) records.push_back(diskette(n, "DISK number " + std::to_string(n)));
  write_catalogue(records);
  // The index emptied: out of step, for --repair to rebuild.
  IndexedFile xrf(kDiskXrf);
  ASSERT_TRUE(xrf.open(OpenMode::output).ok());
  ASSERT_TRUE(xrf.close().ok());
  const std::string before = catalogue_bytes();
  // Files of at most 100 KB: the copy of the 200 KB library is cut short
  // by a write that sets no error, then refused.
  std::string out;
  const int status = run_command("trap '' XFSZ; ulimit -f 200; " + std::string(OLVD_BIN_DIR) +
                                     "/olvd check --repair 2>&1",
                                 &out);
  EXPECT_EQ(status, 2) << out;
  EXPECT_NE(out.find("nothing was repaired: the backup made first failed: cannot copy DISK-LIB.DAT to "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("DISK-LIB.DAT: File too large"), std::string::npos) << out;
  EXPECT_EQ(out.find("No such file or directory"), std::string::npos) << out;
  EXPECT_EQ(catalogue_bytes(), before);
}

}  // namespace
}  // namespace olvd::test
