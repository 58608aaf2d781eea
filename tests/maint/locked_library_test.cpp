// A healthy library that another program keeps locked (a second SQLite
// connection in the middle of a change, holding it exclusively): every
// program waits for it, then says it is locked and ends; none calls it
// damaged, offers to replace it, moves or replaces it, and the file is
// byte for byte what it was.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/maint/maint_fixture.h"

namespace olvd::test {
namespace {

namespace fs = std::filesystem;

const std::string kBin = OLVD_BIN_DIR;

// A second connection, in a process of its own, holding `file` with
// BEGIN EXCLUSIVE and a change not yet committed, until release(); the
// change is then rolled back.
class LockHolder {
 public:
  explicit LockHolder(const std::string& file) {
    int ready[2], done[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(done), 0);
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      sqlite3* db = nullptr;
      char ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                        sqlite3_exec(db, "BEGIN EXCLUSIVE; UPDATE records SET data = data", nullptr, nullptr,
                                     nullptr) == SQLITE_OK
                    ? 'y'
                    : 'n';
      (void)!::write(ready[1], &ok, 1);
      char c;
      (void)!::read(done[0], &c, 1);
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    done_ = done[1];
    char ok = 'n';
    EXPECT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    held_ = ok == 'y';
  }
  ~LockHolder() { release(); }
  bool held() const { return held_; }
  void release() {
    if (child_ <= 0) return;
    ::close(done_);
    ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
  int done_ = -1;
  bool held_ = false;
};

std::string names_here() {
  std::string out;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) out += n + " ";
  return out;
}

struct ProgramRun {
  std::string what;
  std::string command;
  int status;
};

class LockedFile : public ::testing::TestWithParam<const char*> {};

TEST_P(LockedFile, EveryProgramWaitsSaysItIsLockedAndLeavesItAsItIs) {
  TempCatalogue cat;
  for (unsigned n = 1; n <= 200; ++n) cat.add(n, "DISK" + std::to_string(n) + " usage of the diskette");
  ASSERT_EQ(run_command("'" + kBin + "/olvd' backup >/dev/null 2>&1"), 0);
  std::string backup;
  for (const auto& e : fs::directory_iterator("backups")) backup = e.path();
  write_file("DISK-OLD.DAT", "00001" + std::string(379, ' ') + "\n");
  fs::create_directory("00007");
  write_file("00007/README.TXT", "a diskette\n");
  write_file("rows.csv", "number,usage_1\n1,FIRST\n300,THREE HUNDRED\n");
  const char* locked = GetParam();
  {
    const std::string lib = read_file("DISK-LIB.DAT"), xrf = read_file("DISK-XRF.DAT");
    const std::string names = names_here();
    LockHolder holder(locked);
    ASSERT_TRUE(holder.held());

    // The readers side by side (each waits for the lock, then ends), the
    // programs that change the catalogue one after another (each takes the
    // catalogue lock).
    const std::vector<std::string> readers = {"find DISK1", "export", "check", "backup", "scan --format csv 00007",
                                             "stats"};
    std::string script;
    for (std::size_t i = 0; i < readers.size(); ++i)
      script += "'" + kBin + "/olvd' " + readers[i] + " >/dev/null 2>reader-" + std::to_string(i) +
                ".err; echo $? >reader-" + std::to_string(i) + ".status &\n";
    script += "wait\n";
    ASSERT_EQ(run_command(script), 0);
    std::vector<ProgramRun> runs;
    for (std::size_t i = 0; i < readers.size(); ++i) {
      const std::string n = std::to_string(i);
      runs.push_back({"olvd " + readers[i], read_file("reader-" + n + ".err"),
                      std::stoi(read_file("reader-" + n + ".status"))});
      fs::remove("reader-" + n + ".err");
      fs::remove("reader-" + n + ".status");
    }
    const std::pair<std::string, std::string> changers[] = {
        {"olvd", "check --repair"},         {"olvd", "restore '" + backup + "'"}, {"olvd", "import --replace rows.csv"},
        {"olvd", "import --merge rows.csv"}, {"olvd", "scan --add 00007"},        {"OLVDXREF", ""},
        {"OLVDCNVT", ""}};
    for (const auto& [program, arguments] : changers) {
      std::string err;
      const int status = run_command("'" + kBin + "/" + program + "' " + arguments + " 2>&1 >/dev/null", &err);
      runs.push_back({program + " " + arguments, err, status});
    }
    for (const ProgramRun& r : runs) {
      SCOPED_TRACE(r.what + ": " + r.command);
      EXPECT_NE(r.status, 0);
      if (r.what.rfind("olvd", 0) == 0) {
        EXPECT_EQ(r.status, 2);
      }
      EXPECT_NE(r.command.find("locked by another program"), std::string::npos);
      EXPECT_EQ(r.command.find("damaged ("), std::string::npos);
      EXPECT_EQ(r.command.find("kept as"), std::string::npos);
    }

    // The maintenance program: the lock is said, the open error follows
    // without the offer of a new file, and N does nothing.
    Session s("NN");
    EXPECT_EQ(s.run(), 1);
    const std::string file = std::string(locked).substr(0, 8);
    EXPECT_EQ(s.messages(), (std::vector<std::string>{std::string(locked) + " is locked by another program",
                                                      "30  " + file + " open error:"}));
    EXPECT_NE(s.program.error().find("locked by another program"), std::string::npos) << s.program.error();

    holder.release();
    EXPECT_EQ(read_file("DISK-LIB.DAT"), lib);
    EXPECT_EQ(read_file("DISK-XRF.DAT"), xrf);
    EXPECT_EQ(names_here(), names);
  }
}

INSTANTIATE_TEST_SUITE_P(TheLibraryAndTheIndex, LockedFile, ::testing::Values("DISK-LIB.DAT", "DISK-XRF.DAT"),
                         [](const auto& test_info) { return std::string(test_info.param).substr(5, 3); });

}  // namespace
}  // namespace olvd::test
