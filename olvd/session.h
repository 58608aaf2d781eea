// Session: what every subcommand of olvd shares: the catalogue directory
// (-C), the catalogue lock, the output encoding, messages and the progress
// line.  A subcommand is one file with one entry function that takes the
// session and its own options and returns the exit status.
//
// Streams: data goes to standard output, messages and progress to standard
// error.  Exit status: kSuccess, kNo (the command's "no": find matched
// nothing, check found something), kFailure (a usage error, a file error,
// the lock held, bad input).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/catalogue_lock.h"
#include "platform/file_service/shared_read.h"

namespace olvd::cli {

constexpr int kSuccess = 0;
constexpr int kNo = 1;
constexpr int kFailure = 2;

enum class Encoding { utf8, cp437 };

class Session {
 public:
  std::string directory = ".";     // -C DIR
  Encoding encoding = Encoding::utf8;  // --encoding

  // How a command uses the catalogue: it changes files (and takes the
  // catalogue lock, which keeps every other program out), it only reads
  // them, beside whatever program has the catalogue open, or it opens none
  // of them (the list of backups).
  enum class Access { change, read, none };

  // Makes `directory` the current one, so that the files are found at their
  // names, and for a change takes the catalogue lock; for a read, the
  // shared read of every file of the catalogue (platform/file_service/shared_read.h),
  // held until the command ends, so that all it reads is one committed
  // state.  False after saying why (the directory missing, the lock held by
  // another program, a commit under way that did not end in the wait).
  bool enter_catalogue(Access access = Access::change);
  bool locked() const { return lock_ && lock_->held(); }
  // The shared read of a command that only reads (held while it runs).
  const SharedRead& shared_read() const { return read_; }
  // Gives the shared read up once the command has read all it needs (and
  // closed its files, whose own reads hold them too): what is left is
  // output, and a reader whose output waits (a pager, a printer, Ctrl-S)
  // must not keep a change of the maintenance program waiting.
  void finish_reading() { read_.release(); }

  // "olvd: <text>" on standard error; names from outside in it are to be
  // passed through printable() by the caller.
  void say(std::string_view text) const;

  // Record text for standard output or a data file, in the chosen encoding:
  // UTF-8 by the one-to-one mapping (text_of_cp437), or the code page 437
  // bytes themselves with the control bytes as blanks (append_plain_cp437).
  // Text the user types is read by cp437_of_typed_text.
  std::string out_text(std::string_view cp437) const;
  void append_out_text(std::string& out, std::string_view cp437) const;  // the same, added to `out`

  bool output_is_terminal() const;
  bool errors_are_terminal() const;

 private:
  std::unique_ptr<CatalogueLock> lock_;
  SharedRead read_;
};

// A path given on the command line, made absolute against the directory
// olvd was started in (before -C moves it), so that it still names the same
// file once the catalogue directory is the current one.  "-" (standard input
// or output) and the empty path stay as they are.
std::string absolute_path(const std::string& path);

// One progress line on standard error while long work runs, when standard
// error is a terminal: "<what> 120 of 1000 (85/s)"; nothing otherwise.  The
// line is redrawn at most ten times a second and cleared at the end.
class Progress {
 public:
  Progress(const Session& session, std::string what, std::size_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void step(std::size_t done);
  void finish();

 private:
  bool shown_;
  std::string what_;
  std::size_t total_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace olvd::cli
