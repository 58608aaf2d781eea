// olvd backup and olvd restore: the round trip, rotation, a backup that
// fails its check, restore killed at every step, and the lock.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/diskette_changes.h"
#include "olvd/backups.h"
#include "olvd/upkeep.h"
#include "platform/catalogue_lock.h"
#include "platform/file_service/file_set.h"
#include "tests/olvd/catalogue_fixture.h"
#include "tests/support/kill_during.h"

namespace olvd::test {
namespace {

namespace fs = std::filesystem;

void make_catalogue(Catalogue& cat) {
  cat.write({{1, "MS-DOS ver 3.31", "DOS", "SYSTEM"}, {.number = 2, .usage = "WINDOWS 3.1", .volume = "1of2"}, {42, "LOTUS 1-2-3", "SPREADSHEET"}});
  cat.write_images({{1, std::string(64, 'a'), "img/00001.img"}});
}

// The catalogue changed after its backup: a diskette and its entries gone,
// an image record more.
void change_catalogue(Catalogue& cat) {
  cat.sql("DISK-LIB.DAT", "DELETE FROM records WHERE key1 = CAST('00042' AS BLOB)");
  cat.sql("DISK-XRF.DAT", "DELETE FROM records WHERE substr(key1, 17, 5) = CAST('00042' AS BLOB)");
  cat.write_images({{1, std::string(64, 'a'), "img/00001.img"}, {2, std::string(64, 'b'), "img/00002.img"}});
}

std::string state(const std::string& folder) {
  std::string s;
  for (const char* name : {"DISK-LIB.DAT", "DISK-XRF.DAT", "DISK-IMG.DAT"})
    s += std::string(name) + ":\n" + (file_exists(folder + "/" + name) ? Catalogue::rows_of(folder + "/" + name) : "(none)\n");
  return s;
}

// The backup folders (not hidden) in a directory, by name.
std::vector<std::string> folders(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(directory, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// "backed up to PATH (" in the messages: PATH.
std::string made_folder(const std::string& err) {
  const std::size_t at = err.find("backed up to ");
  if (at == std::string::npos) return {};
  return err.substr(at + 13, err.find(" (", at) - at - 13);
}

TEST(Backup, RestoreGivesBackTheRecordsByteForByteAndCanBeUndone) {
  Catalogue cat;
  make_catalogue(cat);
  const std::string original = state(cat.path);
  const Catalogue::Run b = cat.olvd("backup");
  ASSERT_EQ(b.status, 0) << b.err;
  const std::string folder = made_folder(b.err);
  ASSERT_FALSE(folder.empty()) << b.err;
  EXPECT_EQ(fs::path(folder).parent_path(), fs::path(cat.file("backups")));
  EXPECT_EQ(state(folder), original);

  change_catalogue(cat);
  const std::string changed = state(cat.path);
  const Catalogue::Run r = cat.olvd("restore " + folder);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(state(cat.path), original);
  EXPECT_NE(r.err.find("restored the catalogue"), std::string::npos) << r.err;
  const std::size_t undo = r.err.find("to undo: ");
  ASSERT_NE(undo, std::string::npos) << r.err;

  // The command it gives undoes the restore.
  const std::string before = r.err.substr(r.err.rfind(" restore ") + 9, r.err.find('\n', undo) - r.err.rfind(" restore ") - 9);
  const Catalogue::Run u = cat.olvd("restore " + before);
  ASSERT_EQ(u.status, 0) << u.err;
  EXPECT_EQ(state(cat.path), changed);
}

TEST(Backup, ListShowsDatesCountsAndSizes) {
  Catalogue cat;
  make_catalogue(cat);
  ASSERT_EQ(cat.olvd("backup").status, 0);
  const Catalogue::Run l = cat.olvd("backup --list");
  ASSERT_EQ(l.status, 0) << l.err;
  // BACKUP DATE DISKETTES ENTRIES IMAGES SIZE MADE
  EXPECT_NE(l.out.find("DISKETTES"), std::string::npos) << l.out;
  const std::string row = l.out.substr(l.out.find('\n') + 1);
  EXPECT_NE(row.find(" 3 "), std::string::npos) << l.out;  // diskettes
  EXPECT_NE(row.find(" 6 "), std::string::npos) << l.out;  // entries
  EXPECT_NE(row.find(" kB"), std::string::npos) << l.out;
  EXPECT_NE(row.find("backup"), std::string::npos) << l.out;
  EXPECT_EQ(row.substr(4, 1), "-") << l.out;  // 2026-...
}

TEST(Backup, TheBackupsInTheCatalogueGoWithItWhenItIsMoved) {
  Catalogue cat;
  make_catalogue(cat);
  ASSERT_EQ(cat.olvd("backup").status, 0);
  ASSERT_EQ(::rename(cat.path.c_str(), cat.dir.file("moved").c_str()), 0);
  std::string out;
  ASSERT_EQ(run_command("cd '" + cat.dir.path() + "' && " OLVD_BIN_DIR "/olvd -C moved backup --list 2>&1", &out), 0);
  EXPECT_NE(out.find("backup"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;  // the heading and the backup
  ASSERT_EQ(run_command("cd '" + cat.dir.path() + "' && " OLVD_BIN_DIR "/olvd -C moved backup --keep 1 2>&1", &out), 0);
  EXPECT_NE(out.find("removed the old backup"), std::string::npos) << out;
  EXPECT_EQ(folders(cat.dir.file("moved/backups")).size(), 1u);
}

TEST(Backup, KeepRemovesOnlyTheOldestOfThisCatalogue) {
  Catalogue cat, other;
  make_catalogue(cat);
  make_catalogue(other);
  const std::string shared = cat.dir.file("shared");
  ASSERT_EQ(other.olvd("backup " + shared).status, 0);
  std::vector<std::string> made;
  for (int i = 0; i < 4; ++i) {
    const Catalogue::Run b = cat.olvd("backup " + shared + " --keep 2");
    ASSERT_EQ(b.status, 0) << b.err;
    made.push_back(fs::path(made_folder(b.err)).filename().string());
  }
  std::vector<std::string> left = folders(shared);
  // The other catalogue's one, and the newest two of this one.
  ASSERT_EQ(left.size(), 3u) << ::testing::PrintToString(left);
  EXPECT_NE(std::find(left.begin(), left.end(), made[2]), left.end());
  EXPECT_NE(std::find(left.begin(), left.end(), made[3]), left.end());
  EXPECT_EQ(cat.olvd("backup " + shared + " --keep 0").status, 2);
}

TEST(Backup, ABackupThatFailsItsCheckLeavesTheOlderOnes) {
  Catalogue cat;
  make_catalogue(cat);
  ASSERT_EQ(cat.olvd("backup --keep 1").status, 0);
  const std::vector<std::string> before = folders(cat.file("backups"));
  ASSERT_EQ(before.size(), 1u);
  // A row whose key columns are not its bytes: the copy fails its check.
  cat.sql("DISK-LIB.DAT", "UPDATE records SET key2 = CAST('991231' AS BLOB) WHERE key1 = CAST('00042' AS BLOB)");
  const Catalogue::Run b = cat.olvd("backup --keep 1");
  EXPECT_EQ(b.status, 2);
  EXPECT_NE(b.err.find("no backup was made: DISK-LIB.DAT could not be backed up"), std::string::npos) << b.err;
  EXPECT_EQ(folders(cat.file("backups")), before);  // nothing removed, no partial folder left
}

// The bytes of a file with `from` replaced by `to` (of the same length)
// wherever it occurs.
void replace_bytes(const std::string& path, const std::string& from, const std::string& to) {
  std::string bytes = read_file(path);
  std::size_t found = 0;
  for (std::size_t at = 0; (at = bytes.find(from, at)) != std::string::npos; at += to.size(), ++found)
    bytes.replace(at, from.size(), to);
  ASSERT_GT(found, 0u) << path;
  write_file(path, bytes);
}

// The note of the backup in `folder` as one made before notes held digests.
void strip_digests(const std::string& folder) {
  std::string note = read_file(folder + "/OLVD-BACKUP");
  for (std::size_t at; (at = note.find("\tchecked\t")) != std::string::npos;)
    note.erase(at + 8, note.find('\n', at) - at - 8);
  write_file(folder + "/OLVD-BACKUP", note);
}

// Diskette 42 removed from the backup's library, and the note's count of
// three edited to two to hide it.
void remove_diskette_42(const std::string& folder) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder + "/DISK-LIB.DAT").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DELETE FROM records WHERE key1 = CAST('00042' AS BLOB)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  replace_bytes(folder + "/OLVD-BACKUP", "DISK-LIB.DAT\t3\t", "DISK-LIB.DAT\t2\t");
}

TEST(Backup, RestoreRefusesABackupThatFailsItsCheck) {
  Catalogue cat;
  make_catalogue(cat);
  const Catalogue::Run b = cat.olvd("backup");
  const std::string folder = made_folder(b.err);
  change_catalogue(cat);
  const std::string changed = state(cat.path);
  ASSERT_EQ(::truncate((folder + "/DISK-XRF.DAT").c_str(), 1000), 0);
  const Catalogue::Run r = cat.olvd("restore " + fs::path(folder).filename().string());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot be restored: DISK-XRF.DAT is not as the backup made it"), std::string::npos) << r.err;
  EXPECT_EQ(state(cat.path), changed);
  // A backup whose note holds no digests (made before notes held them) is
  // still checked page by page.
  strip_digests(folder);
  const Catalogue::Run old = cat.olvd("restore " + fs::path(folder).filename().string());
  EXPECT_EQ(old.status, 2);
  EXPECT_NE(old.err.find("cannot be restored: DISK-XRF.DAT is status 30"), std::string::npos) << old.err;
  EXPECT_EQ(state(cat.path), changed);
  EXPECT_EQ(cat.olvd("restore " + cat.dir.path()).status, 2);  // not a backup at all
}

// A backup changed after it was made (by hand, or by a disk that decays)
// is marked by --list and refused by restore, even where every file of it
// is still a sound one.
TEST(Backup, ABackupChangedSinceItWasMadeIsMarkedAndRefused) {
  struct Case {
    const char* name;
    void (*tamper)(const std::string& folder, Catalogue& cat);
  };
  const Case cases[] = {
      {"a byte changed in the library",
       [](const std::string& folder, Catalogue&) { replace_bytes(folder + "/DISK-LIB.DAT", "PASCAL", "HACKED"); }},
      {"a record removed and the note's count edited",
       [](const std::string& folder, Catalogue&) { remove_diskette_42(folder); }},
  };
  for (const Case& c : cases) {
    Catalogue cat;
    cat.write({{1, "PASCAL compiler", "TURBO"}, {2, "WINDOWS 3.1"}, {42, "LOTUS 1-2-3", "SPREADSHEET"}});
    const Catalogue::Run b = cat.olvd("backup");
    const std::string folder = made_folder(b.err);
    ASSERT_FALSE(folder.empty()) << b.err;
    const Catalogue::Run whole = cat.olvd("backup --list");
    EXPECT_EQ(whole.status, 0) << c.name << ": " << whole.err;
    EXPECT_NE(whole.out.find("as made"), std::string::npos) << c.name << ": " << whole.out;
    change_catalogue(cat);
    const std::string changed = state(cat.path);
    c.tamper(folder, cat);

    const Catalogue::Run l = cat.olvd("backup --list");
    EXPECT_EQ(l.status, 1) << c.name;
    EXPECT_NE(l.out.find("CHANGED"), std::string::npos) << c.name << ": " << l.out;
    EXPECT_NE(l.err.find("DISK-LIB.DAT is not as the backup made it"), std::string::npos) << c.name << ": " << l.err;
    const Catalogue::Run r = cat.olvd("restore " + folder);
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_NE(r.err.find("cannot be restored: DISK-LIB.DAT is not as the backup made it"), std::string::npos)
        << c.name << ": " << r.err;
    EXPECT_EQ(state(cat.path), changed) << c.name;
  }
}

// Whatever index a backup holds, the restored one is the index the rebuild
// writes from the restored library (here a backup of a note without
// digests, whose library lost a diskette that its index still names).
TEST(Backup, TheRestoredIndexIsTheOneTheRebuildWritesFromTheLibrary) {
  Catalogue cat;
  make_catalogue(cat);
  const Catalogue::Run b = cat.olvd("backup");
  const std::string folder = made_folder(b.err);
  ASSERT_FALSE(folder.empty()) << b.err;
  strip_digests(folder);
  remove_diskette_42(folder);
  const Catalogue::Run r = cat.olvd("restore " + folder);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("the index was rebuilt from the library"), std::string::npos) << r.err;
  EXPECT_EQ(cat.rows("DISK-XRF.DAT").find("3030303432"), std::string::npos) << cat.rows("DISK-XRF.DAT");  // 00042
  const Catalogue::Run c = cat.olvd("check");
  EXPECT_EQ(c.out.find("00042"), std::string::npos) << c.out;
}

TEST(Backup, AnImageFileTheBackupLacksIsSetAside) {
  Catalogue cat;
  cat.write({{1, "MS-DOS ver 3.31"}});
  const Catalogue::Run b = cat.olvd("backup");
  ASSERT_EQ(b.status, 0);
  cat.write_images({{1, std::string(64, 'a'), "img/00001.img"}});
  const Catalogue::Run r = cat.olvd("restore " + made_folder(b.err));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(file_exists(cat.file("DISK-IMG.DAT")));
  EXPECT_NE(r.err.find("set aside DISK-IMG.DAT (the backup does not have it) as DISK-IMG.DAT.before-restore-"),
            std::string::npos)
      << r.err;
}

// The commands that change the catalogue are refused while another program
// holds it; those that only read run beside it.
TEST(Backup, WhileAnotherProgramHoldsTheCatalogueOnlyTheReadersRun) {
  Catalogue cat;
  make_catalogue(cat);
  const Catalogue::Run b = cat.olvd("backup");
  const std::string folder = made_folder(b.err);
  const std::string before = state(cat.path);
  CatalogueLock held(cat.path);
  ASSERT_TRUE(held.held());
  for (const std::string& args : {std::string("check --repair"), "restore " + folder}) {
    const Catalogue::Run r = cat.olvd(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("in use by another Olvenda program"), std::string::npos) << args << ": " << r.err;
  }
  EXPECT_EQ(folders(cat.file("backups")).size(), 1u);
  EXPECT_EQ(state(cat.path), before);
  for (const std::string& args : {std::string("check"), std::string("backup"), std::string("backup --list")}) {
    const Catalogue::Run r = cat.olvd(args);
    EXPECT_LT(r.status, 2) << args << ": " << r.err;  // check: 1 for its findings
    EXPECT_EQ(r.err.find("in use"), std::string::npos) << args << ": " << r.err;
  }
  EXPECT_EQ(folders(cat.file("backups")).size(), 2u);
  EXPECT_EQ(state(cat.path), before);
}

// A change to the library cut short leaves a journal beside it that the
// next open rolls back.  A restore must not leave it to be rolled back into
// the restored file.
TEST(Backup, AJournalLeftBesideTheLibraryIsNotRolledBackIntoTheRestoredOne) {
  Catalogue cat;
  std::vector<Diskette> many;
  for (unsigned n = 1; n <= 400; ++n) many.push_back({n, "DISK " + std::to_string(n)});
  cat.write(many);
  const std::string before_change = cat.rows("DISK-LIB.DAT");
  const Catalogue::Run b = cat.olvd("backup");
  const std::string folder = made_folder(b.err);
  ASSERT_FALSE(folder.empty()) << b.err;
  cat.sql("DISK-LIB.DAT", "DELETE FROM records WHERE key1 > CAST('00200' AS BLOB)");
  const std::string changed = cat.rows("DISK-LIB.DAT");
  // A child changes every record with a cache too small to hold them (so
  // the file itself is written before the commit) and dies.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(cat.file("DISK-LIB.DAT").c_str(), &db);
    sqlite3_exec(db, "PRAGMA cache_size = 2; BEGIN; UPDATE records SET data = CAST(substr(data, 1, 40) || "
                     "'CHANGED' || substr(data, 48) AS BLOB)",
                 nullptr, nullptr, nullptr);
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(file_exists(cat.file("DISK-LIB.DAT-journal")));
  const Catalogue::Run r = cat.olvd("restore " + folder);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(file_exists(cat.file("DISK-LIB.DAT-journal")));
  EXPECT_EQ(cat.rows("DISK-LIB.DAT"), before_change);
  EXPECT_EQ(cat.olvd("check").status, 0);
  // The catalogue as it was, in the backup made first, is the one before
  // the change that was cut short.
  const std::size_t at = r.err.find("as it was is in ");
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string kept = r.err.substr(at + 16, r.err.find(';', at) - at - 16);
  EXPECT_EQ(Catalogue::rows_of(kept + "/DISK-LIB.DAT"), changed);
}

// A restore in a child that is killed before its n-th step that changes the
// disk, for n = 1 upward until one runs to its end.  Whatever step it died
// at, once the next program has started the catalogue is wholly the old one
// or wholly the restored one.

TEST(Backup, RestoreKilledAtAnyStepLeavesTheOldCatalogueOrTheRestoredOne) {
  int landed = 0;
  bool finished = false;
  for (int n = 1; n < 200 && !finished; ++n) {
    Catalogue cat;
    make_catalogue(cat);
    const std::string restored = state(cat.path);
    const Catalogue::Run b = cat.olvd("backup");
    const std::string folder = made_folder(b.err);
    ASSERT_FALSE(folder.empty()) << b.err;
    change_catalogue(cat);
    const std::string old = state(cat.path);
    const KillOutcome run = kill_at_step(n, [&] {
      cli::Session session;
      session.directory = cat.path;
      return cli::run_restore(session, folder);
    });
    // The next program to start finishes a replacement under way.
    ASSERT_EQ(cat.olvd("backup --list").status, 0) << "step " << n;
    const std::string now = state(cat.path);
    EXPECT_TRUE(now == old || now == restored) << "step " << n << "\n" << now;
    EXPECT_FALSE(file_exists(cat.file(kReplacementNote))) << "step " << n;
    if (run.killed) {
      ++landed;
      continue;
    }
    ASSERT_EQ(run.exit_status, 0) << "step " << n;
    EXPECT_EQ(now, restored);
    finished = true;
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(landed, 0);
}

// A backup with --keep 1 killed before its n-th step that changes the disk:
// there is always a whole, checked backup (the old one until the new one
// is named), and the next backup clears what the killed one left.
TEST(Backup, BackupKilledAtAnyStepAlwaysLeavesACheckedBackup) {
  int landed = 0;
  bool finished = false;
  for (int n = 1; n < 100 && !finished; ++n) {
    Catalogue cat;
    make_catalogue(cat);
    ASSERT_EQ(cat.olvd("backup").status, 0);
    const KillOutcome run = kill_at_step(n, [&] {
      cli::Session session;
      session.directory = cat.path;
      cli::BackupOptions options;
      options.keep = 1;
      return cli::run_backup(session, options);
    });
    std::size_t whole = 0;
    for (const std::string& name : folders(cat.file("backups"))) {
      if (name[0] == '.') continue;
      cli::Backup b;
      std::string error;
      ASSERT_TRUE(cli::read_backup(cat.file("backups/" + name), b, error)) << "step " << n << ": " << error;
      EXPECT_TRUE(cli::check_backup(b).empty()) << "step " << n << ": " << name;
      ++whole;
    }
    EXPECT_GE(whole, 1u) << "step " << n;
    ASSERT_EQ(cat.olvd("backup --keep 1").status, 0) << "step " << n;
    const std::vector<std::string> left = folders(cat.file("backups"));
    EXPECT_EQ(left.size(), 1u) << "step " << n << ": " << ::testing::PrintToString(left);
    if (run.killed) {
      ++landed;
      continue;
    }
    ASSERT_EQ(run.exit_status, 0) << "step " << n;
    finished = true;
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(landed, 0);
}

}  // namespace
}  // namespace olvd::test

namespace olvd::test {
namespace {

// The rows of a file index as text, or what SQLite says.
std::string file_rows(const std::string& path, const std::string& change = {}) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    if (!change.empty()) sqlite3_exec(db, change.c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT number, path, quote(size) FROM files ORDER BY number, path", -1, &q, nullptr) ==
        SQLITE_OK)
      while (sqlite3_step(q) == SQLITE_ROW)
        for (int i = 0; i < 3; ++i) out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(q, i))) + (i == 2 ? "\n" : " ");
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return out;
}

// The sectors' rows of a file index: number, container, bad, faults.
std::string sectors_rows(const std::string& path) {
  sqlite3* db = nullptr;
  std::string out;
  sqlite3_stmt* q = nullptr;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT number || ' ' || container || ' ' || bad || ' ' || faults FROM sectors", -1, &q,
                         nullptr) == SQLITE_OK)
    while (sqlite3_step(q) == SQLITE_ROW) out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(q, 0))) + "\n";
  sqlite3_finalize(q);
  sqlite3_close(db);
  return out;
}

// The file index goes with the backup and comes back with the restore; a
// backup whose file index was changed is refused.
TEST(Backup, TheFileIndexIsBackedUpAndRestored) {
  Catalogue cat;
  make_catalogue(cat);
  {
    const std::string back = fs::current_path().string();
    fs::current_path(cat.path);
    DisketteFiles files;
    ASSERT_TRUE(files.open(true).ok()) << files.error();
    LibRecord r;
    ASSERT_TRUE(files.read(1, r).ok());
    const std::vector<FileRow> rows = {FileRow{.path = "DOS/"}, FileRow{.path = "DOS/COMMAND.COM", .size = 9}};
    const SectorsRow sectors{.container = "ImageDisk", .bad = 1, .faults = "C3 H0 S1 bad data"};
    ASSERT_TRUE(files.replace(r, nullptr, &rows, &sectors).ok()) << files.error();
    files.close();
    fs::current_path(back);
  }
  const std::string before = file_rows(cat.file("DISK-FIL.DAT"));
  ASSERT_EQ(before, "1 DOS/ NULL\n1 DOS/COMMAND.COM 9\n");
  const Catalogue::Run b = cat.olvd("backup");
  ASSERT_EQ(b.status, 0) << b.err;
  const std::string folder = made_folder(b.err);
  ASSERT_TRUE(file_exists(folder + "/DISK-FIL.DAT")) << b.err;
  EXPECT_NE(read_file(folder + "/OLVD-BACKUP").find("file\tDISK-FIL.DAT\t2\t"), std::string::npos)
      << read_file(folder + "/OLVD-BACKUP");
  file_rows(cat.file("DISK-FIL.DAT"), "DELETE FROM files; DELETE FROM sectors");
  const Catalogue::Run r = cat.olvd("restore " + folder);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(file_rows(cat.file("DISK-FIL.DAT")), before);
  EXPECT_EQ(sectors_rows(cat.file("DISK-FIL.DAT")), "1 ImageDisk 1 C3 H0 S1 bad data\n");
  file_rows(folder + "/DISK-FIL.DAT", "DELETE FROM files WHERE path = 'DOS/'");
  const Catalogue::Run refused = cat.olvd("restore " + folder);
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_NE(refused.err.find("DISK-FIL.DAT is not as the backup made it"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace olvd::test
