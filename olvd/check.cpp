// olvd check [--images] [--repair]: what is wrong with the catalogue, in
// plain words with what to do about it, and notes on what looks odd but
// needs nothing done; exit 0 clean (notes or none), 1 findings, 2 when it
// could not check.  --repair backs the catalogue up, rebuilds the index as
// OLVDXREF does, removes image records of diskettes not in the library, and
// checks again; it never changes or deletes a library record.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "catalogue/diskette_changes.h"
#include "catalogue/img_record.h"
#include "catalogue/lib_record.h"
#include "catalogue/xrf_record.h"
#include "olvd/backups.h"
#include "olvd/catalogue_check.h"
#include "olvd/commands.h"
#include "olvd/upkeep.h"
#include "platform/console/batch_display.h"
#include "platform/file_service/file_upkeep.h"
#include "platform/file_service/indexed_file.h"
#include "platform/text_encoding.h"
#include "xref/rebuild.h"

namespace olvd::cli {

namespace {

std::string current_directory() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) ? buffer : ".";
}

bool exists(const char* name) { return ::access(name, F_OK) == 0; }

// The index written again from the library, as OLVDXREF writes it; its
// screen output (the statistics box) is not wanted here.
bool rebuild_index(const Session& session, std::string& said) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> nowhere(std::fopen("/dev/null", "w"), std::fclose);
  if (!nowhere) {
    said = "cannot open /dev/null";
    return false;
  }
  BatchDisplay display(nowhere.get(), BatchDisplay::Mode::plain);
  Rebuild rebuild(display);
  if (rebuild.run() != 0) {
    said = rebuild.error();
    return false;
  }
  display.finish();
  session.say("rebuilt the index from the library: " + std::to_string(rebuild.library_records_count()) +
              " diskettes, " +
              std::to_string(rebuild.primary_count() + rebuild.secondary_count() + rebuild.alternate_count()) +
              " key words offered");
  return true;
}

// The image records of diskettes not in the library, in one transaction.
bool remove_orphan_images(const Session& session, const std::vector<std::string>& numbers, std::string& said) {
  IndexedFile img(kDiskImg);
  FileStatus s = img.open(OpenMode::update);
  if (s.ok()) s = img.begin();
  for (const std::string& number : numbers) {
    if (!s.ok()) break;
    ImgRecord r;
    set_up_blank(r);
    r.put_text(img_number, number);
    s = img.remove(r);
    if (s == "23") s = FileStatus::success();
  }
  if (s.ok()) s = img.commit();
  if (!s.ok()) {
    said = "DISK-IMG.DAT: " + status_words(s, img.last_error());
    img.rollback();
    return false;
  }
  (void)img.close();
  session.say("removed " + std::to_string(numbers.size()) + " image records of diskettes not in the library");
  return true;
}

// The file lists of diskettes not in the library, in one transaction with
// the library open (so that a diskette added meanwhile is not among them:
// the catalogue lock keeps every writer away anyway).
bool remove_orphan_file_lists(const Session& session, const std::vector<unsigned long>& numbers, std::string& said) {
  IndexedFile lib(kDiskLib);
  FileIndex index(folded_path);
  FileStatus s = lib.open(OpenMode::update);
  if (s.ok()) s = index.attach(lib);
  if (s.ok()) s = lib.begin();
  for (std::size_t i = 0; s.ok() && i < numbers.size(); ++i) s = index.remove_rows(numbers[i]);
  if (s.ok()) s = lib.commit();
  if (!s.ok()) {
    said = index.last_error().empty() ? "DISK-LIB.DAT: " + status_words(s, lib.last_error()) : index.last_error();
    lib.rollback();
    return false;
  }
  index.detach();
  (void)lib.close();
  session.say("removed the file lists of " + std::to_string(numbers.size()) + " diskettes not in the library");
  return true;
}

bool repairable(const CatalogueCheck& check) {
  return check.index_out_of_step() || !check.orphan_images().empty() || !check.orphan_file_lists().empty();
}

int repair(Session& session, const CatalogueCheck& check, bool images) {
  if (!check.library_sound()) {
    session.say("the library itself is not sound, and --repair does not rebuild an index from it: restore "
                "the newest sound backup (olvd backup --list, olvd restore BACKUP)");
    return kFailure;
  }
  if (!repairable(check)) {
    session.say("--repair mends none of these: it only rebuilds the index and removes image records and file "
                "lists of diskettes not in the library, and it never changes a diskette record; see \"What to do\"");
    return kNo;
  }
  const std::string catalogue = current_directory();
  Backup made;
  std::string error;
  if (!make_backup(catalogue + "/" + kDefaultBackups, catalogue, "before repair", WhenNotSound::copy_as_is,
                   session, made, error)) {
    session.say("nothing was repaired: the backup made first failed: " + printable(error));
    return kFailure;
  }
  session.say("the catalogue as it was is kept in " + printable(made.folder));
  // A journal beside a damaged index must not be rolled back into the new
  // one: it is set aside when SQLite cannot settle it.
  if (check.index_out_of_step() && !settle_before_replacing(std::string(kDiskXrf.name)).ok()) {
    error = "its journal could not be rolled back";
    const std::string journal = journal_of(std::string(kDiskXrf.name));
    const std::string aside = journal + ".before-repair-" + local_time_text("%Y%m%d-%H%M%S");
    if (::rename(journal.c_str(), aside.c_str()) != 0) {
      session.say("the index could not be rebuilt: " + printable(error));
      return kFailure;
    }
    session.say("set aside " + printable(journal) + " as " + printable(aside));
  }
  if (check.index_out_of_step() && !rebuild_index(session, error)) {
    session.say("the index could not be rebuilt: " + printable(error) + "; it was left as it was");
    return kFailure;
  }
  if (!check.orphan_images().empty()) {
    if (!check.images_file_sound()) {
      session.say("DISK-IMG.DAT is not sound, so its records were left as they are");
    } else if (!remove_orphan_images(session, check.orphan_images(), error)) {
      session.say("the image records could not be removed: " + printable(error));
      return kFailure;
    }
  }
  if (!check.orphan_file_lists().empty() && check.file_index_sound() &&
      !remove_orphan_file_lists(session, check.orphan_file_lists(), error)) {
    session.say("the file lists could not be removed: " + printable(error));
    return kFailure;
  }
  std::printf("\nAfter the repair:\n");
  CatalogueCheck again(session, images);
  again.run();
  again.write_report(stdout);
  return again.clean() ? kSuccess : kNo;
}

}  // namespace

int run_check(Session& session, const CheckOptions& options) {
  if (!session.enter_catalogue(options.repair ? Session::Access::change : Session::Access::read)) return kFailure;
  if (!exists(kDiskLib.name.data()) && !exists(kDiskXrf.name.data())) {
    session.say("no catalogue in " + printable(current_directory()) +
                " (neither DISK-LIB.DAT nor DISK-XRF.DAT is there)");
    return kFailure;
  }
  CatalogueCheck check(session, options.images);
  check.run();
  check.write_report(stdout);
  // A report that never reached its reader is no answer.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    session.say("check: the report could not be written; nothing was repaired");
    return kFailure;
  }
  if (!options.repair || check.clean()) return check.clean() ? kSuccess : kNo;
  const int repaired = repair(session, check, options.images);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    session.say("check: the report after the repair could not be written");
    return kFailure;
  }
  return repaired;
}

void add_check_command(CLI::App& app, Session& session, int& status) {
  CLI::App* command = app.add_subcommand(
      "check", "Check every file of the catalogue, the index against the library, sets and image records");
  auto options = std::make_shared<CheckOptions>();
  command->add_flag("--images", options->images, "Also digest every image again and compare (fixity)");
  command->add_flag("--repair", options->repair,
                    "Back up, rebuild the index, remove image records of diskettes not in the library, and "
                    "check again; library records are never changed");
  command->callback([&session, &status, options] { status = run_check(session, *options); });
}

}  // namespace olvd::cli
