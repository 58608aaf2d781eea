// olvd restore BACKUP: the catalogue made again what the backup holds.
// The backup is checked first (every file's bytes those of the digest its
// note holds, sound, as many records as it had), the catalogue as it is now
// is backed up, the backup's files are copied beside their places and then
// put in place together through the replacement note: a kill at any moment
// leaves either the old catalogue or the restored one, never a mix.  The
// index is the one the rebuild writes from the restored library, whatever
// the backup's index holds.  A file that is a link keeps being one: its
// target is replaced.
//
// A file of the catalogue that the backup does not have (DISK-IMG.DAT of a
// backup made before any scan) is set aside in the same replacement as
// NAME.before-restore-<date>-<time>, so that the catalogue is exactly the
// backup; it is also in the backup made first.
//
// BACKUP may also be a library kept aside when it was replaced
// (DISK-LIB.DAT.replaced-<date>-<time>, by olvd import --replace or
// OLVDCNVT): the library is then that file, the index is rebuilt from it,
// and DISK-IMG.DAT is the one kept beside it at the same time, if any, or
// stays as it is.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "catalogue/diskette_changes.h"
#include "catalogue/output_guard.h"
#include "olvd/backups.h"
#include "olvd/commands.h"
#include "olvd/upkeep.h"
#include "platform/file_service/file_set.h"
#include "platform/file_service/file_upkeep.h"
#include "platform/file_service/indexed_file.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

constexpr const char* kRestoringSuffix = ".restoring";

std::string current_directory() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) ? buffer : ".";
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool is_directory(const std::string& path) { return exists(path + "/."); }

// Where a file of the catalogue is put back: a link's target.
std::string place_of(const std::string& name) { return file_behind(name); }

// The index the rebuild writes for the library at `library`, built at
// `index`; `agrees` tells whether the index at `given` (empty: none) held
// the same entries.  False with `error`.
bool rebuild_index(const std::string& library, const std::string& index, const std::string& given, bool& agrees,
                   std::string& error) {
  IndexedFile lib(kDiskLib), xrf(kDiskXrf);
  lib.set_path(library);
  xrf.set_path(index);
  FileStatus s = lib.open(OpenMode::input);
  if (!s.ok()) {
    error = "the library cannot be read: " + status_words(s, lib.last_error());
    return false;
  }
  s = xrf.open(OpenMode::output);
  if (!s.ok()) {
    error = "the index cannot be built: " + status_words(s, xrf.last_error());
    return false;
  }
  std::vector<std::string> entries;
  LibRecord record;
  while ((s = lib.read_next(record)).ok()) {
    for (const XrfRecord& e : index_entries_of(record)) {
      entries.emplace_back(e.bytes());
      if (FileStatus w = xrf.write(e); !w.ok() && w != "22") {
        xrf.abandon();
        error = "the index cannot be built: " + status_words(w, xrf.last_error());
        return false;
      }
    }
  }
  if (!s.end()) {
    xrf.abandon();
    error = "the library cannot be read: " + status_words(s, lib.last_error());
    return false;
  }
  (void)lib.close();
  if (s = xrf.close(); !s.ok()) {
    error = "the index cannot be built: " + status_words(s, xrf.last_error());
    return false;
  }
  agrees = false;
  if (given.empty()) return true;
  IndexedFile old(kDiskXrf);
  old.set_path(given);
  if (!old.open(OpenMode::input).ok()) return true;
  std::vector<std::string> held;
  XrfRecord e;
  while (old.read_next(e).ok()) held.emplace_back(e.bytes());
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  std::sort(held.begin(), held.end());
  agrees = entries == held;
  return true;
}

// The backup's files copied beside their places, the index built there
// from its library as the rebuild writes it.
bool copy_beside(const Backup& backup, std::vector<FileMove>& moves, bool& index_agreed, std::string& error) {
  const std::string library = place_of(std::string(kDiskLib.name)) + kRestoringSuffix;
  for (const BackupFile& f : backup.files) {
    if (f.name == kDiskXrf.name) continue;
    const std::string place = place_of(f.name);
    const std::string beside = place + kRestoringSuffix;
    ::unlink(beside.c_str());  // left by a restore that was killed before it began to replace
    disk_step();
    if (!copy_bytes(backup.folder + "/" + f.name, beside, error)) return false;
    moves.push_back({beside, place, ""});
  }
  const std::string place = place_of(std::string(kDiskXrf.name));
  const std::string index = place + kRestoringSuffix;
  ::unlink(index.c_str());
  disk_step();
  const BackupFile* given = backup.file(std::string(kDiskXrf.name));
  if (!rebuild_index(library, index, given ? backup.folder + "/" + given->name : std::string(), index_agreed, error))
    return false;
  moves.push_back({index, place, ""});
  return true;
}

// The current files the backup does not have, and journals beside the
// files, set aside in the same replacement.
void set_aside_the_rest(const Backup& backup, const std::string& stamp, std::vector<FileMove>& moves,
                        std::vector<std::string>& set_aside) {
  for (const std::string& name : catalogue_file_names()) {
    if (!backup.file(name) && name != kDiskXrf.name && exists(name)) {
      moves.push_back({name, name + ".before-restore-" + stamp, ""});
      set_aside.push_back(name + " (the backup does not have it) as " + moves.back().to);
    }
    const std::string journal = journal_of(place_of(name));
    if (exists(journal)) moves.push_back({journal, journal + ".before-restore-" + stamp, ""});
  }
}

std::string contents(const Backup& b) {
  std::string what;
  for (const BackupFile& f : b.files)
    what += (what.empty() ? "" : ", ") + f.name + " " + std::to_string(f.records) + (f.records == 1 ? " record" : " records");
  return what;
}

// The kept library's twin of the image file, kept beside it by the same
// replacement: DISK-IMG.DAT.replaced-<the same date and time>.
std::string kept_images_of(const std::string& kept) {
  const std::size_t slash = kept.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : kept.substr(0, slash + 1);
  const std::string name = kept.substr(dir.size());
  const std::string lib(kDiskLib.name);
  if (name.rfind(lib + ".replaced-", 0) != 0) return {};
  const std::string twin = dir + std::string(kDiskImg.name) + name.substr(lib.size());
  return exists(twin) ? twin : std::string();
}

// A library kept aside, put back with the index rebuilt from it.
bool kept_library_moves(const std::string& kept, std::vector<FileMove>& moves, std::string& what,
                        std::string& error) {
  const FileSoundness sound = examine_file(kDiskLib, kept, 1);
  if (!sound.sound()) {
    error = printable(kept) + " is not a sound library (" +
            (!sound.opens() ? sound.open_error : !sound.unreadable.empty() ? sound.unreadable
                                                 : !sound.damage.empty() ? sound.damage.front()
                                                                         : std::string("records whose keys are not their bytes")) +
            ")";
    return false;
  }
  const std::string images = kept_images_of(kept);
  if (!images.empty() && !examine_file(kDiskImg, images, 1).sound()) {
    error = printable(images) + ", kept beside it, is not a sound image file";
    return false;
  }
  const std::string library = place_of(std::string(kDiskLib.name));
  ::unlink((library + kRestoringSuffix).c_str());
  disk_step();
  if (!copy_bytes(kept, library + kRestoringSuffix, error)) return false;
  moves.push_back({library + kRestoringSuffix, library, ""});
  const std::string index = place_of(std::string(kDiskXrf.name));
  ::unlink((index + kRestoringSuffix).c_str());
  bool agrees = false;
  if (!rebuild_index(library + kRestoringSuffix, index + kRestoringSuffix, "", agrees, error)) return false;
  moves.push_back({index + kRestoringSuffix, index, ""});
  what = std::to_string(sound.records) + (sound.records == 1 ? " diskette" : " diskettes") +
         ", the index rebuilt from it";
  if (!images.empty()) {
    const std::string place = place_of(std::string(kDiskImg.name));
    ::unlink((place + kRestoringSuffix).c_str());
    if (!copy_bytes(images, place + kRestoringSuffix, error)) return false;
    moves.push_back({place + kRestoringSuffix, place, ""});
    what += ", DISK-IMG.DAT from " + printable(images);
  } else if (exists(std::string(kDiskImg.name))) {
    what += ", DISK-IMG.DAT as it is";
  }
  return true;
}

bool is_regular_file(const std::string& path) {
  struct stat sb {};
  return ::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

}  // namespace

int run_restore(Session& session, const std::string& given) {
  const std::string path = absolute_path(given);
  if (!session.enter_catalogue()) return kFailure;
  const std::string catalogue = current_directory();
  std::string folder = path;
  const std::string in_backups = catalogue + "/" + kDefaultBackups + "/" + given;
  if (!is_directory(folder) && given.find('/') == std::string::npos && is_directory(in_backups)) folder = in_backups;
  // A kept library named as the catalogue's OLVDCNVT and import name it.
  std::string kept = path;
  if (!exists(kept) && given.find('/') == std::string::npos && is_regular_file(catalogue + "/" + given))
    kept = catalogue + "/" + given;
  const bool kept_library = !is_directory(folder) && is_regular_file(kept);
  if (kept_library && !catalogue_file_reached(kept).empty()) {
    session.say(printable(given) + " is the catalogue's own " + catalogue_file_reached(kept) +
                ", not a backup or a library kept aside; nothing was changed");
    return kFailure;
  }
  Backup backup;
  std::string error;
  if (!kept_library) {
    if (!read_backup(folder, backup, error)) {
      session.say(error + "; nothing was changed");
      return kFailure;
    }
    const std::vector<std::string> problems = check_backup(backup);
    if (!problems.empty()) {
      std::string all;
      for (const std::string& p : problems) all += (all.empty() ? "" : "; ") + p;
      session.say("the backup " + printable(folder) + " cannot be restored: " + all + "; nothing was changed");
      return kFailure;
    }
  }
  // A journal that would be rolled back into a file is rolled back now,
  // before the file is copied and replaced.
  for (const std::string& name : catalogue_file_names()) (void)settle_before_replacing(name);

  bool any = false;
  for (const std::string& name : catalogue_file_names()) any = any || exists(name);
  Backup before;
  if (any && !make_backup(catalogue + "/" + kDefaultBackups, catalogue, "before restore", WhenNotSound::copy_as_is,
                          session, before, error)) {
    session.say("nothing was restored: the backup of the catalogue as it is failed: " + printable(error));
    return kFailure;
  }
  std::vector<FileMove> moves;
  std::vector<std::string> set_aside;
  bool index_agreed = true;
  std::string what;
  const bool made = kept_library ? kept_library_moves(kept, moves, what, error)
                                 : copy_beside(backup, moves, index_agreed, error);
  if (!made) {
    for (const FileMove& m : moves) ::unlink(m.from.c_str());
    session.say("nothing was restored: " + printable(error));
    return kFailure;
  }
  if (!kept_library) set_aside_the_rest(backup, local_time_text("%Y%m%d-%H%M%S"), moves, set_aside);
  if (!replace_together(moves, error)) {
    session.say("the restore could not be finished: " + printable(error) +
                " (the next olvd or Olvenda program to start finishes it, or the catalogue is as it was)");
    return kFailure;
  }
  if (kept_library)
    session.say("restored the library in " + printable(catalogue) + " from the kept file " + printable(kept) + " (" +
                what + ")");
  else
    session.say("restored the catalogue in " + printable(catalogue) + " from the backup " + printable(backup.folder) +
                " of " + printable(backup.date()) + " (" + contents(backup) + ")");
  if (!index_agreed)
    session.say("the backup's index did not agree with its library: the index was rebuilt from the library");
  for (const std::string& s : set_aside) session.say("set aside " + printable(s));
  if (any) session.say("the catalogue as it was is in " + printable(before.folder) + "; to undo: " +
                       undo_command(catalogue, before.folder));
  return kSuccess;
}

void add_restore_command(CLI::App& app, Session& session, int& status) {
  CLI::App* command = app.add_subcommand(
      "restore", "Put a checked backup (or a library kept aside when it was replaced) in place of the catalogue, "
                 "after backing the catalogue up");
  auto backup = std::make_shared<std::string>();
  command->add_option("BACKUP", *backup, "A backup folder, the name of one in the catalogue's backups/, or a kept "
                                       "DISK-LIB.DAT.replaced-... file")
      ->required();
  command->callback([&session, &status, backup] { status = run_restore(session, *backup); });
}

}  // namespace olvd::cli
