// The digests of list_digests.h, in the image reader module: the file read
// as a stream through digest_content(), without the SHA-256 the lists do
// not give.  The program reaches them through the entry point below.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "olvd/medium.h"
#include "platform/file_descriptor.h"

namespace {

// An open file's bytes, for digest_content().
class FileContent : public olvd::cli::ContentReader {
 public:
  explicit FileContent(int fd) : fd_(fd) {}
  long long read(char* into, std::size_t size, std::string& why) override {
    for (;;) {
      const ssize_t n = ::read(fd_, into, size);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      why = "it could not be read to its end";
      return -1;
    }
  }

 private:
  int fd_;
};

}  // namespace

extern "C" {
// Digests the file at `path` into `crc` (4 bytes, big-endian), `md5` (16),
// `sha1` (20) and its length into `bytes`; false with a reason in `why` (at
// most `why_size` bytes with its 0).
__attribute__((visibility("default"))) bool olvd_list_digests_v1(const char* path, unsigned char* crc,
                                                                 unsigned char* md5, unsigned char* sha1,
                                                                 std::uint64_t* bytes, char* why,
                                                                 std::size_t why_size) {
  auto fail = [&](const std::string& text) {
    std::snprintf(why, why_size, "%s", text.c_str());
    return false;
  };
  const olvd::FileDescriptor opened(::open(path, O_RDONLY | O_CLOEXEC));
  if (!opened.ok()) return fail(std::strerror(errno));
  FileContent content(opened.get());
  olvd::FileRow row;
  std::string reason;
  if (!olvd::cli::digest_content(content, row, *bytes, reason, olvd::cli::ContentDigests::for_lists))
    return fail(reason.empty() ? "the digest could not be made" : reason);
  std::memcpy(crc, row.crc32.data(), 4);
  std::memcpy(md5, row.md5.data(), 16);
  std::memcpy(sha1, row.sha1.data(), 20);
  return true;
}
}
