// FaultInjection: the file layer under the indexed files that fails or
// kills at a chosen write, for the tests of disk failures and crashes (and
// the benchmarks, which count writes with it).  It is SQLite's default file
// layer with the writes and syncs counted; the programs never use it.
#pragma once

namespace olvd {

// A seam for tests of failures: once armed, files opened afterwards go
// through a file layer that fails the n-th write or sync from now on (and
// every one after it, as a full disk does) with a disk-full error.  Files
// already open are not affected.  disarm() ends it for files opened later.
struct FaultInjection {
  static void arm(long fail_at_write_or_sync);
  // As arm(), but the n-th write, sync or removal of a file (a journal at
  // the end of a commit) from now on kills the process with SIGKILL before
  // it is done, as a crash or a power cut there would.
  static void arm_kill(long kill_at_write_sync_or_delete);
  static void disarm();
  // Writes and syncs (and, armed to kill, removals) counted since arm().
  static long count();
};

}  // namespace olvd
