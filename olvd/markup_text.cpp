/*
 * Escapes UTF-8 text byte by byte for XML or HTML, copying whatever needs no change.
 */
#include "olvd/markup_text.h"

namespace olvd::cli {

std::string markup_text(std::string_view utf8, Markup kind) {
  std::string out;
  out.reserve(utf8.size() + 8);
  for (char c : utf8) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += kind == Markup::xml ? "&apos;" : "&#39;"; break;
      default:
        // The cast keeps UTF-8 bytes from 0x80 up, negative where char is signed, from counting as
        // control characters.
        if (kind == Markup::xml && static_cast<unsigned char>(c) < 0x20 && c != '\t') out += "&#xFFFD;";
        else out += c;
    }
  }
  return out;
}

}  // namespace olvd::cli
