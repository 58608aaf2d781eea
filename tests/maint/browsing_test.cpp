// Next and previous, in library order and in word order.
#include <gtest/gtest.h>

#include "tests/maint/maint_fixture.h"

namespace olvd::test {
namespace {

using Strings = std::vector<std::string>;

// The diskette numbers the form showed at each "n"/"p" of the script.
std::string shown_number(const Session& s) { return s.after(5, 18, 5); }

struct Walk {
  const char* name;
  std::string keys;
  const char* number;  // on the form at the end
  Strings messages;
};

TEST(Browse, LibraryOrder) {
  const Walk walks[] = {
      {"next first shows the lowest", "n", "00003", {}},
      {"next twice", "nn", "00005", {}},
      {"next past the highest shows it again", "nnnn", "00009", {}},
      {"previous after the end", "nnnnp", "00005", {}},
      {"previous first reads nothing", "p", "00000", {}},
      {"after a display next follows the number", "v00005\nn", "00009", {}},
      {"after a display previous", "v00005\np", "00003", {}},
      {"display of a number not on file leaves no position", "v00005\nv00004\n\nn", "00004",
       {"00004 - is a not on file"}},
  };
  for (const Walk& w : walks) {
    TempCatalogue cat;
    cat.add(9, "NINE");
    cat.add(3, "THREE");
    cat.add(5, "FIVE");
    Session s(w.keys);
    s.run();
    EXPECT_EQ(shown_number(s), w.number) << w.name;
    EXPECT_EQ(s.messages(), w.messages) << w.name;
  }
}

TEST(Browse, TitlesAndTheRecordShownAgainAtTheEnd) {
  TempCatalogue cat;
  cat.add(3, "THREE");
  Session s("nn");
  s.run();
  EXPECT_EQ(s.at(23, 58, 15), "Next record    ");
  EXPECT_EQ(trimmed(s.at(12, 7, 45)), "THREE");
  Session p("p");
  p.run();
  EXPECT_EQ(p.at(23, 58, 15), "Previous record");
}

// Word order meets a record once for each of its words.
TEST(Browse, WordOrder) {
  TempCatalogue cat;
  cat.add(3, "CHESS game", "BOARD", "ZZTOP");
  cat.add(5, "DOS system");
  Session s("nnnnnn");
  s.program.browse_by_word = true;
  s.run();
  Strings seen;
  for (std::size_t i = 1; i < s.terminal.keys_read(); ++i) seen.push_back(s.at_key(i, 5, 18, 5));
  seen.push_back(shown_number(s));
  // BOARD 3, CHESS 3, DOS 5, ZZTOP 3, then the end: the last again.
  EXPECT_EQ(seen, (Strings{"00003", "00003", "00005", "00003", "00003", "00003"}));
  EXPECT_EQ(s.messages(), Strings{});
}

TEST(Browse, WordOrderEntryWithoutItsRecordShows940) {
  TempCatalogue cat;
  cat.add(3, "CHESS");
  cat.add_entry("DELTA", 77, '1');
  Session s("nn");
  s.program.browse_by_word = true;
  s.run();
  EXPECT_EQ(s.messages(), Strings{"23  -invalid OLVD read (940)"});
  // The entry's number with the fields of the record shown before.
  EXPECT_EQ(s.after(5, 18, 5), "00077");
  EXPECT_EQ(trimmed(s.after(12, 7, 45)), "CHESS");
}

TEST(Browse, AfterAChangeInWordOrderThatKeptThePrimaryWord) {
  TempCatalogue cat;
  cat.add(3, "ALPHA");
  cat.add(5, "BRAVO");
  cat.add(7, "CHARLIE");
  // Change 5 (its volume), then Next twice, in word order.
  Session s("un00005\n{Down}{Down}{Down}{Down}{Down}{Down}2of2{F10}nn");
  s.program.browse_by_word = true;
  s.run();
  EXPECT_EQ(s.at_key(s.terminal.keys_read() - 1, 5, 18, 5), "00005");
  EXPECT_EQ(s.at_key(s.terminal.keys_read() - 1, 10, 18, 6), "2of2  ");
  EXPECT_EQ(shown_number(s), "00007");
}

}  // namespace
}  // namespace olvd::test
