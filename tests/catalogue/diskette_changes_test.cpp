/*
 * Checks the entry changes worked out from a diskette's record before and after an update. Each
 * row gives the two records, either of which may be absent, and the expected changes as short
 * strings. Whole vectors are compared, so a change in the wrong order fails as well as a missing
 * one.
 */
#include "catalogue/diskette_changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/key_words.h"
#include "tests/support/catalogue.h"

namespace olvd {
namespace {

LibRecord diskette(unsigned number, std::string_view usage, std::string_view secondary = {},
                   std::string_view alternate = {}) {
  return test::keyed_record(number, usage, secondary, alternate);
}

// "-WORD/1" removed, "+WORD/2" written, "~WORD/3" retyped.
std::vector<std::string> text_of(const std::vector<EntryChange>& changes) {
  std::vector<std::string> out;
  for (const EntryChange& c : changes) {
    // The blank padding of the word goes, so the entry of a blank usage line reads "+/1".
    std::string word(c.entry.get(xrf_word));
    while (!word.empty() && word.back() == ' ') word.pop_back();
    const char mark = c.kind == EntryChange::Kind::remove ? '-' : c.kind == EntryChange::Kind::write ? '+' : '~';
    out.push_back(mark + word + "/" + std::string(c.entry.get(xrf_key_type)));
  }
  return out;
}

TEST(EntryChanges, FromBeforeToAfter) {
  struct Case {
    const char* name;
    std::optional<LibRecord> before, after;
    std::vector<std::string> expected;
  };
  // UTIL moving from secondary to alternate is expected as the single change "~UTIL/3", with the
  // new type, not as "-UTIL/2" and "+UTIL/3".
  const Case cases[] = {
      {"new diskette", std::nullopt, diskette(1, "DOS 3.3", "UTIL", "BOOT"), {"+DOS/1", "+UTIL/2", "+BOOT/3"}},
      {"removed", diskette(1, "DOS 3.3", "UTIL"), std::nullopt, {"-DOS/1", "-UTIL/2"}},
      {"nothing changed", diskette(1, "DOS", "UTIL"), diskette(1, "DOS", "UTIL"), {}},
      {"primary word changed", diskette(1, "DOS"), diskette(1, "LOTUS"), {"-DOS/1", "+LOTUS/1"}},
      {"word moves from secondary to alternate", diskette(1, "DOS", "UTIL"), diskette(1, "DOS", "", "UTIL"),
       {"~UTIL/3"}},
      {"a word twice is one entry", std::nullopt, diskette(1, "DOS", "DOS", "DOS"), {"+DOS/1"}},
      {"cleared secondary", diskette(1, "DOS", "UTIL"), diskette(1, "DOS"), {"-UTIL/2"}},
      {"blank usage line keeps a blank primary entry", std::nullopt, diskette(1, ""), {"+/1"}},
  };
  for (const Case& c : cases) {
    // An absent record is handed over as a null pointer: null before means a new diskette, null
    // after a removed one.
    const LibRecord* before = c.before ? &*c.before : nullptr;
    const LibRecord* after = c.after ? &*c.after : nullptr;
    EXPECT_EQ(text_of(entry_changes(before, after)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace olvd
