// The shared read of a catalogue's files over SQLite (shared_read.h).
#include "platform/file_service/shared_read.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "platform/file_service/file_set.h"

namespace olvd {

namespace {

std::atomic<int> reads_held{0};

// Which file is at a path: none, or its device and inode.
struct Identity {
  bool there = false;
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(const std::string& path) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) return {};
  return {true, sb.st_dev, sb.st_ino};
}

std::vector<Identity> identities_of(const std::vector<std::string>& paths) {
  std::vector<Identity> out;
  for (const std::string& p : paths) out.push_back(identity_of(p));
  return out;
}

bool busy(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

void pause_ms(int ms) {
  const timespec t{ms / 1000, (ms % 1000) * 1000000L};
  ::nanosleep(&t, nullptr);
}

}  // namespace

struct SharedRead::Held {
  std::vector<sqlite3*> dbs;  // a connection of each file, its read transaction open
  bool taken = false;
  std::vector<std::string> paths;
  std::vector<Identity> identities;
  bool counted = false;

  void close() {
    for (sqlite3* db : dbs) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close_v2(db);
    }
    dbs.clear();
    taken = false;
  }
  ~Held() {
    close();
    if (counted) --reads_held;
  }
};

SharedRead::SharedRead() = default;
SharedRead::~SharedRead() { release(); }

bool SharedRead::held() const { return held_ && held_->taken; }
bool SharedRead::any_held() { return reads_held.load() > 0; }
void SharedRead::release() noexcept { held_.reset(); }

bool SharedRead::unchanged() const { return held() && identities_of(held_->paths) == held_->identities; }

namespace {

enum class Try { held, busy, failed };

// One try: every file locked, or none.  `left_out` gathers
// the files that are not databases SQLite can read (their own open says
// why); `busy_file` names the file that could not be locked at once.
Try try_once(SharedRead::Held& h, const std::vector<std::string>& paths, std::vector<std::string>& left_out,
             std::string& busy_file, std::string& error) {
  h.close();
  h.paths.clear();
  if (path_exists(kReplacementNote)) {
    busy_file = kReplacementNote;
    return Try::busy;
  }
  std::vector<std::string> present;
  for (const std::string& p : paths)
    if (path_exists(p) && std::find(left_out.begin(), left_out.end(), p) == left_out.end()) present.push_back(p);
  const std::vector<Identity> before = identities_of(present);
  // A connection of each file, whose read transaction takes the file's
  // shared lock at its first read: of the header alone, so that nothing of
  // the file's schema is read (a hot journal beside it is rolled back
  // first, by SQLite).  One connection with every file attached read each
  // schema at its attach: 0.26 ms of the 3.3 of a find by file name.
  for (const std::string& path : present) {
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (db) h.dbs.push_back(db);
    if (opened == SQLITE_NOMEM || !db) {
      error = "cannot open a connection: out of memory";
      return Try::failed;
    }
    if (opened != SQLITE_OK) {
      left_out.push_back(path);
      return Try::busy;  // afresh without it, at once
    }
    // Nothing a file holds may run code of its own.
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_busy_timeout(db, 0);
    sqlite3_exec(db, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
      error = std::string("cannot begin a read: ") + sqlite3_errmsg(db);
      return Try::failed;
    }
    const int rc = sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    if (busy(rc)) {
      busy_file = path;
      return Try::busy;
    }
    if (rc != SQLITE_OK) {
      left_out.push_back(path);
      return Try::busy;
    }
  }
  // Nothing replaced meanwhile: what is locked is what is at the names.
  if (path_exists(kReplacementNote)) {
    busy_file = kReplacementNote;
    return Try::busy;
  }
  if (identities_of(present) != before) {
    busy_file = present.empty() ? std::string() : present.front();
    return Try::busy;
  }
  h.paths = paths;
  h.identities = identities_of(paths);
  h.taken = true;
  return Try::held;
}

}  // namespace

FileStatus SharedRead::take(const std::vector<std::string>& paths, std::string& error, int wait_ms) noexcept {
  try {
    release();
    auto h = std::make_unique<Held>();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    std::vector<std::string> left_out;
    std::string busy_file;
    int pause = 1;
    for (;;) {
      const std::size_t left_before = left_out.size();
      switch (try_once(*h, paths, left_out, busy_file, error)) {
        case Try::held:
          ++reads_held;
          h->counted = true;
          held_ = std::move(h);
          return FileStatus::success();
        case Try::failed:
          h->close();
          return FileStatus::failure();
        case Try::busy:
          break;
      }
      h->close();
      if (left_out.size() != left_before) continue;
      if (std::chrono::steady_clock::now() >= deadline) {
        if (busy_file == kReplacementNote)
          error = std::string("a replacement of the catalogue's files is under way (") + kReplacementNote +
                  " is there); it was waited for";
        else
          error = busy_file + ": locked by another program (it was waited for; the file is not damaged)";
        return FileStatus::failure();
      }
      pause_ms(pause);
      pause = std::min(pause * 2, 20);
    }
  } catch (...) {
    error = "out of memory";
    return FileStatus::failure();
  }
}

}  // namespace olvd
