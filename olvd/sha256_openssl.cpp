// Sha256 over OpenSSL: the only code that knows OpenSSL, part of the image
// reader module (olvd-images.so).  The program itself reaches it through
// the module's entry points below (sha256_module.cpp), so that starting
// olvd does not load the crypto library.
#include <openssl/evp.h>
#include <zlib.h>

#include <vector>

#include "olvd/image_digest.h"
#include "olvd/medium.h"

namespace olvd::cli {

// ok means that the digest still takes data; failed, once set, stays set and is what trouble()
// reports. A finished digest has ok false without failed. The context is released by the
// destructor of Sha256, not by State.
struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  bool ok = false;      // the digest goes on
  bool failed = false;  // OpenSSL refused a step
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  state_->ok = state_->context && EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) == 1;
  state_->failed = !state_->ok;
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->context); }

void Sha256::update(const void* data, std::size_t size) {
  if (state_->ok && size > 0) state_->ok = EVP_DigestUpdate(state_->context, data, size) == 1;
  // After a successful hex() ok is false, so a further update, even an empty one, marks the digest
  // as failed.
  state_->failed = state_->failed || !state_->ok;
}

const std::string& Sha256::trouble() const {
  static const std::string kNone, kFailed = "the SHA-256 digest could not be made";
  return state_->failed ? kFailed : kNone;
}

// Works once for each object: the final step ends the digest, and a second call returns an empty
// string and sets failed. Each byte gives two digits, high half first, so 0xA7 becomes "a7".
std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!state_->ok || EVP_DigestFinal_ex(state_->context, digest, &length) != 1) {
    state_->failed = true;
    return {};
  }
  state_->ok = false;
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0xF];
  }
  return text;
}

bool digest_content(ContentReader& content, FileRow& row, std::uint64_t& bytes, std::string& why,
                    ContentDigests which) {
  // The order must match that of the row fields in into below. Unless all are asked for, only the
  // first two are made and row.sha256 is left as it was.
  const EVP_MD* kinds[] = {EVP_md5(), EVP_sha1(), EVP_sha256()};
  const int count = which == ContentDigests::all ? 3 : 2;
  EVP_MD_CTX* contexts[3] = {};
  bool ok = true;
  for (int i = 0; i < count; ++i) {
    contexts[i] = EVP_MD_CTX_new();
    ok = ok && contexts[i] && EVP_DigestInit_ex(contexts[i], kinds[i], nullptr) == 1;
  }
  uLong crc = crc32(0L, Z_NULL, 0);
  std::vector<char> block(1 << 16);
  bytes = 0;
  while (ok) {
    // A positive result is the number of bytes read, 0 the end of the content, and a negative one
    // a read failure.
    const long long n = content.read(block.data(), block.size(), why);
    if (n == 0) break;
    if (n < 0) {
      ok = false;
      break;
    }
    const auto size = static_cast<std::size_t>(n);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(size));
    for (int i = 0; i < count; ++i) ok = ok && EVP_DigestUpdate(contexts[i], block.data(), size) == 1;
    if (!ok && why.empty()) why = "the digest could not be made";
    bytes += size;
  }
  std::string* into[] = {&row.md5, &row.sha1, &row.sha256};
  // Runs after a failure too, since every context is freed here. If a later digest fails, earlier
  // ones may already be in row, so row counts only when the result is true. The digests are stored
  // as raw bytes, not as hexadecimal text.
  for (int i = 0; i < count; ++i) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (ok && EVP_DigestFinal_ex(contexts[i], digest, &length) == 1)
      into[i]->assign(reinterpret_cast<const char*>(digest), length);
    else
      ok = false;
    EVP_MD_CTX_free(contexts[i]);
  }
  if (!ok) return false;
  // High byte first whatever the machine's own order: 0x12345678 is stored as the bytes 12 34 56
  // 78.
  const char big_endian[4] = {static_cast<char>(crc >> 24), static_cast<char>(crc >> 16), static_cast<char>(crc >> 8),
                              static_cast<char>(crc)};
  row.crc32.assign(big_endian, 4);
  return true;
}

}  // namespace olvd::cli

// The entry points for the program: a digest as an opaque handle.
extern "C" {
// The caller owns the handle and gives it back through olvd_sha256_v1_free.
__attribute__((visibility("default"))) void* olvd_sha256_v1_new() { return new olvd::cli::Sha256(); }
__attribute__((visibility("default"))) void olvd_sha256_v1_update(void* sha, const void* data, std::size_t size) {
  static_cast<olvd::cli::Sha256*>(sha)->update(data, size);
}
// 64 hexadecimal digits and a 0 into `hex`; false when no digest was made.
__attribute__((visibility("default"))) bool olvd_sha256_v1_hex(void* sha, char* hex) {
  const std::string text = static_cast<olvd::cli::Sha256*>(sha)->hex();
  // A failed digest comes as an empty string and ends here with the caller's buffer untouched; on
  // success that buffer needs room for 65 characters.
  if (text.size() != 64) return false;
  text.copy(hex, 64);
  hex[64] = 0;
  return true;
}
__attribute__((visibility("default"))) void olvd_sha256_v1_free(void* sha) { delete static_cast<olvd::cli::Sha256*>(sha); }
}
