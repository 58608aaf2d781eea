// Text for the XML and HTML documents olvd writes (DFXML, the web page):
// the characters markup gives a meaning, escaped, from UTF-8 text.
//
//   Markup::xml   ' as &apos;, and each control character but the tab as
//                 U+FFFD, since XML 1.0 allows none of them in a document
//   Markup::html  ' as &#39;, which every browser knows (HTML 4 has no
//                 &apos;); record text holds no control characters (code
//                 page 437's low bytes are glyphs), so none is changed
#pragma once

#include <string>
#include <string_view>

namespace olvd::cli {

enum class Markup { xml, html };

std::string markup_text(std::string_view utf8, Markup kind);

}  // namespace olvd::cli
