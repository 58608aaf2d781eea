// digest_for_lists for the program: made in the image reader module.
#include "olvd/image_loader.h"
#include "olvd/list_digests.h"

namespace olvd::cli {

// Fetches the digest entry point from the image reader module once, calls it for each file, and
// copies the three fixed-size results out as raw bytes.
bool digest_for_lists(const std::string& path, ListDigests& out, std::string& why) {
  using Entry = bool (*)(const char*, unsigned char*, unsigned char*, unsigned char*, std::uint64_t*, char*,
                         std::size_t);
  static std::string missing;
  // The lookup runs on the first call only; if it fails, later calls report the reason kept in
  // missing.
  static const auto entry = reinterpret_cast<Entry>(images_module_entry("olvd_list_digests_v1", missing));
  if (!entry) {
    why = missing;
    return false;
  }
  unsigned char crc[4], md5[16], sha1[20];
  char text[256] = {};
  if (!entry(path.c_str(), crc, md5, sha1, &out.bytes, text, sizeof text)) {
    why = text;
    return false;
  }
  out.crc32.assign(reinterpret_cast<const char*>(crc), 4);
  out.md5.assign(reinterpret_cast<const char*>(md5), 16);
  out.sha1.assign(reinterpret_cast<const char*>(sha1), 20);
  return true;
}

}  // namespace olvd::cli
