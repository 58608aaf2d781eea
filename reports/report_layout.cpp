/*
 * Builds the report's print lines by laying pieces of text over a blank line at fixed columns, and
 * hands them to the print file with the right advance. The line functions keep no state; the
 * layout object holds the page number, the count of lines on the page and the last box seen. A run
 * resets these first, then sets the heading texts and prints a heading, and only then prints
 * details and the summary. Printing a detail can itself start the next page.
 */
#include "reports/report_layout.h"

#include <algorithm>

namespace olvd {

namespace {

// Puts `text` into `line` from column `column` (from 1), widening the line
// when the text runs past its end.
void place(std::string& line, std::size_t column, std::string_view text) {
  // Columns count from 1, so column must be at least 1: 0 would wrap round to a huge position.
  const std::size_t at = column - 1;
  if (line.size() < at + text.size()) line.resize(at + text.size(), ' ');
  line.replace(at, text.size(), text);
}

std::string blank_line() { return std::string(kPrintWidth, ' '); }

// `value` right-aligned in at least `width` positions, leading zeros as
// blanks; a value that needs more positions gets them.
std::string suppressed_at_least(unsigned long value, std::size_t width) {
  std::string digits = std::to_string(value);
  // The comparison comes before the subtraction because the sizes are unsigned. With width 3, page
  // 7 gives two blanks and "7", while page 1234 keeps its four digits.
  return std::string(width > digits.size() ? width - digits.size() : 0, ' ') + digits;
}

}  // namespace

std::string heading_line(std::string_view run_date, std::string_view report_name,
                         unsigned long page) {
  std::string line = blank_line();
  place(line, 1, slashed_date(mdy_from_ymd(run_date)));
  place(line, 32, "Olvenda Report by ");
  place(line, 59, report_name.substr(0, 10));
  place(line, 89, "Page");
  place(line, 93, suppressed_at_least(page, 3));
  return line;
}

std::string column_line() {
  std::string line = blank_line();
  place(line, 1, "Nmbr");
  // The title and its 40 dots take 44 positions, columns 7 to 50, which leaves column 51 blank
  // before the volume title.
  place(line, 7, "Name" + std::string(40, '.'));
  place(line, 52, "Vol...");
  place(line, 59, "Date.....");
  place(line, 69, "Loc...");
  place(line, 76, "Box...");
  place(line, 83, "Size");
  place(line, 88, "Lst-Updt");
  return line;
}

std::string detail_line(const LibRecord& r) {
  std::string line = blank_line();
  place(line, 1, zero_suppressed(r.number(lib_number), 5));
  place(line, 7, r.get(lib_usage_1));
  place(line, 53, r.get(lib_volume));
  place(line, 60, slashed_date(r.get(lib_date)));
  place(line, 69, r.get(lib_location));
  place(line, 76, r.get(lib_box));
  place(line, 85, r.get(lib_size));
  if (r.number(lib_last_update) > 0) place(line, 88, slashed_date(r.get(lib_last_update)));
  return line;
}

std::string summary_line(unsigned long rpt_record_count) {
  std::string count = std::to_string(rpt_record_count);
  // A count of 7 becomes "0007"; 12345 stays as it is.
  if (count.size() < 4) count.insert(0, 4 - count.size(), '0');
  std::string line = blank_line();
  place(line, 1, count + " - Records Selected");
  return line;
}

void ReportLayout::start_new_run() {
  rpt_page_number_ = 0;
  rpt_line_count_ = 0;
  rpt_previous_box_.assign(lib_box.length, ' ');
}

void ReportLayout::set_up_heading(std::string_view run_date, std::string_view report_name) {
  rpt_run_date_.assign(run_date);
  rpt_report_name_.assign(report_name);
}

void ReportLayout::print_heading() {
  ++rpt_page_number_;
  write(blank_line(), Advance::new_page);
  write(heading_line(rpt_run_date_, rpt_report_name_, rpt_page_number_), Advance::one_line);
  write(column_line(), Advance::one_line);
  write(blank_line(), Advance::one_line);
  rpt_line_count_ = 0;
}

void ReportLayout::print_detail(const LibRecord& r, char rpt_choice) {
  const std::string rpt_detail_line = detail_line(r);
  // Only the previous box is remembered, so records of one box must arrive together. The blank
  // line counts towards the page like a detail line.
  if (rpt_choice == 'B' && r.get(lib_box) != rpt_previous_box_) {
    ++rpt_line_count_;
    rpt_previous_box_.assign(r.get(lib_box));
    write(blank_line(), Advance::one_line);
  }
  write(rpt_detail_line, Advance::one_line);
  ++rpt_line_count_;
  // Checked only after the record is out, so a box's blank line and its first record stay on one
  // page. If the last record passes the limit, the summary stands alone under a new heading.
  if (rpt_line_count_ > kRptLineLimit) print_heading();
}

void ReportLayout::print_summary(unsigned long rpt_record_count) {
  write(summary_line(rpt_record_count), Advance::two_lines);
}

void ReportLayout::print_incomplete(std::string_view why) {
  std::string line = blank_line();
  place(line, 1, std::string("*** Report incomplete: ").append(why).append(" ***"));
  write(line, Advance::one_line);
}

}  // namespace olvd
