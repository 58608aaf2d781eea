/*
 * Builds the catalogue page as text and writes it to an open stream in pieces. A fixed head is
 * followed by the search bar, a summary drawn from CollectionStats, one table section per box, and
 * a fixed tail whose script does the filtering. Head, rows and script are tied together only by
 * ids and class names such as search, count, disk, box and hidden, so a name changed in one place
 * must change in the others. Records are reached through a sorted list of indexes and are not
 * moved or altered.
 */
#include "olvd/export_html.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "olvd/collection_stats.h"
#include "olvd/markup_text.h"
#include "olvd/record_text.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

// Record text (code page 437) as HTML text.
std::string html(std::string_view cp437) { return markup_text(text_of_cp437(trimmed(cp437)), Markup::html); }

// Empty for a diskette with no date (00/00/00).
std::string date_cell(std::string_view mmddyy) {
  std::string iso = iso_date(mmddyy);
  // An empty iso has two causes. With no date the cell stays empty, but a date field that
  // iso_date() gives nothing for is shown as slashed_date() writes it, so that what is on record
  // still reaches the reader.
  return iso.empty() && !no_date(mmddyy) ? html(slashed_date(mmddyy)) : iso;
}

// The bar chart of the diskettes per year: one bar a year, its count above
// it and the year below, as SVG text; the diskettes with no date in a line
// under the chart.
std::string year_chart(const CollectionStats& stats) {
  const std::vector<CollectionStats::Count> years = stats.years();
  // Starting at 1 rather than 0 keeps the division for the bar height valid whatever the counts
  // are.
  std::size_t most = 1;
  for (const CollectionStats::Count& y : years) most = std::max(most, y.diskettes);
  // The year labels slant down to the left: the first needs room before it.
  constexpr int kBar = 22, kStep = 28, kHigh = 120, kTop = 16, kBelow = 36, kLeft = 24;
  // An empty collection still gets the width of one bar, 28 + 24 + 4 = 56, so the viewBox is never
  // without room. Ten years give 10 * 28 + 28 = 308.
  const int width = std::max(1, static_cast<int>(years.size())) * kStep + kLeft + 4;
  std::string svg = "<svg viewBox=\"0 0 " + std::to_string(width) + " " +
                    std::to_string(kTop + kHigh + kBelow) + "\" width=\"" + std::to_string(width) +
                    "\" role=\"img\" aria-label=\"Diskettes per year\">\n";
  int x = kLeft;
  for (const CollectionStats::Count& y : years) {
    // Multiplying before dividing keeps the integer result useful: 30 diskettes against a highest
    // count of 40 give 30 * 120 / 40 = 90. SVG counts y downwards, so that bar starts at 16 + 120
    // - 90 = 46 and its count stands at 43. A count very small beside the highest rounds down to a
    // bar of height 0, and the number above it still shows.
    const int h = static_cast<int>(y.diskettes * kHigh / most);
    const int top = kTop + kHigh - h;
    const std::string n = std::to_string(y.diskettes);
    svg += "<g class=\"year\" data-year=\"" + y.key + "\" data-diskettes=\"" + n + "\"><title>" + y.key + ": " + n +
           (y.diskettes == 1 ? " diskette" : " diskettes") + "</title><rect x=\"" + std::to_string(x) + "\" y=\"" +
           std::to_string(top) + "\" width=\"" + std::to_string(kBar) + "\" height=\"" + std::to_string(h) +
           "\"/><text class=\"count\" x=\"" + std::to_string(x + kBar / 2) + "\" y=\"" + std::to_string(top - 3) +
           "\" text-anchor=\"middle\">" + n + "</text><text class=\"label\" x=\"" + std::to_string(x + kBar / 2) +
           "\" y=\"" + std::to_string(kTop + kHigh + 6) + "\" text-anchor=\"end\" transform=\"rotate(-60 " +
           std::to_string(x + kBar / 2) + " " + std::to_string(kTop + kHigh + 6) + ")\">" + y.key + "</text></g>\n";
    x += kStep;
  }
  svg += "</svg>\n";
  const std::size_t none = stats.undated();
  return svg + "<p class=\"none\">No date: <span id=\"no-date\">" + std::to_string(none) + "</span>" +
         (none == 1 ? " diskette" : " diskettes") + "</p>\n";
}

// The collection at a glance: the chart, then the sizes and the boxes, each
// box with a bar of how full it is against the fullest.
std::string summary(const CollectionStats& stats) {
  std::string out = "<div id=\"summary\">\n<figure id=\"per-year\"><h2>Diskettes per year</h2>\n" + year_chart(stats) +
                    "</figure>\n<div><h2>Per size</h2>\n<table id=\"per-size\"><thead><tr><th>Size</th><th></th>"
                    "<th>Diskettes</th></tr></thead><tbody>\n";
  for (const CollectionStats::Count& c : stats.sizes())
    out += "<tr><td>" + (c.key.empty() ? std::string("blank") : html(c.key)) + "</td><td>" +
           std::string(size_meaning(c.key)) + "</td><td class=\"n\">" + std::to_string(c.diskettes) + "</td></tr>\n";
  out += "</tbody></table></div>\n<div><h2>Per box</h2>\n<table id=\"per-box\"><thead><tr><th>Box</th>"
         "<th>Diskettes</th><th></th></tr></thead><tbody>\n";
  const std::vector<CollectionStats::Count> boxes = stats.boxes();
  // The same guard as in the chart: a fullest of at least 1 can be divided by.
  std::size_t fullest = 1;
  for (const CollectionStats::Count& c : boxes) fullest = std::max(fullest, c.diskettes);
  // Adding half of the divisor rounds the percentage to the nearest whole number: with a fullest
  // box of 3, a box of 2 gets (200 + 1) / 3 = 67 and a box of 1 gets (100 + 1) / 3 = 33.
  for (const CollectionStats::Count& c : boxes)
    out += "<tr><td>" + (c.key.empty() ? std::string("No box") : html(c.key)) + "</td><td class=\"n\">" +
           std::to_string(c.diskettes) + "</td><td class=\"bar\"><span class=\"fill\" style=\"width:" +
           std::to_string((c.diskettes * 100 + fullest / 2) / fullest) + "%\"></span></td></tr>\n";
  return out + "</tbody></table></div>\n</div>\n";
}

// Leaves body open for the parts that follow; kTail closes it. The pre-wrap on the usage cells
// makes the newlines put between usage lines visible. The print rules drop the search bar but
// leave .hidden in force, so a filtered page prints only the rows shown.
constexpr std::string_view kHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Diskette catalogue</title>
<style>
body { font-family: system-ui, sans-serif; margin: 1.5em; color: #111; }
h1 { font-size: 1.4em; margin: 0 0 .3em; }
#find { position: sticky; top: 0; background: #fff; padding: .5em 0; border-bottom: 1px solid #ccc; }
#search { font-size: 1em; padding: .3em .5em; width: 24em; max-width: 70%; }
#count { margin-left: 1em; color: #444; }
section.box { margin-top: 1.2em; }
h2 { font-size: 1.1em; margin: 0 0 .3em; }
h2 .n { font-weight: normal; color: #555; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; vertical-align: top; padding: .2em .6em .2em 0; border-bottom: 1px solid #eee; }
td.usage, td.words { font-family: ui-monospace, monospace; white-space: pre-wrap; }
th { border-bottom: 1px solid #999; font-weight: 600; }
.hidden { display: none; }
#summary { display: flex; flex-wrap: wrap; gap: 1em 2.5em; align-items: flex-start; margin: .8em 0 1em; }
#summary h2 { font-size: 1em; }
#summary table { width: auto; }
#summary td.n { text-align: right; }
#per-year { flex: 1 1 28em; max-width: 60em; margin: 0; }
#per-year svg { max-width: 100%; height: auto; display: block; }
#per-year rect { fill: #4a6fa5; }
#per-year text { font-size: 11px; fill: #333; }
#per-year .none { color: #444; margin: .3em 0 0; }
.fill { display: inline-block; height: .8em; background: #4a6fa5; vertical-align: middle; }
td.bar { width: 12em; }
#legend { color: #444; margin: .2em 0 .6em; }
@media print {
  #find { display: none; }
  body { margin: 0; font-size: 9pt; }
  section.box { break-inside: auto; }
  h2 { break-after: avoid; }
  tr { break-inside: avoid; }
  a { color: inherit; text-decoration: none; }
}
</style>
</head>
<body>
<h1>Diskette catalogue</h1>
)";

// The script stands after the tables because it collects the rows as soon as it runs. Each row's
// text is lowercased once and kept, so typing costs only substring tests. A row stays when each
// typed word occurs somewhere in it, in any order, and an empty search matches all rows. A box
// whose rows are all hidden is hidden too. The call to show() at the end brings the rows and the
// count in line with whatever the input already holds.
constexpr std::string_view kTail = R"(<script>
(function () {
  var input = document.getElementById('search');
  var count = document.getElementById('count');
  var rows = Array.prototype.slice.call(document.querySelectorAll('tr.disk'));
  var texts = rows.map(function (r) { return r.textContent.toLowerCase(); });
  var boxes = Array.prototype.slice.call(document.querySelectorAll('section.box'));
  function show() {
    var words = input.value.toLowerCase().split(/\s+/).filter(function (w) { return w.length > 0; });
    var shown = 0;
    for (var i = 0; i < rows.length; i++) {
      var match = words.every(function (w) { return texts[i].indexOf(w) >= 0; });
      rows[i].classList.toggle('hidden', !match);
      if (match) shown++;
    }
    boxes.forEach(function (b) {
      b.classList.toggle('hidden', b.querySelector('tr.disk:not(.hidden)') === null);
    });
    count.textContent = shown + ' of ' + rows.length + (rows.length === 1 ? ' diskette' : ' diskettes') + ' shown';
  }
  input.addEventListener('input', show);
  show();
})();
</script>
</body>
</html>
)";

}  // namespace

bool write_html_page(std::FILE* out, const std::vector<LibRecord>& records) {
  std::vector<std::size_t> order(records.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable, so diskettes of one box keep the number order in which the caller passes them. The
  // grouping below relies on equal box ids being neighbours.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return records[a].get(lib_box) < records[b].get(lib_box); });
  std::size_t boxes = 0;
  // Adds 1 wherever the box id differs from the one before: ids A, A, B add 1, 0, 1 and give 2.
  for (std::size_t i = 0; i < order.size(); ++i)
    boxes += i == 0 || records[order[i]].get(lib_box) != records[order[i - 1]].get(lib_box);

  std::string page(kHead);
  const std::string total = std::to_string(records.size());
  // The count is written out in full here so that it also reads right without the script, which
  // later replaces the text of the same span.
  page += "<div id=\"find\"><label>Search <input id=\"search\" type=\"search\" autofocus "
          "placeholder=\"words, numbers, boxes\"></label><span id=\"count\">" +
          total + " of " + total + (records.size() == 1 ? " diskette" : " diskettes") + " shown</span></div>\n";
  page += "<p>" + total + (records.size() == 1 ? " diskette" : " diskettes") + " in " + std::to_string(boxes) +
          (boxes == 1 ? " box" : " boxes") + ".</p>\n";
  CollectionStats stats;
  for (const LibRecord& r : records) stats.add(r);
  page += summary(stats);
  page += "<p id=\"legend\">Size codes: " + size_legend() + "</p>\n";
  bool ok = true;
  // Clears the page even after a failed write, so memory stays bounded while the loop runs on.
  // Once ok is false nothing more is written and it stays false. Only what fwrite() takes is
  // checked; the stream is neither flushed nor closed here.
  const auto flush = [&] {
    if (ok && std::fwrite(page.data(), 1, page.size(), out) != page.size()) ok = false;
    page.clear();
  };
  for (std::size_t i = 0; i < order.size(); ++i) {
    const LibRecord& r = records[order[i]];
    // Must compare the field just as the sort and the box count do, or the sections would not
    // agree with the total above.
    const bool first = i == 0 || r.get(lib_box) != records[order[i - 1]].get(lib_box);
    if (first) {
      // A new box closes the section before it; the last section has no successor and is closed
      // after the loop.
      if (i) page += "</tbody></table></section>\n";
      // Looks ahead for the size of the group, since the heading with the count comes before the
      // rows. This is done once a box, so each record is passed over only once more.
      std::size_t n = 1;
      while (i + n < order.size() && records[order[i + n]].get(lib_box) == r.get(lib_box)) ++n;
      const std::string box = html(r.get(lib_box));
      page += "<section class=\"box\"><h2>" + (box.empty() ? std::string("No box") : "Box " + box) +
              " <span class=\"n\">(" + std::to_string(n) + ")</span></h2>\n"
              "<table><thead><tr><th>Number</th><th>Date</th><th>Size</th><th>Location</th><th>Volume</th>"
              "<th>Usage</th><th>Key words</th><th>Last update</th></tr></thead><tbody>\n";
    }
    std::string usage;
    int last = 0;
    for (int n = 1; n <= 6; ++n)
      if (!trimmed(r.get(lib_usage_line(n))).empty()) last = n;
    for (int n = 1; n <= last; ++n) usage += (n > 1 ? "\n" : "") + html(r.get(lib_usage_line(n)));
    std::string words;
    // Blank key words are passed over, so no stray spaces appear between the others.
    for (Field f : {lib_primary_word, lib_secondary_word, lib_alternate_word}) {
      const std::string w = html(r.get(f));
      if (!w.empty()) words += (words.empty() ? "" : " ") + w;
    }
    // The cells must keep the order of the column headings written with the section. The class
    // disk is what the script finds the rows by.
    page += "<tr class=\"disk\"><td>" + html(r.get(lib_number)) + "</td><td>" + date_cell(r.get(lib_date)) +
            "</td><td>" + html(r.get(lib_size)) + "</td><td>" + html(r.get(lib_location)) + "</td><td>" +
            html(r.get(lib_volume)) + "</td><td class=\"usage\">" + usage + "</td><td class=\"words\">" + words +
            "</td><td>" + date_cell(r.get(lib_last_update)) +
            "</td></tr>\n";
    // Writes in pieces of a little over 65536 bytes, so a large catalogue is not held in memory as
    // one page.
    if (page.size() > (1 << 16)) flush();
  }
  // Without records no section was opened, so there is none to close.
  if (!order.empty()) page += "</tbody></table></section>\n";
  page += kTail;
  flush();
  return ok;
}

}  // namespace olvd::cli
