// The names of a diskette's files as the catalogue matches them: a path of
// the file index (UTF-8) as code page 437 text, and the folded text its
// trigram table holds.
#pragma once

#include <string>
#include <string_view>

namespace olvd {

// UTF-8 text as code page 437: each character with a byte becomes that
// byte (the glyphs of the control bytes become those bytes), any other
// character, and any byte that begins no UTF-8 character, "?".
std::string cp437_of_name(std::string_view utf8);
// The same with the case folded as record text's (into `out`, replaced).
void folded_cp437_of_name(std::string_view utf8, std::string& out);

// The text the file index's trigram table holds for a path, and a query's
// piece of text is looked up as: case folded as record text is (over code
// page 437, back in UTF-8); characters without a byte kept as they are.
std::string folded_path(std::string_view utf8);
// The same for code page 437 text (a query word's run of letters).
std::string folded_piece(std::string_view cp437);

}  // namespace olvd
