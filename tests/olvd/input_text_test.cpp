// The encoding of an imported file from its bytes, seen in pieces as a file
// is read: a character cut between two reads is still UTF-8; and text to
// code page 437 with the typographic characters in their plain forms.
#include <gtest/gtest.h>

#include "olvd/input_text.h"

namespace olvd::cli {
namespace {

TEST(InputText, UTF8IsKnownWhereverTheReadsCutIt) {
  struct Case {
    const char* name;
    std::string_view bytes;
    bool utf8;
  };
  // The invalid cases each break one rule of UTF-8: a character cut short, a form longer than
  // needed, a surrogate, a value past the last code point, a continuation byte with no lead. The
  // last literal is split in two because \x80 would otherwise take the b and the letters after it
  // as more hexadecimal digits.
  const Case cases[] = {
      {"ASCII", "number,usage_1\n5,DOS 3.31\n", true},
      {"two, three and four bytes", "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D \xF0\x9F\x92\xBE and more ASCII", true},
      {"Windows-1252", "caf\xE9 \x93q\x94", false},
      {"a character cut at the end", "caf\xC3", false},
      {"an overlong slash", "a\xC0\xAF", false},
      {"an overlong three-byte form", "a\xE0\x80\xAF", false},
      {"a surrogate", "a\xED\xA0\x80", false},
      {"past U+10FFFF", "a\xF4\x90\x80\x80", false},
      {"a lone continuation byte", "a\x80" "bcdefghij", false},
  };
  for (const Case& c : cases) {
    // The cut runs from 0 to the full size, so either piece may be empty. In "caf\xC3\xA9", a cut
    // at 4 parts C3 from A9.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      Utf8Scan scan;
      scan.feed(c.bytes.substr(0, cut));
      scan.feed(c.bytes.substr(cut));
      // Asked after the last piece: a character still unfinished then makes the text invalid.
      EXPECT_EQ(scan.valid(), c.utf8) << c.name << ", cut at " << cut;
    }
    Utf8Scan scan;
    // A four-byte character now spans four calls, so the scan must carry its state over more than
    // one boundary.
    for (char b : c.bytes) scan.feed(std::string_view(&b, 1));
    EXPECT_EQ(scan.valid(), c.utf8) << c.name << ", byte by byte";
    // Left to itself, the choice is UTF-8 when the scan is valid and Windows-1252 otherwise; code
    // page 437 has to be asked for.
    EXPECT_EQ(decided_encoding(InputEncoding::automatic, scan), c.utf8 ? InputEncoding::utf8 : InputEncoding::cp1252)
        << c.name;
    // An encoding that is named wins over whatever the scan found.
    EXPECT_EQ(decided_encoding(InputEncoding::cp437, scan), InputEncoding::cp437) << c.name;
  }
}

TEST(InputText, TypographicCharactersTakeTheirPlainForms) {
  struct Case {
    const char* name;
    std::string_view bytes;
    InputEncoding encoding;
    const char* cp437;  // null: refused
    std::size_t substituted = 0;  // with substitute
  };
  // The first two cases give the same characters in two encodings and must end in the same bytes.
  // Letters move to their code page 437 places: E9 becomes 82.
  const Case cases[] = {
      {"quotes, dashes, ellipsis", "\x93" "a\x94 \x91" "b\x92 \x96 \x97 \x85", InputEncoding::cp1252,
       "\"a\" 'b' - - ..."},
      {"the same in UTF-8", "\xE2\x80\x9C" "a\xE2\x80\x9D \xE2\x80\x98" "b\xE2\x80\x99 \xE2\x80\x93 \xE2\x80\x94 "
                            "\xE2\x80\xA6",
       InputEncoding::utf8, "\"a\" 'b' - - ..."},
      {"Latin letters code page 437 has", "\xE9\xFC\xC4\xA3\xB5", InputEncoding::cp1252, "\x82\x81\x8E\x9C\xE6"},
      {"the euro sign", "\x80 5", InputEncoding::cp1252, nullptr, 1},
      {"a byte Windows-1252 leaves unnamed", "\x81", InputEncoding::cp1252, nullptr, 1},
      {"code page 437 itself", "\x82\xC4\xDB", InputEncoding::cp437, "\x82\xC4\xDB"},
  };
  for (const Case& c : cases) {
    for (const bool substitute : {false, true}) {
      std::string cp437, why;
      std::size_t substituted = 0;
      const bool ok = cp437_of_input(text_of_input(c.bytes, c.encoding), substitute, cp437, substituted, why);
      if (c.cp437) {
        EXPECT_TRUE(ok) << c.name << ": " << why;
        EXPECT_EQ(cp437, c.cp437) << c.name;
      } else {
        // A character without a byte is refused, or accepted and counted once when substitution is
        // on.
        EXPECT_EQ(ok, substitute) << c.name;
        EXPECT_EQ(substituted, substitute ? c.substituted : 0) << c.name;
        if (!substitute) {
          EXPECT_NE(why.find("has a character with no code page 437 byte"), std::string::npos) << c.name << ": " << why;
        }
      }
    }
  }
}

}  // namespace
}  // namespace olvd::cli
