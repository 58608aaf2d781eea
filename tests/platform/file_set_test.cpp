#include "platform/file_service/file_set.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "catalogue/xrf_record.h"
#include "platform/file_service/indexed_file.h"
#include "tests/support/catalogue.h"
#include "tests/support/fault_injection.h"
#include "tests/support/kill_during.h"
#include "tests/support/temp_dir.h"

namespace olvd {
namespace {

using test::file_exists;
using test::read_file;
using test::TempDir;
using test::write_file;

std::vector<FileMove> three_files() {
  write_file("A.DAT", "old a");
  write_file("B.DAT", "old b");
  write_file("A.DAT.new", "new a");
  write_file("B.DAT.new", "new b");
  return {{"A.DAT.new", "A.DAT", "A.DAT.kept"}, {"B.DAT.new", "B.DAT", ""}};
}

TEST(FileSet, ReplacesTogetherKeepingTheOldFileAside) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(replace_together(three_files(), error)) << error;
  EXPECT_EQ(read_file("A.DAT"), "new a");
  EXPECT_EQ(read_file("B.DAT"), "new b");
  EXPECT_EQ(read_file("A.DAT.kept"), "old a");
  EXPECT_FALSE(file_exists("A.DAT.new"));
  EXPECT_FALSE(file_exists(kReplacementNote));
}

TEST(FileSet, ANoteLeftBehindIsFinishedByTheNextProgram) {
  TempDir dir;
  three_files();
  // A run killed after the first move: the note and one new file remain.
  write_file(kReplacementNote, "A.DAT.new\tA.DAT\tA.DAT.kept\nB.DAT.new\tB.DAT\t\nend\n");
  ASSERT_EQ(::rename("A.DAT.new", "A.DAT"), 0);
  write_file("A.DAT.kept", "old a");
  std::string error;
  ASSERT_TRUE(finish_replacement(error)) << error;
  EXPECT_EQ(read_file("A.DAT"), "new a");
  EXPECT_EQ(read_file("B.DAT"), "new b");
  EXPECT_FALSE(file_exists(kReplacementNote));
}

TEST(FileSet, ANoteCutShortIsNotActedOn) {
  TempDir dir;
  three_files();
  write_file(kReplacementNote, "A.DAT.new\tA.DAT\t\n");
  std::string error;
  EXPECT_FALSE(finish_replacement(error));
  EXPECT_NE(error.find("not a whole"), std::string::npos) << error;
  EXPECT_EQ(read_file("A.DAT"), "old a");
}

// A child makes the replacement and is killed before its n-th step that
// changes the disk, for n = 1 upward until a run goes through.  Whatever
// step it died at, the files are all old, or all new once the next program
// has finished the replacement; the old file is kept aside whenever the new
// one is in place.
TEST(FileSet, KilledAtAnyStepLeavesAllOldOrAllNew) {
  int landed = 0;
  for (int n = 1; n < 100; ++n) {
    TempDir dir;
    const std::vector<FileMove> moves = three_files();
    const test::KillOutcome run = test::kill_at_step(n, [&] {
      std::string error;
      return replace_together(moves, error) ? 0 : 3;
    });
    std::string error;
    ASSERT_TRUE(finish_replacement(error)) << "step " << n << ": " << error;
    const std::string a = read_file("A.DAT"), b = read_file("B.DAT");
    EXPECT_TRUE((a == "old a" && b == "old b") || (a == "new a" && b == "new b"))
        << "step " << n << ": " << a << " / " << b;
    if (a == "new a") {
      EXPECT_EQ(read_file("A.DAT.kept"), "old a") << "step " << n;
    }
    EXPECT_FALSE(file_exists(kReplacementNote)) << "step " << n;
    if (run.killed) {
      ++landed;
      continue;
    }
    ASSERT_EQ(run.exit_status, 0) << "step " << n;
    EXPECT_EQ(a, "new a");
    break;
  }
  EXPECT_GT(landed, 0);
}

// An index with the entries of `words`, built at `path`.
void build_index(const std::string& path, std::initializer_list<const char*> words) {
  IndexedFile f(kDiskXrf);
  f.set_path(path);
  ASSERT_TRUE(f.open(OpenMode::output).ok());
  unsigned n = 0;
  for (const char* w : words) ASSERT_TRUE(f.write(test::entry_of(w, ++n)).ok());
  ASSERT_TRUE(f.close().ok());
}

// A change killed in the middle of its commit leaves a hot journal beside
// the old file.  Replacing the file must not leave that journal to be
// played onto the new one: the new file opens whole, with its own records.
TEST(FileSet, AJournalLeftBesideTheOldFileIsNeverPlayedOntoTheNewOne) {
  int journals = 0;
  for (long n = 1; n < 40; ++n) {
    TempDir dir;
    build_index("DISK-XRF.DAT", {"OLD1", "OLD2", "OLD3"});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FaultInjection::arm_kill(n);
      IndexedFile f(kDiskXrf);
      if (!f.open(OpenMode::update).ok()) ::_exit(3);
      for (unsigned k = 10; k < 200; ++k) (void)f.write(test::entry_of("CHANGE", k));
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (!WIFSIGNALED(status)) break;
    if (!file_exists("DISK-XRF.DAT-journal")) continue;
    ++journals;
    build_index("NEW.DAT", {"NEW1", "NEW2"});
    std::string error;
    ASSERT_TRUE(replace_together({{"NEW.DAT", "DISK-XRF.DAT", ""}}, error)) << "kill " << n << ": " << error;
    EXPECT_FALSE(file_exists("DISK-XRF.DAT-journal")) << "kill " << n;
    IndexedFile f(kDiskXrf);
    ASSERT_TRUE(f.open(OpenMode::input).ok()) << "kill " << n;
    XrfRecord e = test::entry_of("NEW2", 2);
    EXPECT_TRUE(f.read(e).ok()) << "kill " << n;
    e = test::entry_of("OLD1", 1);
    EXPECT_EQ(f.read(e), FileStatus::not_found()) << "kill " << n;
    EXPECT_TRUE(f.close().ok());
  }
  EXPECT_GT(journals, 0);
}

}  // namespace
}  // namespace olvd
