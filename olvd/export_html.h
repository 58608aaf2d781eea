// The catalogue as one self-contained web page: the collection at a glance
// first (a bar chart of the diskettes per year drawn as inline SVG, its
// numbers as text in it, and tables of the diskettes per size code and per
// box, as olvd stats counts them), the legend of the size codes, then every
// diskette, grouped by box, with a search box that filters the rows as one
// types, a count of the rows shown, and a style sheet for printing.  Nothing is loaded from
// outside, so the file opens from a disk in any browser.  Record text is
// written as UTF-8 by the one-to-one mapping, escaped for HTML.
#pragma once

#include <cstdio>
#include <vector>

#include "catalogue/lib_record.h"

namespace olvd::cli {

// Writes the page for `records` (in number order) to `out`; false when a
// write failed.
bool write_html_page(std::FILE* out, const std::vector<LibRecord>& records);

}  // namespace olvd::cli
