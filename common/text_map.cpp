/*
 * Converts text between code page 437 and UTF-8 and makes text fit to print. A NUL byte travels as
 * a visible symbol character, so both directions treat it specially. Decoding is strict and shared
 * by the conversion to code page 437 and by printable(), which both rely on the position moving
 * only when a character was accepted.
 */
#include "common/text_map.h"

#include "common/console.h"

namespace olvd {

namespace {

constexpr char32_t kNulCharacter = 0x2400;  // SYMBOL FOR NULL

// One character of UTF-8 at `i`; false for a malformed or overlong sequence.
bool decode_utf8(std::string_view s, std::size_t& i, char32_t& u) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n = 0;
  if (c < 0x80) {
    u = c;
    n = 1;
  } else if ((c & 0xE0) == 0xC0) {
    u = c & 0x1F;
    n = 2;
  } else if ((c & 0xF0) == 0xE0) {
    u = c & 0x0F;
    n = 3;
  } else if ((c & 0xF8) == 0xF0) {
    u = c & 0x07;
    n = 4;
  } else {
    return false;
  }
  // Checked before the loop, so a sequence cut short by the end of the text is refused without
  // reading past it.
  if (i + n > s.size()) return false;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
    u = (u << 6) | (b(i + k) & 0x3F);
  }
  // The least value that needs a sequence of n bytes, indexed by n. C0 80 decodes to 0, below
  // 0x80, and is refused as overlong.
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (u < kLeast[n] || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return false;
  i += n;
  return true;
}

}  // namespace

char32_t text_char_of(unsigned char byte) {
  return byte == 0 ? kNulCharacter : cp437_to_unicode(byte);
}

std::string text_of_cp437(std::string_view cp437) {
  std::string out;
  append_text_of_cp437(out, cp437);
  return out;
}

void append_text_of_cp437(std::string& out, std::string_view cp437) {
  out.reserve(out.size() + cp437.size() + cp437.size() / 4);
  for (char c : cp437) {
    const auto byte = static_cast<unsigned char>(c);
    // Printable ASCII is the same in both encodings and is copied directly; control bytes and 0x7F
    // go through the table like the upper half.
    if (byte >= 0x20 && byte < 0x7F)
      out += c;
    else
      append_utf8(out, text_char_of(byte));
  }
}

// On failure `bad_at` is the byte offset where the offending character starts, and `out` holds
// what was converted before it. On success `bad_at` is left untouched.
bool cp437_of_text(std::string_view utf8, std::string& out, std::size_t& bad_at) {
  out.clear();
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::size_t at = i;
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t u = 0;
    unsigned char byte = 0;
    if (!decode_utf8(utf8, i, u)) {
      bad_at = at;
      return false;
    }
    if (u == kNulCharacter) {
      out += '\0';
    } else if (unicode_to_cp437(u, byte)) {
      out += static_cast<char>(byte);
    } else {
      bad_at = at;
      return false;
    }
  }
  return true;
}

// The result is a view into the caller's text and lives no longer than that text.
std::string_view without_trailing_blanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Looks only at the lead byte and the continuation bytes, not at the decoded value: C0 80 gives 2
// here, though decode_utf8 refuses it.
std::size_t utf8_char_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = static_cast<unsigned char>(s[0]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > s.size()) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
  return n;
}

std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto escape = [](std::string& out, unsigned char byte) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  };
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Doubled, so that a backslash in the text cannot be mistaken for the start of an escape.
    if (byte == '\\') {
      out += "\\\\";
      ++i;
    } else if (byte < 0x20 || byte == 0x7F) {
      escape(out, byte);
      ++i;
    } else if (byte < 0x80) {
      out += text[i++];
    } else {
      // A character of UTF-8 as it is, unless it is a C1 control code
      // (U+0080-U+009F, which a terminal may act on as ESC [ and the rest);
      // a byte that is not part of a character, escaped.
      std::size_t at = i;
      char32_t u = 0;
      if (decode_utf8(text, at, u) && u >= 0xA0) {
        out.append(text.substr(i, at - i));
        i = at;
      } else if (at != i) {
        // Decoded but below U+00A0: all its bytes are escaped, so C2 9B comes out as \xc2\x9b.
        for (; i < at; ++i) escape(out, static_cast<unsigned char>(text[i]));
      } else {
        // Decoding failed and left `at` in place; one byte is escaped and the next is tried
        // afresh.
        escape(out, byte);
        ++i;
      }
    }
  }
  return out;
}

}  // namespace olvd
