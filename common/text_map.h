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
