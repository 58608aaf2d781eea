// olvd backup [DIR] [--keep N] [--list]: a dated, checked copy of every file
// of the catalogue in DIR (default backups/ in the catalogue directory),
// then the oldest beyond N removed; or the list of the backups there.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "catalogue/lib_record.h"
#include "olvd/backups.h"
#include "olvd/commands.h"
#include "olvd/upkeep.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

// Falls back to "." when getcwd fails, as it also does for a path that does not fit in the 4096
// bytes.
std::string current_directory() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) ? buffer : ".";
}

// Units are powers of 1024: 1536 bytes give "1.5 kB" and 1048576 give "1.0 MB".
std::string size_text(std::uintmax_t bytes) {
  char text[32];
  if (bytes < 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1024.0);
  else
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// A file kept as it was has 0 stored as its count, so words are shown instead of a misleading
// zero; "-" means the backup's note has no such file.
std::string count_text(const Backup& b, const IndexedFileSpec& spec) {
  const BackupFile* f = b.file(std::string(spec.name));
  if (!f) return "-";
  if (f->as_it_was) return "as it was";
  return std::to_string(f->records);
}

int list(const Session& session, const std::string& directory, const std::string& catalogue) {
  const std::vector<Backup> backups = list_backups(directory, catalogue);
  if (backups.empty()) {
    session.say("no backups of this catalogue in " + printable(directory));
    return kSuccess;
  }
  std::printf("%-22s %-19s %9s %9s %9s %10s  %-23s %s\n", "BACKUP", "DATE", "DISKETTES", "ENTRIES", "IMAGES", "SIZE",
              "MADE", "FILES");
  std::vector<std::string> changed;
  for (const Backup& b : backups) {
    std::uintmax_t bytes = 0;
    // Starts false for a backup with no files, so that it is not shown "as made" when nothing was
    // compared.
    bool digests = !b.files.empty();
    for (const BackupFile& f : b.files) {
      bytes += f.bytes;
      digests = digests && !f.sha256.empty();
    }
    // Whether the files are still those the backup was made with.
    const std::vector<std::string> problems = changed_files(b);
    // A changed file outweighs a missing digest. If nothing differs but one file of four has no
    // digest, the row says "no digests", since that file could not be compared.
    const char* files = !problems.empty() ? "CHANGED" : digests ? "as made" : "no digests";
    std::printf("%-22s %-19s %9s %9s %9s %10s  %-23s %s\n", printable(b.name).c_str(), printable(b.date()).c_str(),
                count_text(b, catalogue_files()[0]).c_str(), count_text(b, catalogue_files()[1]).c_str(),
                count_text(b, catalogue_files()[2]).c_str(), size_text(bytes).c_str(), printable(b.reason).c_str(),
                files);
    for (const std::string& p : problems) changed.push_back(printable(b.name) + ": " + p);
  }
  // Output to a pipe or file is buffered, so a full disk may show only at the flush; ferror also
  // catches a write that failed earlier.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    session.say("backup --list: the list could not be written");
    return kFailure;
  }
  // Said after the whole table, so that the messages do not fall between its rows. One changed
  // file is enough to turn the result into kNo.
  for (const std::string& c : changed) session.say(c + "; olvd restore refuses this backup");
  return changed.empty() ? kSuccess : kNo;
}

}  // namespace

int run_backup(Session& session, const BackupOptions& options) {
  // DIR is where the user said, from where the command was started.
  const std::string given = options.directory.empty() ? "" : absolute_path(options.directory);
  if (!session.enter_catalogue(options.list ? Session::Access::none : Session::Access::read)) return kFailure;
  const std::string catalogue = current_directory();
  const std::string directory = given.empty() ? catalogue + "/" + kDefaultBackups : given;
  // An empty owner means "of any catalogue" to list_backups and rotate_backups. In the catalogue's
  // own folder, backups whose note names another path, as after the catalogue was moved, are
  // therefore still listed and counted.
  const std::string owner = own_backups(directory, catalogue) ? std::string() : catalogue;
  if (options.list) return list(session, directory, owner);
  // Tested before make_backup, which would otherwise create the backup folder first.
  if (::access(kDiskLib.name.data(), F_OK) != 0) {
    session.say("no catalogue in " + printable(catalogue) + " (DISK-LIB.DAT is not there); nothing was backed up");
    return kFailure;
  }
  Backup made;
  std::string error;
  if (!make_backup(directory, catalogue, "backup", WhenNotSound::refuse, session, made, error)) {
    session.say("no backup was made: " + printable(error) + "; the older backups are as they were");
    return kFailure;
  }
  std::string what;
  for (const BackupFile& f : made.files)
    what += (what.empty() ? "" : ", ") + f.name + " " + std::to_string(f.records) + (f.records == 1 ? " record" : " records");
  session.say("backed up to " + printable(made.folder) + " (" + what + ", checked)");
  // Runs only once the new backup stands, and is given its name so that it is never the one
  // removed. make_backup leaves error empty on success, so text in it afterwards comes from the
  // rotation; the new backup remains even then.
  const std::vector<std::string> removed = rotate_backups(directory, owner, options.keep, made.name, error);
  for (const std::string& name : removed) session.say("removed the old backup " + printable(name));
  if (!error.empty()) {
    session.say(printable(error));
    return kFailure;
  }
  return kSuccess;
}

void add_backup_command(CLI::App& app, Session& session, int& status) {
  CLI::App* command = app.add_subcommand(
      "backup", "A dated, checked copy of every file of the catalogue; the oldest beyond --keep are removed");
  // The parser fills these fields and runs the callback after this function has returned, so the
  // callback's copy of the pointer keeps them alive. Session and status are held by reference and
  // must outlive the parse.
  auto options = std::make_shared<BackupOptions>();
  command->add_option("DIR", options->directory, "Where the backups are kept (default: backups/ in the catalogue)");
  command->add_option("--keep", options->keep, "How many backups of the catalogue to keep there (default 10)")
      ->check(CLI::Range(std::size_t{1}, std::size_t{100000}))
      ->option_text("N");
  command->add_flag("--list", options->list, "List the backups with their dates, record counts and sizes");
  command->callback([&session, &status, options] { status = run_backup(session, *options); });
}

}  // namespace olvd::cli
