// What a crash leaves beside a file and what the file service does with it
// before a file is replaced; rows put in by other means; links; locks held
// by another program; paths too long for SQLite.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/lib_record.h"
#include "catalogue/xrf_record.h"
#include "platform/file_service/indexed_file.h"
#include "tests/support/catalogue.h"
#include "tests/support/fault_injection.h"
#include "tests/support/temp_dir.h"

namespace olvd {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

LibRecord lib(unsigned number, std::string_view usage = "") { return test::bare_record(number, usage, "910101"); }

void make_catalogue() {
  IndexedFile l(kDiskLib), x(kDiskXrf);
  ASSERT_TRUE(l.open(OpenMode::output).ok());
  for (unsigned n : {10u, 20u, 30u, 40u}) ASSERT_TRUE(l.write(lib(n)).ok());
  ASSERT_TRUE(l.close().ok());
  ASSERT_TRUE(x.open(OpenMode::output).ok());
  ASSERT_TRUE(x.close().ok());
}

int count(const IndexedFileSpec& spec, const std::string& path = {}) {
  IndexedFile f(spec);
  if (!path.empty()) f.set_path(path);
  if (!f.open(OpenMode::input).ok()) return -1;
  std::vector<char> area(spec.record_length);
  int n = 0;
  while (f.read_next(area.data()).ok()) ++n;
  return n;
}


// One change over both files: record 50 and its entry, in one transaction.
FileStatus change_both() {
  IndexedFile l(kDiskLib), x(kDiskXrf);
  if (FileStatus s = l.open(OpenMode::update); !s.ok()) return s;
  if (FileStatus s = x.open_in(l); !s.ok()) return s;
  XrfRecord e;
  e.put_text(xrf_key, "WORD            00050");
  e.put_text(xrf_key_type, "1");
  if (FileStatus s = l.begin(); !s.ok()) return s;
  if (FileStatus s = l.write(lib(50)); !s.ok()) return s;
  if (FileStatus s = x.write(e); !s.ok()) return s;
  return l.commit();
}

// The change killed at the n-th write, sync or removal of a file, in a
// child process; true when the kill landed.
bool change_killed_at(long n) {
  const pid_t child = ::fork();
  if (child == 0) {
    FaultInjection::arm_kill(n);
    const FileStatus s = change_both();
    FaultInjection::disarm();
    ::_exit(s.ok() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Killed anywhere in its commit, the change is settled before the index is
// replaced: both files are rolled back together (or both kept), and nothing
// is left beside them; the index may then be replaced without an old
// journal being played onto the new one.
TEST(SettleBeforeReplacing, AKilledChangeOverTwoFilesIsRecoveredWholeBeforeAFileIsReplaced) {
  long kills = 0, with_super_journal = 0;
  for (long n = 1; n < 200; ++n) {
    TempDir dir;
    make_catalogue();
    if (!change_killed_at(n)) break;
    ++kills;
    std::string left = test::leftover_files();
    if (left.find("-mj") != std::string::npos) ++with_super_journal;
    ASSERT_TRUE(settle_before_replacing("DISK-XRF.DAT").ok()) << "killed at " << n << ", left " << left;
    // Nothing of the index's is left.  The library's journal may wait for
    // the library's own open, with the super-journal when the index's
    // journal did not name it yet (the index was then rolled back alone,
    // and the library will be as well).
    const std::string settled = test::leftover_files();
    EXPECT_EQ(settled.find("DISK-XRF"), std::string::npos) << "killed at " << n << ", left " << settled;
    const int records = count(kDiskLib), entries = count(kDiskXrf);
    EXPECT_EQ(test::leftover_files(), "") << "killed at " << n << ", left " << left;
    EXPECT_TRUE((records == 4 && entries == 0) || (records == 5 && entries == 1))
        << "killed at " << n << ": " << records << " records, " << entries << " entries";
    // A new index over the settled one stays sound.
    IndexedFile x(kDiskXrf);
    ASSERT_TRUE(x.open(OpenMode::output).ok());
    ASSERT_TRUE(x.close().ok());
    EXPECT_EQ(count(kDiskXrf), 0) << "killed at " << n;
    std::string check;
    test::run_command("sqlite3 DISK-XRF.DAT 'PRAGMA integrity_check'", &check);
    EXPECT_EQ(check, "ok\n") << "killed at " << n;
  }
  EXPECT_GT(kills, 0) << "no kill landed";
  EXPECT_GT(with_super_journal, 0) << "no kill came while the commit's super-journal was there";
}

TEST(SettleBeforeReplacing, AFileAtRestOrMissingGives00) {
  TempDir dir;
  EXPECT_TRUE(settle_before_replacing("DISK-LIB.DAT").ok());
  make_catalogue();
  EXPECT_TRUE(settle_before_replacing("DISK-LIB.DAT").ok());
  // A journal that holds no change (cut off before its header) is spent.
  test::write_file("DISK-LIB.DAT-journal", "");
  EXPECT_TRUE(settle_before_replacing("DISK-LIB.DAT").ok());
  EXPECT_EQ(test::leftover_files(), "");
  EXPECT_EQ(count(kDiskLib), 4);
}

// A commit refused part way (the disk full at its n-th write or sync) is
// rolled back and leaves no super-journal once the files are opened again.
TEST(SettleBeforeReplacing, ARefusedCommitLeavesNothingBesideTheFiles) {
  long refused = 0;
  for (long n = 1; n < 200; ++n) {
    TempDir dir;
    make_catalogue();
    FaultInjection::arm(n);
    const FileStatus s = change_both();
    FaultInjection::disarm();
    if (s.ok()) break;
    ++refused;
    // A super-journal stays only while a journal that names it waits to be
    // played back (the disk took no write of the rollback either).
    const std::string left = test::leftover_files();
    if (left.find("-journal") == std::string::npos) {
      EXPECT_EQ(left, "") << "failed at " << n;
    }
    EXPECT_EQ(count(kDiskLib), 4) << "failed at " << n;
    EXPECT_EQ(count(kDiskXrf), 0) << "failed at " << n;
    EXPECT_EQ(test::leftover_files(), "") << "failed at " << n << ", left " << left;
  }
  EXPECT_GT(refused, 0);
}

// Rows whose key columns are not exactly their record's key bytes (a row
// put in with sqlite3 by hand) are damage to every read that meets them.
TEST(IndexedFile, ARowWhoseKeyColumnsAreNotItsBytesKeysGives30) {
  struct Case {
    const char* name;
    const char* sql;
  };
  const Case cases[] = {
      {"a text key", "UPDATE records SET key1 = CAST(key1 AS TEXT) WHERE key1 = CAST('00020' AS BLOB)"},
      {"the key of another number",
       "INSERT INTO records SELECT CAST('00011' AS BLOB), key2, data FROM records WHERE key1 = CAST('00030' AS BLOB)"},
      {"key 2 not the record's", "UPDATE records SET key2 = CAST('999999' AS BLOB) WHERE key1 = CAST('00020' AS BLOB)"},
      {"key 2 as text", "UPDATE records SET key2 = CAST(key2 AS TEXT) WHERE key1 = CAST('00020' AS BLOB)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    make_catalogue();
    ASSERT_EQ(test::run_command(std::string("sqlite3 DISK-LIB.DAT \"") + c.sql + "\""), 0) << c.name;
    for (int key : {1, 2}) {
      IndexedFile f(kDiskLib);
      ASSERT_TRUE(f.open(OpenMode::input).ok()) << c.name;
      LibRecord area = lib(0);
      area.put_text(lib_date_ymd, "000000");
      FileStatus s = f.start(area, key);
      while (s.ok()) s = f.read_next(area);
      EXPECT_EQ(s.code(), "30") << c.name << ", in the order of key " << key;
    }
  }
  // A number looked up by key while a row with a text key hides before
  // every record is damage too, not "no such record".
  TempDir dir;
  make_catalogue();
  ASSERT_EQ(test::run_command(std::string("sqlite3 DISK-LIB.DAT \"") + cases[0].sql + "\""), 0);
  IndexedFile f(kDiskLib);
  ASSERT_TRUE(f.open(OpenMode::input).ok());
  LibRecord area = lib(20);
  EXPECT_EQ(f.read(area).code(), "30");
  area = lib(99);
  EXPECT_EQ(f.read(area).code(), "30");
  area = lib(30);
  EXPECT_EQ(f.read(area).code(), "00");
}

// A library kept on another disk, reached by a symbolic link: an output
// open replaces the link's target, and the link stays a link.
TEST(IndexedFile, AnOutputOpenThroughALinkReplacesItsTarget) {
  TempDir dir;
  fs::create_directory("other-disk");
  {
    IndexedFile f(kDiskLib);
    f.set_path("other-disk/library");
    ASSERT_TRUE(f.open(OpenMode::output).ok());
    ASSERT_TRUE(f.write(lib(1)).ok());
    ASSERT_TRUE(f.close().ok());
  }
  fs::create_symlink("other-disk/library", "DISK-LIB.DAT");
  IndexedFile f(kDiskLib);
  ASSERT_TRUE(f.open(OpenMode::output).ok());
  ASSERT_TRUE(f.write(lib(2)).ok());
  ASSERT_TRUE(f.write(lib(3)).ok());
  ASSERT_TRUE(f.close().ok());
  EXPECT_TRUE(fs::is_symlink("DISK-LIB.DAT"));
  EXPECT_EQ(count(kDiskLib, "other-disk/library"), 2);
  EXPECT_EQ(count(kDiskLib), 2);
  EXPECT_FALSE(fs::exists("other-disk/library.building"));
}

// A link to something that is not a regular file (a FIFO here; a device
// such as /dev/null alike) is never followed by an output: the link is
// what is replaced, and the thing it named stays as it was.
TEST(IndexedFile, AnOutputOpenNeverReplacesWhatALinkNamesUnlessItIsAFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo("a-fifo", 0600), 0);
  fs::create_symlink("a-fifo", "DISK-LIB.DAT");
  IndexedFile f(kDiskLib);
  ASSERT_TRUE(f.open(OpenMode::output).ok());
  ASSERT_TRUE(f.write(lib(2)).ok());
  ASSERT_TRUE(f.close().ok());
  EXPECT_TRUE(fs::is_fifo("a-fifo"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("DISK-LIB.DAT")));
  EXPECT_EQ(count(kDiskLib), 1);
}

// Another program (sqlite3 here) holding the library locked in a write.
class LockHolder {
 public:
  LockHolder() {
    holder_ = ::popen("sqlite3 DISK-LIB.DAT >/dev/null 2>&1", "w");
    std::fputs("BEGIN EXCLUSIVE;\nSELECT count(*) FROM records;\n.shell touch lock-held\n", holder_);
    std::fflush(holder_);
    // Wait on the sign that it holds the lock, not on a delay.
    for (int i = 0; i < 1000 && !test::file_exists("lock-held"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~LockHolder() { release(); }
  bool holding() const { return test::file_exists("lock-held"); }
  void release() {
    if (holder_) ::pclose(holder_);  // end of its input: the transaction goes
    holder_ = nullptr;
  }

 private:
  std::FILE* holder_ = nullptr;
};

TEST(IndexedFile, AnOpenWaitsForALockAndNamesOneStillHeld) {
  TempDir dir;
  make_catalogue();
  {
    LockHolder holder;
    ASSERT_TRUE(holder.holding());
    IndexedFile f(kDiskLib);
    const FileStatus s = f.open(OpenMode::update);
    EXPECT_EQ(s.code(), "30");
    EXPECT_NE(f.last_error().find("locked by another program"), std::string::npos) << f.last_error();
  }
  {
    // Released while the open waits: the open goes through.
    LockHolder holder;
    ASSERT_TRUE(holder.holding());
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      holder.release();
    });
    IndexedFile f(kDiskLib);
    const FileStatus s = f.open(OpenMode::update);
    release.join();
    EXPECT_TRUE(s.ok()) << s.code() << " " << f.last_error();
  }
}

// A catalogue deep in the tree, past what SQLite can name: the file is not
// taken for missing, and the message says the path is too long.
TEST(IndexedFile, APathTooLongForSqliteIsSaidSoNotTakenForMissing) {
  TempDir dir;
  make_catalogue();
  std::string deep = ".";
  while (fs::absolute(deep).lexically_normal().string().size() < 520) deep += "/" + std::string(60, 'd');
  fs::create_directories(deep);
  fs::rename("DISK-LIB.DAT", deep + "/DISK-LIB.DAT");
  fs::current_path(deep);
  for (OpenMode mode : {OpenMode::input, OpenMode::update, OpenMode::output}) {
    IndexedFile f(kDiskLib);
    const FileStatus s = f.open(mode);
    EXPECT_EQ(s.code(), "30") << static_cast<int>(mode);
    EXPECT_NE(f.last_error().find("the path is too long"), std::string::npos) << f.last_error();
  }
  EXPECT_TRUE(test::file_exists("DISK-LIB.DAT"));
  fs::current_path(dir.path());
}

}  // namespace
}  // namespace olvd
