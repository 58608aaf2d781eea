// OLVDCNVT: converts DISK-OLD.DAT into DISK-LIB.DAT and an empty
// DISK-XRF.DAT in the current directory.
#include <unistd.h>

#include <cstdio>

#include "convert/conversion.h"
#include "platform/catalogue_lock.h"
#include "platform/console/batch_display.h"
#include "platform/program_start.h"
#include "platform/text_encoding.h"

// Runs one conversion from start to end: the arguments are answered first, then the current
// directory's catalogue is locked, and only then is anything converted. The statistics go to
// standard output through the display, while the closing messages go to standard error.
const char* const kHelp =
    "Usage: OLVDCNVT\n"
    "Converts the old-format catalogue DISK-OLD.DAT in the current directory into\n"
    "a new diskette library DISK-LIB.DAT and an empty key-word index DISK-XRF.DAT,\n"
    "then shows how many records were read and written.  Run OLVDXREF afterwards\n"
    "to fill the index.\n"
    "\n"
    "DISK-OLD.DAT is either a catalogue file of this system or a flat export of\n"
    "fixed 384-byte records (one after another, or one per line ended by \"\\n\" or\n"
    "\"\\r\\n\").  Both output files are replaced, and only when the conversion has\n"
    "run to its end; when DISK-OLD.DAT is missing or unreadable nothing is changed.\n"
    "A library that held records is kept as DISK-LIB.DAT.replaced-<date>-<time>;\n"
    "olvd restore DISK-LIB.DAT.replaced-<date>-<time> puts it back.\n"
    "Records refused for a number converted already are listed below the box, and\n"
    "the exit status is then 1.\n";

int main(int argc, char** argv) {
  // A value here is the exit status of a run that ends at once, before the lock is taken.
  if (auto end = olvd::answer_arguments(argc, argv, "OLVDCNVT", kHelp)) return *end;
  // Lives until main returns, so it outlasts both the conversion and its messages.
  olvd::CatalogueLock lock(".");
  if (!olvd::catalogue_free(lock, "OLVDCNVT")) return 1;
  olvd::BatchDisplay display(stdout);
  // Declared after the display it reports through, and so destroyed before it.
  olvd::Conversion conversion(display);
  int status = conversion.run();
  display.finish();
  // Said below the statistics box; a script or a log gets it on the error
  // output as well.
  if (!conversion.kept_as().empty() && !::isatty(STDERR_FILENO))
    std::fprintf(stderr, "OLVDCNVT: the old DISK-LIB.DAT was kept as %s%s%s\n",
                 olvd::printable(conversion.kept_as()).c_str(),
                 conversion.undo_command().empty() ? "" : "; to go back to it: ",
                 olvd::printable(conversion.undo_command()).c_str());
  // Status 1 does not mean that nothing changed: a run that replaced both files but refused a
  // repeated number ends here too.
  if (status != 0) std::fprintf(stderr, "OLVDCNVT: %s\n", olvd::printable(conversion.error()).c_str());
  return status;
}
