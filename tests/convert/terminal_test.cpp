// OLVDCNVT in a real terminal (80 x 25 under tmux): the statistics box drawn
// on a cleared screen at lines 1 to 5 and left there, in both input forms.
#include <gtest/gtest.h>

#include <string>

#include "tests/convert/old_catalogue.h"
#include "tests/support/tmux.h"

namespace olvd {
namespace {

using test::OldForm;

const std::string kProgram = std::string(OLVD_BIN_DIR) + "/OLVDCNVT";

TEST(ConversionTerminal, TheBoxIsDrawnAtItsLinesAndStays) {
  OLVD_SKIP_WITHOUT_TMUX();
  for (OldForm form : {OldForm::indexed, OldForm::flat_crlf}) {
    // A fresh directory for each form, so the library counted at the end comes from this run
    // alone. The fixtures use bare file names, while the terminal is given the path explicitly.
    test::TempDir dir;
    if (form == OldForm::indexed)
      test::write_old(form, {test::old_record(8), test::old_record(2), test::old_record(4)});
    else  // the duplicate gives an invalid-key line, cleared with the screen
      test::write_old(form, {test::old_record(8), test::old_record(2), test::old_record(8)});
    test::TmuxSession::Options options;
    options.working_directory = dir.path();
    // The printed text gives the program something to clear. The sleep keeps the session open
    // after the exit status is echoed, so the screen can still be read.
    test::TmuxSession tmux("printf 'before the run'; " + kProgram + "; echo exit=$?; sleep 30", options);
    ASSERT_TRUE(tmux.started()) << tmux.error();
    ASSERT_TRUE(tmux.wait_for("exit=")) << tmux.screen();
    EXPECT_EQ(tmux.line(1), "----------------------------") << name_of(form) << "\n" << tmux.screen();
    EXPECT_EQ(tmux.line(2), "Convert Re-build File Stats") << name_of(form);
    EXPECT_EQ(tmux.line(3), "Disk Input Records =   00003") << name_of(form);
    // The output count includes the refused record: the flat form also shows 00003, though its
    // library ends with two records.
    EXPECT_EQ(tmux.line(4), "Disk Output Records =  00003") << name_of(form);
    EXPECT_EQ(tmux.line(5), "----------------------------") << name_of(form);
    if (form == OldForm::indexed) {
      EXPECT_EQ(tmux.line(6), "exit=0") << name_of(form) << ": the shell goes on below the box";
    } else {  // the refused record is counted below the box, and the run fails
      EXPECT_EQ(tmux.line(6), "Records refused = 1: 00008") << tmux.screen();
      // Searched for on the whole screen because the refusal message on standard error comes first
      // and, at 90 characters, wraps on an 80-column line.
      EXPECT_NE(tmux.screen().find("exit=1"), std::string::npos) << tmux.screen();
    }
    EXPECT_EQ(tmux.screen().find("Invld"), std::string::npos) << tmux.screen();
    EXPECT_EQ(tmux.screen().find("before the run"), std::string::npos) << tmux.screen();
    // The comparison adds 1 for the indexed form: three records there, two where the second 00008
    // was refused.
    EXPECT_EQ(test::library().size(), 2u + (form == OldForm::indexed)) << name_of(form);
  }
}

TEST(ConversionTerminal, AnUnusableOldFileIsSaidInOneLine) {
  OLVD_SKIP_WITHOUT_TMUX();
  test::TempDir dir;
  // 500 bytes is no whole number of 384-byte records, nor of 385 or 386 with a line end.
  test::write_file("DISK-OLD.DAT", std::string(500, '0'));
  test::TmuxSession::Options options;
  options.working_directory = dir.path();
  test::TmuxSession tmux(kProgram + "; echo exit=$?; sleep 30", options);
  ASSERT_TRUE(tmux.started()) << tmux.error();
  ASSERT_TRUE(tmux.wait_for("exit=1")) << tmux.screen();
  // The text sought is 71 characters, so it fits on one row before any wrap.
  EXPECT_NE(tmux.screen().find("OLVDCNVT: DISK-OLD.DAT is not an old catalogue: its length of 500 bytes"),
            std::string::npos)
      << tmux.screen();
  EXPECT_FALSE(test::file_exists("DISK-LIB.DAT"));
  EXPECT_FALSE(test::file_exists("DISK-XRF.DAT"));
}

}  // namespace
}  // namespace olvd
