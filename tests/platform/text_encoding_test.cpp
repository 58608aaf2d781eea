/*
 * Checks the conversions between code page 437 and UTF-8 in both directions. The TextMap tests
 * send whole strings through the text form and back, and pin the offset reported for refused input
 * and the escaping done by printable(). The Cp437 tests work on single characters, on the glyphs
 * and on their plain ASCII substitutes.
 */
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace olvd {
namespace {

TEST(TextMap, EveryByteRoundTripsAndNoneIsAControlCharacter) {
  std::string all;
  // The counter is an int: an unsigned char would wrap from 255 to 0 and the loop would not end.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string text = text_of_cp437(all);
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as below 0x20
    // without this cast.
    const auto u = static_cast<unsigned char>(c);
    EXPECT_FALSE(u < 0x20 || u == 0x7F) << "control byte " << int(u) << " in the text";
  }
  std::string back;
  std::size_t bad_at = 0;
  ASSERT_TRUE(cp437_of_text(text, back, bad_at)) << bad_at;
  EXPECT_EQ(back, all);
}

TEST(TextMap, RefusesWhatHasNoByte) {
  // The offset counts bytes and points at the start of the refused character: "e\xc3" gives 1,
  // where the unfinished sequence begins.
  struct Case { const char* name; std::string text; std::size_t bad_at; };
  const Case cases[] = {
      {"tab", "ab\tc", 2},
      {"line end", "x\n", 1},
      {"no cp437 byte", "a\xe2\x82\xac", 1},  // the euro sign
      {"not UTF-8", "ok\xff", 2},
      {"overlong", "\xc0\xaf", 0},
      {"cut short", "e\xc3", 1},
  };
  for (const Case& c : cases) {
    std::string out;
    // 99 lies beyond each text here, so a call that leaves the offset unset fails the comparison.
    std::size_t bad_at = 99;
    EXPECT_FALSE(cp437_of_text(c.text, out, bad_at)) << c.name;
    EXPECT_EQ(bad_at, c.bad_at) << c.name;
  }
}

TEST(TextMap, PrintableEscapesControlCodesAndBytesThatAreNoCharacter) {
  struct Case {
    const char* name;
    std::string_view text, shown;
  };
  // A hex escape takes in each hex digit that follows it, so literals are split where the next
  // character is one, as in "\x9b" "2J".
  const Case cases[] = {
      {"C0 codes", "xterm\x1b]0;owned\x07", "xterm\\x1b]0;owned\\x07"},
      {"a backslash", "a\\b", "a\\\\b"},
      {"UTF-8 kept", "caf\xc3\xa9 \xe2\x94\x80", "caf\xc3\xa9 \xe2\x94\x80"},
      {"C1 CSI as UTF-8", "\xc2\x9b" "2J", "\\xc2\\x9b" "2J"},
      {"C1 NEL and APC", "a\xc2\x85" "b\xc2\x9f", "a\\xc2\\x85" "b\\xc2\\x9f"},
      {"no-break space is no control", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
      {"a raw C1 byte", "\x9b" "2J", "\\x9b" "2J"},
      {"Latin-1, not UTF-8", "caf\xe9", "caf\\xe9"},
      {"a cut sequence", "\xe2\x94", "\\xe2\\x94"},
      {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.name;
}

// --- Code page 437 ---------------------------------------------------------------

TEST(Cp437, EveryByteComesBackFromItsCharacter) {
  // Byte 0 is left out: it is shown as a blank, which byte 0x20 also stands for.
  for (int b = 1; b < 256; ++b) {
    unsigned char back = 0;
    const char32_t u = cp437_to_unicode(static_cast<unsigned char>(b));
    ASSERT_TRUE(unicode_to_cp437(u, back)) << "byte " << b;
    EXPECT_EQ(back, b) << "byte " << b;
  }
}

TEST(Cp437, GlyphsAndControlCharacters) {
  EXPECT_EQ(cp437_to_utf8("\xC9\xCD\xBB\xB1\xBA\xC8\xBC"), "╔═╗▒║╚╝");
  EXPECT_EQ(cp437_to_utf8("\x01\x1A\x7F\x82\xE1\xFF"), "☺→⌂éß\u00A0");
  // Built by length, since a string made from the literal "\0" would be empty.
  EXPECT_EQ(cp437_to_utf8(std::string(1, '\0')), " ");
  unsigned char byte = 0;
  for (char32_t control : {U'\x00', U'\x1B', U'\x7F', U'\x85'})
    EXPECT_FALSE(unicode_to_cp437(control, byte)) << int(control);
  EXPECT_FALSE(unicode_to_cp437(U'€', byte));
  ASSERT_TRUE(unicode_to_cp437(U'é', byte));
  EXPECT_EQ(byte, 0x82);
}

TEST(Cp437, AsciiStandIns) {
  std::string ascii;
  for (unsigned char c : std::string("\xC9\xCD\xBB\xBA\xB1\x82\xC7 a")) ascii += cp437_to_ascii(c);
  EXPECT_EQ(ascii, "+-+|#e+ a");
  EXPECT_EQ(cp437_to_ascii(0x1B), '<');
}

}  // namespace
}  // namespace olvd
