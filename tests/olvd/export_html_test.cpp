// olvd export --format html: one self-contained page that opens with the
// collection at a glance (diskettes per year as an SVG bar chart, per size
// code, per box) and the legend of the size codes, then every diskette
// grouped by box, whose search box filters the rows as one types.  Opened in
// headless Chromium from the file: the chart's numbers read as the counts,
// typing narrows the rows and the count, record text stays text, and a
// screenshot is kept under artifacts/ of the build.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/olvd/chromium_page.h"
#include "tests/olvd/transfer_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tools.h"

namespace olvd::test {
namespace {

std::vector<LibRecord> page_records() {
  LibRecord hostile = diskette(40, "<img src=x onerror=alert(1)> & \"q\"", "B02");
  hostile.put_text(lib_usage_2, "</td></tr></table><script>document.title='x'</script>");
  LibRecord glyphs = diskette(41, "Café \x01\x02 ÜBER", "");
  glyphs.put_text(lib_usage_1, "Caf\x82 \x01\x02 \x9a" "BER");
  // Years 1991 (three), 1992, 1999 and one with no date; sizes 1, 2, 3 and
  // 4 (three); boxes B01 (three), B02 (two) and none.
  auto dated = [](LibRecord r, const char* mmddyy, const char* size) {
    r.put_text(lib_date, mmddyy);
    set_date_key(r);
    r.put_text(lib_size, size);
    if (std::string_view(mmddyy) == "000000") r.put_digits(lib_last_update, 0);
    return r;
  };
  return {diskette(1, "LOTUS 123 release 2", "B01", "SHEET"), dated(diskette(2, "WORD 5.0", "B01"), "062092", "2"),
          diskette(3, "LOTUS Agenda", "B01", "PIM"), dated(diskette(7, "DOS 3.31 boot", "B02", "SYSTEM"), "000000", "4"),
          dated(hostile, "011591", "1"), dated(glyphs, "123199", "3")};
}

TEST(ExportHtml, ThePageIsWholeInItselfAndItsTextIsEscaped) {
  TempDir dir;
  write_catalogue(page_records());
  Ran out = olvd("export --format html -o page.html");
  ASSERT_EQ(out.status, 0) << out.err;
  const std::string page = read_file("page.html");
  for (const char* outside : {"http:", "https:", "src=\"", "<link", "@import", "url("})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt; &amp; &quot;q&quot;"), std::string::npos);
  EXPECT_NE(page.find("&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;&lt;script&gt;"), std::string::npos);
  EXPECT_NE(page.find("Café ☺☻ ÜBER"), std::string::npos);
  EXPECT_NE(page.find("@media print"), std::string::npos);
  EXPECT_NE(page.find("6 of 6 diskettes shown"), std::string::npos);
  EXPECT_NE(page.find("<h2>No box"), std::string::npos);
  EXPECT_LT(page.find("<h2>No box"), page.find("<h2>Box B01"));
  EXPECT_LT(page.find("<h2>Box B01 <span class=\"n\">(3)"), page.find("<h2>Box B02 <span class=\"n\">(2)"));
  EXPECT_NE(page.find("Size codes: 1 = 1.2 MB, 2 = 360 KB, 3 = 720 KB, 4 = 1.44 MB"), std::string::npos);
  EXPECT_EQ(page.find("00/00/00"), std::string::npos) << "no date shows as none";
  EXPECT_NE(page.find("<tr class=\"disk\"><td>00007</td><td></td><td>4</td>"), std::string::npos);
  EXPECT_LT(page.find("id=\"summary\""), page.find("<section class=\"box\">")) << "the page opens with it";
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
  EXPECT_EQ(browser.evaluate("document.scripts.length"), 1);
  EXPECT_EQ(browser.evaluate("document.title"), "Diskette catalogue");

  // The collection at a glance: the chart's bars and numbers are the years'
  // counts, the years between without diskettes included; the undated one
  // is no year.
  EXPECT_EQ(browser.evaluate("Array.from(document.querySelectorAll('#per-year svg g.year')).map(g => "
                             "g.querySelector('text.label').textContent + '=' + "
                             "g.querySelector('text.count').textContent).join(' ')"),
            "1991=3 1992=1 1993=0 1994=0 1995=0 1996=0 1997=0 1998=0 1999=1");
  EXPECT_EQ(browser.evaluate("Array.from(document.querySelectorAll('#per-year rect')).map(r => "
                             "Math.round(r.getBBox().height)).join(' ')"),
            "120 40 0 0 0 0 0 0 40");
  EXPECT_EQ(browser.evaluate("document.getElementById('no-date').textContent"), "1");
  EXPECT_EQ(browser.evaluate("Array.from(document.querySelectorAll('#per-size tbody tr')).map(r => "
                             "r.innerText.replace(/\\s+/g, ' ').trim()).join(' | ')"),
            "1 1.2 MB 1 | 2 360 KB 1 | 3 720 KB 1 | 4 1.44 MB 3");
  // Each box's bar against the fullest box's.
  EXPECT_EQ(browser.evaluate("(function () { var rows = Array.from(document.querySelectorAll('#per-box tbody tr'));"
                             " var w = r => r.querySelector('.fill').getBoundingClientRect().width;"
                             " var most = Math.max.apply(null, rows.map(w));"
                             " return rows.map(r => r.cells[0].textContent + '=' + r.cells[1].textContent + ' ' +"
                             " Math.round(100 * w(r) / most)).join(' '); })()"),
            "No box=1 33 B01=3 100 B02=2 67");
  EXPECT_EQ(browser.evaluate("document.getElementById('legend').textContent"),
            "Size codes: 1 = 1.2 MB, 2 = 360 KB, 3 = 720 KB, 4 = 1.44 MB");
  EXPECT_EQ(browser.evaluate("Array.from(document.querySelectorAll('tr.disk')).find(r => "
                             "r.cells[0].textContent === '00007').cells[1].textContent"),
            "");

  browser.evaluate("document.getElementById('search').focus()");
  browser.type("lotus");
  EXPECT_EQ(browser.evaluate(shown), 2);
  EXPECT_EQ(browser.evaluate(count), "2 of 6 diskettes shown");
  EXPECT_EQ(browser.evaluate(boxes), 1);
  browser.type(" agenda");
  EXPECT_EQ(browser.evaluate(shown), 1);
  EXPECT_EQ(browser.evaluate(count), "1 of 6 diskettes shown");

  const std::string artifacts = std::string(OLVD_BIN_DIR) + "/../artifacts";
  std::filesystem::create_directories(artifacts);
  EXPECT_TRUE(browser.screenshot(artifacts + "/olvd-export-html-search.png"));
  EXPECT_GT(std::filesystem::file_size(artifacts + "/olvd-export-html-search.png"), 1000u);

  browser.evaluate("var s = document.getElementById('search'); s.value = ''; s.dispatchEvent(new Event('input'))");
  browser.type("onerror=alert");
  EXPECT_EQ(browser.evaluate(shown), 1);
  EXPECT_EQ(browser.evaluate(count), "1 of 6 diskettes shown");
}

}  // namespace
}  // namespace olvd::test
