#include "olvd/export_html.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "common/text_map.h"
#include "olvd/record_text.h"

namespace olvd::cli {

namespace {

// Record text (code page 437) as HTML text.
std::string html(std::string_view cp437) {
  const std::string text = text_of_cp437(trimmed(cp437));
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Empty for a diskette with no date (00/00/00).
std::string date_cell(std::string_view mmddyy) {
  std::string iso = iso_date(mmddyy);
  return iso.empty() && !no_date(mmddyy) ? html(slashed_date(mmddyy)) : iso;
}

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
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return records[a].get(lib_box) < records[b].get(lib_box); });
  std::size_t boxes = 0;
  for (std::size_t i = 0; i < order.size(); ++i)
    boxes += i == 0 || records[order[i]].get(lib_box) != records[order[i - 1]].get(lib_box);

  std::string page(kHead);
  const std::string total = std::to_string(records.size());
  page += "<div id=\"find\"><label>Search <input id=\"search\" type=\"search\" autofocus "
          "placeholder=\"words, numbers, boxes\"></label><span id=\"count\">" +
          total + " of " + total + (records.size() == 1 ? " diskette" : " diskettes") + " shown</span></div>\n";
  page += "<p>" + total + (records.size() == 1 ? " diskette" : " diskettes") + " in " + std::to_string(boxes) +
          (boxes == 1 ? " box" : " boxes") + ".</p>\n";
  bool ok = true;
  const auto flush = [&] {
    if (ok && std::fwrite(page.data(), 1, page.size(), out) != page.size()) ok = false;
    page.clear();
  };
  for (std::size_t i = 0; i < order.size(); ++i) {
    const LibRecord& r = records[order[i]];
    const bool first = i == 0 || r.get(lib_box) != records[order[i - 1]].get(lib_box);
    if (first) {
      if (i) page += "</tbody></table></section>\n";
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
    for (Field f : {lib_primary_word, lib_secondary_word, lib_alternate_word}) {
      const std::string w = html(r.get(f));
      if (!w.empty()) words += (words.empty() ? "" : " ") + w;
    }
    page += "<tr class=\"disk\"><td>" + html(r.get(lib_number)) + "</td><td>" + date_cell(r.get(lib_date)) +
            "</td><td>" + html(r.get(lib_size)) + "</td><td>" + html(r.get(lib_location)) + "</td><td>" +
            html(r.get(lib_volume)) + "</td><td class=\"usage\">" + usage + "</td><td class=\"words\">" + words +
            "</td><td>" + date_cell(r.get(lib_last_update)) +
            "</td></tr>\n";
    if (page.size() > (1 << 16)) flush();
  }
  if (!order.empty()) page += "</tbody></table></section>\n";
  page += kTail;
  flush();
  return ok;
}

}  // namespace olvd::cli
