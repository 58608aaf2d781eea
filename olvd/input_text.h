// The text of a file brought in from outside (an import, a spreadsheet):
// which encoding its bytes are in, decided from the bytes themselves
// whatever the locale, each value decoded to UTF-8, and UTF-8 taken to
// code page 437, the record's text.
//
// A file is UTF-8 when all of it is valid UTF-8 (a byte-order mark at its
// start is skipped), and Windows-1252 otherwise, since that is what
// spreadsheets save in; --input-encoding names one instead.  Typographic
// quotes, dashes and the ellipsis become their plain forms; any other
// character without a code page 437 byte refuses the value, or becomes "?"
// when the caller substitutes (and counts it).
//
// The mappings themselves (Windows-1252, the plain forms, UTF-8) are those
// of platform/text_encoding.h; this is how import uses them.
//
// Every function here may be called from several threads at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace olvd::cli {

enum class InputEncoding {
  automatic,  // decided from the file: utf8 or cp1252
  utf8,
  cp1252,     // Windows-1252 (Latin-1 with the typographic characters at 0x80-0x9F)
  cp437,      // the record bytes themselves, as an export with --encoding cp437 writes them
};

// "UTF-8", "Windows-1252", "code page 437", for messages.
const char* encoding_name(InputEncoding encoding);

// The UTF-8 byte-order mark, skipped at the start of a file read as UTF-8.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Whether bytes seen in pieces are, all together, UTF-8: a character may be
// cut between two pieces.  Overlong forms, surrogates and code points past
// U+10FFFF are not UTF-8.
class Utf8Scan {
 public:
  void feed(std::string_view bytes);
  // All of it UTF-8, with no character cut short at its end.
  bool valid() const { return !broken_ && carry_.empty(); }

 private:
  std::string carry_;  // the start of a character the last piece cut
  bool broken_ = false;
};

// The encoding to read a file in: `requested`, or when that is automatic,
// UTF-8 if `scan` saw nothing but UTF-8 and Windows-1252 otherwise.
InputEncoding decided_encoding(InputEncoding requested, const Utf8Scan& scan);

// Bytes of a file in `encoding` (not automatic) as UTF-8 text, added to
// `out`.  ASCII, control bytes among it, stays as it is.  UTF-8 is taken as it is, invalid or not (cp437_of_input() names
// what is wrong); a Windows-1252 byte that names no character there (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) becomes the C1 code of its value, which has no
// code page 437 byte.
void append_text_of_input(std::string& out, std::string_view bytes, InputEncoding encoding);
std::string text_of_input(std::string_view bytes, InputEncoding encoding);

// UTF-8 text as code page 437 bytes, by the one-to-one mapping of the
// catalogue's text, the typographic characters in their plain forms.  A
// character with no byte: false with `why` ("has a character with no code
// page 437 byte: ..."), or with `substitute` a "?" in its place, counted
// in `substituted`.  Bytes that are not UTF-8 are always refused.
bool cp437_of_input(std::string_view utf8, bool substitute, std::string& cp437, std::size_t& substituted,
                    std::string& why);

}  // namespace olvd::cli
