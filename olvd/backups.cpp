/*
 * Makes, reads, checks, lists and rotates backups, each a dated folder holding copies of the
 * catalogue's files and a note that describes them. A backup grows in a hidden partial folder
 * under a folder lock, and gets its final name by one rename after its note is closed with "end".
 * Reading, checking, listing and rotating all start from that note, and a folder without a
 * finished one does not count as a backup. The catalogue's files are opened by bare name, so the
 * current directory must be the catalogue when make_backup is called.
 */
#include "olvd/backups.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "catalogue/img_record.h"
#include "catalogue/lib_record.h"
#include "catalogue/output_guard.h"
#include "catalogue/xrf_record.h"
#include "olvd/image_digest.h"
#include "olvd/session.h"
#include "platform/file_descriptor.h"
#include "platform/file_service/file_index.h"
#include "platform/file_service/file_set.h"
#include "platform/file_service/file_upkeep.h"
#include "platform/file_service/indexed_file.h"
#include "platform/file_service/leftover_journals.h"
#include "platform/record.h"
#include "platform/text_encoding.h"
#include "platform/thread.h"

namespace fs = std::filesystem;

namespace olvd::cli {

namespace {

constexpr const char* kPartialSuffix = ".partial";

std::uintmax_t size_of(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t n = fs::file_size(path, ec);
  return ec ? 0 : n;
}


// Reads errno itself, so it must be called straight after the call that failed.
std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// The catalogue as the note names it: one line, whatever bytes its path has.
std::string note_name(const std::string& catalogue) { return printable(catalogue); }

// One record a line, fields parted by tabs, in the form read_backup takes apart again. The reason
// goes in unescaped, so it must be a single line without tabs. Without "end" the note names the
// catalogue but does not pass for a finished backup.
std::string note_text(const Backup& b, bool whole) {
  std::string t = "olvd backup\ncatalogue\t" + note_name(b.catalogue) + "\nreason\t" + b.reason + "\n";
  for (const BackupFile& f : b.files)
    t += "file\t" + f.name + "\t" + std::to_string(f.records) + "\t" + std::to_string(f.bytes) + "\t" +
         (f.as_it_was ? "as it was" : "checked") + "\t" + f.sha256 + "\n";
  return whole ? t + "end\n" : t;
}

bool write_synced(const std::string& path, const std::string& text, std::string& error) {
  disk_step();
  const FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.ok()) {
    error = errno_text("cannot write " + path);
    return false;
  }
  const ssize_t written = ::write(fd.get(), text.data(), text.size());
  // A short write sets no errno, so it is reported as a full disk.
  int failed = written < 0 ? errno : written != static_cast<ssize_t>(text.size()) ? ENOSPC : 0;
  if (failed == 0 && ::fsync(fd.get()) != 0) failed = errno;
  const bool ok = failed == 0;
  if (!ok) error = "cannot write " + path + ": " + std::strerror(failed);
  return ok;
}

}  // namespace

// Byte for byte, synced: for a file whose pages cannot all be read.
bool copy_bytes(const std::string& from, const std::string& to, std::string& error) {
  FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) {
    error = errno_text("cannot read " + from);
    return false;
  }
  // O_EXCL makes an existing target an error, so the unlink at the end can only remove a file that
  // this call created.
  FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!out.ok()) {
    error = errno_text("cannot create " + to);
    return false;
  }
  std::vector<char> buffer(1 << 16);
  // The errno of the call that failed, taken at once: a write cut short by
  // a full disk sets none, and a later call's would name another fault.
  int failed = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = errno;
      break;
    }
    // A write may take only part of the buffer: if 40000 of 65536 bytes go out, the next call
    // starts at 40000 with 25536 left.
    for (ssize_t done = 0; done < n && failed == 0;) {
      const ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w > 0) done += w;
      else if (w < 0 && errno == EINTR) continue;
      else failed = w == 0 ? ENOSPC : errno;
    }
    if (failed != 0) break;
  }
  if (failed == 0 && ::fsync(out.get()) != 0) failed = errno;
  const bool ok = failed == 0;
  if (!ok) error = "cannot copy " + from + " to " + to + ": " + std::strerror(failed);
  (void)in.close();
  (void)out.close();
  if (!ok) ::unlink(to.c_str());
  return ok;
}

namespace {

// The digest of a backup's copy, into the note.
bool digest_copy(const std::string& copy, BackupFile& out, std::string& why) {
  std::uint64_t bytes = 0;
  if (digest_file(copy, out.sha256, bytes, why)) return true;
  why = "its copy " + copy + " could not be digested: " + why;
  return false;
}

// Why a copy into the backup folder failed, in words that say what to do.
std::string copy_failure(const std::string& name, const std::string& folder, const std::string& why) {
  // The cause arrives only as text, so a full disk is known by its words: SQLite says "database or
  // disk is full", strerror "No space left on device".
  if (why.find("disk is full") != std::string::npos || why.find("No space left") != std::string::npos)
    return name + " could not be copied: there is no space left on the disk of " + folder +
           " (free some space there, or back up to another folder: olvd backup DIR)";
  return name + " could not be copied into " + folder + ": " + why;
}

// Gives the first reason that applies, from a file that does not open down to single bad records,
// because the later fields tell little when an earlier stage failed.
std::string soundness_words(const FileSoundness& s) {
  if (!s.opens()) return "status " + std::string(s.open_status.code()) + " (" + s.open_error + ")";
  if (!s.unreadable.empty()) return "cannot be read (" + s.unreadable + ")";
  if (!s.damage.empty()) return "damaged (" + s.damage.front() + ")";
  if (s.bad_rows > 0) return std::to_string(s.bad_rows) + " records whose keys are not their bytes";
  return "sound";
}

// One file into the partial folder: a consistent copy that passes its
// check, or (when allowed) the bytes as they are.
// How a file of the catalogue is examined: the file index by its own
// schema, the others as indexed files of their layout.
FileSoundness examine_any(const std::string& name, const std::string& path) {
  if (name == kFileIndexName) return FileIndex::examine(path);
  for (const IndexedFileSpec& spec : catalogue_files())
    if (spec.name == name) return examine_file(spec, path, 1);
  FileSoundness none;
  none.open_status = FileStatus::not_ours();
  none.open_error = name + " is not a file of a catalogue";
  return none;
}

// Counts in the catalogue's own file, not the copy. For the file index the examination supplies
// the number, which means something only when this returns true.
bool count_any(const std::string& name, unsigned long& count, std::string& error) {
  if (name != kFileIndexName) return count_records(name, count, error);
  const FileSoundness s = FileIndex::examine(name);
  count = s.records;
  if (s.opens() && s.unreadable.empty()) return true;
  error = name + ": " + (s.opens() ? s.unreadable : s.open_error);
  return false;
}

// Copies, then checks, then digests; any failure removes the copy. What follows depends on whose
// fault it was: an unsound original may be kept as raw bytes if the caller allows it, anything
// else fails. Calls for different files run at the same time, so each writes only to its own out
// and error.
bool back_up_file(const std::string& name, const std::string& partial, WhenNotSound when_not_sound,
                  BackupFile& out, std::string& error) {
  const std::string copy = partial + "/" + name;
  out = BackupFile{name, 0, 0, false, {}};
  std::string why;
  bool ok = copy_file_consistently(name, copy, why, false);
  // Whether the file itself is unsound, rather than the copy or its disk.
  bool catalogue_at_fault = false;
  if (!ok) {
    // The failed copy does not tell which side is at fault, so the original is examined by itself.
    const FileSoundness original_soundness = examine_any(name, name);
    catalogue_at_fault = !original_soundness.sound();
    why = catalogue_at_fault ? name + " is " + soundness_words(original_soundness) +
                                   " (olvd check tells what is wrong, olvd check --repair mends it)"
                             : copy_failure(name, partial, why);
  }
  if (ok) {
    // The copy synced, checked, and the original counted, side by side.
    bool synced = false;
    // errno belongs to each thread, so the syncing thread has to hand its value over. It is read
    // only after the join, like synced.
    int sync_errno = 0;
    Thread syncing;
    syncing.run([&] {
      synced = sync_file(copy);
      sync_errno = errno;
    });
    unsigned long original = 0;
    std::string count_error;
    bool counted = false;
    Thread counting;
    counting.run([&] { counted = count_any(name, original, count_error); });
    const FileSoundness s = examine_any(name, copy);
    syncing.join();
    counting.join();
    if (!s.sound()) {
      ok = false;
      // The copy is the file's pages: whose fault it is, the file tells.
      const FileSoundness original_soundness = examine_any(name, name);
      catalogue_at_fault = !original_soundness.sound();
      why = catalogue_at_fault ? name + " is " + soundness_words(original_soundness) +
                                     " (olvd check tells what is wrong, olvd check --repair mends it)"
                               : "its copy in " + partial + " is " + soundness_words(s) + " although " + name +
                                     " is sound: the disk of the backups may be failing";
    } else if (!counted) {
      ok = false;
      catalogue_at_fault = true;
      why = count_error + " (olvd check tells what is wrong)";
    } else if (original != s.records) {
      // With 120 records in the copy and 121 in the file, the two are of different states. The
      // file is not blamed for this, so the raw copy below is not tried either.
      ok = false;
      why = "its copy has " + std::to_string(s.records) + " records, the file " + std::to_string(original) +
            " (was the catalogue changed by a program that takes no lock?)";
    } else if (!synced) {
      ok = false;
      why = copy_failure(name, partial, std::strerror(sync_errno));
    }
    out.records = s.records;
  }
  if (ok) take_mode_of(name, copy);  // a backup as private as the file it copies
  if (ok) ok = digest_copy(copy, out, why);
  if (ok) {
    out.bytes = size_of(copy);
    return true;
  }
  ::unlink(copy.c_str());
  // Raw bytes help only when the file itself is unsound; a full or failing backup disk would spoil
  // that copy too.
  if (when_not_sound == WhenNotSound::refuse || !catalogue_at_fault) {
    error = name + " could not be backed up: " + why;
    return false;
  }
  // No count can be relied on for such a file. The mark goes into the note, makes Backup::whole
  // false and is reported by check_backup.
  out.records = 0;
  out.as_it_was = true;
  // copy_bytes refuses an existing target, so the failed copy must already have been unlinked.
  if (!copy_bytes(name, copy, error) || !digest_copy(copy, out, error)) return false;
  take_mode_of(name, copy);
  out.bytes = size_of(copy);
  return true;
}

// A partial folder's name carries a tag of its catalogue's path, so that a
// killed run's folder is known as this catalogue's even before its note is
// written: ".NAME.TAG.partial".
std::string catalogue_tag(const std::string& catalogue) {
  // Hashes the path as the note shows it into 16 hex digits, hence the buffer of 17. The tag must
  // come out the same in every run, because remove_partials finds older folders by comparing it.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : note_name(catalogue)) h = (h ^ c) * 1099511628211ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// The leading dot keeps the folder out of list_backups, and the ending lets remove_partials find
// it.
std::string partial_name(const std::string& name, const std::string& catalogue) {
  return "." + name + "." + catalogue_tag(catalogue) + kPartialSuffix;
}

// Backups within one second become STAMP, STAMP-2, STAMP-3. The answer holds only while the folder
// lock is held, since nothing is created here.
std::string unique_name(const std::string& directory, const std::string& catalogue) {
  const std::string stamp = local_time_text("%Y-%m-%d-%H%M%S");
  std::string name = stamp;
  for (int n = 2; path_exists(directory + "/" + name) || path_exists(directory + "/" + partial_name(name, catalogue)); ++n)
    name = stamp + "-" + std::to_string(n);
  return name;
}

// Partial folders that a killed backup of the catalogue (of any, when
// `catalogue` is empty) left.
void remove_partials(const std::string& directory, const std::string& catalogue) {
  const std::string ours = catalogue.empty() ? std::string(kPartialSuffix)
                                             : "." + catalogue_tag(catalogue) + kPartialSuffix;
  std::error_code ec;
  // Gathered first and removed afterwards, so that the directory does not change while it is being
  // read. Errors are ignored: what cannot be removed stays for a later run.
  std::vector<fs::path> left;
  for (const fs::directory_entry& e : fs::directory_iterator(directory, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() > ours.size() && name[0] == '.' && name.ends_with(ours)) left.push_back(e.path());
  }
  for (const fs::path& p : left) fs::remove_all(p, ec);
}

}  // namespace

// Locks the directory itself, so no lock file is needed, and the system drops the lock when the
// process ends, even by a kill. Each object opens its own descriptor, so a second one on the same
// folder waits even within one process; do not nest them.
FolderLock::FolderLock(const std::string& directory) {
  fd_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno_text("cannot open " + directory);
    return;
  }
  // A backup is a matter of seconds: one under way is waited for.
  for (int waited = 0; ::flock(fd_, LOCK_EX | LOCK_NB) != 0; waited += 50) {
    // A busy lock is tried again every 50 ms until kWaitMs has passed; any other error ends the
    // wait at once.
    if (errno != EWOULDBLOCK || waited >= kWaitMs) {
      error_ = errno == EWOULDBLOCK ? "another backup is being made in " + directory + " (it was waited for)"
                                    : errno_text("cannot lock " + directory);
      ::close(fd_);
      fd_ = -1;
      return;
    }
    ::usleep(50000);
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool FolderLock::held(std::string& error) const {
  if (fd_ < 0) error = error_;
  return fd_ >= 0;
}

// Compares the paths as text once "." and ".." are folded: /a/x/../b equals /a/b. Symbolic links
// are not followed, so a folder reached through one counts as a different folder.
bool own_backups(const std::string& directory, const std::string& catalogue) {
  return fs::path(directory).lexically_normal() == (fs::path(catalogue) / kDefaultBackups).lexically_normal();
}

namespace {

// A path as a shell takes it back.
std::string shell_word(const std::string& path) {
  const std::string p = printable(path);
  bool plain = !p.empty();
  for (char c : p)
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                      c == '.' || c == '_' || c == '-' || c == '+' || c == ':' || c == ',');
  if (plain) return p;
  // Nothing is special to a shell inside single quotes except the quote itself, which is closed,
  // escaped and reopened: it's becomes 'it'\''s'. An empty path becomes ''.
  std::string quoted = "'";
  for (char c : p) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string undo_command(const std::string& catalogue, const std::string& folder) {
  return "olvd -C " + shell_word(catalogue) + " restore " + shell_word(folder);
}

// Called ahead of steps that change the disk, such as opening the note for writing, mkdir and
// rename; it does nothing when no hook is set.
void disk_step() {
  if (replacement_step_hook) replacement_step_hook();
}

// The order matters: the list command takes positions 0, 1 and 2 for its diskette, entry and image
// columns, and make_backup gives the first file present a thread of its own.
const std::vector<IndexedFileSpec>& catalogue_files() {
  static const std::vector<IndexedFileSpec> files = {kDiskLib, kDiskXrf, kDiskImg};
  return files;
}

const std::vector<std::string>& catalogue_file_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const IndexedFileSpec& spec : catalogue_files()) n.emplace_back(spec.name);
    n.emplace_back(kFileIndexName);
    return n;
  }();
  return names;
}

std::string Backup::date() const {
  // YYYY-MM-DD-HHMMSS
  if (name.size() < 17) return name;
  // Ten characters of date, then pairs at 11, 13 and 15, so 093005 reads 09:30:05. A suffix such
  // as -2 is dropped, and a name under 17 characters is returned unchanged above.
  return name.substr(0, 10) + " " + name.substr(11, 2) + ":" + name.substr(13, 2) + ":" + name.substr(15, 2);
}

// The pointer leads into files and is valid only until that vector changes; null means the note
// does not list the file.
const BackupFile* Backup::file(const std::string& n) const {
  for (const BackupFile& f : files)
    if (f.name == n) return &f;
  return nullptr;
}

// Judged from the note alone, without touching the disk. Files other than DISK-LIB.DAT may be
// absent, but none may have been kept as it was.
bool Backup::whole() const {
  for (const BackupFile& f : files)
    if (f.as_it_was) return false;
  return file(std::string(kDiskLib.name)) != nullptr;
}

// On failure error holds the reason, the partial folder is removed as far as possible, and made
// may be half filled, so it must not be used.
bool make_backup(const std::string& directory, const std::string& catalogue, const std::string& reason,
                 WhenNotSound when_not_sound, const Session& session, Backup& made, std::string& error) {
  if (const std::string reached = catalogue_file_reached(directory); !reached.empty()) {
    error = catalogue_file_refusal(directory, reached);
    return false;
  }
  std::error_code ec;
  // symlink_status looks at the link and exists at its target, so both tests together pick out a
  // link that leads nowhere, which can then be explained plainly.
  if (fs::is_symlink(fs::symlink_status(directory, ec)) && !fs::exists(directory, ec)) {
    const fs::path target = fs::read_symlink(directory, ec);
    error = directory + " is a symbolic link to " + target.string() +
            ", which does not exist: make that folder (or mount the disk it is on), or remove the link";
    return false;
  }
  fs::create_directories(directory, ec);
  if (ec) {
    error = "cannot make the folder " + directory + ": " + ec.message();
    if (fs::exists(directory) && !fs::is_directory(directory)) error += " (it is a file, not a folder: name another)";
    return false;
  }
  // One backup at a time in a folder: another backup (of a reader beside
  // this one, or before a restore) would take this one's partial folder
  // for one that a killed run left.
  FolderLock one_at_a_time(directory);
  if (!one_at_a_time.held(error)) return false;
  // Only under the lock is a partial folder known to be abandoned. In the catalogue's own folder
  // those of any tag go, elsewhere only those with this catalogue's tag.
  remove_partials(directory, own_backups(directory, catalogue) ? std::string() : catalogue);
  made = Backup{};
  made.name = unique_name(directory, catalogue);
  made.folder = directory + "/" + made.name;
  made.catalogue = catalogue;
  made.reason = reason;
  // Made beside the final name, so that the closing rename stays within one directory and happens
  // in one step.
  const std::string partial = directory + "/" + partial_name(made.name, catalogue);
  disk_step();
  if (::mkdir(partial.c_str(), 0755) != 0) {
    error = errno_text("cannot make " + partial);
    return false;
  }
  auto give_up = [&] {
    fs::remove_all(partial, ec);
    return false;
  };
  // The note names the catalogue from the start, so that a partial folder
  // left by a kill is known as this catalogue's.
  if (!write_synced(partial + "/" + kBackupNote, note_text(made, false), error)) return give_up();
  // Files that do not exist are left out without an error. The pointers lead into a static list
  // and stay valid for the threads.
  std::vector<const std::string*> present;
  for (const std::string& name : catalogue_file_names())
    if (path_exists(name)) present.push_back(&name);
  // What a crash left beside the files is settled once, here, before any
  // copy starts: the copies run side by side, and two of them rolling back
  // the journals of one commit at once would each get in the other's way.
  // Under a shared read SQLite settled it while the locks were taken.
  if (!session.shared_read().held()) {
    for (const std::string* name : present) {
      if (std::string why; !settle_before_replacing(*name, why).ok()) {
        error = why;
        return give_up();
      }
    }
  }
  Progress progress(session, "backing up", present.size());
  progress.step(0);
  for (std::size_t i = 0; i < present.size(); ++i) disk_step();
  // The library, by far the largest, on a thread of its own beside the rest.
  std::vector<BackupFile> files(present.size());
  // Results are sized before the threads start, so each call writes to its own element and nothing
  // is moved under another.
  std::vector<std::string> errors(present.size());
  // Not a vector of bool: that packs its flags into shared words, and two threads setting
  // neighbours would race.
  std::vector<char> backed_up(present.size(), 0);
  auto one = [&](std::size_t i) { backed_up[i] = back_up_file(*present[i], partial, when_not_sound, files[i], errors[i]); };
  Thread first;
  if (!present.empty()) first.run([&] { one(0); });
  for (std::size_t i = 1; i < present.size(); ++i) one(i);
  // The first file's results may be read only after this join.
  first.join();
  progress.step(present.size());
  progress.finish();
  // Goes through the files in catalogue order, so if several failed the first in that order is
  // reported, whichever thread finished first.
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (!backed_up[i]) {
      error = errors[i];
      return give_up();
    }
    made.files.push_back(files[i]);
  }
  // Every copy of one state: no file was put in another's place meanwhile.
  if (session.shared_read().held() && !session.shared_read().unchanged()) {
    error = "another program replaced the catalogue's files while they were copied; back up again";
    return give_up();
  }
  // Replaces the opening note, now with counts, sizes, digests and the "end" line, which may be
  // written only when every copy has succeeded.
  if (!write_synced(partial + "/" + kBackupNote, note_text(made, true), error)) return give_up();
  // Makes the folder's entries durable before the rename, so that a crash cannot leave a finished
  // name over missing files.
  if (!sync_directory(partial)) {
    error = errno_text("cannot sync " + partial);
    return give_up();
  }
  disk_step();
  // From this rename on, list_backups sees the backup; before it there is only a hidden folder.
  if (::rename(partial.c_str(), made.folder.c_str()) != 0) {
    error = errno_text("cannot name the backup " + made.folder);
    return give_up();
  }
  // Makes the new name itself durable. The result is not looked at, because the backup is already
  // complete.
  sync_directory(directory);
  return true;
}

// Fills backup as it goes, so on false it may hold part of a note. Lines of an unknown shape are
// passed over.
bool read_backup(const std::string& folder, Backup& backup, std::string& error) {
  backup = Backup{};
  backup.folder = folder;
  backup.name = fs::path(folder).lexically_normal().filename().string();
  // A folder given with a closing slash has an empty last part: for /b/one/ the name is taken from
  // the parent path, giving "one".
  if (backup.name.empty()) backup.name = fs::path(folder).lexically_normal().parent_path().filename().string();
  std::ifstream in(folder + "/" + kBackupNote);
  if (!in) {
    error = printable(folder) + " is not a backup of a catalogue (it has no " + kBackupNote + ")";
    return false;
  }
  std::string line;
  bool first = true, ended = false;
  while (std::getline(in, line)) {
    if (first) {
      first = false;
      if (line != "olvd backup") break;
      continue;
    }
    if (line == "end") {
      ended = true;
      break;
    }
    std::vector<std::string> parts;
    std::stringstream s(line);
    for (std::string part; std::getline(s, part, '\t');) parts.push_back(part);
    if (parts.size() == 2 && parts[0] == "catalogue") backup.catalogue = parts[1];
    if (parts.size() == 2 && parts[0] == "reason") backup.reason = parts[1];
    // getline yields no field after a final tab, so a line with an empty digest splits into five
    // parts instead of six. Both are accepted, and five means no digest.
    if ((parts.size() == 5 || parts.size() == 6) && parts[0] == "file") {
      BackupFile f{parts[1], std::strtoul(parts[2].c_str(), nullptr, 10),
                   std::strtoull(parts[3].c_str(), nullptr, 10), parts[4] == "as it was",
                   parts.size() == 6 ? parts[5] : std::string()};
      backup.files.push_back(f);
    }
  }
  if (!ended) {
    error = printable(folder) + " is not a whole backup (its " + kBackupNote + " is cut short)";
    return false;
  }
  return true;
}

// Compares bytes with the digests in the note. A file without a digest is passed over, and so is a
// missing one, which check_backup reports by itself.
std::vector<std::string> changed_files(const Backup& backup) {
  std::vector<std::string> problems;
  for (const BackupFile& f : backup.files) {
    if (f.sha256.empty()) continue;
    const std::string path = backup.folder + "/" + f.name;
    if (!path_exists(path)) continue;
    std::string digest, why;
    std::uint64_t bytes = 0;
    if (!digest_file(path, digest, bytes, why))
      problems.push_back(printable(f.name) + " cannot be read (" + why + ")");
    else if (digest != f.sha256)
      problems.push_back(printable(f.name) + " is not as the backup made it (its bytes were changed, or have "
                                             "decayed, since)");
  }
  return problems;
}

std::vector<std::string> check_backup(const Backup& backup) {
  std::vector<std::string> problems = changed_files(backup);
  // Once the bytes are known to differ, examining the records would add nothing to the refusal.
  if (!problems.empty()) return problems;
  if (!backup.file(std::string(kDiskLib.name))) problems.push_back("it has no DISK-LIB.DAT");
  for (const BackupFile& f : backup.files) {
    bool ours = false;
    for (const std::string& n : catalogue_file_names()) ours = ours || n == f.name;
    if (!ours) {
      problems.push_back(printable(f.name) + " is not a file of a catalogue");
      continue;
    }
    if (f.as_it_was) {
      problems.push_back(f.name + " was kept as it was, not sound, when the backup was made");
      continue;
    }
    const std::string path = backup.folder + "/" + f.name;
    if (!path_exists(path)) {
      problems.push_back(f.name + " is missing");
      continue;
    }
    // Needed even where the digest agrees, because a note may have none. A sound file with 118
    // records where the note says 120 is still a problem.
    const FileSoundness s = examine_any(f.name, path);
    if (!s.sound())
      problems.push_back(f.name + " is " + soundness_words(s));
    else if (s.records != f.records)
      problems.push_back(f.name + " has " + std::to_string(s.records) + " records where the backup had " +
                         std::to_string(f.records));
  }
  return problems;
}

// A directory that cannot be read gives an empty list, not an error.
std::vector<Backup> list_backups(const std::string& directory, const std::string& catalogue) {
  std::vector<Backup> found;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(directory, ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name[0] == '.' || !e.is_directory(ec)) continue;
    Backup b;
    std::string error;
    // A folder without a finished note is skipped, which also keeps rotate_backups from removing
    // folders that are not backups.
    if (!read_backup(e.path().string(), b, error)) continue;
    if (!catalogue.empty() && b.catalogue != note_name(catalogue)) continue;
    found.push_back(b);
  }
  // Names begin with year, month, day and time, so sorting by name puts the oldest first;
  // rotate_backups relies on this.
  std::sort(found.begin(), found.end(), [](const Backup& a, const Backup& b) { return a.name < b.name; });
  return found;
}

// Takes the folder lock itself, so the caller must not still hold one. Returns the names removed,
// including those before a failure; error is set only on failure.
std::vector<std::string> rotate_backups(const std::string& directory, const std::string& catalogue,
                                        std::size_t keep, const std::string& newest, std::string& error) {
  std::vector<std::string> removed;
  FolderLock one_at_a_time(directory);
  if (!one_at_a_time.held(error)) return removed;
  std::vector<Backup> all = list_backups(directory, catalogue);
  // With 12 backups and keep at 10, the first two go and left falls from 12 to 10.
  std::size_t left = all.size();
  for (const Backup& b : all) {
    if (left <= keep) break;
    // The newest may not sort last if the clock was set back, so it is passed over by name, though
    // it still counts towards keep.
    if (b.name == newest) continue;
    // Out of the list first, by one rename: a kill while the files go
    // leaves a partial folder, never a backup with files missing.
    const std::string going = directory + "/" + partial_name(b.name, catalogue);
    disk_step();
    if (::rename(b.folder.c_str(), going.c_str()) != 0) {
      error = errno_text("cannot remove " + b.folder);
      break;
    }
    std::error_code ec;
    // A failure here is not reported: the rest lies under a partial name, which the next
    // make_backup in this folder for the same catalogue clears.
    fs::remove_all(going, ec);
    removed.push_back(b.name);
    --left;
  }
  sync_directory(directory);
  return removed;
}

}  // namespace olvd::cli
