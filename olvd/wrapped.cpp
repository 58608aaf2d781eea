// Wrapped images: gzip, bzip2 and xz (one image each) and zip and 7z
// archives (one or more), read through libarchive from memory into memory.
// Nothing is written out.  The wrapper is told by its first bytes; each
// member is read at most kMaxImageBytes far, and one larger is refused by
// name, so a small file that unpacks to a huge one costs no more memory
// than the bound.
#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <string>

#include "olvd/media.h"

namespace olvd::cli {

namespace {

struct Wrapper {
  const char* magic;
  std::size_t length;
  const char* name;
  bool archive;  // zip or 7z: members with names
};

constexpr Wrapper kWrappers[] = {
    {"\x1F\x8B", 2, "gzip", false},      {"BZh", 3, "bzip2", false},
    {"\xFD" "7zXZ\0", 6, "xz", false},   {"PK\x03\x04", 4, "zip", true},
    {"7z\xBC\xAF\x27\x1C", 6, "7z", true},
};

struct Reader {
  archive* a = archive_read_new();
  ~Reader() { archive_read_free(a); }
};

}  // namespace

bool unwrap(std::span<const std::uint8_t> file, std::string& wrapper, const std::function<void(Member&)>& each,
            std::string& why) {
  why.clear();
  std::size_t members = 0;
  const Wrapper* found = nullptr;
  for (const Wrapper& w : kWrappers)
    if (file.size() >= w.length && std::memcmp(file.data(), w.magic, w.length) == 0) found = &w;
  if (!found) return false;
  wrapper = found->name;
  Reader r;
  if (found->archive) {
    archive_read_support_format_zip(r.a);
    archive_read_support_format_7zip(r.a);
  } else {
    archive_read_support_format_raw(r.a);
  }
  archive_read_support_filter_all(r.a);
  if (archive_read_open_memory(r.a, file.data(), file.size()) != ARCHIVE_OK) {
    why = std::string("a ") + found->name + " file that cannot be read: " + archive_error_string(r.a);
    return false;
  }
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(r.a, &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
    if (found->archive && archive_entry_filetype(entry) != AE_IFREG) continue;
    Member m;
    if (found->archive) {
      const char* name = archive_entry_pathname_utf8(entry);
      if (!name) name = archive_entry_pathname(entry);
      m.name = name ? name : "";
    }
    std::uint8_t block[1 << 16];
    for (;;) {
      const la_ssize_t n = archive_read_data(r.a, block, sizeof block);
      if (n == 0) break;
      if (n < 0) {
        m.refused = std::string("cannot be unpacked: ") + archive_error_string(r.a);
        m.bytes.clear();
        break;
      }
      if (m.bytes.size() + static_cast<std::size_t>(n) > kMaxImageBytes) {
        m.refused = "unpacks to more than " + std::to_string(kMaxImageBytes >> 20) + " MiB, larger than any diskette";
        m.bytes.clear();
        break;
      }
      m.bytes.insert(m.bytes.end(), block, block + n);
    }
    if (!m.refused.empty() && !found->archive) {
      why = std::string("a ") + found->name + " file whose image " + m.refused;
      return false;
    }
    each(m);
    if (++members > 10000) break;
  }
  if (status != ARCHIVE_EOF && status != ARCHIVE_OK && members == 0) {
    why = std::string("a ") + found->name + " file that cannot be read: " + archive_error_string(r.a);
    return false;
  }
  if (members == 0) {
    why = std::string("a ") + found->name + " file with no image in it";
    return false;
  }
  return true;
}

}  // namespace olvd::cli
