#include "olvd/markup_text.h"

#include <gtest/gtest.h>

namespace olvd::cli {
namespace {

// The two documents escape the same five characters and part on the
// apostrophe and on control characters, which XML 1.0 does not allow.
TEST(MarkupText, EachDocumentGetsTheEscapesItsReadersKnow) {
  struct Case {
    const char* text;
    const char* xml;
    const char* html;
  };
  const Case cases[] = {
      {"A&B <C> \"D\"", "A&amp;B &lt;C&gt; &quot;D&quot;", "A&amp;B &lt;C&gt; &quot;D&quot;"},
      {"IT'S", "IT&apos;S", "IT&#39;S"},
      {"TAB\tBELL\a", "TAB\tBELL&#xFFFD;", "TAB\tBELL\a"},
      {"CAF\xc3\x89", "CAF\xc3\x89", "CAF\xc3\x89"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(markup_text(c.text, Markup::xml), c.xml) << c.text;
    EXPECT_EQ(markup_text(c.text, Markup::html), c.html) << c.text;
  }
}

}  // namespace
}  // namespace olvd::cli
