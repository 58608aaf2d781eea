// OLVDXREF in a real terminal: the statistics box drawn at its lines and
// left on the screen when the program ends; and on a pipe, plain text.
#include <gtest/gtest.h>

#include <string>

#include "catalogue/lib_record.h"
#include "platform/file_service/indexed_file.h"
#include "tests/support/catalogue.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"

namespace olvd {
namespace {

const std::string kProgram = std::string(OLVD_BIN_DIR) + "/OLVDXREF";

// Writes to the current directory, so the caller needs its TempDir first. Diskette 5 has DOS both
// as the first word of its usage line and as its secondary word, which makes one refused entry.
void write_two_records() {
  test::write_library({{3, "DOS utilities", "TOOLS"}, {5, "DOS utilities", "DOS"}});
}

TEST(RebuildTerminal, TheBoxIsDrawnAtItsLinesAndStays) {
  test::TempDir dir;
  write_two_records();
  test::TmuxSession::Options options;
  options.working_directory = dir.path();
  // The echo shows the program's exit status below its last output, and the sleep keeps the
  // command running while the screen is read.
  test::TmuxSession tmux(kProgram + "; echo exit=$?; sleep 30", options);
  ASSERT_TRUE(tmux.started()) << tmux.error();
  // Once this shows, the box is complete; any other exit status runs into the timeout.
  ASSERT_TRUE(tmux.wait_for("exit=0")) << tmux.screen();
  EXPECT_EQ(tmux.line(5), "----------------------------");
  EXPECT_EQ(tmux.line(6), "Xref Re-build File Stats");
  EXPECT_EQ(tmux.line(7), "Disk Library Records =000002");
  EXPECT_EQ(tmux.line(8), "Xref Primary Keys =   000002");
  EXPECT_EQ(tmux.line(9), "Xref Secondary Keys = 000002");
  // Counts TOOLS and also the refused DOS: the figure is of words met, not of entries stored.
  EXPECT_EQ(tmux.line(10), "Xref Alternate Keys = 000000");
  EXPECT_EQ(tmux.line(11), "----------------------------");
  // The invalid-key line of the refused entry was cleared with the screen.
  EXPECT_EQ(tmux.screen().find("Invld"), std::string::npos) << tmux.screen();
}

TEST(RebuildTerminal, OnAPipeThePlainLines) {
  test::TempDir dir;
  write_two_records();
  std::string out;
  // The status here is that of cat, the last command in the pipe; the text compared below is what
  // tests the program.
  EXPECT_EQ(test::run_command(kProgram + " | cat", &out), 0);
  // The refused key is the word padded to 16 characters and the five-digit number, without the key
  // type, so DOS of diskette 5 as secondary word meets its own primary entry.
  EXPECT_EQ(out,
            "Invld DXRF key = DOS             00005:22\n"
            "----------------------------\n"
            "Xref Re-build File Stats\n"
            "Disk Library Records =000002\n"
            "Xref Primary Keys =   000002\n"
            "Xref Secondary Keys = 000002\n"
            "Xref Alternate Keys = 000000\n"
            "----------------------------\n");
}

TEST(RebuildTerminal, HelpVersionAndACatalogueInUse) {
  test::TempDir dir;
  std::string out;
  EXPECT_EQ(test::run_command(kProgram + " --version", &out), 0);
  EXPECT_NE(out.find("OLVDXREF"), std::string::npos);
  EXPECT_EQ(test::run_command(kProgram + " --help", &out), 0);
  EXPECT_NE(out.find("DISK-XRF.DAT"), std::string::npos);
  EXPECT_FALSE(test::file_exists("DISK-XRF.DAT")) << "--help touches no file";
  // Another program holds the catalogue: refused, nothing written.
  EXPECT_EQ(test::run_command("flock . sh -c '" + kProgram + " 2>&1; echo status=$?'", &out), 0);
  // flock holds the directory's lock while the program runs. The program's status is read from the
  // echoed text, as the 0 checked above is the echo's own.
  EXPECT_NE(out.find("in use"), std::string::npos) << out;
  EXPECT_NE(out.find("status=1"), std::string::npos) << out;
  EXPECT_FALSE(test::file_exists("DISK-XRF.DAT"));
}

}  // namespace
}  // namespace olvd
