#include "olvd/medium.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <vector>
#include "olvd/image_digest.h"
#include "platform/file_descriptor.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

// The file index's rule (cp437_of_name), for the names a record shows.
std::string cp437_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  each_cp437_char(name, [&](std::string_view, bool, char byte) { out += byte; });
  return out;
}

}  // namespace olvd::cli
