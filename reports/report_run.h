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

#include "common/console.h"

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

}  // namespace olvd
