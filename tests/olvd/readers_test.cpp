// The commands that only read give the catalogue up once they have read
// it: one whose output is not taken (a pager left open, a terminal stopped
// with Ctrl-S) does not keep another program from committing a change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/olvd/catalogue_fixture.h"

namespace olvd::test {
namespace {

TEST(Readers, AReaderWhoseOutputIsNotTakenHoldsNoFileOfTheCatalogue) {
  Catalogue cat;
  std::vector<Diskette> many;
  // Far more output than a pipe holds.
  for (unsigned n = 1; n <= 2000; ++n) many.push_back({n, "DISK " + std::to_string(n) + " with a usage line of some length"});
  cat.write(many);
  for (const char* args : {"find DISK", "find --format json DISK", "export", "export --format tsv"}) {
    SCOPED_TRACE(args);
    // The output goes into a FIFO of which one byte is read, then nothing
    // until a change has been committed beside the command, or tried often
    // enough.
    const std::string script =
        "cd '" + cat.dir.path() + "' || exit 9; rm -f p status; mkfifo p || exit 9; "
        "{ " OLVD_BIN_DIR "/olvd -C cat " + std::string(args) + " >p 2>/dev/null; echo $? >status; } & "
        // The first byte of output: the command has read what it shows.
        "exec 3<p; dd bs=1 count=1 <&3 >/dev/null 2>&1; said='never committed'; "
        "for i in $(seq 200); do "
        // A change that writes pages (and so needs the file to itself), and
        // leaves the records as they were.
        "  if sqlite3 cat/DISK-LIB.DAT 'PRAGMA busy_timeout=0' \"BEGIN IMMEDIATE; INSERT INTO records VALUES "
        "(x'00', NULL, x'00'); DELETE FROM records WHERE key1 = x'00'; COMMIT\" >/dev/null 2>&1; then "
        "    if [ -e status ]; then said='the command ended first'; else said='committed while the output waited'; fi; "
        "    break; "
        "  fi; sleep 0.05; "
        "done; cat <&3 >/dev/null; wait; echo \"$said $(cat status)\"";
    std::string out;
    EXPECT_EQ(run_command(script, &out), 0);
    EXPECT_EQ(out, "committed while the output waited 0\n");
  }
}

}  // namespace
}  // namespace olvd::test
