/*
 * Each conversion from UTF-8 goes through each_cp437_char(), which passes every character with its
 * code page 437 byte; the functions differ in folding that byte and in the encoding they return.
 */
#include "catalogue/file_names.h"

#include "catalogue/query.h"
#include "platform/text_encoding.h"

namespace olvd {


std::string cp437_of_name(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  each_cp437_char(utf8, [&](std::string_view, bool, char byte) { out += byte; });
  return out;
}

void folded_cp437_of_name(std::string_view utf8, std::string& out) {
  out.clear();
  each_cp437_char(utf8, [&](std::string_view, bool, char byte) {
    out += static_cast<char>(folded_byte(static_cast<unsigned char>(byte)));
  });
}

std::string folded_path(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  each_cp437_char(utf8, [&](std::string_view c, bool has_byte, char byte) {
    // Folding works on the byte, so the result is converted back to UTF-8 here.
    if (has_byte) append_text_of_cp437(out, std::string(1, static_cast<char>(folded_byte(static_cast<unsigned char>(byte)))));
    else out += c;
  });
  return out;
}

std::string folded_piece(std::string_view cp437) { return text_of_cp437(folded_text(cp437)); }

}  // namespace olvd
