// A byte-for-byte copy (a backup of a file kept as it was, a restore) that
// the disk cuts short says why, as the system gave it: a write cut short
// sets no error, and the one left from an earlier call names another fault.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "olvd/backups.h"
#include "tests/support/temp_dir.h"

namespace olvd::test {
namespace {

TEST(CopyCutShort, ACopyThatTheDiskCutsShortSaysWhy) {
  TempDir dir;
  write_file("big", std::string(200 * 1024, 'x'));
  const pid_t child = ::fork();
  if (child == 0) {
    // Files of at most 100 KB here, as a full disk would cut the copy.
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit {100 * 1024, 100 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    errno = ENOENT;  // left by some earlier call
    std::string error;
    const bool ok = cli::copy_bytes("big", "copy", error);
    write_file("error.txt", error);
    ::_exit(ok ? 0 : 1);
  }
  int st = 0;
  ::waitpid(child, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 1);
  const std::string error = read_file("error.txt");
  EXPECT_EQ(error, "cannot copy big to copy: File too large");
  EXPECT_FALSE(file_exists("copy"));
}

}  // namespace
}  // namespace olvd::test
