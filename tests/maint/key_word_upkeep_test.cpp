// The changes of the key-word upkeep, worked out from the old words and the
// record alone; the tests of xref_upkeep_test.cpp see them made on the files.
#include "maint/key_word_upkeep.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace olvd {

// "write ALT/3" in a failure, the word without its trailing blanks.
void PrintTo(const UpkeepChange& c, std::ostream* os) {
  // Indexed by the numeric value of the kind, so the names must stay in the order of the
  // enumerators, and a new kind needs its name here too.
  static const char* const kinds[] = {"remove", "drop", "write", "settle"};
  std::string word = c.word;
  // For a word of blanks only, find_last_not_of gives npos, and adding 1 wraps to 0, so the whole
  // word is erased and "(blank)" is printed.
  word.erase(word.find_last_not_of(' ') + 1);
  *os << kinds[static_cast<int>(c.kind)] << " " << (word.empty() ? "(blank)" : word) << "/" << c.type
      << (c.fix_type ? " fixed" : "");
}

namespace {

// Words are compared as whole strings, so an expected word needs the full 16 characters of the
// record's field: "ALT" alone would not equal "ALT" with its 13 blanks.
std::string w(const std::string& word) {
  std::string s = word;
  s.resize(16, ' ');
  return s;
}

// The record is set up blank first, so an empty argument stands for a key without a word.
LibRecord record_with(const std::string& primary, const std::string& secondary, const std::string& alternate) {
  LibRecord r;
  set_up_blank(r);
  r.put_text(lib_primary_word, primary);
  r.put_text(lib_secondary_word, secondary);
  r.put_text(lib_alternate_word, alternate);
  return r;
}

using Kind = UpkeepChange::Kind;

TEST(KeyWordUpkeep, ChangesInTheOrderTheyAreMade) {
  struct Case {
    const char* name;
    KeyWords old_words;
    LibRecord record;
    std::vector<UpkeepChange> changes;
  };
  // The keys are worked through from alternate to secondary to primary, as the case with three new
  // words shows, and settles come after the removes, drops and writes. A word that the record
  // still holds under another key is not removed: when S and T are swapped, both are only settled
  // under their new types. With X under two old keys, the alternate comes first, so the one
  // removal carries type 3.
  const Case cases[] = {
      {"a new record with a primary word: the blank entry goes, the word is written",
       KeyWords{}, record_with("NEW", "", ""),
       {{Kind::drop, w("")}, {Kind::write, w("NEW"), '1'}}},
      {"a new record with all three words: each key looks for a blank entry before it writes",
       KeyWords{}, record_with("NEW", "SEC", "ALT"),
       {{Kind::drop, w("")}, {Kind::write, w("ALT"), '3'}, {Kind::drop, w("")}, {Kind::write, w("SEC"), '2'},
        {Kind::drop, w("")}, {Kind::write, w("NEW"), '1'}}},
      {"nothing changed: nothing to do",
       KeyWords{w("P"), w("S"), w("")}, record_with("P", "S", ""), {}},
      {"a new primary word: the old one's entry is removed, then the new one written",
       KeyWords{w("OLD"), w(""), w("")}, record_with("NEW", "", ""),
       {{Kind::remove, w("OLD"), '1'}, {Kind::drop, w("OLD")}, {Kind::write, w("NEW"), '1'}}},
      {"a cleared secondary word leaves no entry and writes none",
       KeyWords{w("P"), w("S"), w("")}, record_with("P", "", ""),
       {{Kind::remove, w("S"), '2'}}},
      {"a cleared primary word: the blank primary entry, as the rebuild writes it",
       KeyWords{w("P"), w(""), w("")}, record_with("", "", ""),
       {{Kind::remove, w("P"), '1'}, {Kind::drop, w("P")}, {Kind::settle, w(""), '1', true}}},
      {"secondary and alternate swapped: both entries stay, retyped",
       KeyWords{w("P"), w("S"), w("T")}, record_with("P", "T", "S"),
       {{Kind::settle, w("T"), '2', true}, {Kind::settle, w("S"), '3', true}}},
      {"a primary word moved to the secondary: its entry stays as secondary",
       KeyWords{w("P"), w(""), w("")}, record_with("Q", "P", ""),
       {{Kind::drop, w("")}, {Kind::write, w("Q"), '1'}, {Kind::settle, w("P"), '2', true}}},
      {"a secondary typed equal to the primary: written (the duplicate message), the primary entry stays",
       KeyWords{w("P"), w(""), w("")}, record_with("P", "P", ""),
       {{Kind::drop, w("")}, {Kind::write, w("P"), '2'}, {Kind::settle, w("P"), '1', false}}},
      {"an old word under two keys is removed once",
       KeyWords{w("P"), w("X"), w("X")}, record_with("P", "", ""),
       {{Kind::remove, w("X"), '3'}}},
  };
  // Comparing the vectors checks the order as well as the content, so the right changes in another
  // sequence fail. On a failure PrintTo spells out both lists.
  for (const Case& c : cases) EXPECT_EQ(upkeep_changes(c.old_words, c.record), c.changes) << c.name;
}

}  // namespace
}  // namespace olvd
