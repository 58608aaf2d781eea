/*
 * Checks what a report looks like once PrintFile has sent it to a file or a shell command, and how
 * trouble on the way is told. The tests open, write and close a PrintFile, then compare the bytes
 * that arrived or the text of failure(). Printer names are mostly relative, so these tests work
 * inside a TempDir. The printer setting itself is tested apart, from the environment variables
 * alone.
 */
#include "reports/print_file.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/reports/report_fixture.h"

namespace olvd {
namespace {

using test::PrinterEnvironment;
using test::read_file;
using test::TempDir;

// A page of three lines: the advances and the trailing blanks.
void print_sample(PrintFile& prn) {
  prn.open();
  prn.write(std::string(96, ' '), Advance::new_page);
  prn.write("HEADING" + std::string(89, ' '), Advance::one_line);
  prn.write("  DETAIL  ", Advance::one_line);
  prn.write("SUMMARY", Advance::two_lines);
  prn.close();
}
// The advance comes before the text and a newline after it. The 96 blanks shrink to nothing,
// leaving form feed and newline; two_lines puts one empty line before SUMMARY. Leading blanks, as
// before DETAIL, are kept.
constexpr const char* kSamplePaper = "\f\nHEADING\n  DETAIL\n\nSUMMARY\n";

TEST(PrinterSetting, ComesFromTheEnvironment) {
  PrinterEnvironment env;
  struct Case { const char* prn; const char* encoding; const char* name; PrintEncoding enc; bool command; };
  const Case kCases[] = {
      {nullptr, nullptr, "PRN", PrintEncoding::utf8, false},
      {"", "", "PRN", PrintEncoding::utf8, false},
      {"/tmp/printer.txt", "utf-8", "/tmp/printer.txt", PrintEncoding::utf8, false},
      {"|lp -d office", "cp437", "|lp -d office", PrintEncoding::cp437, true},
      {"out", "CP437", "out", PrintEncoding::cp437, false},
  };
  // Unset and empty are separate inputs with the same result, PRN in UTF-8. The encoding name is
  // taken in either case, and only a leading bar makes the name a command.
  for (const Case& c : kCases) {
    if (c.prn) env.set("OLVD_PRN", c.prn); else ::unsetenv("OLVD_PRN");
    if (c.encoding) env.set("OLVD_PRN_ENCODING", c.encoding); else ::unsetenv("OLVD_PRN_ENCODING");
    const PrinterSetting s = PrinterSetting::from_environment();
    EXPECT_EQ(s.name, c.name) << (c.prn ? c.prn : "unset");
    EXPECT_EQ(s.encoding, c.enc) << (c.prn ? c.prn : "unset");
    EXPECT_EQ(s.is_command(), c.command) << (c.prn ? c.prn : "unset");
  }
}

TEST(PrintFile, WritesAdvancesAndDropsTrailingBlanks) {
  TempDir dir;
  PrintFile prn(PrinterSetting{"PRN"});
  print_sample(prn);
  EXPECT_FALSE(prn.failed()) << prn.failure();
  EXPECT_EQ(read_file("PRN"), kSamplePaper);
}

TEST(PrintFile, AppendsSoSuccessiveReportsStay) {
  TempDir dir;
  test::write_file("PRN", "earlier report\n");
  PrintFile prn(PrinterSetting{"PRN"});
  print_sample(prn);
  print_sample(prn);
  EXPECT_EQ(read_file("PRN"), std::string("earlier report\n") + kSamplePaper + kSamplePaper);
}

TEST(PrintFile, CommandReceivesTheReport) {
  TempDir dir;
  // What follows the bar is a whole shell line, so it may redirect and hold several commands. The
  // paper is read right after close(), which therefore has to wait until the command has ended.
  PrintFile prn(PrinterSetting{"|cat > paper.txt; echo spooled"});
  print_sample(prn);
  EXPECT_FALSE(prn.failed()) << prn.failure();
  EXPECT_EQ(read_file("paper.txt"), kSamplePaper);
}

TEST(PrintFile, EncodingUtf8OrCodePage437) {
  TempDir dir;
  // e-acute, a box corner, a form feed and a NUL inside the record text.
  const std::string line = std::string("caf\x82 \xC9") + '\f' + "x" + '\0' + "y";
  {
    PrintFile prn(PrinterSetting{"utf8.txt", PrintEncoding::utf8});
    prn.open();
    prn.write(line, Advance::one_line);
    prn.close();
  }
  {
    PrintFile prn(PrinterSetting{"cp437.txt", PrintEncoding::cp437});
    prn.open();
    prn.write(line, Advance::one_line);
    prn.close();
  }
  // Bytes 82 and C9 are e-acute and a double box corner in code page 437. The form feed inside the
  // text becomes the sign that code page shows for 0C, so it cannot start a new page; the NUL
  // becomes a blank.
  EXPECT_EQ(read_file("utf8.txt"), "caf\xC3\xA9 \xE2\x95\x94\xE2\x99\x80x y\n");
  // Here the text bytes pass unchanged, but a raw 0C would still eject the page, so it becomes a
  // blank as the NUL does.
  EXPECT_EQ(read_file("cp437.txt"), "caf\x82 \xC9 x y\n");
}

TEST(PrintFile, FailuresAreToldNotThrown) {
  TempDir dir;
  struct Case { const char* name; const char* printer; const char* failure_start; };
  // The cases fail at different moments: some at the open, /dev/full only when bytes are written
  // out, the commands when their end is known. Only the start of the text is compared, since what
  // follows can depend on the shell.
  const Case kCases[] = {
      {"missing directory", "no/such/dir/PRN", "cannot open: No such file or directory"},
      {"a directory", ".", "cannot open: Is a directory"},
      {"disk full", "/dev/full", "write failed: No space left on device"},
      {"command not found", "|olvd-no-such-printer-command", "command not found"},
      {"command fails", "|echo 'lp: no default destination' >&2; exit 3",
       "failed (exit status 3): lp: no default destination"},
      {"command killed", "|kill -9 $$", "ended by signal 9"},
      {"no command", "| ", "no command given"},
  };
  for (const Case& c : kCases) {
    PrintFile prn(PrinterSetting{c.printer});
    print_sample(prn);
    EXPECT_TRUE(prn.failed()) << c.name;
    EXPECT_EQ(prn.failure().rfind(c.failure_start, 0), 0u) << c.name << ": " << prn.failure();
  }
}

// A reader that goes away: the writes meet a broken pipe, which is told as a
// failure, and the program is not killed by SIGPIPE, whose action is back as
// it was afterwards.
TEST(PrintFile, BrokenPipeNeverKills) {
  TempDir dir;
  // With the default action a write to a broken pipe would end the test program, so the test can
  // pass only if PrintFile guards its own writes. The former action is kept in before and put back
  // at the end.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGPIPE, &dfl, &before), 0);
  // The command closes its input at once but lives a little longer, and then ends with status 0,
  // so the failure can only come from the pipe.
  PrintFile prn(PrinterSetting{"|exec 0<&-; sleep 0.2"});
  prn.open();
  const std::string line(96, 'x');
  // 5000 lines of 96 characters and a newline are 485000 bytes.
  for (int i = 0; i < 5000; ++i) prn.write(line, Advance::one_line);  // far past a pipe's buffer
  prn.close();
  EXPECT_EQ(prn.failure(), "stopped reading the report");
  struct sigaction after {};
  ::sigaction(SIGPIPE, &before, &after);
  EXPECT_EQ(after.sa_handler, SIG_DFL);
}

TEST(PrintFile, WritesAfterAFailureAreDropped) {
  TempDir dir;
  PrintFile prn(PrinterSetting{"missing/PRN"});
  prn.open();
  // The open has already failed; the writes must neither throw nor replace the first failure text.
  for (int i = 0; i < 3; ++i) prn.write("line", Advance::one_line);
  prn.close();
  EXPECT_EQ(prn.failure(), "cannot open: No such file or directory");
  EXPECT_FALSE(test::file_exists("missing"));
}

}  // namespace
}  // namespace olvd
