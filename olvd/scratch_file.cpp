#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "olvd/sheet_writer.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

std::FILE* scratch_file(std::string& error, std::string* path) {
  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/olvd-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    error = "cannot make a scratch file in " + printable(name.substr(0, name.size() - 12)) + ": " + std::strerror(errno);
    return nullptr;
  }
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
