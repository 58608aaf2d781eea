/*
 * Makes temporary files under TMPDIR or /tmp, copies their content to another stream, and tells
 * whether an output is a pipe, socket or terminal, whose reader can hold up the writer.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "olvd/sheet_writer.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

bool output_may_wait(int fd) {
  struct stat sb {};
  if (::fstat(fd, &sb) != 0) return false;
  return S_ISFIFO(sb.st_mode) || S_ISSOCK(sb.st_mode) || ::isatty(fd) == 1;
}

bool copy_scratch(std::FILE* from, std::FILE* to) {
  if (std::fseek(from, 0, SEEK_SET) != 0) return false;
  char buffer[1 << 16];
  std::size_t n;
  bool ok = true;
  while (ok && (n = std::fread(buffer, 1, sizeof buffer, from)) > 0) ok = std::fwrite(buffer, 1, n, to) == n;
  // The flush makes a write error that was still hidden in the buffer count as a failure.
  return ok && !std::ferror(from) && std::fflush(to) == 0;
}

std::FILE* scratch_file(std::string& error, std::string* path) {
  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/olvd-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    // Cuts off the 12 characters of "/olvd-XXXXXX", leaving the directory.
    error = "cannot make a scratch file in " + printable(name.substr(0, name.size() - 12)) + ": " + std::strerror(errno);
    return nullptr;
  }
  // With no path wanted, the name goes at once and the file lasts until it is closed; otherwise
  // the caller has to remove it.
  if (path) *path = name;
  else ::unlink(name.c_str());
  std::FILE* f = ::fdopen(fd, "w+b");
  if (!f) {
    error = std::string("cannot make a scratch file: ") + std::strerror(errno);
    ::close(fd);
    if (path) ::unlink(name.c_str());
  }
  return f;
}

}  // namespace olvd::cli
