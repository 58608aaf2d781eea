/*
 * Feeds a file to Sha256 in blocks of up to 1 MiB and counts the bytes from the same reads, so the
 * digest and the size describe the same data.
 */
#include "olvd/image_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/file_descriptor.h"

namespace olvd::cli {

bool digest_file(const std::string& path, std::string& hex, std::uint64_t& bytes, std::string& why) {
  const FileDescriptor opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const int fd = opened.get();
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 sha;
  std::vector<char> block(1 << 20);
  bytes = 0;
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n == 0) break;
    if (n < 0) {
      // A signal that came before any data was read is no failure, so the read is tried again.
      if (errno == EINTR) continue;
      why = std::strerror(errno);
      return false;
    }
    sha.update(block.data(), static_cast<std::size_t>(n));
    bytes += static_cast<std::uint64_t>(n);
  }
  hex = sha.hex();
  // update() returns nothing, so a failure in it shows only here, as an empty digest.
  if (hex.empty()) {
    why = sha.trouble().empty() ? "the digest could not be made" : sha.trouble();
    return false;
  }
  return true;
}

}  // namespace olvd::cli
