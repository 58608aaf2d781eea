// OLVDRPTS: the report subprogram of the maintenance program.  One call
// prints one complete report of the catalogue on the printer: the usage
// report (by first usage line), the number report (by diskette number) or
// the box report (by box, then number, a blank line before each new box).
//
// The call reads DISK-LIB through a connection of its own, opened for input
// while the maintenance program keeps its update connection, so a record
// written just before the call is printed.  The usage and box reports go
// through a sort into the work file "$$WORK" in the current directory; that
// file is replaced if it exists and is gone when the call returns, whatever
// the report.  Progress shows at line 21, column 3 of the caller's screen.
// Nothing of one call is kept for the next: every report starts at page 1.
#pragma once

#include <string>
#include <string_view>

#include "catalogue/lib_record.h"
#include "platform/console/console.h"
#include "platform/file_service/indexed_file.h"
#include "reports/print_file.h"
#include "reports/report_layout.h"
#include "reports/report_sort.h"
#include "reports/work_file.h"

namespace olvd {

// What the caller learns beyond the printed report.  A report always runs
// through to its end; when the printer could not be opened or written, or
// the catalogue could not be read to its end, `failure` says so in words
// that fit the message line (at most 58 characters), so that a lost report
// is never taken for a printed one.
struct ReportOutcome {
  std::string failure;  // empty: the whole report went to the printer
  bool ok() const { return failure.empty(); }
};

// `rpt_choice` is one of "U", "N", "B" or their small forms; a small letter
// is replaced by its capital in the caller's item.
void olvdrpts(char& rpt_choice, Console& console, ReportOutcome& outcome);
void olvdrpts(char& rpt_choice, Console& console);

// One report run, the state of one call.
class ReportRun {
 public:
  static constexpr std::size_t kMessageWidth = 58;

  ReportRun(char& rpt_choice, Console& console,
            PrinterSetting printer = PrinterSetting::from_environment());
  // The run date (YYMMDD) instead of the system's, for tests.
  void set_run_date(std::string yymmdd) { rpt_run_date_ = std::move(yymmdd); }

  ReportOutcome run();

 private:
  void start_new_run();
  void upper_case_choice();
  void begin_report(std::string_view report_name);
  void usage_report();
  void number_report();
  void box_report();
  // The usage and box reports: the same steps, their own keys and messages.
  void sorted_report(std::vector<Field> keys, std::string_view sorting,
                     std::string_view printing, std::string_view complete);
  void sort_input(ReportSort& sort_olvd);
  void open_lib();
  void read_library_file();
  void read_work_file();
  void finish();
  void show_progress(std::string_view message);
  // Only the first problem of a run is kept; it explains the rest.
  void note_problem(std::string what);
  ReportOutcome outcome() const;

  char& rpt_choice_;
  Console& console_;
  LibRecord lib_record_;
  std::string rpt_end_flag_ = "   ";
  unsigned long rpt_record_count_ = 0;
  std::string rpt_run_date_;
  PrintFile prnt_file_;
  ReportLayout layout_;
  IndexedFile disk_lib_;
  WorkFile work_olvd_;
  std::string problem_;  // why the report lacks records; empty when it has them all
};

}  // namespace olvd
