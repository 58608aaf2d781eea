// OLVDXREF: rebuilds DISK-XRF.DAT from DISK-LIB.DAT in the current directory.
#include <cstdio>
#include <cstring>

#include "common/batch_display.h"
#include "common/catalogue_lock.h"
#include "xref/rebuild.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("OLVDXREF %s\n", OLVD_VERSION);
    return 0;
  }
  if (argc > 1) {
    std::printf(
        "Usage: OLVDXREF\n"
        "Rebuilds the key-word index DISK-XRF.DAT from the diskette library\n"
        "DISK-LIB.DAT in the current directory, then shows how many records were\n"
        "read and how many key words of each kind were indexed.  The old index is\n"
        "replaced only when the rebuild has run to its end.\n");
    return std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
  }
  olvd::CatalogueLock lock(".");
  if (!lock.held()) {
    std::fprintf(stderr, "OLVDXREF: %s\n", lock.error().c_str());
    return 1;
  }
  olvd::BatchDisplay display(stdout);
  olvd::Rebuild rebuild(display);
  int status = rebuild.run();
  display.finish();
  if (status != 0) std::fprintf(stderr, "OLVDXREF: %s\n", rebuild.error().c_str());
  return status;
}
