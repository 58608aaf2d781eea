// Sha256 for the program: the digest is made in the image reader module
// (sha256_openssl.cpp), loaded on the first digest.
#include "olvd/image_digest.h"
#include "olvd/image_loader.h"

namespace olvd::cli {

namespace {

// A null make stands for the whole set being unusable, so callers test that one pointer before
// they use the others.
struct Entries {
  void* (*make)() = nullptr;
  void (*update)(void*, const void*, std::size_t) = nullptr;
  bool (*hex)(void*, char*) = nullptr;
  void (*free)(void*) = nullptr;
  std::string why;  // when they could not be found
};

// The lookup runs once, on the first digest, and its result stays for the life of the process: a
// failed lookup is not tried again.
const Entries& entries() {
  static const Entries e = [] {
    Entries found;
    auto entry = [&](const char* name) { return images_module_entry(name, found.why); };
    found.make = reinterpret_cast<void* (*)()>(entry("olvd_sha256_v1_new"));
    found.update = reinterpret_cast<void (*)(void*, const void*, std::size_t)>(entry("olvd_sha256_v1_update"));
    found.hex = reinterpret_cast<bool (*)(void*, char*)>(entry("olvd_sha256_v1_hex"));
    found.free = reinterpret_cast<void (*)(void*)>(entry("olvd_sha256_v1_free"));
    // One missing entry rules out all four, so a digest is never begun that could not be finished
    // or freed.
    if (!found.make || !found.update || !found.hex || !found.free) found.make = nullptr;
    return found;
  }();
  return e;
}

}  // namespace

struct Sha256::State {
  void* digest = nullptr;  // the module's
  std::string trouble;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  const Entries& e = entries();
  if (e.make) state_->digest = e.make();
  if (!state_->digest) state_->trouble = e.why.empty() ? "the SHA-256 digest could not be made" : e.why;
}

Sha256::~Sha256() {
  if (state_->digest) entries().free(state_->digest);
}

void Sha256::update(const void* data, std::size_t size) {
  if (state_->digest) entries().update(state_->digest, data, size);
}

const std::string& Sha256::trouble() const { return state_->trouble; }

std::string Sha256::hex() {
  char text[65];
  // An update that failed in the module shows up only here, because update returns nothing. The
  // module finishes a digest once, so a second call also ends here, with an empty string and
  // trouble set.
  if (!state_->digest || !entries().hex(state_->digest, text)) {
    if (state_->trouble.empty()) state_->trouble = "the SHA-256 digest could not be made";
    return {};
  }
  return std::string(text, 64);
}

}  // namespace olvd::cli
