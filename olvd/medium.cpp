#include "olvd/medium.h"

#include "common/text_map.h"

namespace olvd::cli {

namespace {

// The length of the UTF-8 character at the start of `s`, 0 when it is not
// one.
std::size_t utf8_length(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > s.size()) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

std::string cp437_name(std::string_view name) {
  std::string out;
  while (!name.empty()) {
    const std::size_t n = utf8_length(name);
    if (n == 0) {
      out += '?';
      name.remove_prefix(1);
      continue;
    }
    if (n == 1) {
      out += name[0] == '\0' ? '?' : name[0];
    } else {
      std::string byte;
      std::size_t bad_at = 0;
      out += cp437_of_text(name.substr(0, n), byte, bad_at) && byte.size() == 1 ? byte[0] : '?';
    }
    name.remove_prefix(n);
  }
  return out;
}

}  // namespace olvd::cli
