// The one-to-one mapping between record text (code page 437 bytes) and the
// UTF-8 text that olvd reads and writes.  Every one of the 256 bytes has its
// own character and none of them is a control character: 0x01-0x1F and 0x7F
// are the PC display's glyphs ("☺", "→", "⌂"), 0x00 is "␀" (U+2400).  So a
// record written out as text and read back gives the same bytes, and no byte
// of a record reaches a terminal or a data file as a control code.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace olvd {

// The character of one byte; the text of a run of bytes.
char32_t text_char_of(unsigned char byte);
std::string text_of_cp437(std::string_view cp437);
// The same, added to the end of `out`.
void append_text_of_cp437(std::string& out, std::string_view cp437);

// The bytes of UTF-8 text.  Besides the characters above, a character that
// code page 437 shows alike (Greek beta for the sharp s, and so on) is taken
// as its byte.  False when the text is not UTF-8 or holds a character with
// no byte (a control character among them): `bad_at` is then the offset of
// the first such character in `utf8` and `out` is unspecified.
bool cp437_of_text(std::string_view utf8, std::string& out, std::size_t& bad_at);

// The length of the UTF-8 character at the start of `s`, 0 when it is not
// one (or `s` is empty).
std::size_t utf8_char_length(std::string_view s);

// Each character of UTF-8 text with its code page 437 byte:
// take(character, has_byte, byte).  A character without one, a NUL and a
// byte that begins no character give has_byte false and "?".
template <typename Take>
void each_cp437_char(std::string_view utf8, Take take) {
  std::string byte;
  while (!utf8.empty()) {
    const std::size_t n = utf8_char_length(utf8);
    if (n == 0) {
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

// Record text without its trailing blanks, as it leaves the system (a
// field is blank-padded on disk).
std::string_view without_trailing_blanks(std::string_view text);
inline std::string trimmed(std::string_view text) { return std::string(without_trailing_blanks(text)); }

// A name or value from outside, made safe for a message: bytes below the
// space and 0x7F, the C1 control codes (U+0080-U+009F) and every byte that
// is not part of a UTF-8 character are written as \xNN, and a backslash as
// "\\", so nothing in it can act on a terminal.
std::string printable(std::string_view text);

}  // namespace olvd
