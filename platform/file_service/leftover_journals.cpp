// What a crash leaves beside a file of the catalogue, and how it is settled
// before the file is replaced or moved aside.
//
// A change over two files (the library and its index, in one transaction)
// leaves, when it is cut short in its commit, a rollback journal beside
// each file and a super-journal listing both journals; each journal names
// the super-journal at its end.  While the super-journal is there, each
// journal is hot: the next open of its file plays it back.  A file built
// anew and renamed over the old one would have the old file's journal
// played onto it, so the journal must be rolled back onto the file it
// belongs to first, together with the other journals of its super-journal,
// and only then may the file be replaced.
//
// SQLite does the rolling back itself when a file is opened and read; this
// file only finds which files to open.  It is the one other file that
// includes SQLite, because recovery is SQLite's own.
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_service/leftover_journals.h"
#include "platform/file_descriptor.h"
#include "platform/file_service/indexed_file.h"

namespace olvd {

namespace {

constexpr unsigned char kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
constexpr int kLockWaitMs = 5000;
constexpr const char* kLockedText = "locked by another program";
constexpr const char* kLockedWords = "locked by another program (it was waited for; the file is not damaged)";

bool there(const std::string& path) {
  struct stat sb {};
  return ::lstat(path.c_str(), &sb) == 0;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::string directory_part(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

unsigned long be32(const unsigned char* p) {
  return (static_cast<unsigned long>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// The whole of a small file ("" when it cannot be read).
std::string contents(const std::string& path, std::size_t limit) {
  std::string out;
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW));
  if (!fd.ok()) return out;
  char buf[4096];
  ssize_t n;
  while (out.size() < limit && (n = ::read(fd.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// The super-journal that a rollback journal names at its end, or "" when it
// names none (a change of one file) or its end is not whole.
std::string super_journal_of(const std::string& journal) {
  const FileDescriptor journal_fd(::open(journal.c_str(), O_RDONLY | O_NOFOLLOW));
  if (!journal_fd.ok()) return {};
  const int fd = journal_fd.get();
  std::string name;
  struct stat sb {};
  unsigned char tail[16];
  if (::fstat(fd, &sb) == 0 && sb.st_size >= 16 && ::pread(fd, tail, 16, sb.st_size - 16) == 16 &&
      std::memcmp(tail + 8, kJournalMagic, 8) == 0) {
    const unsigned long length = be32(tail);
    const unsigned long checksum = be32(tail + 4);
    if (length > 0 && length < 65536 && static_cast<off_t>(length) <= sb.st_size - 16) {
      name.resize(length);
      if (::pread(fd, name.data(), length, sb.st_size - 16 - static_cast<off_t>(length)) ==
          static_cast<ssize_t>(length)) {
        unsigned long sum = checksum;
        for (char c : name) sum -= static_cast<unsigned char>(c);
        if ((sum & 0xffffffffu) != 0) name.clear();
        name.resize(std::strlen(name.c_str()));
      } else {
        name.clear();
      }
    }
  }
  return name;
}

// The journals a super-journal lists, each name ended by a zero byte.
std::vector<std::string> journals_listed_in(const std::string& super) {
  std::vector<std::string> out;
  const std::string all = contents(super, 1 << 20);
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    if (end > at) out.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Whether some journal of `super` still belongs to it: one that exists and
// names it.  Only then may a file of it still have to be rolled back.
bool super_journal_in_use(const std::string& super) {
  for (const std::string& journal : journals_listed_in(super)) {
    if (!there(journal)) continue;
    const std::string named = super_journal_of(journal);
    if (!named.empty() && (named == super || same_file(named, super))) return true;
  }
  return false;
}

// A journal that could be played back: it begins with the journal's magic.
// One that is empty or whose header was zeroed holds no change.
bool journal_holds_changes(const std::string& journal) {
  const std::string head = contents(journal, 8);
  return head.size() == 8 && std::memcmp(head.data(), kJournalMagic, 8) == 0;
}

bool is_super_journal_name(const std::string& name) {
  const auto at = name.rfind("-mj");
  if (at == std::string::npos || at == 0 || at + 3 == name.size()) return false;
  for (std::size_t i = at + 3; i < name.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// Opens `file` and reads it, so that SQLite plays back a hot journal beside
// it.  "00" also when there was nothing to play back.
FileStatus roll_back(const std::string& file, std::string& error) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, kLockWaitMs);
    rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
  }
  FileStatus s = status_of_sqlite(rc);
  // A file that is not a database cannot be read, but its journal, if it
  // had one, was played back before its header was read.
  if ((rc & 0xff) == SQLITE_NOTADB) s = FileStatus::success();
  if ((rc & 0xff) == SQLITE_BUSY)
    error = file + ": " + kLockedWords;
  else if (!s.ok())
    error = file + ": a journal left beside it could not be rolled back (" + (db ? sqlite3_errmsg(db) : "cannot open") +
            ")";
  sqlite3_close_v2(db);
  return s;
}

}  // namespace

// Removes the super-journals of `directory` that no journal belongs to any
// more: every file they were written for has been committed or rolled back,
// so they are of use to no one (a commit refused on a full disk leaves one).
void remove_stale_super_journals(const std::string& directory) noexcept {
  DIR* d = ::opendir(directory.c_str());
  if (!d) return;
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (!is_super_journal_name(name)) continue;
    const std::string path = directory + "/" + name;
    struct stat sb {};
    if (::lstat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) continue;
    if (!super_journal_in_use(path)) stale.push_back(path);
  }
  ::closedir(d);
  for (const std::string& path : stale) ::unlink(path.c_str());
}

FileStatus wait_while_locked(const std::string& path, std::string& error) noexcept {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return FileStatus::success();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, kLockWaitMs);
    // The lock of a change: refused while another program changes the
    // file or holds it whole; readers beside it do not stand in its way.
    rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(db);
  if ((rc & 0xff) != SQLITE_BUSY) return FileStatus::success();
  error = path + ": " + kLockedWords;
  return FileStatus::failure();
}

bool locked_by_another_program(const std::string& error) { return error.find(kLockedText) != std::string::npos; }

FileStatus settle_before_replacing(const std::string& path) noexcept {
  std::string error;
  return settle_before_replacing(path, error);
}

FileStatus settle_before_replacing(const std::string& path, std::string& error) noexcept {
  try {
    // SQLite keeps the journal beside the file a link points to.
    // Only a regular file (or none) has a journal of ours beside it.
    struct stat sb {};
    if (::stat(path.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode)) return FileStatus::success();
    std::string file = path;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      file = real;
      std::free(real);
    }
    const std::string journal = file + "-journal";
    if (there(journal)) {
      const std::string super = super_journal_of(journal);
      // The other files of the same commit first, so that both come back
      // to the state before it together.
      if (!super.empty() && there(super)) {
        for (const std::string& other : journals_listed_in(super)) {
          if (other == journal || same_file(other, journal) || !there(other)) continue;
          const std::string named = super_journal_of(other);
          if (named.empty() || !(named == super || same_file(named, super))) continue;
          const std::string other_file = other.substr(0, other.size() - std::strlen("-journal"));
          if (other.size() <= 8 || other.compare(other.size() - 8, 8, "-journal") != 0) continue;
          if (FileStatus s = roll_back(other_file, error); !s.ok()) return s;
        }
      }
      if (there(file)) {
        if (FileStatus s = roll_back(file, error); !s.ok()) return s;
      }
      // What is left now is a journal of a file that is gone, one that
      // holds no change (SQLite leaves those), or one that a writer of
      // another program is filling right now.
      if (there(journal)) {
        if (there(file) && journal_holds_changes(journal)) {
          error = file + ": locked by another program, which is changing it (the file is not damaged)";
          return FileStatus::failure();
        }
        if (::unlink(journal.c_str()) != 0 && errno != ENOENT) {
          error = journal + ": " + std::strerror(errno);
          return status_of_errno(errno).ok() ? FileStatus::failure() : status_of_errno(errno);
        }
      }
    }
    remove_stale_super_journals(directory_part(file));
    return FileStatus::success();
  } catch (...) {
    error = path + ": out of memory";
    return FileStatus::failure();
  }
}

}  // namespace olvd
