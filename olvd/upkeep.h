// The commands that keep a catalogue safe, as functions that the tests can
// run in a process of their own: olvd check, olvd backup and olvd restore.
// Each takes the session (enters the catalogue itself) and returns the exit
// status.
#pragma once

#include <cstddef>
#include <string>

#include "olvd/session.h"

namespace olvd::cli {

struct CheckOptions {
  bool images = false;  // --images: digest every image again
  bool repair = false;  // --repair
};
int run_check(Session& session, const CheckOptions& options);

struct BackupOptions {
  std::string directory;  // DIR, empty: backups/ in the catalogue directory
  std::size_t keep = 10;  // --keep N
  bool list = false;      // --list
};
int run_backup(Session& session, const BackupOptions& options);

// BACKUP: a backup folder, or the name of one in the catalogue's backups/.
int run_restore(Session& session, const std::string& backup);

}  // namespace olvd::cli
