// The commands of olvd that only read, run again and again beside the
// maintenance program while it adds, changes and removes a diskette in a
// loop.  Every export and every backup is one state the maintenance
// program left (the library whole, the index as a rebuild of that library
// makes it, both files of a backup of the same commit), every check finds
// the index in step, and the maintenance program never meets an error.
// The length is a count of operations and of reader rounds, not a time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/file_service/indexed_file.h"
#include "tests/maint/maint_fixture.h"

namespace olvd::test {
namespace {

namespace fs = std::filesystem;

const std::string kBin = OLVD_BIN_DIR;

// One cycle of the maintenance program: diskette 500 added, changed and
// removed again, so that the catalogue is always the base, the base with
// the new 500, or the base with the changed 500.
std::string cycle_keys() {
  return "a00500\n" + kToUsage + "NEWDISK usage\n" + kUsageToSecondary + "NEWSEC\nNEWALT{F10}" +  //
         "v00500\nu\n" + kToUsage + retyped("CHANGED usage") + "\n" + kUsageToSecondary + retyped("CHSEC") +
         "{F10}" + "v00500\nr\n";
}
constexpr int kCyclesPerRun = 4;
constexpr int kOperationsPerCycle = 3;
constexpr int kRounds = 6;  // of export, find, check and backup

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The rows of an export of the catalogue in `dir`, the header first.
std::vector<std::string> export_rows(const std::string& dir, int& status) {
  std::string out;
  status = run_command(quoted(kBin + "/olvd") + " -C " + quoted(dir) + " export 2>&1", &out);
  std::vector<std::string> rows;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    rows.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  return rows;
}

// Why the export is not one of the three states ("" when it is one).
std::string not_a_state(const std::vector<std::string>& rows, const std::vector<std::string>& base) {
  std::vector<std::string> others;
  std::string diskette_500;
  for (const std::string& r : rows) {
    if (r.rfind("500,", 0) == 0 || r.rfind("00500,", 0) == 0)
      diskette_500 = r;
    else
      others.push_back(r);
  }
  if (others != base) return "the other diskettes are not as they were";
  if (diskette_500.empty()) return {};
  const bool added = diskette_500.find("NEWDISK usage") != std::string::npos &&
                     diskette_500.find("NEWSEC") != std::string::npos;
  const bool changed = diskette_500.find("CHANGED usage") != std::string::npos &&
                       diskette_500.find("CHSEC") != std::string::npos;
  return added || changed ? std::string() : "diskette 500 is neither as added nor as changed: " + diskette_500;
}

// The entries of the index in `dir`, as text, one a line.
std::string entries_in(const std::string& dir) {
  IndexedFile xrf(kDiskXrf);
  xrf.set_path(dir + "/DISK-XRF.DAT");
  if (!xrf.open(OpenMode::input).ok()) return "(cannot be opened)";
  std::string out;
  XrfRecord e;
  FileStatus s;
  while ((s = xrf.read_next(e)).ok()) out += entry_text(e) + "\n";
  if (!s.end()) out += "(read failed with " + std::string(s.code()) + ")";
  return out;
}

std::string newest_backup(const std::string& backups) {
  std::string newest;
  for (const auto& e : fs::directory_iterator(backups)) {
    const std::string name = e.path().filename();
    if (name[0] != '.' && name > newest) newest = name;
  }
  return newest.empty() ? std::string() : backups + "/" + newest;
}

TEST(ReadersBeside, ExportFindCheckAndBackupRunBesideTheMaintenanceProgramAndSeeOneState) {
  TempCatalogue cat;
  for (unsigned n = 1; n <= 60; ++n)
    cat.add(n * 3, "WORD" + std::to_string(n) + " usage line of diskette " + std::to_string(n),
            "SEC" + std::to_string(n % 17), n % 2 ? "ALT" + std::to_string(n) : "");
  const std::string dir = cat.path();
  int status = 0;
  const std::vector<std::string> base = export_rows(dir, status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(base.size(), 61u);  // the header and 60 diskettes
  const std::string stop = dir + "/../readers-done-" + std::to_string(::getpid());
  const std::string report = dir + "/../maintenance-" + std::to_string(::getpid());

  // The maintenance program: runs of a few cycles each, until the readers
  // are done (and at least two runs).  Each run that met a message other
  // than those of the operations themselves counts as an error.
  std::string keys;
  for (int i = 0; i < kCyclesPerRun; ++i) keys += cycle_keys();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long operations = 0, errors = 0;
    std::string first_error;
    for (int runs = 0; runs < 2 || !fs::exists(stop); ++runs) {
      Session s(keys + "q\n");
      const int ended = s.run();
      for (const std::string& m : s.messages()) {
        if (m.find("is not on file") != std::string::npos) continue;
        ++errors;
        if (first_error.empty()) first_error = m;
      }
      if (ended != 0) ++errors;
      operations += kCyclesPerRun * kOperationsPerCycle;
    }
    write_file(report, std::to_string(operations) + " " + std::to_string(errors) + " " + first_error);
    ::_exit(0);
  }

  long exports = 0, consistent_exports = 0, finds = 0, checks = 0, backups = 0, consistent_backups = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<std::string> rows = export_rows(dir, status);
    ++exports;
    EXPECT_EQ(status, 0) << (rows.empty() ? "" : rows.front());
    const std::string why = not_a_state(rows, base);
    EXPECT_EQ(why, "");
    if (status == 0 && why.empty()) ++consistent_exports;

    std::string out;
    status = run_command(quoted(kBin + "/olvd") + " -C " + quoted(dir) + " find --count CHANGED NEWDISK 2>&1", &out);
    ++finds;
    EXPECT_TRUE(status <= 1 && (out == "0\n" || out == "1\n")) << status << ": " << out;

    status = run_command(quoted(kBin + "/olvd") + " -C " + quoted(dir) + " check 2>&1", &out);
    ++checks;
    EXPECT_LE(status, 1) << out;
    // Nothing wrong with the files or the index against the library.
    EXPECT_EQ(out.find("rebuilds the index"), std::string::npos) << out;
    EXPECT_EQ(out.find("not sound"), std::string::npos) << out;

    status = run_command(quoted(kBin + "/olvd") + " -C " + quoted(dir) + " backup 2>&1", &out);
    ++backups;
    EXPECT_EQ(status, 0) << out;
    if (status != 0) continue;
    // The backup as a catalogue of its own: the library one of the states,
    // the index what a rebuild of that library writes.
    const std::string copy = dir + "/../restored-" + std::to_string(::getpid());
    fs::remove_all(copy);
    fs::copy(newest_backup(dir + "/backups"), copy, fs::copy_options::recursive);
    fs::remove(copy + "/OLVD-BACKUP");
    const std::vector<std::string> backed_up = export_rows(copy, status);
    const std::string backed_up_why = status == 0 ? not_a_state(backed_up, base) : "its export failed";
    EXPECT_EQ(backed_up_why, "");
    const std::string index = entries_in(copy);
    EXPECT_EQ(run_command("cd " + quoted(copy) + " && " + quoted(kBin + "/OLVDXREF") + " >/dev/null 2>&1"), 0);
    const std::string rebuilt = entries_in(copy);
    EXPECT_EQ(index, rebuilt) << "the index of the backup is not that of its library";
    if (backed_up_why.empty() && index == rebuilt) ++consistent_backups;
    fs::remove_all(copy);
  }
  write_file(stop, "");
  int child_status = 0;
  ::waitpid(child, &child_status, 0);
  EXPECT_TRUE(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0) << child_status;
  const std::string maintenance = read_file(report);
  fs::remove(stop);
  fs::remove(report);
  long operations = 0, errors = -1;
  std::sscanf(maintenance.c_str(), "%ld %ld", &operations, &errors);
  EXPECT_EQ(errors, 0) << "the maintenance program met an error: " << maintenance;
  EXPECT_GT(operations, 0);
  EXPECT_EQ(consistent_exports, exports);
  EXPECT_EQ(consistent_backups, backups);
  std::cout << "[          ] maintenance operations " << operations << ", errors " << errors << "; exports "
            << exports << " (" << consistent_exports << " consistent), finds " << finds << ", checks " << checks
            << ", backups " << backups << " (" << consistent_backups << " consistent)\n";
}

}  // namespace
}  // namespace olvd::test
