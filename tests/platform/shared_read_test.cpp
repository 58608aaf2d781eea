// The shared read: while it is held, no other program can commit a change
// to any of its files, whatever this process opens, reads and closes
// meanwhile; a commit under way is waited for; when the wait runs out the
// file is said to be locked, not damaged.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "catalogue/lib_record.h"
#include "catalogue/xrf_record.h"
#include "platform/file_service/indexed_file.h"
#include "platform/file_service/shared_read.h"
#include "tests/support/catalogue.h"
#include "tests/support/temp_dir.h"

namespace olvd::test {
namespace {

void make_file(const IndexedFileSpec& spec, char fill) {
  IndexedFile f(spec);
  ASSERT_TRUE(f.open(OpenMode::output).ok());
  std::string record(spec.record_length, fill);
  ASSERT_TRUE(f.write(record.data()).ok());
  ASSERT_TRUE(f.close().ok());
}

// Whether another program (sqlite3, a process of its own: a child forked
// from this one would share its idea of the locks) commits a change at
// once.
bool committed_elsewhere(const std::string& path) {
  return run_command("sqlite3 " + path + " 'BEGIN; DELETE FROM records; COMMIT' >/dev/null 2>&1") == 0;
}

TEST(SharedRead, NoOtherProgramCommitsWhileItIsHeldWhateverIsOpenedMeanwhile) {
  TempDir dir;
  make_file(kDiskLib, '1');
  make_file(kDiskXrf, '2');
  {
    SharedRead read;
    std::string error;
    ASSERT_TRUE(read.take({"DISK-LIB.DAT", "DISK-XRF.DAT", "DISK-IMG.DAT"}, error).ok()) << error;
    // Files opened, read and closed through the file service meanwhile.
    for (int i = 0; i < 2; ++i) {
      IndexedFile lib(kDiskLib), xrf(kDiskXrf);
      ASSERT_TRUE(lib.open(OpenMode::input).ok()) << lib.last_error();
      ASSERT_TRUE(xrf.open(OpenMode::input).ok()) << xrf.last_error();
      LibRecord r;
      EXPECT_TRUE(lib.read_next(r).ok());
      (void)lib.close();
      (void)xrf.close();
    }
    EXPECT_FALSE(committed_elsewhere("DISK-LIB.DAT"));
    EXPECT_FALSE(committed_elsewhere("DISK-XRF.DAT"));
    EXPECT_TRUE(read.unchanged());
  }
  EXPECT_TRUE(committed_elsewhere("DISK-LIB.DAT"));
}

TEST(SharedRead, AFileHeldExclusivelyIsLockedNotDamaged) {
  TempDir dir;
  make_file(kDiskLib, '1');
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open("DISK-LIB.DAT", &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE; DELETE FROM records", nullptr, nullptr, nullptr), SQLITE_OK);
  SharedRead read;
  std::string error;
  EXPECT_FALSE(read.take({"DISK-LIB.DAT"}, error, 200).ok());
  EXPECT_NE(error.find("locked by another program"), std::string::npos) << error;
  EXPECT_TRUE(locked_by_another_program(error));
  EXPECT_FALSE(read.held());
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_TRUE(read.take({"DISK-LIB.DAT"}, error, 200).ok()) << error;
}

// A file that is no database is left out (its own open says what it is),
// wherever it stands among the files; the others are held all the same.
TEST(SharedRead, AFileThatIsNoDatabaseIsLeftOutAndTheOthersHeld) {
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "named first" : "named last");
    TempDir dir;
    make_file(kDiskLib, '1');
    make_file(kDiskXrf, '2');
    write_file("DISK-IMG.DAT", std::string(5000, 'x'));
    SharedRead read;
    std::string error;
    const std::vector<std::string> files = first ? std::vector<std::string>{"DISK-IMG.DAT", "DISK-LIB.DAT", "DISK-XRF.DAT"}
                                                 : std::vector<std::string>{"DISK-LIB.DAT", "DISK-XRF.DAT", "DISK-IMG.DAT"};
    ASSERT_TRUE(read.take(files, error, 200).ok()) << error;
    EXPECT_TRUE(read.held());
    EXPECT_FALSE(committed_elsewhere("DISK-LIB.DAT"));
    EXPECT_FALSE(committed_elsewhere("DISK-XRF.DAT"));
    EXPECT_EQ(read_file("DISK-IMG.DAT"), std::string(5000, 'x'));
  }
}

// What a writer killed in the middle of its change left (a hot journal,
// the file itself already written) is rolled back as the locks are taken:
// what is read is the last committed state, and the journal is gone.
TEST(SharedRead, WhatAKilledWriterLeftIsRolledBackAsTheLocksAreTaken) {
  TempDir dir;
  {
    IndexedFile f(kDiskLib);
    ASSERT_TRUE(f.open(OpenMode::output).ok());
    for (unsigned n = 1; n <= 400; ++n) ASSERT_TRUE(f.write(bare_record(n, "KEPT", "910101")).ok());
    ASSERT_TRUE(f.close().ok());
  }
  const std::string committed = read_file("DISK-LIB.DAT");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A cache too small for the change: the file is written before the commit.
    sqlite3* db = nullptr;
    sqlite3_open("DISK-LIB.DAT", &db);
    sqlite3_exec(db, "PRAGMA cache_size = 2; BEGIN; UPDATE records SET data = CAST(upper(hex(data)) AS BLOB)", nullptr,
                 nullptr, nullptr);
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the kill landed";
  ASSERT_TRUE(file_exists("DISK-LIB.DAT-journal"));
  ASSERT_NE(read_file("DISK-LIB.DAT"), committed) << "the change reached the file before the kill";

  SharedRead read;
  std::string error;
  ASSERT_TRUE(read.take({"DISK-LIB.DAT", "DISK-XRF.DAT"}, error, 200).ok()) << error;
  EXPECT_FALSE(file_exists("DISK-LIB.DAT-journal"));
  IndexedFile lib(kDiskLib);
  ASSERT_TRUE(lib.open(OpenMode::input).ok()) << lib.last_error();
  LibRecord r;
  unsigned n = 0;
  while (lib.read_next(r).ok()) {
    ++n;
    EXPECT_EQ(r.get(lib_usage_1).substr(0, 4), "KEPT") << r.number(lib_number);
  }
  EXPECT_EQ(n, 400u);
}

}  // namespace
}  // namespace olvd::test
