// SharedRead: the files of a catalogue read as one committed state of them
// all, beside a program that changes them (the maintenance program open in
// another window, a rebuild, an import).  Part of the file service.
//
// A connection of each file has its read transaction open; the shared
// locks on all of them are taken together, in one try:
// when a file cannot be locked at once (a commit is under way), every lock
// taken is given up again and the whole is tried afresh a moment later, so
// that a reader never holds one file while it waits for another (a writer
// committing both would wait for it in turn).  While the locks are held no
// program can commit a change to any of the files, so every other
// connection of this process that reads them meanwhile (the opens of
// IndexedFile, the checks and copies of file_upkeep.h) sees that same
// state: SQLite lets a process that holds a shared lock on a file take
// more of them without asking the system again.
//
// A replacement of the files under way (the note of file_set.h, or a file
// renamed over another between the look before and the look after the
// locks) is waited for too.
//
// While a SharedRead is held, the process touches nothing beside the files
// it reads: the opens for input leave the temporaries and journals of
// other programs alone (they are another program's business, not debris).
// What a crash left (a hot journal) is rolled back by SQLite itself while
// the locks are taken, once, before anything reads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/file_service/file_status.h"

namespace olvd {

class SharedRead {
 public:
  SharedRead();
  ~SharedRead();  // gives the locks up
  SharedRead(const SharedRead&) = delete;
  SharedRead& operator=(const SharedRead&) = delete;

  // Takes the shared locks of the files at `paths` that are there (names in
  // the current directory; a missing one is left out, as is one that is
  // not a database at all: its own open says what it is).  Waits up to
  // `wait_ms` for a commit or a replacement under way; "30" with `error`
  // naming the file when the wait ran out, "00" otherwise.
  FileStatus take(const std::vector<std::string>& paths, std::string& error, int wait_ms = kWaitMs) noexcept;
  void release() noexcept;
  bool held() const;

  // Whether every file is still the one whose state is held (none renamed
  // over, made or removed since take()): what was read meanwhile through
  // other connections was then of that one state.
  bool unchanged() const;

  // Whether a SharedRead is held anywhere in this process.
  static bool any_held();

  // How long a reader waits for a commit under way.
  static constexpr int kWaitMs = 5000;

  struct Held;

 private:
  std::unique_ptr<Held> held_;
};

}  // namespace olvd
