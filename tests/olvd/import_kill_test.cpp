// A kill -9 at any moment of an import leaves the catalogue as it was or
// wholly imported, with its index in step: while --replace builds its new
// files, at every step of putting them in place, and inside the one
// transaction of --merge.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "olvd/commands.h"
#include "platform/file_service/file_set.h"
#include "platform/file_service/indexed_file.h"
#include "tests/olvd/transfer_fixture.h"
#include "tests/support/kill_during.h"
#include "tests/support/temp_dir.h"

namespace olvd::test {
namespace {

const std::vector<LibRecord> kOld = {diskette(1, "OLD one", "B01", "ALPHA"), diskette(2, "OLD two", "B02"),
                                     diskette(3, "OLD three", "B02", "BETA", "GAMMA")};

std::string rows_text(unsigned from, unsigned to) {
  std::string text;
  for (unsigned n = from; n <= to; ++n)
    text += std::to_string(n) + ",NEW disk " + std::to_string(n) + ",B" + std::to_string(n % 7) + ",W" +
            std::to_string(n % 13) + "\n";
  return text;
}
const char* const kHeader = "number,usage_1,box,secondary_word\n";

// Waits, with a generous limit for a slow machine, until `done` holds;
// false if `child` ended first or the limit passed.
template <typename Done>
bool wait_for(pid_t child, Done done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done()) {
    int st = 0;
    if (::waitpid(child, &st, WNOHANG) == child) return false;
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// olvd import of a FIFO: the test writes the rows, so the import is held
// at a known point until it is killed.
class FifoImport {
 public:
  explicit FifoImport(const std::string& mode) {
    ::signal(SIGPIPE, SIG_IGN);
    if (::mkfifo("rows.csv", 0600) != 0) throw std::runtime_error("mkfifo");
    child_ = ::fork();
    if (child_ == 0) {
      const int err = ::open("import.err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, 2);
      // An encoding named: the rows are taken as they come, not read through first.
      ::execl(OLVD_BIN_DIR "/olvd", "olvd", "import", "rows.csv", mode.c_str(), "--input-encoding", "utf8",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~FifoImport() {
    if (fd_ >= 0) ::close(fd_);
    if (child_ > 0 && !reaped_) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
  }
  // Opens the FIFO once the import reads it; false if the import ended.
  bool write(const std::string& text) {
    if (fd_ < 0 && !wait_for(child_, [&] { return (fd_ = ::open("rows.csv", O_WRONLY | O_NONBLOCK)) >= 0; }))
      return false;
    ::fcntl(fd_, F_SETFL, 0);
    return ::write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  template <typename Done>
  bool wait(Done done) { return wait_for(child_, done); }
  // True when the kill landed (the import was still running).
  bool kill() {
    ::kill(child_, SIGKILL);
    int st = 0;
    ::waitpid(child_, &st, 0);
    reaped_ = true;
    return WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
  }

 private:
  pid_t child_ = -1;
  int fd_ = -1;
  bool reaped_ = false;
};

bool exists(const std::string& path) {
  struct stat sb {};
  return ::lstat(path.c_str(), &sb) == 0;
}

void expect_old_catalogue() {
  // Any program finishes or drops what the killed run left: export does.
  Ran out = olvd("export -o exported.csv");
  ASSERT_EQ(out.status, 0) << out.err;
  const std::vector<LibRecord> back = library();
  ASSERT_EQ(back.size(), kOld.size());
  for (std::size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i].bytes(), kOld[i].bytes());
  EXPECT_EQ(index_entries(), entries_for(kOld));
}

TEST(ImportKill, KilledWhileReplaceBuildsItsFilesTheOldCatalogueStays) {
  TempDir dir;
  write_catalogue(kOld);
  FifoImport import("--replace");
  ASSERT_TRUE(import.write(kHeader + rows_text(10, 500)));
  // The new library is being built beside the old one.
  ASSERT_TRUE(import.wait([] { return exists(building_name("DISK-LIB.DAT.import")); }));
  ASSERT_TRUE(import.kill()) << "the kill did not land";
  expect_old_catalogue();
  // The next import goes through and leaves nothing behind.
  write_file("again.csv", kHeader + rows_text(10, 20));
  Ran again = olvd("import again.csv --replace --yes");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(library().size(), 11u);
  EXPECT_FALSE(exists("DISK-LIB.DAT.import"));
  EXPECT_FALSE(exists(building_name("DISK-LIB.DAT.import")));
}

TEST(ImportKill, KilledInsideTheMergeTransactionTheOldCatalogueStays) {
  TempDir dir;
  write_catalogue(kOld);
  FifoImport import("--merge");
  ASSERT_TRUE(import.write(kHeader + rows_text(10, 500)));
  // Records are written in the transaction: its journal is there.
  ASSERT_TRUE(import.wait([] { return exists("DISK-LIB.DAT-journal"); }));
  ASSERT_TRUE(import.kill()) << "the kill did not land";
  expect_old_catalogue();
}

// `olvd import new.csv --replace`, run in this process.
int import_replacing() {
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 2);
  cli::Session session;
  int status = 0;
  CLI::App app;
  cli::add_import_command(app, session, status);
  const char* argv[] = {"olvd", "import", "new.csv", "--replace", "--yes"};
  try {
    app.parse(5, argv);
  } catch (...) {
    return 99;
  }
  return status;
}

TEST(ImportKill, KilledAtEveryStepOfPuttingTheNewFilesInPlaceTheCatalogueIsOldOrWhollyNew) {
  TempDir dir;
  const std::string rows = kHeader + rows_text(10, 60);
  int kills = 0, old_seen = 0, new_seen = 0;
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 100) << "the import never finished";
    std::system("rm -f DISK-* OLVD-REPLACE*");
    write_catalogue(kOld);
    write_file("new.csv", rows);
    // Killed at the n-th step of putting the new files in place (a sync,
    // the note, a link, a move, the note's removal).
    const KillOutcome run = kill_at_step(static_cast<int>(n), import_replacing);
    // The next program finishes what the note says, or finds the old files.
    Ran out = olvd("export -o exported.csv");
    ASSERT_EQ(out.status, 0) << "step " << n << ": " << out.err;
    const std::vector<LibRecord> back = library();
    EXPECT_EQ(index_entries(), entries_for(back)) << "step " << n;
    if (back.size() == kOld.size()) {
      ++old_seen;
      for (std::size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i].bytes(), kOld[i].bytes()) << "step " << n;
    } else {
      ++new_seen;
      EXPECT_EQ(back.size(), 51u) << "step " << n;
      EXPECT_EQ(run_command("ls DISK-LIB.DAT.replaced-* >/dev/null 2>&1"), 0) << "step " << n;
    }
    if (run.killed) {
      ++kills;
      continue;
    }
    ASSERT_EQ(run.exit_status, 0) << "step " << n;
    break;
  }
  EXPECT_GT(kills, 0);
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 1);  // killed after the note, and the run that went through
}

}  // namespace
}  // namespace olvd::test
