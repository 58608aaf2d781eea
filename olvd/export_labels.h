// Box labels: one label per box for the box's lid, listing the box and,
// per diskette, its number, volume and first usage line, in number order.
// Labels are paged for the printer as the reports are: a form feed before
// each page's first line, at most kLabelPageLines lines a page, a label
// never split across pages unless it is longer than a page (then it goes
// on in a label of its own, numbered "(2/3)").  Boxes come in byte order
// of their id, diskettes without a box first.
#pragma once

#include <vector>

#include "catalogue/lib_record.h"
#include "reports/print_file.h"

namespace olvd::cli {

constexpr int kLabelPageLines = 70;

// `records` in number order.
void print_labels(PrintFile& printer, const std::vector<LibRecord>& records);

}  // namespace olvd::cli
