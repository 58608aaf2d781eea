// OutputFile: where an export goes: standard output, or a file given by
// name, written as a temporary beside it and renamed over it only when the
// export is whole, so that a failed or killed export never leaves a file
// cut short at that name.  A name that is not a regular file (/dev/null, a
// FIFO, a device) is written to directly, never replaced; a symbolic link
// is followed, and its target replaced, keeping its permissions and owner.
// A name that reaches a file of the catalogue is refused at open().
#pragma once

#include <cstdio>
#include <string>

namespace olvd::cli {

// Why a write failed, in words that say what to do: "no space is left on
// its disk (free some space, or write elsewhere)" for a full disk or quota,
// the system's words otherwise.
std::string write_error_words(int err);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // an output not committed is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Standard output when `path` is empty or "-", else a temporary beside
  // `path`.  False with error().
  bool open(const std::string& path);
  std::FILE* file() const { return file_; }
  // The name a writer that opens the file itself writes to (empty for
  // standard output): the temporary, or the file itself when it is written
  // directly.  close_for_writer() closes this connection to it, and
  // commit() then syncs it by name.
  const std::string& temporary() const { return direct_ ? path_ : temporary_; }
  void close_for_writer();
  // Flushed and synced, then put at its name.  False with error().
  bool commit();
  void discard();
  const std::string& error() const { return error_; }

 private:
  std::FILE* file_ = nullptr;
  bool direct_ = false;  // written in place: not a regular file
  std::string path_, temporary_, error_;
};

}  // namespace olvd::cli
