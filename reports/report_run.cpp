#include "reports/report_run.h"

namespace olvd {

void olvdrpts(char& rpt_choice, Console& console, ReportOutcome& outcome) {
  (void)console;
  outcome = ReportOutcome{};
  if (rpt_choice == 'u') rpt_choice = 'U';
  if (rpt_choice == 'n') rpt_choice = 'N';
  if (rpt_choice == 'b') rpt_choice = 'B';
}

void olvdrpts(char& rpt_choice, Console& console) {
  ReportOutcome outcome;
  olvdrpts(rpt_choice, console, outcome);
}

}  // namespace olvd
