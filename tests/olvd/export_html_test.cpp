// olvd export --format html: one self-contained page, grouped by box, whose
// search box filters the rows as one types.  Opened in headless Chromium
// from the file: typing narrows the rows and the count, record text stays
// text, and a screenshot is kept under artifacts/ of the build.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/olvd/transfer_fixture.h"
#include "tests/olvd/chromium_page.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tools.h"

namespace olvd::test {
namespace {

// Six records: three in box B01, two in B02 and one in no box. Both tests count on these numbers
// and on "LOTUS" being in just two of them, both in B01.
std::vector<LibRecord> page_records() {
  LibRecord hostile = diskette(40, "<img src=x onerror=alert(1)> & \"q\"", "B02");
  hostile.put_text(lib_usage_2, "</td></tr></table><script>document.title='x'</script>");
  LibRecord glyphs = diskette(41, "Café \x01\x02 ÜBER", "");
  // The usage line is set again in code page 437 bytes: 82 is é, 9A is Ü, and 01 and 02 are the
  // two smiling faces the page must show. The literal is split before "BER" because B and E would
  // be read as more hex digits.
  glyphs.put_text(lib_usage_1, "Caf\x82 \x01\x02 \x9a" "BER");
  return {diskette(1, "LOTUS 123 release 2", "B01", "SHEET"), diskette(2, "WORD 5.0", "B01"),
          diskette(3, "LOTUS Agenda", "B01", "PIM"), diskette(7, "DOS 3.31 boot", "B02", "SYSTEM"), hostile, glyphs};
}

TEST(ExportHtml, ThePageIsWholeInItselfAndItsTextIsEscaped) {
  TempDir dir;
  write_catalogue(page_records());
  Ran out = olvd("export --format html -o page.html");
  ASSERT_EQ(out.status, 0) << out.err;
  const std::string page = read_file("page.html");
  // The hostile record has src=x without a quote, so it does not trip the search for src=" here.
  for (const char* outside : {"http:", "https:", "src=\"", "<link", "@import", "url("})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt; &amp; &quot;q&quot;"), std::string::npos);
  EXPECT_NE(page.find("&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;&lt;script&gt;"), std::string::npos);
  EXPECT_NE(page.find("Café ☺☻ ÜBER"), std::string::npos);
  EXPECT_NE(page.find("@media print"), std::string::npos);
  EXPECT_NE(page.find("6 of 6 diskettes shown"), std::string::npos);
  EXPECT_NE(page.find("<h2>No box"), std::string::npos);
  // Records without a box come ahead of the named boxes.
  EXPECT_LT(page.find("<h2>No box"), page.find("<h2>Box B01"));
  EXPECT_LT(page.find("<h2>Box B01 <span class=\"n\">(3)"), page.find("<h2>Box B02 <span class=\"n\">(2)"));
}

TEST(ExportHtml, TypingInTheSearchBoxFiltersTheRowsInChromium) {
  const std::string chromium = tool_path("chromium");
  if (auto why = missing_tool("chromium")) GTEST_SKIP() << *why;
  TempDir dir;
  write_catalogue(page_records());
  ASSERT_EQ(olvd("export --format html -o page.html").status, 0);

  ChromiumPage browser(chromium, "file://" + dir.file("page.html"));
  ASSERT_TRUE(browser.ok()) << browser.error();
  const std::string shown = "document.querySelectorAll('tr.disk:not(.hidden)').length";
  const std::string count = "document.getElementById('count').textContent";
  const std::string boxes = "document.querySelectorAll('section.box:not(.hidden)').length";
  EXPECT_EQ(browser.evaluate(shown), 6);
  EXPECT_EQ(browser.evaluate(count), "6 of 6 diskettes shown");
  // Record text is text: the page made no element of it and ran nothing.
  EXPECT_EQ(browser.evaluate("document.querySelectorAll('img').length"), 0);
  // The page's own script is the only one; the one in the hostile record's text would make two,
  // and would have changed the title checked next.
  EXPECT_EQ(browser.evaluate("document.scripts.length"), 1);
  EXPECT_EQ(browser.evaluate("document.title"), "Diskette catalogue");

  browser.evaluate("document.getElementById('search').focus()");
  browser.type("lotus");
  // Disks 1 and 3 match, and both are in B01, so the section for B02 and the one without a box are
  // hidden too.
  EXPECT_EQ(browser.evaluate(shown), 2);
  EXPECT_EQ(browser.evaluate(count), "2 of 6 diskettes shown");
  EXPECT_EQ(browser.evaluate(boxes), 1);
  // Added to what is in the box already, making "lotus agenda", which leaves disk 3 alone.
  browser.type(" agenda");
  EXPECT_EQ(browser.evaluate(shown), 1);
  EXPECT_EQ(browser.evaluate(count), "1 of 6 diskettes shown");

  const std::string artifacts = std::string(OLVD_BIN_DIR) + "/../artifacts";
  std::filesystem::create_directories(artifacts);
  EXPECT_TRUE(browser.screenshot(artifacts + "/olvd-export-html-search.png"));
  // An existing but empty or cut-off file would pass the check above this one by name only; the
  // size shows that image data was decoded and written.
  EXPECT_GT(std::filesystem::file_size(artifacts + "/olvd-export-html-search.png"), 1000u);

  // Setting the value from a script fires no input event, so one is sent by hand to make the page
  // filter again. The box keeps the focus, and the next keys go into it.
  browser.evaluate("var s = document.getElementById('search'); s.value = ''; s.dispatchEvent(new Event('input'))");
  // Only disk 40 has this text. Finding it shows that the search works on the record's text as it
  // was, not on its escaped form.
  browser.type("onerror=alert");
  EXPECT_EQ(browser.evaluate(shown), 1);
  EXPECT_EQ(browser.evaluate(count), "1 of 6 diskettes shown");
}

}  // namespace
}  // namespace olvd::test
