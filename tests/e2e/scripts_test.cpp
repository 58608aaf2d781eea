// The newcomer's command scripts/run answers --help and a wrong option
// itself, before it sets up or builds anything.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace olvd::test {
namespace {

const std::string kRun = std::string(OLVD_SOURCE_DIR) + "/scripts/run";

TEST(RunScript, HelpAndAWrongOptionAreAnsweredAndMakeNoDirectory) {
  TempDir dir;
  std::string out;
  EXPECT_EQ(run_command(kRun + " --help 2>&1", &out), 0);
  EXPECT_EQ(out.rfind("usage: scripts/run [CATALOGUE-DIRECTORY]\n", 0), 0u) << out;
  EXPECT_EQ(run_command(kRun + " --bogus 2>&1", &out), 2);
  EXPECT_NE(out.find("unknown option: --bogus"), std::string::npos) << out;
  EXPECT_FALSE(file_exists("--help"));
  EXPECT_FALSE(file_exists("--bogus"));
}

// A name from outside in a message is written with its control characters
// escaped, so that a title escape in it is not acted on by a terminal.
TEST(OutsideNames, AreWrittenEscapedInMessages) {
  TempDir dir;
  for (const char* program : {"OLVDUPDT", "OLVDXREF", "OLVDCNVT"}) {
    std::string out;
    const std::string bin = std::string(OLVD_BIN_DIR) + "/" + program;
    EXPECT_EQ(run_command(bin + " \"$(printf 'x\\033]0;TAKEN\\007')\" 2>&1 </dev/null", &out), 2) << program;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << program << ": " << out;
    EXPECT_NE(out.find("x\\x1b]0;TAKEN\\x07"), std::string::npos) << program << ": " << out;
  }
}

}  // namespace
}  // namespace olvd::test
