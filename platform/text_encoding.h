// Text encoding: every mapping between record text, which is code page 437
// bytes as the PC wrote them, and the text the world outside reads and
// types.  One table of the 256 characters serves them all; what differs is
// how the control bytes (0x00-0x1F, 0x7F) go out, because each output is
// read by something else:
//
//   output                               mapping                 why
//   the screen (ncurses), a batch        cp437_to_unicode,       the PC display's glyphs ("☺",
//   program's output, the printer in     cp437_to_utf8           "→", "⌂"); 0x00 is a blank, as
//   UTF-8                                                        the PC showed it
//   a terminal whose locale is not       cp437_to_ascii          legible: accents dropped, box
//   UTF-8                                                        lines "+-|", shades "#"
//   olvd's data: standard output,        text_of_cp437           one-to-one: 0x00 is "␀" (U+2400),
//   exports (CSV, TSV, JSON, sheets,                             so a record exported and
//   the page, labels), messages                                  imported again keeps its bytes
//   the printer in code page 437,        append_plain_cp437      the bytes themselves; a control
//   olvd --encoding cp437                                        byte, which a printer or terminal
//                                                                would act on, as a blank
//
// And the other way:
//
//   input                                mapping
//   a key typed on the console           unicode_to_cp437 (characters that look like a glyph,
//                                        Greek beta for the sharp s, are taken as its byte)
//   a data file import reads (UTF-8)     cp437_of_text, the inverse of text_of_cp437 (import
//                                        also takes typographic quotes and dashes in their
//                                        plain forms, plain_form)
//   a data file in Windows-1252 (what    append_utf8_of_cp1252, then as UTF-8
//   spreadsheets save in)
//   a data file in code page 437 (an     append_utf8_of_cp437_file, then as UTF-8
//   export with --encoding cp437)
//   text typed on olvd's command line    cp437_of_typed_text, in the locale's encoding
//                                        (UTF-8, or Windows-1252 in a single-byte one)
//
// Names read off a medium a scan looks at (Mac Roman, PETSCII, Latin-1,
// ASCII) become UTF-8 with their control bytes as control pictures, so no
// name carries a control code; printable() makes any text from outside
// safe for a message.
//
// All of it is pure functions of their arguments (cp437_of_typed_text reads
// the locale too): any thread may call them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace olvd {

// --- The screen's mapping ----------------------------------------------------

// The character the PC display showed for a byte; 0x00 is a blank.
char32_t cp437_to_unicode(unsigned char c);
std::string cp437_to_utf8(std::string_view cp437);  // each byte so
// The code page 437 byte for a Unicode character; false when there is none
// (a control character among them).
bool unicode_to_cp437(char32_t u, unsigned char& out);
// Appends `u` (below U+10000) to `out` in UTF-8.
void append_utf8(std::string& out, char32_t u);

// A legible ASCII stand-in for a code page 437 byte, for output that cannot
// show Unicode: accents dropped, box lines as "+-|", shades as "#", "?" else.
char cp437_to_ascii(unsigned char c);
std::string cp437_to_ascii(std::string_view cp437);  // each byte so

// --- The data files' mapping: one-to-one ---------------------------------------

// Every one of the 256 bytes has its own character and none of them is a
// control character: 0x01-0x1F and 0x7F are the PC display's glyphs, 0x00
// is "␀" (U+2400).  So a record written out as text and read back gives
// the same bytes, and no byte of a record reaches a terminal or a data file
// as a control code.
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

// --- Text from outside in other encodings --------------------------------------

// The length of the UTF-8 character at `at` in `s` (its value in `u`); 0
// when the bytes there are not one (an overlong form, a surrogate, a code
// point past U+10FFFF among them); -1 when `s` ends inside a character
// that may yet be whole.
int utf8_length(std::string_view s, std::size_t at, char32_t& u);

// Windows-1252 bytes as UTF-8, added to `out`.  ASCII, control bytes among
// it, stays as it is; a byte that names no character there (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) becomes the C1 code of its value, which has no code
// page 437 byte.
void append_utf8_of_cp1252(std::string& out, std::string_view bytes);
// The code page 437 bytes of a data file as UTF-8, added to `out`: ASCII,
// control bytes among it (the file's own tabs and line ends), as it is,
// the rest by the screen's mapping.
void append_utf8_of_cp437_file(std::string& out, std::string_view bytes);

// The length of the UTF-8 character at the start of `s`, 0 when it is not
// one (or `s` is empty).  Only the form of the bytes is looked at: an
// overlong form counts as a character (one that has no code page 437 byte).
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

// The plain form of a typographic character (curly quotes, dashes, the
// ellipsis); null for any other.
const char* plain_form(char32_t u);

// --- The printer's mapping in code page 437 -------------------------------------

// The code page 437 bytes as they are, added to `out`, except that bytes
// below the space and 0x7F, glyphs on the PC's screen but control codes to
// a printer, a terminal or a data file, are written as blanks.
void append_plain_cp437(std::string& out, std::string_view cp437);

// --- Text typed by the user ------------------------------------------------------

// Text typed by the user (a query, an option value) in the locale's
// encoding, as code page 437: UTF-8 where the locale says so (or the text
// is plain ASCII), otherwise Windows-1252, the single-byte set a DOS user's
// text comes in.  False with `why` when a character has no byte there.
bool cp437_of_typed_text(std::string_view text, std::string& cp437, std::string& why);

// --- Names on a medium ---------------------------------------------------------

// A control byte becomes its control picture (U+2400 + byte, U+2421 for
// 0x7F).
std::string utf8_of_mac_roman(std::string_view bytes);
std::string utf8_of_petscii(std::string_view bytes);  // the shifted (lower and upper case) set
std::string utf8_of_latin1(std::string_view bytes);
std::string utf8_of_ascii(std::string_view bytes);  // bytes past 0x7F become U+FFFD

// --- Messages --------------------------------------------------------------------

// A name or value from outside, made safe for a message: bytes below the
// space and 0x7F, the C1 control codes (U+0080-U+009F) and every byte that
// is not part of a UTF-8 character are written as \xNN, and a backslash as
// "\\", so nothing in it can act on a terminal.
std::string printable(std::string_view text);

}  // namespace olvd
