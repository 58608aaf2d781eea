// The print layer of the reports: the exact 96-column lines of a report and
// the page accounting.
//
// A page is a heading (a blank line at the top of a new page, the heading
// line, the column-title line, a blank line) and then counted lines: the
// detail lines and, in the box report, the blank line before each new box.
// After a detail line that brings the count past the limit of 69, a new page
// is started; so a page carries at most 71 counted lines (70, or 71 when its
// last record began a new box with 69 already counted).  The summary line
// follows the last line after one blank line and is not counted.
//
// Diskette numbers print in full, five positions, and volumes with all six
// characters:
//
//   columns  1-5  number (leading zeros as blanks)   7-51  usage line 1
//           53-58 volume    60-67 date mm/dd/yy    69-73 location
//           76-80 box       85    size             88-95 last update
#pragma once

#include <string>
#include <string_view>

#include "catalogue/lib_record.h"
#include "reports/print_file.h"

namespace olvd {

constexpr std::size_t kPrintWidth = 96;
constexpr int kRptLineLimit = 69;

// `run_date` is YYMMDD; `page` shows in at least three positions.
std::string heading_line(std::string_view run_date, std::string_view report_name,
                         unsigned long page);
std::string column_line();
std::string detail_line(const LibRecord& r);
// The count in at least four digits with leading zeros.
std::string summary_line(unsigned long rpt_record_count);

class ReportLayout {
 public:
  explicit ReportLayout(PrintFile& prnt_file) : prnt_file_(prnt_file) {}

  // A new run: page 0 (the first heading makes it 1), previous box blank.
  void start_new_run();
  void set_up_heading(std::string_view run_date, std::string_view report_name);
  void print_heading();
  // `rpt_choice` "B" groups the records by box.
  void print_detail(const LibRecord& r, char rpt_choice);
  void print_summary(unsigned long rpt_record_count);
  // A closing line saying the report lacks records, and why.
  void print_incomplete(std::string_view why);

  unsigned long page_number() const { return rpt_page_number_; }
  int line_count() const { return rpt_line_count_; }

 private:
  void write(std::string_view line, Advance advance) { prnt_file_.write(line, advance); }

  PrintFile& prnt_file_;
  std::string rpt_run_date_ = "000000";
  std::string rpt_report_name_;
  unsigned long rpt_page_number_ = 0;
  int rpt_line_count_ = 0;
  std::string rpt_previous_box_ = std::string(lib_box.length, ' ');
};

}  // namespace olvd
