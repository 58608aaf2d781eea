/*
 * Brings a command into the catalogue directory with the hold its access needs, and gives it
 * messages, text output and a progress line. enter_catalogue checks the directory, locks it for a
 * change, moves into it, has a pending replacement finished, and only then waits for the files or
 * takes the shared read. Each failure is told through say before false is returned.
 */
#include "olvd/session.h"

#include "platform/file_service/file_index.h"
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "catalogue/img_record.h"
#include "catalogue/lib_record.h"
#include "catalogue/xrf_record.h"
#include "platform/file_service/file_set.h"
#include "platform/file_service/indexed_file.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

bool Session::enter_catalogue(Access access) {
  struct stat sb {};
  if (::stat(directory.c_str(), &sb) != 0) {
    say("no catalogue directory " + printable(directory) + ": " + std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(sb.st_mode)) {
    say("no catalogue directory " + printable(directory) + ": not a directory");
    return false;
  }
  if (access == Access::change) {
    lock_ = std::make_unique<CatalogueLock>(directory);
    if (!lock_->held()) {
      say(lock_->error());
      return false;
    }
  }
  // From here on the file names and "." mean the catalogue. directory itself is not updated, so a
  // relative one would be looked up from the new place on a second call.
  if (::chdir(directory.c_str()) != 0) {
    say("cannot enter " + printable(directory) + ": " + std::strerror(errno));
    return false;
  }
  std::string error;
  if (access != Access::change && path_exists(kReplacementNote)) {
    // A replacement that a killed run left is finished by whoever holds
    // the lock; when no program does, by this reader, for the moment.
    lock_ = std::make_unique<CatalogueLock>(".");
    // When the lock is not obtained, another program has it and the replacement is left to that
    // program; this is no error for a reader. If it is obtained, it is held just for the repair
    // and released below.
    if (lock_->held() && !finish_replacement(error)) {
      say("a replacement of the catalogue's files could not be finished: " + printable(error));
      return false;
    }
    lock_.reset();
  }
  if (access == Access::change && !finish_replacement(error)) {
    say("a replacement of the catalogue's files could not be finished: " + printable(error));
    return false;
  }
  std::vector<std::string> files;
  for (const IndexedFileSpec* spec : {&kDiskLib, &kDiskXrf, &kDiskImg}) files.emplace_back(spec->name);
  files.emplace_back(kFileIndexName);  // the file index, read in the same state
  if (access == Access::change) {
    // A file that a program outside the catalogue's keeps locked is healthy
    // and in use: nothing may change, replace or call it damaged.
    for (const std::string& file : files) {
      if (!wait_while_locked(file, error).ok()) {
        say(printable(error) + "; nothing was changed");
        return false;
      }
    }
  }
  if (access == Access::read) {
    if (!read_.take(files, error).ok()) {
      say("the catalogue cannot be read now: " + printable(error));
      return false;
    }
  }
  return true;
}

void Session::say(std::string_view text) const {
  std::string line = "olvd: ";
  line += text;
  line += '\n';
  // Data already printed goes out first, so that on a shared terminal the message follows it.
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string Session::out_text(std::string_view cp437) const {
  std::string out;
  append_out_text(out, cp437);
  return out;
}

void Session::append_out_text(std::string& out, std::string_view cp437) const {
  if (encoding == Encoding::cp437) return append_plain_cp437(out, cp437);
  append_text_of_cp437(out, cp437);
}

bool Session::output_is_terminal() const { return ::isatty(STDOUT_FILENO) == 1; }
bool Session::errors_are_terminal() const { return ::isatty(STDERR_FILENO) == 1; }

// Has to run before enter_catalogue changes the current directory. Started in /home, "x/../y.img"
// becomes "/home/y.img"; ".." is resolved in the text alone, without regard to symbolic links. If
// no absolute path can be made, the given one is tidied and used.
std::string absolute_path(const std::string& path) {
  if (path.empty() || path == "-") return path;
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(path, ec);
  return (ec ? std::filesystem::path(path) : p).lexically_normal().string();
}

Progress::Progress(const Session& session, std::string what, std::size_t total)
    : shown_(session.errors_are_terminal()),
      what_(std::move(what)),
      total_(total),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

Progress::~Progress() { finish(); }

void Progress::step(std::size_t done) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first call and the one that reaches the total are drawn whatever the time since the last
  // drawing.
  if (drawn_ && now - last_ < std::chrono::milliseconds(100) && done != total_) return;
  last_ = now;
  drawn_ = true;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  // Goes back to column one and clears the line, with no newline at the end; a message written
  // before finish() would therefore run on behind the progress text. The rate is the average since
  // construction: 120 done in 1.5 seconds shows 80/s.
  std::fprintf(stderr, "\r\x1b[K%s %zu of %zu (%.0f/s)", what_.c_str(), done, total_, rate);
  std::fflush(stderr);
}

void Progress::finish() {
  if (!shown_ || !drawn_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  // Makes a second call do nothing, so the destructor may follow an explicit finish().
  drawn_ = false;
}

}  // namespace olvd::cli
