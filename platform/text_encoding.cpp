// The mappings of text_encoding.h over one table of code page 437.
#include "platform/text_encoding.h"

#include <langinfo.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace olvd {

namespace {

// Code page 437 as Unicode.  Bytes 0x01-0x1F and 0x7F are shown as the
// glyphs the PC display gave them (0x01 "☺", 0x1A "→", 0x7F "⌂"); 0x00 shows
// as a blank, as it did there.
constexpr std::array<char16_t, 256> kUnicode = {
    // 0x00
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    // 0x10
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 0x20 - 0x7E: ASCII
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    // 0x80
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    // 0x90
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    // 0xA0
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 0xB0
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    // 0xC0
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    // 0xD0
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    // 0xF0
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Characters that look like a code page 437 glyph and are typed in its place.
constexpr std::pair<char32_t, unsigned char> kAlternatives[] = {
    {0x03B2, 0xE1},  // Greek beta for the sharp s
    {0x03BC, 0xE6},  // Greek mu for the micro sign
    {0x2126, 0xEA},  // ohm sign
    {0x2205, 0xED}, {0x03D5, 0xED}, {0x2300, 0xED},  // empty set, phi, diameter
    {0x2208, 0xEE},  // element of
    {0x2211, 0xE4},  // n-ary sum
    {0x212B, 0x8F},  // angstrom sign
};

// The bytes outside ASCII, ordered by their character.
struct Reverse {
  std::vector<std::pair<char32_t, unsigned char>> entries;
  Reverse() {
    for (unsigned b = 0x01; b < 256; ++b) {
      if (b >= 0x20 && b < 0x7F) continue;  // ASCII maps to itself
      entries.emplace_back(kUnicode[b], static_cast<unsigned char>(b));
    }
    std::sort(entries.begin(), entries.end());
  }
};

constexpr char32_t kNulCharacter = 0x2400;  // SYMBOL FOR NULL

// One character of UTF-8 at `i`, moving `i` past it; false for a malformed
// or overlong sequence.
bool decode_utf8(std::string_view s, std::size_t& i, char32_t& u) {
  const int n = utf8_length(s, i, u);
  if (n <= 0) return false;
  i += static_cast<std::size_t>(n);
  return true;
}

// Windows-1252 at 0x80-0x9F; 0 where it has no character.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t control_picture(unsigned char b) { return b == 0x7F ? 0x2421 : 0x2400 + b; }

constexpr char32_t kMacRoman[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

}  // namespace

// --- The screen's mapping ----------------------------------------------------

void append_utf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

char32_t cp437_to_unicode(unsigned char c) { return kUnicode[c]; }

bool unicode_to_cp437(char32_t u, unsigned char& out) {
  if (u >= 0x20 && u < 0x7F) {
    out = static_cast<unsigned char>(u);
    return true;
  }
  if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0)) return false;  // control characters
  static const Reverse reverse;
  const auto it = std::lower_bound(reverse.entries.begin(), reverse.entries.end(),
                                   std::pair<char32_t, unsigned char>{u, 0});
  if (it != reverse.entries.end() && it->first == u) {
    out = it->second;
    return true;
  }
  for (const auto& [alt, byte] : kAlternatives) {
    if (alt == u) {
      out = byte;
      return true;
    }
  }
  return false;
}

std::string cp437_to_utf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) append_utf8(out, cp437_to_unicode(static_cast<unsigned char>(c)));
  return out;
}

char cp437_to_ascii(unsigned char c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<char>(c);
  // Letters without their accents, 0x80-0xA5.
  static constexpr char kLetters[] = "CueaaaaceeeiiiAAEaAooouuyOU";
  if (c >= 0x80 && c <= 0x9A) return kLetters[c - 0x80];
  switch (c) {
    case 0x00: case 0xFF: return ' ';
    case 0xA0: return 'a';
    case 0xA1: return 'i';
    case 0xA2: return 'o';
    case 0xA3: return 'u';
    case 0xA4: return 'n';
    case 0xA5: return 'N';
    case 0xA6: return 'a';
    case 0xA7: return 'o';
    case 0xAE: return '<';
    case 0xAF: return '>';
    case 0xB0: case 0xB1: case 0xB2: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF:
    case 0xFE:
      return '#';
    case 0xB3: case 0xBA: return '|';
    case 0xC4: case 0xCD: return '-';
    case 0xE1: return 's';
    case 0xF1: return '+';
    case 0xF8: return 'o';
    case 0xF9: case 0xFA: case 0x07: return '.';
    case 0x18: return '^';
    case 0x19: return 'v';
    case 0x1A: case 0x10: return '>';
    case 0x1B: case 0x11: return '<';
    default: break;
  }
  if (c >= 0xB4 && c <= 0xDA) return '+';  // box corners and junctions
  return '?';
}

std::string cp437_to_ascii(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) out += cp437_to_ascii(static_cast<unsigned char>(c));
  return out;
}

// --- The data files' mapping ---------------------------------------------------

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
    if (byte >= 0x20 && byte < 0x7F)
      out += c;
    else
      append_utf8(out, text_char_of(byte));
  }
}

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

// --- Text from outside in other encodings --------------------------------------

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

void append_utf8_of_cp1252(std::string& out, std::string_view bytes) {
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) out += c;
    else if (b < 0xA0) append_utf8(out, kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : b);
    else append_utf8(out, b);
  }
}

void append_utf8_of_cp437_file(std::string& out, std::string_view bytes) {
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) out += c;
    else append_utf8(out, cp437_to_unicode(b));
  }
}

std::size_t utf8_char_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = static_cast<unsigned char>(s[0]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > s.size()) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
  return n;
}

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

// --- The printer's mapping ------------------------------------------------------

void append_plain_cp437(std::string& out, std::string_view cp437) {
  for (char c : cp437) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
}

// --- Text typed by the user ------------------------------------------------------

bool cp437_of_typed_text(std::string_view text, std::string& cp437, std::string& why) {
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  bool plain = true;
  for (char c : text) plain = plain && static_cast<unsigned char>(c) < 0x80;
  if (plain || utf8) {
    std::size_t bad_at = 0;
    if (cp437_of_text(text, cp437, bad_at)) return true;
    why = "\"" + printable(text) + "\" has a character with no code page 437 byte at offset " +
          std::to_string(bad_at);
    return false;
  }
  // A locale of single bytes: Latin-1 (as Windows writes it) is the one a
  // DOS user's text comes in.  Its characters are mapped as UTF-8 at once
  // (asking the locale again would widen the text for ever).
  std::string utf8_text;
  append_utf8_of_cp1252(utf8_text, text);
  std::size_t bad_at = 0;
  if (cp437_of_text(utf8_text, cp437, bad_at)) return true;
  why = "\"" + printable(text) + "\" has a character with no code page 437 byte";
  return false;
}

// --- Names on a medium ---------------------------------------------------------

std::string utf8_of_mac_roman(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    append_utf8(out, b >= 0x80 ? kMacRoman[b - 0x80] : b < 0x20 || b == 0x7F ? control_picture(b) : b);
  }
  return out;
}

// The shifted set, as a C64 shows a directory after Commodore-Shift:
// 0x41-0x5A lower case, 0x61-0x7A and 0xC1-0xDA upper case.  Graphics
// characters with no Unicode match become U+FFFD.
std::string utf8_of_petscii(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    char32_t c = 0xFFFD;
    if (b >= 0x41 && b <= 0x5A) c = b + 0x20;
    else if (b >= 0x61 && b <= 0x7A) c = b - 0x20;
    else if (b >= 0xC1 && b <= 0xDA) c = b - 0x80;
    else if (b >= 0x20 && b <= 0x40) c = b;
    else if (b == 0x5B) c = '[';
    else if (b == 0x5C) c = 0x00A3;  // pound sign
    else if (b == 0x5D) c = ']';
    else if (b == 0x5E) c = 0x2191;  // up arrow
    else if (b == 0x5F) c = 0x2190;  // left arrow
    else if (b == 0xA0) c = 0x00A0;
    else if (b < 0x20) c = control_picture(b);
    append_utf8(out, c);
  }
  return out;
}

std::string utf8_of_latin1(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    append_utf8(out, b < 0x20 || (b >= 0x7F && b < 0xA0) ? control_picture(b < 0x80 ? b : 0x7F) : b);
  }
  return out;
}

std::string utf8_of_ascii(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    append_utf8(out, b >= 0x80 ? 0xFFFD : b < 0x20 || b == 0x7F ? control_picture(b) : b);
  }
  return out;
}

// --- Messages --------------------------------------------------------------------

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
        for (; i < at; ++i) escape(out, static_cast<unsigned char>(text[i]));
      } else {
        escape(out, byte);
        ++i;
      }
    }
  }
  return out;
}

}  // namespace olvd
