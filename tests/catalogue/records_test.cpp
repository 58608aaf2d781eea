#include <gtest/gtest.h>

#include "catalogue/key_words.h"
#include "catalogue/lib_record.h"
#include "catalogue/old_record.h"
#include "catalogue/xrf_record.h"

namespace olvd {
namespace {

TEST(Records, FieldsLieAtTheirBytePositions) {
  struct Case {
    const char* name;
    Field field;
    std::size_t offset, length;
  };
  const Case cases[] = {
      {"number", lib_number, 0, 5},          {"date key", lib_date_ymd, 5, 6},
      {"date", lib_date, 11, 6},             {"volume", lib_volume, 17, 6},
      {"location", lib_location, 23, 5},     {"box", lib_box, 28, 5},
      {"size", lib_size, 33, 1},             {"usage 1", lib_usage_1, 34, 45},
      {"usage 6", lib_usage_6, 259, 45},     {"usage line 4", lib_usage_line(4), 169, 45},
      {"last update", lib_last_update, 304, 6}, {"primary", lib_primary_word, 310, 16},
      {"secondary", lib_secondary_word, 326, 16}, {"alternate", lib_alternate_word, 342, 16},
      {"filler", lib_filler, 358, 26},       {"xrf word", xrf_word, 0, 16},
      {"xrf number", xrf_number, 16, 5},     {"xrf type", xrf_key_type, 21, 1},
      {"old date", old_date, 10, 6},         {"old volume", old_volume, 16, 6},
      {"old usage", old_usage, 33, 270},     {"old last update", old_last_update, 303, 6},
      {"old alternate", old_alternate_word, 341, 16},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.field.offset, c.offset) << c.name;
    EXPECT_EQ(c.field.length, c.length) << c.name;
  }
  EXPECT_EQ(lib_filler.end(), LibRecord::size);
  EXPECT_EQ(XrfRecord::size, 22u);
  // The alternate word ends at 341 + 16 = 357, so the second unused field must cover exactly the
  // rest of the old record.
  EXPECT_EQ(old_alternate_word.end() + old_unused_2.length, OldRecord::size);
}

TEST(Records, BlankSetUpAndDigitFields) {
  LibRecord r;
  // No blank record holds this byte, so a position that set_up_blank misses stays visible as an x.
  r.fill('x');
  set_up_blank(r);
  std::string expected(384, ' ');
  expected.replace(0, 17, "00000000000000000");
  expected.replace(304, 6, "000000");
  EXPECT_EQ(r.bytes(), expected);

  r.put_digits(lib_number, 9999);
  EXPECT_EQ(r.get(lib_number), "09999");
  r.put_digits(lib_number, 123456);  // what does not fit is dropped
  EXPECT_EQ(r.get(lib_number), "23456");
  r.put_text(lib_volume, "2of4");
  EXPECT_EQ(r.get(lib_volume), "2of4  ");
  r.put_text(lib_box, "ABCDEFGH");
  EXPECT_EQ(r.get(lib_box), "ABCDE");
  EXPECT_EQ(r.get(lib_location), "     ") << "a neighbour is not touched";

  XrfRecord e;
  set_up_blank(e);
  EXPECT_EQ(e.bytes(), std::string(16, ' ') + "000000");
}

TEST(Records, DatesReorderAndDisplay) {
  LibRecord r;
  set_up_blank(r);
  r.put_text(lib_date, "123191");
  // Works from the date field, so that must be filled first: 12 31 91 becomes 91 12 31, which
  // sorts by year.
  set_date_key(r);
  EXPECT_EQ(r.get(lib_date_ymd), "911231");
  EXPECT_EQ(slashed_date(r.get(lib_date)), "12/31/91");
  EXPECT_EQ(slashed_date("000000"), "00/00/00");
  EXPECT_EQ(mdy_from_ymd("911231"), "123191");
  EXPECT_EQ(zero_suppressed(7, 5), "    7");
  EXPECT_EQ(zero_suppressed(0, 4), "    ");
  EXPECT_EQ(zero_suppressed(10000, 5), "10000");
}

TEST(KeyWords, FirstWordOfAUsageLine) {
  struct Case {
    const char* name;
    std::string_view usage;
    std::string_view word;
  };
  // The word ends at the first blank or after 16 bytes, whichever comes first, and is padded to
  // 16. A line that begins with a blank gives a blank word, not the next word along.
  constexpr Case kCases[] = {
      {"first word", "MS-DOS ver 3.31", "MS-DOS          "},
      {"leading blank", " DOS", "                "},
      {"blank line", "", "                "},
      {"longer than 16", "ABCDEFGHIJKLMNOPQRST x", "ABCDEFGHIJKLMNOP"},
      {"exactly 16 then a blank", "ABCDEFGHIJKLMNOP rest", "ABCDEFGHIJKLMNOP"},
      {"no blank in the line", "WORDPERFECT", "WORDPERFECT     "},
  };
  for (const auto& c : kCases) EXPECT_EQ(first_word(c.usage), c.word) << c.name;
}

TEST(KeyWords, PresentWord) {
  struct Case {
    const char* name;
    std::string word;
    bool present;
  };
  // The first byte that is not a blank decides, and one below a blank means no word. 0x82 is
  // negative in a signed char, so its row holds only if bytes compare as unsigned.
  const Case cases[] = {
      {"word", "DOS             ", true},
      {"blanks", std::string(16, ' '), false},
      {"leading blanks then a word", "   X            ", true},
      {"control character first", "\x01WORD           ", false},
      {"blank then control character", "  \x1f            ", false},
      {"byte above 0x7F", "\x82" "t\x82" "             ", true},
      {"NUL bytes", std::string(16, '\0'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_present_word(c.word), c.present) << c.name;
}

TEST(KeyWords, EntriesOfARecord) {
  struct Case {
    const char* name;
    const char* usage;
    const char* secondary;
    const char* alternate;
    std::vector<std::string> entries;
  };
  // An entry is word, five-digit number and type digit: 42 gives 00042, then 1 for primary, 2 for
  // secondary or 3 for alternate. The digit goes with the field, so a blank secondary leaves 1 and
  // 3.
  const Case cases[] = {
      {"primary only", "MS-DOS ver 3.31", "", "", {"MS-DOS          000421"}},
      {"blank usage still gives a primary entry", "", "", "", {"                000421"}},
      {"all three", "LOTUS 1-2-3", "SPREAD", "CALC",
       {"LOTUS           000421", "SPREAD          000422", "CALC            000423"}},
      {"secondary blank, alternate present", "DBASE", "", "DATA", {"DBASE           000421", "DATA            000423"}},
      {"secondary equal to the primary word: both produced", "DOS 5", "DOS", "",
       {"DOS             000421", "DOS             000422"}},
  };
  std::vector<XrfRecord> kept;  // filled by each case in turn
  for (const Case& c : cases) {
    LibRecord r;
    set_up_blank(r);
    r.put_digits(lib_number, 42);
    r.put_text(lib_usage_1, c.usage);
    r.put_text(lib_primary_word, "STORED-IGNORED");
    r.put_text(lib_secondary_word, c.secondary);
    r.put_text(lib_alternate_word, c.alternate);
    std::vector<std::string> got;
    for (const XrfRecord& e : entries_of(r)) got.emplace_back(e.bytes());
    EXPECT_EQ(got, c.entries) << c.name;
    // The vector still holds the previous case's entries: after the case with three, the next must
    // leave two, not five.
    entries_of(r, kept);
    got.clear();
    for (const XrfRecord& e : kept) got.emplace_back(e.bytes());
    EXPECT_EQ(got, c.entries) << c.name << ", into the vector of the case before";
  }
}

}  // namespace
}  // namespace olvd
