// PrintFile: the printer PRN, a sequential file of print lines, each written
// with an advance of one line, two lines or to a new page.
//
// Where PRN goes (PrinterSetting::from_environment):
//   OLVD_PRN unset or empty   the file "PRN" in the current directory
//   OLVD_PRN=path             that file (a device such as /dev/usb/lp0 too)
//   OLVD_PRN=|command         the command, run by /bin/sh, reads the report
//                             on its standard input (for example "|lp")
// Files are appended to, so successive reports stay, as on paper.  A
// command's own output and messages are kept from the screen; the first line
// of them names what went wrong when the command fails.
//
// On paper: a line is its columns with trailing blanks dropped, ended by
// "\n"; a new page is a form feed "\f" before the page's first line; a
// two-line advance is one empty line first.  Text is code page 437 written
// as UTF-8, or, with OLVD_PRN_ENCODING=cp437, as the bytes themselves (the
// control bytes 0x00-0x1F and 0x7F then print as blanks, so record text can
// never send the printer a command).
//
// Nothing stops a report: a printer that cannot be opened or written takes
// no more lines, and failed()/failure() say what went wrong, for the user.
// A broken pipe is an error return here, never a signal: SIGPIPE is ignored
// while a command is being written to.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace olvd {

enum class Advance { one_line, two_lines, new_page };
enum class PrintEncoding { utf8, cp437 };

struct PrinterSetting {
  std::string name = "PRN";  // "PRN", a path, or "|command"
  PrintEncoding encoding = PrintEncoding::utf8;

  static PrinterSetting from_environment();
  bool is_command() const { return !name.empty() && name[0] == '|'; }
};

class PrintFile {
 public:
  explicit PrintFile(PrinterSetting setting = PrinterSetting::from_environment());
  ~PrintFile();  // closes
  PrintFile(const PrintFile&) = delete;
  PrintFile& operator=(const PrintFile&) = delete;

  void open();
  // `line`: code page 437, any length (a print line is 96 columns).
  void write(std::string_view line, Advance advance);
  // Hands what is buffered to the printer now (lines are otherwise sent in
  // blocks).
  void flush();
  // Delivers what is buffered; for a command, waits for it to end and
  // looks at its exit status.
  void close();

  bool is_open() const { return fd_ >= 0; }
  bool failed() const { return !failure_.empty(); }
  // What failed, in a few words: "cannot open: Permission denied",
  // "command not found", "stopped reading the report", ...
  const std::string& failure() const { return failure_; }
  const PrinterSetting& setting() const { return setting_; }

 private:
  void open_file();
  void open_command();
  void fail(std::string what);
  void close_command();
  pid_t wait_for_command(int& status);
  // The first line the command wrote on its standard output or error.
  std::string command_message() const;

  PrinterSetting setting_;
  int fd_ = -1;
  pid_t child_ = -1;
  std::FILE* command_output_ = nullptr;
  bool sigpipe_saved_ = false;
  struct sigaction previous_sigpipe_ {};
  std::string buffer_;
  std::string failure_;
};

}  // namespace olvd
