// Sha256: the SHA-256 digest of an image, made as a stream so that an image
// of any size is digested in a fixed amount of memory.  It is made by
// OpenSSL in the image reader module (sha256_openssl.cpp); the program
// loads the module for it on first use (sha256_module.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace olvd::cli {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // The digest as 64 lower-case hexadecimal digits; the object is then
  // spent.
  std::string hex();
  // Why no digest could be made (the module or OpenSSL failed); empty while
  // all is well.
  const std::string& trouble() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of a whole file, read in blocks.  False with `why` when the
// file cannot be read to its end.
bool digest_file(const std::string& path, std::string& hex, std::uint64_t& bytes, std::string& why);

}  // namespace olvd::cli
