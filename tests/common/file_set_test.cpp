#include "common/file_set.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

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
int kill_at_step;
void count_step() {
  if (--kill_at_step == 0) ::raise(SIGKILL);
}

TEST(FileSet, KilledAtAnyStepLeavesAllOldOrAllNew) {
  int landed = 0;
  for (int n = 1; n < 100; ++n) {
    TempDir dir;
    const std::vector<FileMove> moves = three_files();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      kill_at_step = n;
      replacement_step_hook = count_step;
      std::string error;
      ::_exit(replace_together(moves, error) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::string error;
    ASSERT_TRUE(finish_replacement(error)) << "step " << n << ": " << error;
    const std::string a = read_file("A.DAT"), b = read_file("B.DAT");
    EXPECT_TRUE((a == "old a" && b == "old b") || (a == "new a" && b == "new b"))
        << "step " << n << ": " << a << " / " << b;
    if (a == "new a") {
      EXPECT_EQ(read_file("A.DAT.kept"), "old a") << "step " << n;
    }
    EXPECT_FALSE(file_exists(kReplacementNote)) << "step " << n;
    if (WIFSIGNALED(status)) {
      ++landed;
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "step " << n;
    EXPECT_EQ(a, "new a");
    break;
  }
  EXPECT_GT(landed, 0);
}

}  // namespace
}  // namespace olvd
