#include "olvd/session.h"

#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "common/file_set.h"
#include "common/indexed_file.h"
#include "common/img_record.h"
#include "common/lib_record.h"
#include "common/xrf_record.h"
#include "common/text_map.h"
#include "olvd/input_text.h"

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
  if (::chdir(directory.c_str()) != 0) {
    say("cannot enter " + printable(directory) + ": " + std::strerror(errno));
    return false;
  }
  std::string error;
  if (access != Access::change && path_exists(kReplacementNote)) {
    // A replacement that a killed run left is finished by whoever holds
    // the lock; when no program does, by this reader, for the moment.
    lock_ = std::make_unique<CatalogueLock>(".");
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
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The code page 437 bytes as they are, except that bytes below the space
// and 0x7F, glyphs on the PC's screen but control codes to a terminal or a
// data file, are written as blanks, as the printer does.
std::string Session::out_text(std::string_view cp437) const {
  std::string out;
  append_out_text(out, cp437);
  return out;
}

void Session::append_out_text(std::string& out, std::string_view cp437) const {
  if (encoding != Encoding::cp437) return append_text_of_cp437(out, cp437);
  for (char c : cp437) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
}

bool Session::in_text(std::string_view text, std::string& cp437, std::string& why) {
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  bool plain = true;
  for (char c : text) plain = plain && static_cast<unsigned char>(c) < 0x80;
  if (plain || utf8) {
    std::size_t bad_at = 0;
    if (cp437_of_text(text, cp437, bad_at)) return true;
    why = "\"" + printable(text) + "\" has a character with no code page 437 byte at offset " +
          std::to_string(bad_at);
    return false;
  }
  // A locale of single bytes: Latin-1 (as Windows writes it) is the one a
  // DOS user's text comes in.  Its characters are mapped as UTF-8 at once
  // (asking the locale again would widen the text for ever).
  const std::string utf8_text = text_of_input(text, InputEncoding::cp1252);
  std::size_t bad_at = 0;
  if (cp437_of_text(utf8_text, cp437, bad_at)) return true;
  why = "\"" + printable(text) + "\" has a character with no code page 437 byte";
  return false;
}

bool Session::output_is_terminal() const { return ::isatty(STDOUT_FILENO) == 1; }
bool Session::errors_are_terminal() const { return ::isatty(STDERR_FILENO) == 1; }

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
  if (drawn_ && now - last_ < std::chrono::milliseconds(100) && done != total_) return;
  last_ = now;
  drawn_ = true;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  std::fprintf(stderr, "\r\x1b[K%s %zu of %zu (%.0f/s)", what_.c_str(), done, total_, rate);
  std::fflush(stderr);
}

void Progress::finish() {
  if (!shown_ || !drawn_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace olvd::cli
