/*
 * Puts a group of new files in the place of old ones so that a run cut short can be completed
 * later. replace_together() syncs the new files, records the moves in a note, renames the files
 * one by one and then removes the note. The note is the turning point: before it stands under its
 * final name no old file has been touched, and afterwards finish_replacement() reads it back and
 * goes through the same make_moves(). Relative paths in the note are resolved against the working
 * directory, so both calls need the same one. Results are a bool, with the reason in `error`.
 */
#include "platform/file_service/file_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/file_descriptor.h"
#include "platform/file_service/indexed_file.h"

namespace olvd {

// Called by step() just before a change or sync on disk, so that a caller can observe or interrupt
// the sequence at those points; null does nothing.
void (*replacement_step_hook)() = nullptr;

namespace {

void step() {
  if (replacement_step_hook) replacement_step_hook();
}

bool synced(const std::string& path) {
  step();
  return sync_file(path);
}

// Reads errno when called, so no other system call may come between the failure and this.
std::string errno_text(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// The note: one line per move, its three paths separated by tabs (a name
// of the catalogue holds no tab or line end), and a last line "end", so
// that a note cut short is never taken for a whole one.
std::string note_text(const std::vector<FileMove>& moves) {
  std::string text;
  for (const FileMove& m : moves) text += m.from + '\t' + m.to + '\t' + m.aside + '\n';
  return text + "end\n";
}

// Appends to `moves` as it reads, so they count only when the result is true. "a\tb\t\nend\n"
// gives one move from a to b with an empty aside; an empty text, a line with fewer than two tabs,
// or anything after "end" gives false.
bool parse_note(const std::string& text, std::vector<FileMove>& moves) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t eol = text.find('\n', at);
    if (eol == std::string::npos) return false;
    const std::string line = text.substr(at, eol - at);
    at = eol + 1;
    if (line == "end") return at == text.size();
    const std::size_t t1 = line.find('\t');
    const std::size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string::npos) return false;
    moves.push_back({line.substr(0, t1), line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)});
  }
  return false;
}

// Written and synced as ".new", then renamed, so that the note's own name never shows half a text.
// The directory sync makes the rename itself durable before any file is moved.
bool write_note(const std::vector<FileMove>& moves, std::string& error) {
  const std::string temporary = std::string(kReplacementNote) + ".new";
  const std::string text = note_text(moves);
  step();
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.ok()) {
    error = errno_text("cannot write", temporary);
    return false;
  }
  bool ok = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd.get()) == 0;
  // Kept at once, because close() and unlink() may overwrite errno before the message is made.
  const int err = errno;
  (void)fd.close();
  if (ok) step();
  if (ok) ok = ::rename(temporary.c_str(), kReplacementNote) == 0 && sync_directory(".");
  if (!ok) {
    errno = err ? err : errno;
    error = errno_text("cannot write", kReplacementNote);
    ::unlink(temporary.c_str());
  }
  return ok;
}

// The moves of a note, made in order; a move already made (its new file
// gone) is passed over.
bool make_moves(const std::vector<FileMove>& moves, std::string& error) {
  // Collected so that a directory taking several files is synced once, after the last rename.
  std::set<std::string> directories;
  for (const FileMove& m : moves) {
    // This makes the list repeatable: a rename takes `from` away, so a second pass resumes at the
    // first move not yet made.
    if (!path_exists(m.from)) continue;
    // A journal a crash left beside the old file is rolled back first, so
    // that it is never played onto the file that takes its place.
    if (const FileStatus s = settle_before_replacing(m.to); !s.ok()) {
      error = "cannot settle " + m.to + " before replacing it (status " + std::string(s.code()) + ")";
      return false;
    }
    // An aside already there is kept, since an earlier pass may have made it. It must come before
    // the rename, after which `to` no longer names the old contents.
    if (!m.aside.empty() && path_exists(m.to) && !path_exists(m.aside) && !keep_copy(m.to, m.aside, error)) return false;
    take_mode_of(m.to, m.from);  // a replaced file keeps its permissions and owner
    step();
    if (::rename(m.from.c_str(), m.to.c_str()) != 0) {
      error = errno_text("cannot put in place", m.to);
      return false;
    }
    directories.insert(directory_of(m.to));
  }
  for (const std::string& d : directories) {
    if (!sync_directory(d)) {
      error = errno_text("cannot sync the directory", d);
      return false;
    }
  }
  return true;
}

bool remove_note(std::string& error) {
  step();
  // A note already gone counts as removed.
  if (::unlink(kReplacementNote) != 0 && errno != ENOENT) {
    error = errno_text("cannot remove", kReplacementNote);
    return false;
  }
  sync_directory(".");
  return true;
}

}  // namespace

// Renaming onto a symbolic link would replace the link and leave its target as it was, so the
// target's real path is given instead. A plain file, a missing path, a dangling link or a link to
// something other than a regular file comes back unchanged.
std::string file_behind(const std::string& path) {
  struct stat sb {};
  if (::lstat(path.c_str(), &sb) != 0 || !S_ISLNK(sb.st_mode)) return path;
  if (::stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string target = real;
  std::free(real);
  return target;
}

// The owner is set before the mode because chown() may clear the set-user-ID and set-group-ID
// bits. The mask 07777 drops the file type from st_mode and keeps the permission bits. Nothing
// happens when `replaced` is missing or not a regular file, and failures are ignored.
void take_mode_of(const std::string& replaced, const std::string& path) {
  struct stat old {};
  if (::stat(replaced.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
  // The owner where this process may set it (root), else the group.
  if (::chown(path.c_str(), old.st_uid, old.st_gid) != 0) (void)::chown(path.c_str(), static_cast<uid_t>(-1), old.st_gid);
  (void)::chmod(path.c_str(), old.st_mode & 07777);
}

// The same for a file still open, so that its name need not be looked up again.
void take_mode_of(const std::string& replaced, int fd) {
  struct stat old {};
  if (::stat(replaced.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  (void)::fchmod(fd, old.st_mode & 07777);
}

// lstat() looks at the name itself, so a dangling link exists here; any failure of the call reads
// as absent.
bool path_exists(const std::string& path) {
  struct stat sb {};
  return ::lstat(path.c_str(), &sb) == 0;
}

bool sync_file(const std::string& path) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.ok() && ::fsync(fd.get()) == 0;
}

// "a/b" gives "a", "b" gives "." and "/b" gives "/", so the result can always be opened as a
// directory.
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool sync_directory(const std::string& directory) {
  const FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.ok() && ::fsync(fd.get()) == 0;
}

// A hard link is tried first: it costs no copying, and a later rename onto `original` leaves the
// old contents under `copy`. Where linking fails the bytes are copied. Neither way overwrites an
// existing `copy`: link() refuses it, and so does O_EXCL.
bool keep_copy(const std::string& original, const std::string& copy, std::string& error) {
  step();
  if (::link(original.c_str(), copy.c_str()) == 0) {
    if (sync_directory(directory_of(copy))) return true;
    error = errno_text("cannot sync the directory of", copy);
    return false;
  }
  FileDescriptor in(::open(original.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) {
    error = errno_text("cannot read", original);
    return false;
  }
  FileDescriptor out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!out.ok()) {
    error = errno_text("cannot create", copy);
    return false;
  }
  char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n == 0) break;
    // A short write counts as a failure; it is not continued.
    if (n < 0 || ::write(out.get(), buffer, static_cast<std::size_t>(n)) != n) {
      ok = false;
      break;
    }
  }
  take_mode_of(original, out.get());  // the copy as private as the file
  ok = ok && ::fsync(out.get()) == 0;
  if (!ok) error = errno_text("cannot copy to", copy);
  (void)in.close();
  (void)out.close();
  // A failed copy must not stay, since make_moves() takes an existing aside for one already kept.
  if (!ok) ::unlink(copy.c_str());
  return ok && sync_directory(directory_of(copy));
}

// The contents are synced before the note, because once it exists the moves are made without
// looking at them again. If a move fails the note stays, and finish_replacement() can take up the
// rest.
bool replace_together(const std::vector<FileMove>& moves, std::string& error) {
  for (const FileMove& m : moves) {
    if (!synced(m.from)) {
      error = errno_text("cannot sync", m.from);
      return false;
    }
  }
  if (!write_note(moves, error)) return false;
  return make_moves(moves, error) && remove_note(error);
}

// Without a note no replacement is pending, which is success. A note that doesn't parse stops here
// before any file is moved.
bool finish_replacement(std::string& error) {
  if (!path_exists(kReplacementNote)) {
    ::unlink((std::string(kReplacementNote) + ".new").c_str());  // a note never finished
    return true;
  }
  std::string text;
  if (std::FILE* f = std::fopen(kReplacementNote, "rb")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  } else {
    error = errno_text("cannot read", kReplacementNote);
    return false;
  }
  std::vector<FileMove> moves;
  if (!parse_note(text, moves)) {
    error = std::string(kReplacementNote) + " is not a whole replacement note; it was left as it is";
    return false;
  }
  return make_moves(moves, error) && remove_note(error);
}

}  // namespace olvd
