// olvd restore BACKUP: the catalogue made again what the backup holds.
// The backup is checked first, the catalogue as it is now is backed up,
// the backup's files are copied beside their places and then put in place
// together through the replacement note: a kill at any moment leaves either
// the old catalogue or the restored one, never a mix.
//
// A file of the catalogue that the backup does not have (DISK-IMG.DAT of a
// backup made before any scan) is set aside in the same replacement as
// NAME.before-restore-<date>-<time>, so that the catalogue is exactly the
// backup; it is also in the backup made first.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "common/file_set.h"
#include "common/file_upkeep.h"
#include "common/indexed_file.h"
#include "common/text_map.h"
#include "olvd/backups.h"
#include "olvd/commands.h"
#include "olvd/upkeep.h"

namespace olvd::cli {

namespace {

constexpr const char* kRestoringSuffix = ".restoring";

std::string current_directory() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) ? buffer : ".";
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool is_directory(const std::string& path) { return exists(path + "/."); }

// The backup's files copied beside their places.
bool copy_beside(const Backup& backup, std::vector<FileMove>& moves, std::string& error) {
  for (const BackupFile& f : backup.files) {
    const std::string beside = f.name + kRestoringSuffix;
    ::unlink(beside.c_str());  // left by a restore that was killed before it began to replace
    disk_step();
    if (!copy_bytes(backup.folder + "/" + f.name, beside, error)) return false;
    moves.push_back({beside, f.name, ""});
  }
  return true;
}

// The current files the backup does not have, and journals beside the
// files, set aside in the same replacement.
void set_aside_the_rest(const Backup& backup, const std::string& stamp, std::vector<FileMove>& moves,
                        std::vector<std::string>& set_aside) {
  for (const std::string& name : catalogue_file_names()) {
    if (!backup.file(name) && exists(name)) {
      moves.push_back({name, name + ".before-restore-" + stamp, ""});
      set_aside.push_back(name + " (the backup does not have it) as " + moves.back().to);
    }
    const std::string journal = journal_of(name);
    if (exists(journal)) moves.push_back({journal, journal + ".before-restore-" + stamp, ""});
  }
}

// A path as a shell takes it back, for the command that undoes a restore.
std::string shell_word(const std::string& path) {
  const std::string p = printable(path);
  bool plain = !p.empty();
  for (char c : p)
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                      c == '.' || c == '_' || c == '-' || c == '+' || c == ':' || c == ',');
  if (plain) return p;
  std::string quoted = "'";
  for (char c : p) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string contents(const Backup& b) {
  std::string what;
  for (const BackupFile& f : b.files)
    what += (what.empty() ? "" : ", ") + f.name + " " + std::to_string(f.records) + (f.records == 1 ? " record" : " records");
  return what;
}

}  // namespace

int run_restore(Session& session, const std::string& given) {
  const std::string path = absolute_path(given);
  if (!session.enter_catalogue()) return kFailure;
  const std::string catalogue = current_directory();
  std::string folder = path;
  const std::string in_backups = catalogue + "/" + kDefaultBackups + "/" + given;
  if (!is_directory(folder) && given.find('/') == std::string::npos && is_directory(in_backups)) folder = in_backups;
  Backup backup;
  std::string error;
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
  if (!copy_beside(backup, moves, error)) {
    for (const FileMove& m : moves) ::unlink(m.from.c_str());
    session.say("nothing was restored: " + printable(error));
    return kFailure;
  }
  set_aside_the_rest(backup, local_time_text("%Y%m%d-%H%M%S"), moves, set_aside);
  if (!replace_together(moves, error)) {
    session.say("the restore could not be finished: " + printable(error) +
                " (the next olvd or Olvenda program to start finishes it, or the catalogue is as it was)");
    return kFailure;
  }
  session.say("restored the catalogue in " + printable(catalogue) + " from the backup " + printable(backup.folder) +
              " of " + printable(backup.date()) + " (" + contents(backup) + ")");
  for (const std::string& s : set_aside) session.say("set aside " + printable(s));
  if (any)
    session.say("the catalogue as it was is in " + printable(before.folder) + "; to undo: olvd -C " +
                shell_word(catalogue) + " restore " + shell_word(before.folder));
  return kSuccess;
}

void add_restore_command(CLI::App& app, Session& session, int& status) {
  CLI::App* command = app.add_subcommand(
      "restore", "Put a checked backup in place of the catalogue, after backing the catalogue up");
  auto backup = std::make_shared<std::string>();
  command->add_option("BACKUP", *backup, "A backup folder, or the name of one in the catalogue's backups/")
      ->required();
  command->callback([&session, &status, backup] { status = run_restore(session, *backup); });
}

}  // namespace olvd::cli
