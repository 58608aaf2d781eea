/*
 * Turns UTF-8 names into code page 437 bytes and into case-folded forms. One walk, each_character,
 * cuts the name into characters and hands each to a callback; the functions that take UTF-8 differ
 * only in what that callback appends.
 */
#include "common/file_names.h"

#include "common/query.h"
#include "common/text_map.h"

namespace olvd {

namespace {

// The length of the UTF-8 character at the start of `s`, 0 when it is not
// one.
std::size_t utf8_length(std::string_view s) {
  // Reads s[0] unchecked, so `s` must not be empty; the loop in each_character sees to that.
  const auto b = static_cast<unsigned char>(s[0]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > s.size()) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
  return n;
}

// Each character of `utf8` to `byte_of` (its code page 437 byte, or none).
template <typename Take>
void each_character(std::string_view utf8, Take take) {
  std::string byte;
  while (!utf8.empty()) {
    const std::size_t n = utf8_length(utf8);
    if (n == 0) {
      // Only one byte is dropped, so the walk picks up again at the next well-formed character.
      take(utf8.substr(0, 1), false, '?');
      utf8.remove_prefix(1);
      continue;
    }
    std::size_t bad_at = 0;
    const std::string_view c = utf8.substr(0, n);
    if (n == 1 && c[0] != '\0') take(c, true, c[0]);
    else if (n > 1 && cp437_of_text(c, byte, bad_at) && byte.size() == 1) take(c, true, byte[0]);
    else take(c, false, '?');
    utf8.remove_prefix(n);
  }
}

}  // namespace

std::string cp437_of_name(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  each_character(utf8, [&](std::string_view, bool, char byte) { out += byte; });
  return out;
}

void folded_cp437_of_name(std::string_view utf8, std::string& out) {
  out.clear();
  each_character(utf8, [&](std::string_view, bool, char byte) {
    out += static_cast<char>(folded_byte(static_cast<unsigned char>(byte)));
  });
}

std::string folded_path(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  each_character(utf8, [&](std::string_view c, bool has_byte, char byte) {
    // Going through the folded byte lets case variants meet; a character with no byte keeps its
    // own UTF-8, so two such names stay distinct instead of both becoming '?'.
    if (has_byte) append_text_of_cp437(out, std::string(1, static_cast<char>(folded_byte(static_cast<unsigned char>(byte)))));
    else out += c;
  });
  return out;
}

std::string folded_piece(std::string_view cp437) { return text_of_cp437(folded_text(cp437)); }

}  // namespace olvd
