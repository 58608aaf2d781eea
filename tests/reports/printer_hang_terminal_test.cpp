// Printers that would hang OLVDUPDT, in a real terminal: a FIFO that no
// one reads, and a command that neither reads the report nor ends (it
// ignores every signal it may).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "common/xrf_record.h"
#include "tests/reports/report_fixture.h"
#include "tests/support/tmux.h"

namespace olvd {
namespace {

using test::TmuxSession;

const std::string kProgram = std::string(OLVD_BIN_DIR) + "/OLVDUPDT";

class PrinterHang : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::file_exists(kProgram)) GTEST_SKIP() << kProgram << " is not built";
    OLVD_SKIP_WITHOUT_TMUX();
    test::write_library({{.number = 4, .usage = "NORTON UTILITIES", .box = "B2"}});
    IndexedFile xrf(kDiskXrf);
    ASSERT_TRUE(xrf.open(OpenMode::output).ok());
    ASSERT_TRUE(xrf.close().ok());
  }

  // OLVDUPDT printing to `printer`, its number report asked for.
  void print_to(const std::string& printer) {
    TmuxSession::Options options;
    options.working_directory = dir_.path();
    options.environment = {{"OLVD_PRN", printer}};
    tmux_ = std::make_unique<TmuxSession>(kProgram, options);
    ASSERT_TRUE(tmux_->started()) << tmux_->error();
    ASSERT_TRUE(tmux_->wait_for("-- Menu Options --")) << tmux_->screen();
    tmux_->type("o");
    ASSERT_TRUE(tmux_->wait_for("-- Print Options --")) << tmux_->screen();
    tmux_->type("n");
  }

  test::TempDir dir_;
  test::PrinterEnvironment printer_;
  std::unique_ptr<TmuxSession> tmux_;
};

TEST_F(PrinterHang, AFifoWithoutAReaderIsNotReady) {
  ASSERT_EQ(::mkfifo("printer-fifo", 0600), 0);
  print_to("printer-fifo");
  ASSERT_TRUE(tmux_->wait_for_line(25, "Press ENTER")) << tmux_->screen();
  EXPECT_NE(tmux_->line(25).find("printer not ready"), std::string::npos) << tmux_->screen();
  EXPECT_NE(tmux_->line(21).find("Nmbr report - complete"), std::string::npos) << tmux_->screen();
}

TEST_F(PrinterHang, CtrlCEndsTheRunWhileACommandTakesNothingAndNeverEnds) {
  // The command marks that it runs, then waits for ever, deaf to signals.
  print_to("|trap '' INT TERM HUP; touch printer-started; while :; do sleep 1; done");
  for (int i = 0; i < 500 && !test::file_exists("printer-started"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(test::file_exists("printer-started")) << tmux_->screen();
  tmux_->press("C-c");
  const std::optional<int> status = tmux_->wait_exit();
  ASSERT_TRUE(status.has_value()) << "Ctrl-C did not end the run\n" << tmux_->screen();
  EXPECT_EQ(*status, 1);
}

}  // namespace
}  // namespace olvd
