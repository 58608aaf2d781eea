/*
 * Prints framed box labels through a PrintFile. print_labels() sorts and groups the records by box
 * and cuts large groups into parts; LabelPrinter draws each part and keeps the line position that
 * decides where a page begins. The cutting and the paging share kRowsPerLabel and kFrameLines,
 * which is why a part always fits on one page.
 */
#include "olvd/export_labels.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

// Code page 437 line drawing, single lines.
constexpr char kTopLeft = '\xDA', kTopRight = '\xBF', kBottomLeft = '\xC0', kBottomRight = '\xD9';
constexpr char kAcross = '\xC4', kDown = '\xB3', kTeeLeft = '\xC3', kTeeRight = '\xB4';

// Inside the frame: number (5), two blanks, volume (6), two blanks, usage
// line 1 (45), with a blank on each side.
constexpr std::size_t kInner = 1 + 5 + 2 + 6 + 2 + 45 + 1;
constexpr int kFrameLines = 4;  // top, heading, rule, bottom
// 70 - 4 = 66 diskettes, the most that one label can hold with its frame on a page.
constexpr int kRowsPerLabel = kLabelPageLines - kFrameLines;

std::string rule(char left, char right) { return left + std::string(kInner, kAcross) + right; }

// Pads or cuts to exactly kInner, 62 characters, so the right edge lines up whatever the length of
// the text.
std::string framed(std::string inside) {
  inside.resize(kInner, ' ');
  return kDown + inside + kDown;
}

class LabelPrinter {
 public:
  explicit LabelPrinter(PrintFile& printer) : printer_(printer) {}

  void label(std::string_view box, const std::vector<const LibRecord*>& rows, std::size_t part,
             std::size_t parts, std::size_t diskettes) {
    const int lines = static_cast<int>(rows.size()) + kFrameLines;
    // The extra 1 is the blank line between labels. With 10 rows a label takes 14 lines: after 44
    // lines another fits (44 + 1 + 14 = 59), after 59 it does not (74).
    if (line_ > 0 && line_ + 1 + lines > kLabelPageLines) line_ = 0;  // a new page
    if (line_ > 0) put("");                                           // a blank between labels
    std::string heading = " Box " + (trimmed(box).empty() ? std::string("(none)") : trimmed(box));
    if (parts > 1) heading += " (" + std::to_string(part) + "/" + std::to_string(parts) + ")";
    std::string count = std::to_string(diskettes) + (diskettes == 1 ? " diskette " : " diskettes ");
    // Pads the heading so the count ends at the right edge, and cuts a long heading rather than
    // the count. For "12 diskettes " of 13 characters the heading gets 62 - 13 = 49.
    heading.resize(kInner - std::min(kInner, count.size()), ' ');
    put(rule(kTopLeft, kTopRight));
    put(framed(heading + count));
    put(rule(kTeeLeft, kTeeRight));
    for (const LibRecord* r : rows) {
      std::string row = " ";
      row += r->get(lib_number);
      row += "  ";
      row += r->get(lib_volume);
      row += "  ";
      row += r->get(lib_usage_1);
      put(framed(row));
    }
    put(rule(kBottomLeft, kBottomRight));
  }

 private:
  void put(const std::string& line) {
    printer_.write(line, line_ == 0 ? Advance::new_page : Advance::one_line);
    ++line_;
  }

  PrintFile& printer_;
  int line_ = 0;  // lines on the page so far
};

}  // namespace

void print_labels(PrintFile& printer, const std::vector<LibRecord>& records) {
  // Pointers into records, which must stay unchanged until the labels are printed.
  std::vector<const LibRecord*> order;
  order.reserve(records.size());
  for (const LibRecord& r : records) order.push_back(&r);
  std::stable_sort(order.begin(), order.end(),
                   [](const LibRecord* a, const LibRecord* b) { return a->get(lib_box) < b->get(lib_box); });
  LabelPrinter labels(printer);
  for (std::size_t i = 0; i < order.size();) {
    std::size_t n = 1;
    while (i + n < order.size() && order[i + n]->get(lib_box) == order[i]->get(lib_box)) ++n;
    // Rounds up: 150 diskettes give (150 + 65) / 66 = 3 parts, of 66, 66 and 18 rows. Each part
    // shows the count of the whole box, 150.
    const std::size_t parts = (n + kRowsPerLabel - 1) / kRowsPerLabel;
    for (std::size_t part = 0; part < parts; ++part) {
      const std::size_t from = i + part * kRowsPerLabel, to = std::min(i + n, from + kRowsPerLabel);
      labels.label(order[i]->get(lib_box),
                   std::vector<const LibRecord*>(order.begin() + static_cast<long>(from),
                                                 order.begin() + static_cast<long>(to)),
                   part + 1, parts, n);
    }
    i += n;
  }
}

}  // namespace olvd::cli
