// OLVDXREF: rebuilds DISK-XRF.DAT from DISK-LIB.DAT in the current directory.
#include <cstdio>

#include "platform/catalogue_lock.h"
#include "platform/console/batch_display.h"
#include "platform/program_start.h"
#include "platform/text_encoding.h"
#include "xref/rebuild.h"

// Answers the command-line arguments first, then takes the catalogue lock, runs one rebuild and
// returns its status as the exit code.
const char* const kHelp =
    "Usage: OLVDXREF\n"
    "Rebuilds the key-word index DISK-XRF.DAT from the diskette library\n"
    "DISK-LIB.DAT in the current directory, then shows how many records were\n"
    "read and how many key words of each kind were indexed.  The old index is\n"
    "replaced only when the rebuild has run to its end.\n";

int main(int argc, char** argv) {
  if (auto end = olvd::answer_arguments(argc, argv, "OLVDXREF", kHelp)) return *end;
  // Locals are destroyed in reverse order, so the lock object outlives the rebuild and its two
  // files.
  olvd::CatalogueLock lock(".");
  if (!olvd::catalogue_free(lock, "OLVDXREF")) return 1;
  olvd::BatchDisplay display(stdout);
  olvd::Rebuild rebuild(display);
  int status = rebuild.run();
  // A pass that fails returns before the statistics box and its finish(), so the display is
  // finished here, ahead of the error text.
  display.finish();
  // Paths in it (a link's target) come from outside: written escaped.
  if (status != 0) std::fprintf(stderr, "OLVDXREF: %s\n", olvd::printable(rebuild.error()).c_str());
  return status;
}
