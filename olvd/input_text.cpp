#include "olvd/input_text.h"

#include <cstdint>
#include <cstring>

#include "common/console.h"
#include "common/text_map.h"

namespace olvd::cli {

namespace {

// The length of the UTF-8 character at `at` in `s`; 0 when the bytes there
// are not one; -1 when `s` ends inside a character that may yet be whole.
int utf8_length(std::string_view s, std::size_t at, char32_t& u) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(at);
  int n = 0;
  if (c < 0x80) {
    u = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    u = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    u = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    u = c & 0x07;
  } else {
    return 0;
  }
  for (int k = 1; k < n; ++k) {
    if (at + k >= s.size()) return -1;
    if ((b(at + k) & 0xC0) != 0x80) return 0;
    u = (u << 6) | (b(at + k) & 0x3F);
    // An overlong form, a surrogate or a code point past U+10FFFF is known
    // from the second byte.
    if (k == 1) {
      const char32_t high = u;
      if (n == 3 && (high < 0x20 || (high >= 0x360 && high <= 0x37F))) return 0;
      if (n == 4 && (high < 0x10 || high > 0x10F)) return 0;
    }
  }
  return n;
}

// Windows-1252 at 0x80-0x9F; 0 where it has no character.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The plain form of a typographic character; null for any other.
const char* plain_form(char32_t u) {
  switch (u) {
    case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2032: return "'";
    case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x2033: return "\"";
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2212: return "-";
    case 0x2026: return "...";
    default: return nullptr;
  }
}

std::string code_point_text(char32_t u) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string digits;
  for (char32_t v = u; v != 0 || digits.size() < 4; v >>= 4) digits.insert(digits.begin(), kHex[v & 0xF]);
  return "U+" + digits;
}

}  // namespace

const char* encoding_name(InputEncoding encoding) {
  switch (encoding) {
    case InputEncoding::utf8: return "UTF-8";
    case InputEncoding::cp1252: return "Windows-1252";
    case InputEncoding::cp437: return "code page 437";
    case InputEncoding::automatic: break;
  }
  return "decided from the file";
}

void Utf8Scan::feed(std::string_view bytes) {
  if (broken_ || bytes.empty()) return;
  std::string joined;
  if (!carry_.empty()) {
    joined = carry_;
    joined.append(bytes);
    bytes = joined;
    carry_.clear();
  }
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII, the most of any file, eight bytes at a time.
    while (i + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i == bytes.size()) break;
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    char32_t u = 0;
    const int n = utf8_length(bytes, i, u);
    if (n < 0) {
      carry_.assign(bytes.substr(i));
      return;
    }
    if (n == 0) {
      broken_ = true;
      return;
    }
    i += static_cast<std::size_t>(n);
  }
}

InputEncoding decided_encoding(InputEncoding requested, const Utf8Scan& scan) {
  if (requested != InputEncoding::automatic) return requested;
  return scan.valid() ? InputEncoding::utf8 : InputEncoding::cp1252;
}

void append_text_of_input(std::string& out, std::string_view bytes, InputEncoding encoding) {
  switch (encoding) {
    case InputEncoding::cp437:
      // The control bytes are the file's own (tabs, line ends): a record's
      // are written as blanks.
      for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) out += c;
        else append_utf8(out, cp437_to_unicode(b));
      }
      return;
    case InputEncoding::cp1252:
      for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) out += c;
        else if (b < 0xA0) append_utf8(out, kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : b);
        else append_utf8(out, b);
      }
      return;
    case InputEncoding::utf8:
    case InputEncoding::automatic:
      out.append(bytes);
      return;
  }
}

std::string text_of_input(std::string_view bytes, InputEncoding encoding) {
  std::string out;
  append_text_of_input(out, bytes, encoding);
  return out;
}

bool cp437_of_input(std::string_view utf8, bool substitute, std::string& cp437, std::size_t& substituted,
                    std::string& why) {
  bool plain = true;  // printable ASCII, the most of any file: the same bytes
  for (char c : utf8) plain = plain && c >= 0x20 && c < 0x7F;
  if (plain) {
    cp437.assign(utf8);
    return true;
  }
  std::size_t bad_at = 0;
  if (cp437_of_text(utf8, cp437, bad_at)) return true;  // the usual case: every character has its byte
  cp437.clear();
  std::size_t i = 0;
  std::string one;
  while (i < utf8.size()) {
    char32_t u = 0;
    const int n = utf8_length(utf8, i, u);
    if (n <= 0) {
      why = "has bytes that are not UTF-8 (\"" + printable(utf8.substr(i, 1)) + "\" at byte " +
            std::to_string(i + 1) + "; is the file in another encoding? --input-encoding names it)";
      return false;
    }
    const std::string_view character = utf8.substr(i, static_cast<std::size_t>(n));
    i += static_cast<std::size_t>(n);
    if (const char* form = plain_form(u)) {
      cp437 += form;
      continue;
    }
    if (cp437_of_text(character, one, bad_at)) {
      cp437 += one;
      continue;
    }
    if (substitute) {
      cp437 += '?';
      ++substituted;
      continue;
    }
    why = "has a character with no code page 437 byte: \"" + printable(character) + "\" (" + code_point_text(u) +
          "; --substitute puts \"?\" for it)";
    return false;
  }
  return true;
}

}  // namespace olvd::cli
