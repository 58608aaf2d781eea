// OLVDUPDT: the interactive maintenance program of the diskette catalogue in
// the current directory (DISK-LIB.DAT and DISK-XRF.DAT).
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "maint/maintenance.h"
#include "platform/catalogue_lock.h"
#include "platform/console/console.h"
#include "platform/console/terminal_ncurses.h"
#include "platform/program_start.h"
#include "platform/record.h"
#include "platform/text_encoding.h"


const char* const kHelp =
    "Usage: OLVDUPDT\n"
    "Maintains the diskette catalogue in the current directory: DISK-LIB.DAT\n"
    "(one record per diskette) and its key-word index DISK-XRF.DAT.  From the\n"
    "menu you add, change, view, remove and browse records, list them from a\n"
    "key word or a date onward, and print reports.  When a file is missing or\n"
    "cannot be opened, answer N on the message line to create a new one (a file\n"
    "that could not be opened is kept aside under a new name).\n"
    "Keys: Enter and Tab next field, Up/Down previous/next, Home first field,\n"
    "F10 or Esc end an entry and store it, Page Down next list page, F1 help.\n";

int main(int argc, char** argv) {
  if (auto end = olvd::answer_arguments(argc, argv, "OLVDUPDT", kHelp)) return *end;
  olvd::CatalogueLock lock(".");
  if (!olvd::catalogue_free(lock, "OLVDUPDT")) return 1;
  std::string error;
  std::unique_ptr<olvd::NcursesTerminal> terminal = olvd::NcursesTerminal::open(error);
  if (!terminal) {
    std::fprintf(stderr, "OLVDUPDT: %s\n", error.c_str());
    return 1;
  }
  int status = 0;
  bool ended_at_once = false;
  std::string why;
  {
    olvd::Console console(*terminal);
    olvd::Maintenance maintenance(console, [] { return olvd::local_time_text("%y%m%d"); });
    status = maintenance.run();
    why = maintenance.error();
    ended_at_once = maintenance.ended_at_once();
    // A confirmed Quit leaves an empty screen; a run that ended at once in
    // a step leaves the screen as it stands.
    if (status == 0 && maintenance.menu_choice == 'Q' && why.empty())
      terminal->leave_empty();
    else if (maintenance.ended_at_once())
      terminal->leave_showing(console.screen());
  }
  terminal.reset();  // the terminal is restored before anything is printed
  // A screen left as it stands keeps its lines: the reason goes only to an
  // error output that is not the terminal the screen is on (a script, a log).
  if (!why.empty() && !(ended_at_once && olvd::same_terminal(STDERR_FILENO, STDOUT_FILENO)))
    std::fprintf(stderr, "OLVDUPDT: %s\n", olvd::printable(why).c_str());
  return status;
}
