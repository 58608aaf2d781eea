// An add, a change and a remove killed at every write, sync and removal of
// a file they make, and after each kill each program run first in turn:
// OLVDUPDT, OLVDXREF, OLVDCNVT then OLVDXREF, or olvd backup (the nightly
// backup after a power cut) then OLVDUPDT; the backup succeeds and holds
// the state before the operation or after it.  Every time both files
// pass SQLite's integrity check, the index agrees with the library, the
// operation is there whole or not at all (in the library OLVDCNVT kept
// aside, for the conversion), and no journal is left in the directory.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_service/indexed_file.h"
#include "tests/maint/maint_fixture.h"
#include "tests/support/fault_injection.h"

namespace olvd::test {
namespace {

namespace fs = std::filesystem;

const std::string kBin = OLVD_BIN_DIR;

// The current directory while it lives.
class InDirectory {
 public:
  explicit InDirectory(const std::string& path) : back_(fs::current_path()) { fs::current_path(path); }
  ~InDirectory() { fs::current_path(back_); }

 private:
  fs::path back_;
};

struct State {
  std::vector<std::string> records;  // the library's records, as bytes
  std::vector<std::string> entries;  // the index, as entry_text
  bool operator==(const State&) const = default;
};

std::vector<std::string> records_of(const std::string& path) {
  IndexedFile lib(kDiskLib);
  lib.set_path(path);
  std::vector<std::string> out;
  if (!lib.open(OpenMode::input).ok()) return {"(cannot be opened)"};
  LibRecord r;
  FileStatus s;
  while ((s = lib.read_next(r)).ok()) out.emplace_back(r.bytes());
  if (!s.end()) out.push_back("(read failed with " + std::string(s.code()) + ")");
  return out;
}

State state_here() {
  State st{records_of("DISK-LIB.DAT"), {}};
  IndexedFile xrf(kDiskXrf);
  if (!xrf.open(OpenMode::input).ok()) return {st.records, {"(cannot be opened)"}};
  XrfRecord e;
  FileStatus s;
  while ((s = xrf.read_next(e)).ok()) st.entries.push_back(entry_text(e));
  if (!s.end()) st.entries.push_back("(read failed with " + std::string(s.code()) + ")");
  return st;
}


std::string integrity_here(const std::string& lib = "DISK-LIB.DAT") {
  std::string out;
  run_command("sqlite3 -readonly '" + lib +
                  "' \"ATTACH 'DISK-XRF.DAT' AS x; PRAGMA main.integrity_check; PRAGMA x.integrity_check;\" 2>&1",
              &out);
  return out;
}

// A flat old catalogue of three records for OLVDCNVT.
void write_old_catalogue() {
  std::string bytes;
  for (const char* number : {"00001", "00002", "00003"}) {
    bytes += std::string(number) + std::string(379, ' ') + "\n";
  }
  write_file("DISK-OLD.DAT", bytes);
}

std::string kept_library_here() {
  for (const auto& e : fs::directory_iterator("."))
    if (e.path().filename().string().rfind("DISK-LIB.DAT.replaced-", 0) == 0) return e.path().filename();
  return {};
}

struct Operation {
  const char* name;
  std::string keys;
};

class KillLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Enough records for a commit to touch several pages of each file.
    for (unsigned n = 1; n <= 60; ++n)
      cat_.add(n * 3, "WORD" + std::to_string(n) + " usage line of diskette " + std::to_string(n),
               "SEC" + std::to_string(n % 17), n % 2 ? "ALT" + std::to_string(n) : "");
    base_ = cat_.path() + "/base";
    fs::create_directory(base_);
    fs::copy_file("DISK-LIB.DAT", base_ + "/DISK-LIB.DAT");
    fs::copy_file("DISK-XRF.DAT", base_ + "/DISK-XRF.DAT");
  }

  std::string fresh_copy(const std::string& from, const std::string& name) {
    const std::string to = cat_.path() + "/" + name;
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
    return to;
  }

  // The operation in `dir` in a child process, killed at the n-th write,
  // sync or removal; true when the kill landed, false when the operation
  // ran to its end first.
  static bool run_killed(const Operation& op, const std::string& dir, long n) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(3);
      FaultInjection::arm_kill(n);
      {
        Session s(op.keys);
        s.run();
      }
      FaultInjection::disarm();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << op.name << " at " << n << ": status " << status;
    return false;
  }

  TempCatalogue cat_;
  std::string base_;
};

TEST_F(KillLoop, EveryKillOfAnOperationIsRecoveredByWhicheverProgramRunsFirst) {
  const Operation operations[] = {
      {"add", "a00004\n" + kToUsage + "NEWDISK usage\n" + kUsageToSecondary + "NEWSEC\nNEWALT{F10}"},
      {"change", "v00030\nu\n" + kToUsage + retyped("CHANGED usage") + "\n" + kUsageToSecondary +
                     retyped("CHSEC") + "{F10}"},
      {"remove", "v00033\nr\n"},
  };
  State before;
  {
    InDirectory in(base_);
    before = state_here();
  }
  for (const Operation& op : operations) {
    SCOPED_TRACE(op.name);
    State after;
    {
      const std::string reference = fresh_copy(base_, "reference");
      InDirectory in(reference);
      Session s(op.keys);
      s.run();
      after = state_here();
    }
    ASSERT_NE(after, before) << "the operation changed nothing";

    // Each program first in its own directory killed afresh: a journal
    // names its super-journal by its full path, so a copy of a killed
    // directory is not what the kill left.
    enum class First { updt, xref, cnvt, backup };
    long kills = 0;
    bool ran_to_its_end = false;
    for (long n = 1; n < 1000 && !ran_to_its_end; ++n) {
      for (First first : {First::updt, First::xref, First::cnvt, First::backup}) {
        const std::string dir = fresh_copy(base_, "killed");
        if (!run_killed(op, dir, n)) {
          ran_to_its_end = true;
          break;
        }
        ++kills;
        InDirectory in(dir);
        std::string at = std::string(op.name) + " killed at " + std::to_string(n);
        if (first == First::updt) {  // opened and quit
          at += ", OLVDUPDT first";
          Session s("q\n");
          EXPECT_EQ(s.run(), 0) << at << ": " << s.program.error();
        } else if (first == First::xref) {
          at += ", OLVDXREF first";
          EXPECT_EQ(run_command(kBin + "/OLVDXREF >/dev/null 2>&1"), 0) << at;
        } else if (first == First::backup) {
          at += ", olvd backup first";
          std::string said;
          EXPECT_EQ(run_command("'" + kBin + "/olvd' backup 2>&1", &said), 0) << at << ": " << said;
          State backed_up;
          for (const auto& e : fs::directory_iterator("backups")) {
            InDirectory in_backup(e.path());
            backed_up = state_here();
          }
          EXPECT_TRUE(backed_up == before || backed_up == after) << at << ": the backup is neither before nor after";
          fs::remove_all("backups");
          Session s("q\n");
          EXPECT_EQ(s.run(), 0) << at << ": " << s.program.error();
        } else {
          at += ", OLVDCNVT then OLVDXREF";
          write_old_catalogue();
          EXPECT_EQ(run_command(kBin + "/OLVDCNVT >/dev/null 2>&1"), 0) << at;
          EXPECT_EQ(run_command(kBin + "/OLVDXREF >/dev/null 2>&1"), 0) << at;
        }
        EXPECT_EQ(test::leftover_files(), "") << at;
        EXPECT_EQ(integrity_here(), "ok\nok\n") << at;
        const State st = state_here();
        if (first != First::cnvt) {
          EXPECT_TRUE(st == before || st == after) << at << ": neither before nor after";
        } else {  // the library replaced is kept, whole
          EXPECT_EQ(st.records.size(), 3u) << at;
          const std::string kept = kept_library_here();
          ASSERT_FALSE(kept.empty()) << at << ": the replaced library was not kept";
          const std::vector<std::string> old = records_of(kept);
          EXPECT_TRUE(old == before.records || old == after.records) << at << ": the kept library is neither";
        }
      }
    }
    EXPECT_GT(kills, 0) << "no kill landed: the operation wrote nothing";
    std::cout << "[          ] " << op.name << ": " << kills << " kills\n";
  }
}

}  // namespace
}  // namespace olvd::test
