// The digests of list_digests.h over zlib and OpenSSL, in the image reader
// module; the program reaches them through the entry point below.
#include <openssl/evp.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
// Digests the file at `path` into `crc` (4 bytes), `md5` (16), `sha1` (20)
// and its length into `bytes`; false with a reason in `why` (at most
// `why_size` bytes with its 0).
__attribute__((visibility("default"))) bool olvd_list_digests_v1(const char* path, unsigned char* crc,
                                                                 unsigned char* md5, unsigned char* sha1,
                                                                 std::uint64_t* bytes, char* why,
                                                                 std::size_t why_size) {
  auto fail = [&](const char* text) {
    std::snprintf(why, why_size, "%s", text);
    return false;
  };
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return fail(std::strerror(errno));
  EVP_MD_CTX* m = EVP_MD_CTX_new();
  EVP_MD_CTX* s = EVP_MD_CTX_new();
  bool ok = m && s && EVP_DigestInit_ex(m, EVP_md5(), nullptr) == 1 && EVP_DigestInit_ex(s, EVP_sha1(), nullptr) == 1;
  uLong c = crc32(0L, Z_NULL, 0);
  std::vector<unsigned char> block(1 << 16);
  *bytes = 0;
  while (ok) {
    const std::size_t n = std::fread(block.data(), 1, block.size(), f);
    if (n == 0) break;
    c = crc32(c, block.data(), static_cast<uInt>(n));
    ok = EVP_DigestUpdate(m, block.data(), n) == 1 && EVP_DigestUpdate(s, block.data(), n) == 1;
    *bytes += n;
  }
  const bool read_fault = std::ferror(f) != 0;
  std::fclose(f);
  unsigned int length = 0;
  ok = ok && !read_fault && EVP_DigestFinal_ex(m, md5, &length) == 1 && EVP_DigestFinal_ex(s, sha1, &length) == 1;
  EVP_MD_CTX_free(m);
  EVP_MD_CTX_free(s);
  if (read_fault) return fail("it could not be read to its end");
  if (!ok) return fail("the digest could not be made");
  for (int i = 0; i < 4; ++i) crc[i] = static_cast<unsigned char>(c >> (24 - 8 * i));
  return true;
}
}
