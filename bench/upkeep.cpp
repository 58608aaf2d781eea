// olvd check and olvd backup on the generated catalogue of 99,999 records,
// each beside its yardstick in the same run:
//   check_100k   olvd check (without --images) beside OLVDXREF on the same
//                catalogue (target: at most 1.5 times);
//   backup_100k  olvd backup beside cp of the same files followed by
//                sqlite3 'PRAGMA integrity_check' on the copies (target: at
//                most 2 times).
// Wall times are medians; the two of a workload take turns at going first.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/catalogue.h"

using namespace olvd;
using namespace olvd::bench;

namespace {

constexpr int kRuns = 5;

std::string bin_dir() {
  char exe[4096] = {};
  if (::readlink("/proc/self/exe", exe, sizeof exe - 1) < 0) std::abort();
  const std::string self = exe;
  return self.substr(0, self.rfind('/') + 1);
}

// Runs a shell command in a child, its output thrown away; a status above
// `highest` stops the benchmark.
double timed(const std::string& command, int highest = 0) {
  return measure_in_child([&] {
           const int status = std::system(("(" + command + ") >/dev/null 2>&1").c_str());
           if (!WIFEXITED(status) || WEXITSTATUS(status) > highest) {
             std::fprintf(stderr, "failed (%d): %s\n", status, command.c_str());
             std::_Exit(1);
           }
         })
      .wall_s;
}

void line(const char* name, const char* ours, double a, const char* yardstick, double y) {
  std::printf("%-12s %-12s %6.3f s   %-32s %6.3f s   ratio %.2f\n", name, ours, a, yardstick, y, a / y);
  std::fflush(stdout);
}

}  // namespace

int main() {
  const std::string bin = bin_dir();
  const std::string dir = make_directory("upkeep");
  write_catalogue(dir, kMostRecords, true);
  const std::string quoted = "'" + dir + "'";

  {
    std::vector<double> ours, rebuild;
    const std::string check = bin + "olvd -C " + quoted + " check";
    const std::string xref = "cd " + quoted + " && " + bin + "OLVDXREF";
    // The generated catalogue has sets with members missing: findings,
    // status 1.
    timed(check, 1);  // a first round warms the page cache
    for (int run = 0; run < kRuns; ++run) {
      if (run % 2 == 0) {
        ours.push_back(timed(check, 1));
        rebuild.push_back(timed(xref));
      } else {
        rebuild.push_back(timed(xref));
        ours.push_back(timed(check, 1));
      }
    }
    line("check_100k", "olvd check", median(ours), "OLVDXREF", median(rebuild));
  }
  {
    std::vector<double> ours, plain;
    const std::string backups = dir + "/backups";
    const std::string copies = dir + "/copies";
    const std::string backup = bin + "olvd -C " + quoted + " backup '" + backups + "' --keep 1";
    const std::string yardstick = "rm -rf '" + copies + "' && mkdir '" + copies + "' && cp " + quoted +
                                  "/DISK-LIB.DAT " + quoted + "/DISK-XRF.DAT '" + copies + "' && sqlite3 '" + copies +
                                  "/DISK-LIB.DAT' 'PRAGMA integrity_check' && sqlite3 '" + copies +
                                  "/DISK-XRF.DAT' 'PRAGMA integrity_check'";
    timed(backup);
    for (int run = 0; run < kRuns; ++run) {
      if (run % 2 == 0) {
        ours.push_back(timed(backup));
        plain.push_back(timed(yardstick));
      } else {
        plain.push_back(timed(yardstick));
        ours.push_back(timed(backup));
      }
    }
    line("backup_100k", "olvd backup", median(ours), "cp + sqlite3 integrity_check", median(plain));
  }
  remove_directory(dir);
  return 0;
}
