/*
 * Carries an export from open() through writing to commit() or discard(). For a regular or new
 * file, open() makes a temporary in the target's directory, and commit() flushes, syncs and
 * renames it into place. Standard output and names that are not regular files have no temporary,
 * so what is written there cannot be taken back. A writer that opens the file by name needs
 * close_for_writer() first, and commit() afterwards.
 */
#include "olvd/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "catalogue/output_guard.h"
#include "platform/file_descriptor.h"
#include "platform/file_service/file_set.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

std::string write_error_words(int err) {
  if (err == ENOSPC || err == EDQUOT) return "no space is left on its disk (free some space, or write elsewhere)";
  return std::strerror(err);
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path) {
  if (path.empty() || path == "-") {
    file_ = stdout;
    return true;
  }
  // Asked before anything is opened or created, so a refused name leaves nothing behind.
  if (const std::string reached = catalogue_file_reached(path); !reached.empty()) {
    error_ = catalogue_file_refusal(printable(path), reached);
    return false;
  }
  // Only a regular file is replaced: a device (/dev/null, a printer), a
  // FIFO or a terminal is written to as it is, and a symbolic link keeps
  // pointing where it did.
  struct stat sb {};
  if (::stat(path.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode)) {
    if (S_ISDIR(sb.st_mode)) {
      error_ = "cannot write " + printable(path) + ": it is a directory";
      return false;
    }
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
      error_ = "cannot write " + printable(path) + ": " + std::strerror(errno);
      return false;
    }
    direct_ = true;
    path_ = path;
    return true;
  }
  path_ = path;
  // Resolves symbolic links, so the rename replaces the target and not the link. It fails for a
  // file that does not exist yet, and the path then stays as given.
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    path_ = real;
    std::free(real);
  }
  const std::string& target = path_;
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // In the target's own directory, because rename() cannot cross file systems: "out/list.txt"
  // gives "out/.list.txt.olvd-XXXXXX".
  std::string pattern = dir + "." + base + ".olvd-XXXXXX";
  FileDescriptor fd(::mkstemp(pattern.data()));
  if (!fd.ok()) {
    error_ = "cannot write " + printable(path) + ": " + std::strerror(errno);
    return false;
  }
  // As a file made by open() would be (mkstemp makes it private).
  const mode_t mask = ::umask(0);
  ::umask(mask);
  (void)::fchmod(fd.get(), 0666 & ~mask);
  take_mode_of(path_, fd.get());  // a file replaced keeps its permissions and owner
  temporary_ = pattern;
  file_ = ::fdopen(fd.get(), "wb");
  if (file_) (void)fd.release();  // the stream's now
  if (!file_) {
    error_ = "cannot write " + printable(path) + ": " + std::strerror(errno);
    (void)fd.close();
    ::unlink(temporary_.c_str());
    temporary_.clear();
    return false;
  }
  return true;
}

bool OutputFile::commit() {
  if (file_ == stdout) {
    file_ = nullptr;
    if (std::fflush(stdout) != 0) {
      error_ = "cannot write the standard output: " + write_error_words(errno);
      return false;
    }
    return true;
  }
  if (direct_) {
    if (!file_) return true;  // closed for a writer that wrote it by name
    const bool ok = std::fflush(file_) == 0;
    // Saved now, as fclose() may change errno.
    const int err = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok || !closed) {
      error_ = "cannot write " + printable(path_) + ": " + write_error_words(ok ? errno : err);
      return false;
    }
    return true;
  }
  // After close_for_writer() the temporary is reopened for appending, which keeps what the writer
  // put there; "wb" would empty it.
  if (!file_ && !temporary_.empty()) file_ = std::fopen(temporary_.c_str(), "ab");
  if (!file_) {
    error_ = "cannot write " + printable(path_) + ": " + std::strerror(errno);
    discard();
    return false;
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on a
  // file without its content.
  bool ok = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
  int err = errno;
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  if (ok && ::rename(temporary_.c_str(), path_.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    error_ = "cannot write " + printable(path_) + ": " + write_error_words(err);
    ::unlink(temporary_.c_str());
    temporary_.clear();
    return false;
  }
  // The name is gone after the rename; cleared, it leaves discard() nothing to unlink.
  temporary_.clear();
  (void)sync_directory(directory_of(path_));
  return true;
}

// temporary_ is left set, so commit() can find the file again and discard() can still remove it.
void OutputFile::close_for_writer() {
  if (file_ && file_ != stdout) std::fclose(file_);
  file_ = nullptr;
}

// Harmless to repeat, since both members are reset; the destructor relies on this after a
// commit().
void OutputFile::discard() {
  if (file_ && file_ != stdout) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace olvd::cli
