// The digests published hash lists give of an image: CRC-32 (zlib), MD5
// and SHA-1 (OpenSSL), made as one stream over the file in the image
// reader module (list_digests_openssl.cpp), which the program loads on the
// first digest (list_digests_module.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace olvd::cli {

struct ListDigests {
  std::string crc32, md5, sha1;  // raw bytes (4, 16, 20)
  std::uint64_t bytes = 0;
};

// The digests of the whole file at `path`.  False with `why` when it cannot
// be read to its end or the module cannot be loaded.
bool digest_for_lists(const std::string& path, ListDigests& out, std::string& why);

}  // namespace olvd::cli
