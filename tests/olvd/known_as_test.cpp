// What a list's text becomes in a record: code page 437, a character
// without a byte there as "?", and bytes that are no UTF-8 as one "?" each
// run, never taking the text after them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "olvd/known_as.h"

namespace olvd::cli {
namespace {

TEST(KnownAs, ListTextBecomesCodePage437WithAQuestionMarkForWhatHasNoByte) {
  struct Case {
    const char* name;
    std::string_view utf8;
    std::string_view cp437;
  };
  const Case cases[] = {
      {"ASCII", "3-K Trivia (1984)", "3-K Trivia (1984)"},
      {"a character of the code page", "caf\xC3\xA9", "caf\x82"},
      {"a character without a byte", "5 \xE2\x82\xAC", "5 ?"},
      {"a Latin-1 byte before ASCII", "\xE9tude", "?tude"},
      {"a four-byte lead before ASCII", "\xF0" "abc", "?abc"},
      {"a lone continuation byte", "a\x80z", "a?z"},
      {"a character cut short before ASCII", "\xE2\x80X", "?X"},
      {"a character cut at the end", "caf\xC3", "caf?"},
      {"an overlong slash", "\xC0\xAFx", "?x"},
      {"a surrogate", "\xED\xA0\x80y", "?y"},
  };
  for (const Case& c : cases) EXPECT_EQ(cp437_or_question(c.utf8), c.cp437) << c.name;
}

}  // namespace
}  // namespace olvd::cli
