// Backups of a catalogue: dated folders, each a checked copy of every file
// of the catalogue, made by olvd backup, and first of all by olvd restore
// and olvd check --repair before they change anything.
//
// A backup is a folder named by the local date and time it was made
// ("2026-12-25-063012", "-2" added for a second one in the same second),
// holding DISK-LIB.DAT, DISK-XRF.DAT, DISK-IMG.DAT and DISK-FIL.DAT (rows
// of the file index counted as its records) as the catalogue had
// them, and the note OLVD-BACKUP: which catalogue it is of, why it was made,
// and each file with its record count, size and SHA-256 digest, so that a
// file changed or decayed since is known before it is restored.  It is built as a hidden
// folder and renamed to its name only once every copy has
// passed its check (SQLite's check of the pages, the index, our open checks and key
// columns, and a record count equal to the original's), so a folder with
// its name is always a whole, checked backup, and a killed run leaves only
// a partial folder (".NAME.TAG.partial", the tag naming its catalogue) that
// the next backup of the catalogue removes.  An old backup that rotation
// removes is first renamed to such a partial folder.
//
// Everything here runs in the catalogue directory, under the catalogue lock
// or a shared read of its files (Session), and in the backup folder under
// its own lock (FolderLock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_service/file_definition.h"

namespace olvd::cli {

class Session;
class Progress;

// The indexed files of a catalogue, in the order they are copied.
const std::vector<IndexedFileSpec>& catalogue_files();
// Every file of a catalogue a backup takes: those and the file index.
const std::vector<std::string>& catalogue_file_names();

// The note of a backup.
constexpr const char* kBackupNote = "OLVD-BACKUP";
// The backup folder of a catalogue when none is given, in its directory.
constexpr const char* kDefaultBackups = "backups";

struct BackupFile {
  std::string name;            // "DISK-LIB.DAT"
  unsigned long records = 0;
  std::uintmax_t bytes = 0;
  bool as_it_was = false;      // copied byte for byte, not checked: the original was not sound
  std::string sha256;          // of the copy as made; empty in a backup made before notes held digests
};

struct Backup {
  std::string folder;          // its path
  std::string name;            // the folder's own name
  std::string catalogue;       // the catalogue directory it was made of
  std::string reason;          // "backup", "before repair", "before restore"
  std::vector<BackupFile> files;

  // "2026-12-25 06:30:12" from the name.
  std::string date() const;
  const BackupFile* file(const std::string& name) const;
  bool whole() const;          // every file checked, none copied as it was
};

enum class WhenNotSound {
  refuse,      // the backup fails: olvd backup
  copy_as_is,  // such a file is kept byte for byte: before a repair or a restore
};

// Makes a backup of the catalogue in the current directory into a new
// folder in `directory` (made if missing).  `catalogue` is the catalogue's
// full path, written in the note.  False with `error`, which says what was
// wrong and what to do: nothing of the attempt is left.  A `directory`
// that is a file of the catalogue (by any name) is refused before anything
// is made.
bool make_backup(const std::string& directory, const std::string& catalogue, const std::string& reason,
                 WhenNotSound when_not_sound, const Session& session, Backup& made, std::string& error);

// The backups in `directory` of the catalogue `catalogue` (every one when
// it is empty), oldest first.
std::vector<Backup> list_backups(const std::string& directory, const std::string& catalogue = {});

// Reads the note of the backup in `folder`; false with `error` when the
// folder is not a whole backup.
bool read_backup(const std::string& folder, Backup& backup, std::string& error);

// Checks every file of a backup as made: its bytes those of the digest in
// the note, sound, and as many records as the note says.  The problems, in
// words; none when it can be restored.
std::vector<std::string> check_backup(const Backup& backup);

// Only the digests: the files whose bytes are not those the backup was
// made with, in words (none when all match or the note holds no digests).
std::vector<std::string> changed_files(const Backup& backup);

// Removes the oldest backups of the catalogue in `directory` beyond `keep`,
// never `newest` (the one just made and checked).  The removed ones' names.
std::vector<std::string> rotate_backups(const std::string& directory, const std::string& catalogue,
                                        std::size_t keep, const std::string& newest, std::string& error);

// Copies `from` to the new file `to` byte for byte, synced; false with
// `error` (nothing left at `to`).
bool copy_bytes(const std::string& from, const std::string& to, std::string& error);

// Whether `directory` is the catalogue's own backups/: every backup in it
// is then the catalogue's, wherever the catalogue was when it was made
// (a catalogue directory may be moved or renamed).  In any other folder a
// backup is the catalogue's when its note names the catalogue's path.
bool own_backups(const std::string& directory, const std::string& catalogue);

// The one command that restores `folder` into the catalogue, as a shell
// takes it: "olvd -C CATALOGUE restore FOLDER", the paths quoted where
// they need it.
std::string undo_command(const std::string& catalogue, const std::string& folder);

// The lock of a backup folder while a backup is made or old ones removed
// there (an advisory lock on the folder itself, given up with the process):
// commands that only read make backups beside one another.
class FolderLock {
 public:
  explicit FolderLock(const std::string& directory);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // False with `error` when the folder could not be locked in the wait.
  bool held(std::string& error) const;

  static constexpr int kWaitMs = 60000;

 private:
  int fd_ = -1;
  std::string error_;
};

// The kill-test seam of the file set, called before each step of ours that
// changes the disk.
void disk_step();

}  // namespace olvd::cli
