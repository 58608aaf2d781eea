// Printers that would hang OLVDUPDT, in a real terminal: a FIFO that no
// one reads, and a command that neither reads the report nor ends (it
// ignores every signal it may).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "catalogue/xrf_record.h"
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

// Whether the process whose number is in `file` runs: neither gone nor a
// zombie waiting to be reaped.
bool runs(const std::string& file) {
  const std::string text = test::read_file(file);
  if (text.empty()) return false;
  const pid_t pid = static_cast<pid_t>(std::stol(text));
  const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  return ::kill(pid, 0) == 0 && !(paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] == 'Z');
}

// The same, given a while to go (a killed process is reaped by another).
bool still_runs(const std::string& file) {
  for (int i = 0; i < 250; ++i) {
    if (!runs(file)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The printer command and what it starts are ended with the run, however
// it ends: Ctrl-C, SIGTERM or SIGHUP while the command takes nothing and
// ignores them, or the command ending with a child of its own left behind.
TEST_F(PrinterHang, NothingThePrinterCommandStartedOutlivesTheProgram) {
  const std::string deaf =
      "|trap '' INT TERM HUP; echo $$ >printer-shell; sleep 1000 & echo $! >printer-child; wait";
  struct Case {
    const char* name;
    std::string printer;
    int signal;  // 0: Ctrl-C; -1: none, the command ends by itself
  };
  const Case cases[] = {
      {"Ctrl-C", deaf, 0},
      {"SIGTERM", deaf, SIGTERM},
      {"SIGHUP", deaf, SIGHUP},
      {"the command's end", "|echo $$ >printer-shell; sleep 1000 & echo $! >printer-child; cat >/dev/null", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove("printer-shell");
    std::remove("printer-child");
    print_to(c.printer);
    for (int i = 0; i < 500 && !test::file_exists("printer-child"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(test::file_exists("printer-child")) << tmux_->screen();
    // (A command that ends by itself may be done and ended already.)
    if (c.signal >= 0) {
      ASSERT_TRUE(runs("printer-child"));
    }
    if (c.signal == 0) {
      tmux_->press("C-c");
    } else if (c.signal > 0) {
      ASSERT_GT(tmux_->pid(), 0);
      ::kill(tmux_->pid(), c.signal);
    } else {
      ASSERT_TRUE(tmux_->wait_for_line(21, "Nmbr report - complete")) << tmux_->screen();
      tmux_->type("q");  // the print options
      ASSERT_TRUE(tmux_->wait_for("-- Menu Options --")) << tmux_->screen();
      tmux_->type("q");
      ASSERT_TRUE(tmux_->wait_for("Quit (Y/n)?")) << tmux_->screen();
      tmux_->press("Enter");
    }
    const std::optional<int> status = tmux_->wait_exit();
    ASSERT_TRUE(status.has_value()) << tmux_->screen();
    EXPECT_FALSE(still_runs("printer-child")) << "the command's child outlived the program";
    EXPECT_FALSE(still_runs("printer-shell")) << "the command outlived the program";
    tmux_.reset();
  }
}

}  // namespace
}  // namespace olvd
