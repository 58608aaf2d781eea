// The query language against a small catalogue: every operator, case and
// accents folded over code page 437, the field prefixes, years across
// 1999/2000 and diskettes with no date, what a row of found diskettes shows,
// and queries that are refused with where they went wrong.
#include "catalogue/query.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/text_encoding.h"
#include "tests/support/catalogue.h"

namespace olvd {
namespace {

// Turns the UTF-8 of this source into the one-byte characters that records and queries hold. Text
// that does not convert fails the running test but does not stop it, and whatever is in `out` is
// still returned.
std::string cp437(std::string_view utf8) {
  std::string out;
  std::size_t bad = 0;
  EXPECT_TRUE(cp437_of_text(utf8, out, bad)) << utf8;
  return out;
}

struct Disk {
  unsigned number;
  std::vector<std::string> usage;  // UTF-8
  std::string date;                // MMDDYY
  std::string location, box, volume, size;
  std::string primary, secondary, alternate;
};

// The diskette through the test catalogue builder, its text in code page 437.
LibRecord record_of(const Disk& d) {
  test::Diskette x{.number = d.number,
                   .usage = d.usage.empty() ? std::string() : cp437(d.usage[0]),
                   .secondary = cp437(d.secondary),
                   .alternate = cp437(d.alternate),
                   .date = d.date,
                   .location = d.location,
                   .box = d.box,
                   .size = d.size,
                   .volume = d.volume,
                   .last_update = "000000",
                   .primary = cp437(d.primary)};
  for (std::size_t i = 1; i < d.usage.size(); ++i) x.more_usage[i - 1] = cp437(d.usage[i]);
  return test::record_of(x);
}

// Diskette n must stand at index n - 1, because later tests pick records by position. The dates
// sit around the pivot: 070468 reads as 2068 and 010169 as 1969, while the blanks of diskette 8
// and the zeros of diskette 9 give no year. A new row or a changed word can alter the expected
// numbers of many queries at once, "*" and the blank query among them.
const std::vector<Disk> kDisks = {
    {1, {"NORTON UTILITIES 4.5", "disk doctor, unerase"}, "020289", "DESK", "B1", "1of2", "3", "NORTON", "UTIL", ""},
    {2, {"WORDPERFECT 5.1 édition française"}, "062091", "SHELF", "B12", "2of4", "4", "WORDPERFECT", "EDITOR", ""},
    {3, {"Word Perfect printer drivers"}, "123199", "ATTIC", "B2", "", "2", "Word", "", ""},
    {4, {"MS-DOS ver 3.31", "system disk, bootable", "copy C:\\DOS"}, "010100", "TOP S", "A1", "", "2", "MS-DOS",
     "SYSTEM", "BOOT"},
    {5, {"ÜBERSICHT Müller Ångström Æsir Ñandú"}, "031502", "HOME", "C3", "", "1", "ÜBERSICHT", "", ""},
    {6, {"Backup of accounts", "future plans"}, "070468", "HOME", "C3", "", "1", "Backup", "", "ZYXVUTSRQPONMLKJ"},
    {7, {"OLD SYS"}, "010169", "HOME", "C4", "", "1", "OLD", "", ""},
    {8, {"no date typed"}, "      ", "HOME", "C4", "", "1", "no", "", ""},
    {9, {"Café René", "Crème brûlée"}, "000000", "HOME", "C5", "", "1", "Café", "KÜCHE", ""},
    {10, {"CAFE plain", "creme"}, "123100", "HOME", "C5", "", "1", "CAFE", "", ""},
};

// Runs the query over the whole table and gives the numbers in table order, so expected lists must
// be written in ascending order.
std::vector<unsigned> found(const Query& q) {
  std::vector<unsigned> numbers;
  for (const Disk& d : kDisks)
    if (q.matches(record_of(d))) numbers.push_back(d.number);
  return numbers;
}

struct Case {
  const char* name;
  const char* query;  // UTF-8, as typed
  std::vector<unsigned> numbers;
};

// Several rows pass only because of what is not matched. "3" finds diskettes 4 (3.31), 5 and 6
// (box C3) but not 3, whose date 123199 holds a 3, so dates are not searched as text. "sa1" would
// join location "TOP S" to box "A1" of diskette 4, and must find nothing. "ü" finds every u, with
// or without an accent, hence UTILITIES in diskette 1 and accounts in diskette 6.
const Case kCases[] = {
    {"a word", "norton", {1}},
    {"inside a longer word", "dos", {4}},
    {"small and capital letters alike", "NoRtOn", {1}},
    {"every word must match", "word perfect", {2, 3}},
    {"a phrase keeps its blank", "\"word perfect\"", {3}},
    {"a phrase of one usage line only", "\"disk doctor, unerase\"", {1}},
    {"a phrase does not run across lines", "\"4.5 disk\"", {}},
    {"excluded word", "word -printer", {2}},
    {"excluded phrase", "word -\"perfect printer\"", {2}},
    {"star within a word", "w*t", {2}},
    {"star does not take a blank", "norton*4.5", {}},
    {"question mark is one character", "b??t", {4}},
    {"question mark takes no blank", "word?perfect", {}},
    {"stars at the ends", "*tor*", {1, 2}},
    {"star alone", "*", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {"é matches É", "ÉDITION", {2}},
    {"É matches é", "édition", {2}},
    {"ç", "FRANÇAISE", {2}},
    {"ü Ü", "übersicht", {5}},
    {"Ü ü", "MÜLLER", {5}},
    {"å Å", "ångström", {5}},
    {"æ Æ", "æsir", {5}},
    {"ñ Ñ", "ñandú", {5}},
    {"key words count", "editor", {2}},
    {"location counts", "attic", {3}},
    {"volume counts", "2of4", {2}},
    {"size does not count without its prefix", "3", {4, 5, 6}},  // not disk 1 of size 3
    {"a drive letter is text", "c:\\dos", {4}},
    {"a letter with an accent is its plain letter", "ü", {1, 5, 6, 9}},
    {"cafe finds Café", "cafe", {9, 10}},
    {"Café finds cafe", "Café", {9, 10}},
    {"CAFÉ finds both", "CAFÉ", {9, 10}},
    {"muller finds Müller", "muller", {5}},
    {"several accents in one word", "creme brulee", {9}},
    {"a phrase with accents", "\"crème brulée\"", {9}},
    {"an accent in a wildcard word", "cr?me", {9, 10}},
    {"a key word with an accent", "key:kuche", {9}},
    {"ñ is n", "nandu", {5}},
    {"å is a, ö is o", "angstrom", {5}},
    {"the last bytes of the last key word", "nmlkj", {6}},
    {"no match across two fields", "sa1", {}},
    {"box is the whole field", "box:B1", {1}},
    {"box with a star", "box:b1*", {1, 2}},
    {"location", "loc:desk", {1}},
    {"location phrase", "loc:\"top s\"", {4}},
    {"volume", "vol:2OF4", {2}},
    {"volume with a star", "vol:*of?", {1, 2}},
    {"size", "size:4", {2}},
    {"key word whole", "key:system", {4}},
    {"key word not a part of one", "key:syst", {}},
    {"the same part anywhere", "syst", {4}},
    {"prefix names in capitals", "BOX:c3", {5, 6}},
    {"excluded prefix", "-box:c3 -box:c4 -box:c5 -loc:home", {1, 2, 3, 4}},
    {"one year", "date:1991", {2}},
    {"a range", "date:1989..1994", {1, 2}},
    {"across 1999 and 2000", "date:1999..2000", {3, 4, 10}},
    {"no date is not 2000", "date:2000", {4, 10}},
    {"no date is in no open range", "date:1995..", {3, 4, 5, 6, 10}},
    {"nor before a year", "date:..1990", {1, 7}},
    {"date:none: the diskettes with no year", "date:none", {8, 9}},
    {"date:none in capitals, with a word", "DATE:NONE cafe", {9}},
    {"excluding date:none", "-date:none home", {5, 6, 7, 10}},
    {"69 is 1969", "date:1969", {7}},
    {"68 is 2068", "date:2068", {6}},
    {"open start", "date:..1970", {7}},
    {"open end", "date:2000..", {4, 5, 6, 10}},
    {"no record has a year outside 1969-2068", "date:1950..1968", {}},
    {"a year and a word", "date:2000.. home", {5, 6, 10}},
    {"excluded years", "-date:1969..1999 -date:2000..2068", {8, 9}},
    {"blanks only", "   ", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {"a quote inside a word is text", "5.1\"", {}},
};

TEST(Query, TableOfQueries) {
  for (const Case& c : kCases) {
    std::string error;
    const auto q = Query::parse(cp437(c.query), error);
    // A refused query ends the test here, since *q below needs a value; a wrong list of numbers is
    // only recorded and the next row still runs.
    ASSERT_TRUE(q.has_value()) << c.name << ": " << error;
    EXPECT_EQ(found(*q), c.numbers) << c.name << " [" << c.query << "]";
  }
}

TEST(Query, RefusedQueriesSayWhere) {
  // Columns count from 1 and point at the offending part, not at the start of its term: in norton
  // -"disk the minus is column 8 and the quote column 9, and in date:91 the year begins at column
  // 6, after the five characters of the prefix.
  const std::pair<const char*, const char*> kRefused[] = {
      {"\"word perfect", "unclosed quote at column 1"},
      {"norton -\"disk", "unclosed quote at column 9"},
      {"norton foo:bar", "unknown prefix \"foo:\" at column 8"},
      {"http://x", "unknown prefix \"http:\" at column 1"},
      {"box:", "nothing after \"box:\" at column 1"},
      {"a -", "nothing after \"-\" at column 3"},
      {"date:91", "date: wants 1991, 1989..1994 or none at column 6"},
      {"date:nothing", "date: wants 1991, 1989..1994 or none at column 6"},
      {"date:none..1990", "date: wants"},
      {"date:1991..", "", },  // an open range is fine
      {"date:..", "date: wants 1991, 1989..1994 or none at column 6"},
      {"date:\"1991\"", "date: wants"},
      {"date:1995..1990", "the years run backwards at column 6"},
      {"\"ab\"cd", "text right after the closing quote at column 5"},
      {"x \"\"", "an empty phrase at column 3"},
  };
  for (const auto& [text, message] : kRefused) {
    std::string error;
    const auto q = Query::parse(text, error);
    // An empty message marks a query that must be accepted, so an open range can stand beside the
    // refused ones. It needs its own branch because an empty string is found in any error text.
    if (std::string(message).empty()) {
      EXPECT_TRUE(q.has_value()) << text << ": " << error;
      continue;
    }
    EXPECT_FALSE(q.has_value()) << text;
    // The message is looked for inside the error, so a row may give just its beginning, such as
    // "date: wants", and leave the column unchecked.
    EXPECT_NE(error.find(message), std::string::npos) << text << ": " << error;
  }
}

TEST(Query, ArgumentsAreWordsAndABlankMakesAPhrase) {
  std::string error;
  // The blank inside the one argument makes it a phrase, so only diskette 3 is found; the same
  // text given to parse() is two words and finds 2 and 3 in the table above.
  auto q = Query::from_arguments({"word perfect"}, error);
  ASSERT_TRUE(q) << error;
  EXPECT_EQ(found(*q), (std::vector<unsigned>{3}));
  q = Query::from_arguments({"-printer", "word"}, error);
  ASSERT_TRUE(q) << error;
  EXPECT_EQ(found(*q), (std::vector<unsigned>{2}));
  // The blank belongs to the value after the prefix, so this works like loc:"top s" without
  // needing quotes.
  q = Query::from_arguments({"loc:TOP S"}, error);
  ASSERT_TRUE(q) << error;
  EXPECT_EQ(found(*q), (std::vector<unsigned>{4}));
  // Quotes inside an argument still mark a phrase, and the empty argument after it adds no
  // condition and is not refused, unlike an empty pair of quotes in parse().
  q = Query::from_arguments({"\"word perfect\"", ""}, error);
  ASSERT_TRUE(q) << error;
  EXPECT_EQ(found(*q), (std::vector<unsigned>{3}));
  q = Query::from_arguments({}, error);
  ASSERT_TRUE(q) << error;
  EXPECT_TRUE(q->empty());

  // Errors here name the argument, counted from 1, in place of a column of the whole query.
  EXPECT_FALSE(Query::from_arguments({"norton", "foo:x"}, error));
  EXPECT_NE(error.find("unknown prefix \"foo:\" in argument 2 at character 1"), std::string::npos) << error;
  EXPECT_FALSE(Query::from_arguments({"norton", "x", "\"open"}, error));
  EXPECT_NE(error.find("unclosed quote in argument 3"), std::string::npos) << error;
}

TEST(Query, FirstMatchIsTheFieldAndSpanThatMatched) {
  // `begin` and `length` count bytes within the field, not within the record. In "disk doctor,
  // unerase" the word unerase starts at 13 and is 7 long.
  struct Where {
    const char* query;
    unsigned disk;
    Field field;
    std::size_t begin, length;
  };
  const Where kWhere[] = {
      {"utilities", 1, lib_usage_1, 7, 9},
      {"unerase", 1, lib_usage_2, 13, 7},
      {"editor", 2, lib_secondary_word, 0, 6},
      {"box:B1", 1, lib_box, 0, 2},
      {"key:boot", 4, lib_alternate_word, 0, 4},
      {"size:4", 2, lib_size, 0, 1},
      {"wor*", 2, lib_usage_1, 0, 11},  // a star takes what it can
      {"date:1991 perfect", 2, lib_usage_1, 4, 7},
  };
  for (const Where& w : kWhere) {
    std::string error;
    const auto q = Query::parse(w.query, error);
    ASSERT_TRUE(q) << error;
    // Diskette numbers start at 1 and the table index at 0.
    const auto m = q->first_match(record_of(kDisks[w.disk - 1]));
    ASSERT_TRUE(m.has_value()) << w.query;
    // The offset in the record is enough to tell which field was matched.
    EXPECT_EQ(m->field.offset, w.field.offset) << w.query;
    EXPECT_EQ(m->begin, w.begin) << w.query;
    EXPECT_EQ(m->length, w.length) << w.query;
  }
  std::string error;
  // Diskette 2 is dated 062091, so date:1991 does match it, but a year has no text to point at and
  // there is no first match. The next line has none because the word is not in the record.
  EXPECT_FALSE(Query::parse("date:1991", error)->first_match(record_of(kDisks[1])));
  EXPECT_FALSE(Query::parse("norton", error)->first_match(record_of(kDisks[1])));
}

TEST(Query, SpansMarkEveryMatchOnce) {
  std::string error;
  // The third diskette contains "printer", so the query as a whole does not match it. The spans
  // are asked for all the same: the wanted words are marked and the excluded one is not.
  const auto q = Query::parse("word perfect wor -printer", error);
  ASSERT_TRUE(q) << error;
  const auto spans = q->spans_in(record_of(kDisks[2]), lib_usage_1);  // "Word Perfect printer drivers"
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].begin, 0u);
  EXPECT_EQ(spans[0].length, 4u);  // "wor" inside "word" is one span
  EXPECT_EQ(spans[1].begin, 5u);
  EXPECT_EQ(spans[1].length, 7u);
}

// Every letter of code page 437 that has a plain form, each way: the
// accented letter typed finds the plain one in a record, the plain one
// finds the accented letter, and the two cases of each find each other.
TEST(Query, AccentsAndCaseAreFoldedForEveryLetterWithAPlainForm) {
  // The two strings run in parallel, letter i of one being the plain form of letter i of the
  // other. In UTF-8 each accented letter takes two bytes, so the string is converted first; the
  // size check then catches a letter added to one string only.
  const std::string accented = "ÇçüûùÜúéêëèÉâäàåÄÅáïîìíôöòÖóÿñÑ";
  const std::string plain = "CcuuuUueeeeEaaaaAAaiiiioooOoynN";
  const std::string bytes = cp437(accented);
  ASSERT_EQ(bytes.size(), plain.size());
  // Tells whether a typed letter finds a stored one, both already in code page 437. The x and z
  // around the letter tie the match to this one place in an otherwise blank record. A refused
  // query counts as not found.
  auto finds = [](const std::string& typed, const std::string& stored) {
    std::string error;
    const auto q = Query::from_arguments({"x" + typed + "z"}, error);
    LibRecord r;
    set_up_blank(r);
    r.put_text(lib_usage_3, "w x" + stored + "z y");
    return q && q->matches(r);
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::string letter(1, bytes[i]), base(1, plain[i]);
    // Flipping bit 0x20 swaps the case of an ASCII letter: 'C' (0x43) becomes 'c' (0x63).
    const std::string other_case(1, static_cast<char>(plain[i] ^ 0x20));
    EXPECT_TRUE(finds(letter, base)) << text_of_cp437(letter) << " typed, " << base << " stored";
    EXPECT_TRUE(finds(base, letter)) << base << " typed, " << text_of_cp437(letter) << " stored";
    EXPECT_TRUE(finds(other_case, letter)) << other_case << " typed, " << text_of_cp437(letter) << " stored";
    // No plain form in the list is a q, so this fails if folding lets a letter match anything at
    // all.
    EXPECT_FALSE(finds(letter, "q")) << text_of_cp437(letter);
  }
  // Letters without a plain form of one letter fold only their case.
  EXPECT_EQ(folded_text(cp437("æÆσΣφΦ")), cp437("ÆÆΣΣΦΦ"));
  // These have no other case in code page 437, so folding must leave their bytes as they are.
  EXPECT_EQ(folded_text(cp437("ßƒ£")), cp437("ßƒ£"));
}

// A row of found diskettes: usage line 1, then each other field that a
// word matched in, in field order, once.
TEST(Query, ARowShowsUsageLine1AndWhatMatchedElsewhere) {
  const std::pair<const char*, const char*> kRows[] = {
      {"norton", "NORTON UTILITIES 4.5"},
      {"unerase", "NORTON UTILITIES 4.5 | line 2: disk doctor, unerase"},
      {"box:B1", "NORTON UTILITIES 4.5 | box: B1"},
      {"norton util", "NORTON UTILITIES 4.5"},  // both in line 1, also a key word
      {"1of2 unerase key:util desk", "NORTON UTILITIES 4.5 | line 2: disk doctor, unerase | key: UTIL | loc: DESK | vol: 1of2"},
      {"size:3 doctor disk", "NORTON UTILITIES 4.5 | line 2: disk doctor, unerase | size: 3"},
      {"date:1989 -foo", "NORTON UTILITIES 4.5"},
      {"", "NORTON UTILITIES 4.5"},
  };
  for (const auto& [query, row] : kRows) {
    std::string error;
    const auto q = Query::parse(query, error);
    ASSERT_TRUE(q) << error;
    EXPECT_EQ(q->row_text(record_of(kDisks[0])), row) << query;
  }
  std::string error;
  // The row keeps the stored spelling, KÜCHE, though the query was typed without the accent, and
  // it is code page 437 like the record.
  EXPECT_EQ(Query::parse("kuche", error)->row_text(record_of(kDisks[8])), cp437("Café René | key: KÜCHE"));
}

// A plain word is found by a quick probe over the record's bytes, many
// places at a time: it must find what a plain search of each field, case
// folded, finds, for words of every length at every place, the last bytes
// of the last key word included.
TEST(Query, APlainWordMatchesWhereAFieldHoldsIt) {
  // The fields that a word without a prefix is looked for in. Size and filler are left out on
  // purpose: they are filled below, but a word found only there must not count.
  const Field fields[] = {lib_volume,   lib_location,     lib_box,            lib_usage_1,
                          lib_usage_2,  lib_usage_3,      lib_usage_4,        lib_usage_5,
                          lib_usage_6,  lib_primary_word, lib_secondary_word, lib_alternate_word};
  // Few letters, some with accents that fold to them: many near misses.
  const std::string letters = cp437("ABCDEabcde01 -\xc3\xa9\xc3\x89\xc3\xa8\xc3\xa4.");
  // The fixed seed gives the same records and words on every run, so a failure reported for a
  // round can be repeated.
  std::mt19937 random(11);
  auto some = [&](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += letters[random() % letters.size()];
    return text;
  };
  // This count hides the function found() for the rest of the test.
  int found = 0, checked = 0;
  for (int round = 0; round < 400; ++round) {
    LibRecord r;
    set_up_blank(r);
    for (Field f : fields) r.put_text(f, some(f.length));
    // Size and filler get the same letters as the searched fields, so a probe that reads outside
    // those fields finds words that the plain search does not.
    r.put_text(lib_size, some(1));
    r.put_text(lib_filler, some(lib_filler.length));
    for (int w = 0; w < 8; ++w) {
      // A word from the record itself (so that most are there), or made up.
      const Field f = fields[random() % std::size(fields)];
      const std::size_t length = 1 + random() % std::min<std::size_t>(f.length, 30);
      // Keeps the cut inside the field: for a field of 6 and a length of 2, `at` runs from 0 to 4,
      // and 4 + 2 just reaches the last byte.
      const std::size_t at = random() % (f.length - length + 1);
      // Odd turns cut the word out of the record, even turns make one up from the same letters.
      std::string word = w % 2 ? std::string(r.get(f).substr(at, length)) : some(length);
      while (!word.empty() && word.back() == ' ') word.pop_back();
      while (!word.empty() && word.front() == ' ') word.erase(0, 1);
      // What is left must be one plain word. A blank inside would make it a phrase and a leading
      // minus would exclude it; the letters hold no colon, quote, star or question mark, so no
      // other syntax can arise.
      if (word.empty() || word.find(' ') != std::string::npos || word[0] == '-') continue;
      std::string error;
      const auto q = Query::from_arguments({word}, error);  // queries are code page 437 too
      ASSERT_TRUE(q) << error;
      bool there = false;
      // The plain search to compare with: both sides are folded and each field is searched by
      // itself, so a word running from one field into the next does not count.
      for (Field g : fields) there = there || folded_text(r.get(g)).find(folded_text(word)) != std::string::npos;
      EXPECT_EQ(q->matches(r), there) << text_of_cp437(word) << " in round " << round;
      found += there;
      ++checked;
    }
  }
  EXPECT_GT(found, checked / 4);  // the words found are not a handful
}

TEST(Query, ManyStarsStayQuick) {
  // A pattern of many stars against a long word: the state set keeps it
  // to a few thousand steps per field.
  std::string error;
  const auto q = Query::parse("*a*a*a*a*a*a*a*a*a*a*a*a*b", error);
  ASSERT_TRUE(q) << error;
  LibRecord r;
  set_up_blank(r);
  // The line is filled with 45 letters a and holds no b, so the pattern can only fail at its very
  // end. A matcher that tried each way of sharing the letters among the stars would face an
  // enormous number of them before giving up.
  r.put_text(lib_usage_1, std::string(45, 'a'));
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(q->matches(r));
}

}  // namespace
}  // namespace olvd
