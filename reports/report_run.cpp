/*
 * Runs one report, from the choice letter to the message that tells how it ended. The number
 * report prints library records as they are read; the usage and box reports pass them through a
 * sort into a work file and print from there. Both ways share one record area and one end flag:
 * each read either fills the record or sets the flag to "YES", which stops the loops. Problems do
 * not break off the run; the first is kept, and the closing steps still print the summary, close
 * the files and delete the work file.
 */
#include "reports/report_run.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace olvd {

namespace {

constexpr int kProgressLine = 21, kProgressColumn = 3;

// `text` cut to `width`, keeping its end (a path's last part tells most).
std::string tail_of(std::string_view text, std::size_t width) {
  if (text.size() <= width) return std::string(text);
  if (width <= 3) return std::string(text.substr(text.size() - width));
  // With width 10, a longer name becomes "..." and its last 7 characters.
  return "..." + std::string(text.substr(text.size() - (width - 3)));
}

// "Printer <name>: <what failed>" in the message line's 58 positions; the
// name gives way first, down to its last ten characters.
std::string printer_message(std::string_view name, std::string_view what) {
  constexpr std::size_t width = ReportRun::kMessageWidth;
  const std::string fixed = std::string(": ").append(what);
  const std::string head = "Printer ";
  // For "command not found" the fixed parts take 8 and 19 of the 58 positions, so 31 are left for
  // the name. The comparison keeps the unsigned subtraction from wrapping when the reason is long.
  std::size_t room = width > head.size() + fixed.size() ? width - head.size() - fixed.size() : 0;
  room = std::max<std::size_t>(room, std::min<std::size_t>(name.size(), 10));
  std::string message = head + tail_of(name, room) + fixed;
  // Needed when the name was given its minimum although no room was left: the end of the reason is
  // then cut.
  if (message.size() > width) message.resize(width);
  return message;
}

}  // namespace

void olvdrpts(char& rpt_choice, Console& console, ReportOutcome& outcome) {
  // The run holds the caller's letter by reference, so a lower-case choice comes back to the
  // caller in upper case.
  ReportRun run(rpt_choice, console);
  outcome = run.run();
}

void olvdrpts(char& rpt_choice, Console& console) {
  ReportOutcome outcome;
  olvdrpts(rpt_choice, console, outcome);
}

ReportRun::ReportRun(char& rpt_choice, Console& console, PrinterSetting printer)
    : rpt_choice_(rpt_choice),
      console_(console),
      rpt_run_date_(local_time_text("%y%m%d")),
      prnt_file_(std::move(printer)),
      layout_(prnt_file_),
      disk_lib_(kDiskLib) {}

ReportOutcome ReportRun::run() {
  start_new_run();
  layout_.set_up_heading(rpt_run_date_, "");
  upper_case_choice();
  if (rpt_choice_ == 'U') {
    begin_report("Usage");
    usage_report();
  }
  if (rpt_choice_ == 'N') {
    begin_report("Nmbr");
    number_report();
  }
  if (rpt_choice_ == 'B') {
    begin_report("Box");
    box_report();
  }
  // Reached for other letters too. The print file was then never opened, and the summary is
  // dropped there. The outcome must be taken after this, since closing the printer can still turn
  // up a failure.
  finish();
  return outcome();
}

void ReportRun::start_new_run() {
  rpt_record_count_ = 0;
  layout_.start_new_run();
  problem_.clear();
}

void ReportRun::upper_case_choice() {
  if (rpt_choice_ == 'u') rpt_choice_ = 'U';
  if (rpt_choice_ == 'n') rpt_choice_ = 'N';
  if (rpt_choice_ == 'b') rpt_choice_ = 'B';
}

// The report name into the heading, the print file opened and the first
// page started before any record is read or sorted.
void ReportRun::begin_report(std::string_view report_name) {
  layout_.set_up_heading(rpt_run_date_, report_name);
  // Must come before the heading, because the print file ignores lines while it is not open.
  prnt_file_.open();
  layout_.print_heading();
  // Sends the heading out now; it would otherwise wait in the buffer through the whole sort.
  prnt_file_.flush();
}

void ReportRun::usage_report() {
  sorted_report({lib_usage_1}, "Usage report - sorting ", "Usage report - printing",
                "Usage report - complete");
}

void ReportRun::box_report() {
  // Box comes first, so that records of one box arrive together as the layout's grouping needs;
  // the number orders them within a box.
  sorted_report({lib_box, lib_number}, "  Box report - sorting ", "  Box report - printing",
                "  Box report - complete");
}

void ReportRun::sorted_report(std::vector<Field> keys, std::string_view sorting,
                              std::string_view printing, std::string_view complete) {
  show_progress(sorting);
  ReportSort sort_olvd(std::move(keys));
  if (sort_olvd.start()) sort_input(sort_olvd);
  if (sort_olvd.sort() && sort_olvd.deliver(work_olvd_)) {
    // Reading the library left the flag at "YES", so it must be cleared or nothing would be
    // printed.
    rpt_end_flag_ = "   ";
    if (FileStatus s = work_olvd_.open_input(); !s.ok()) {
      note_problem(std::string(WorkFile::kName) + " not opened (" + std::string(s.code()) + ")");
      rpt_end_flag_ = "YES";
    } else {
      // The first record is read ahead of the print loop, so an empty work file prints no detail.
      read_work_file();
    }
  } else {
    // The records read are counted, but none can be printed.
    if (sort_olvd.failed()) note_problem("sort failed, " + sort_olvd.failure());
    if (disk_lib_.is_open()) (void)disk_lib_.close();
    rpt_end_flag_ = "YES";
  }
  sort_olvd.end();
  show_progress(printing);
  while (rpt_end_flag_ != "YES") {
    layout_.print_detail(lib_record_, rpt_choice_);
    read_work_file();
  }
  show_progress(complete);
}

// Every library record, straight after it is read, to the sort.
void ReportRun::sort_input(ReportSort& sort_olvd) {
  open_lib();
  while (rpt_end_flag_ != "YES") {
    read_library_file();
    // The last read brings no record, hence the first test. A record the sort refuses has already
    // been counted and ends the reading.
    if (rpt_end_flag_ != "YES" && !sort_olvd.release(lib_record_)) rpt_end_flag_ = "YES";
  }
  (void)disk_lib_.close();
}

void ReportRun::number_report() {
  open_lib();
  read_library_file();
  show_progress(" Nmbr report - printing");
  while (rpt_end_flag_ != "YES") {
    layout_.print_detail(lib_record_, rpt_choice_);
    read_library_file();
  }
  show_progress(" Nmbr report - complete");
}

void ReportRun::open_lib() {
  rpt_end_flag_ = "   ";
  if (FileStatus s = disk_lib_.open(OpenMode::input); !s.ok()) {
    note_problem("DISK-LIB not opened (" + std::string(s.code()) + ")");
    rpt_end_flag_ = "YES";
  }
}

// A read that fails other than at the end is no record: the reading stops
// and the report says it is incomplete.
void ReportRun::read_library_file() {
  // The number report reads even after a failed open; this ends it at once without a second
  // problem.
  if (!disk_lib_.is_open()) {
    rpt_end_flag_ = "YES";
    return;
  }
  const FileStatus s = disk_lib_.read_next(lib_record_);
  if (s.ok()) {
    // Counting happens only here, so the sorted reports count what was read from the library, not
    // what was printed.
    ++rpt_record_count_;
  } else {
    if (!s.end()) note_problem("DISK-LIB read failed (" + std::string(s.code()) + ")");
    rpt_end_flag_ = "YES";
  }
}

void ReportRun::read_work_file() {
  const FileStatus s = work_olvd_.read_next(lib_record_);
  if (!s.ok()) {
    if (!s.end()) note_problem(std::string(WorkFile::kName) + " read failed (" + std::string(s.code()) + ")");
    rpt_end_flag_ = "YES";
  }
}

void ReportRun::finish() {
  // The closing lines must go out before the printer is closed, as later lines would be dropped.
  layout_.print_summary(rpt_record_count_);
  if (!problem_.empty()) layout_.print_incomplete(problem_);
  if (disk_lib_.is_open()) (void)disk_lib_.close();
  prnt_file_.close();
  if (work_olvd_.is_open()) (void)work_olvd_.close();
  (void)WorkFile::delete_file();
}

void ReportRun::show_progress(std::string_view message) {
  console_.show(message, Show{kProgressLine, kProgressColumn});
  console_.refresh();
}

void ReportRun::note_problem(std::string what) {
  // Later problems often follow from the first, so the first is the one reported.
  if (problem_.empty()) problem_ = std::move(what);
}

ReportOutcome ReportRun::outcome() const {
  ReportOutcome o;
  // A printer failure takes precedence, and a library or sort problem is then not shown to the
  // user.
  if (prnt_file_.failed()) {
    o.failure = printer_message(prnt_file_.setting().name, prnt_file_.failure());
  } else if (!problem_.empty()) {
    o.failure = "Report incomplete: " + problem_;
    // The opening words take 19 positions, which leaves 39 of the 58 for the problem.
    if (o.failure.size() > kMessageWidth) o.failure.resize(kMessageWidth);
  }
  return o;
}

}  // namespace olvd
