// The three reports (OLVDRPTS) on generated catalogues of 10,000 and 99,999
// records, beside `LC_ALL=C sort -s` ordering the same records by the same
// key in the same run, and a plain `LC_ALL=C sort` of the same usage lines.
// Each report runs in a child process (wall time and peak memory are its
// own; the peak includes this program's few MB, shown as "baseline"),
// printing to a file in the catalogue directory.  Times are medians.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/catalogue.h"
#include "platform/console/console.h"
#include "reports/report_run.h"

using namespace olvd;
using namespace olvd::bench;

namespace {

constexpr int kRuns = 5;

void run_report(const std::string& dir, char choice) {
  if (::chdir(dir.c_str()) != 0) std::abort();
  ::unlink("PRN");
  ScriptedTerminal terminal;
  Console console(terminal);
  ReportOutcome outcome;
  olvdrpts(choice, console, outcome);
  if (!outcome.ok()) {
    std::fprintf(stderr, "report failed: %s\n", outcome.failure.c_str());
    std::_Exit(1);
  }
}

// The records as lines (they hold no line ends or tabs), for sort(1), and
// their first usage lines alone.
void write_flat_files(const std::string& dir, unsigned n) {
  std::FILE* records = std::fopen((dir + "/records.txt").c_str(), "wb");
  std::FILE* usage = std::fopen((dir + "/usage.txt").c_str(), "wb");
  for (unsigned i = 1; i <= n; ++i) {
    const LibRecord r = generated_record(i);
    std::fwrite(r.data(), 1, LibRecord::size, records);
    std::fputc('\n', records);
    std::fwrite(r.data() + lib_usage_1.offset, 1, lib_usage_1.length, usage);
    std::fputc('\n', usage);
  }
  std::fclose(records);
  std::fclose(usage);
}

double time_command(const std::string& command) {
  return measure_here([&] {
           if (std::system(command.c_str()) != 0) std::abort();
         }).wall_s;
}

struct Figures {
  double wall = 0;
  long peak_kb = 0;
};

Figures measure_report(const std::string& dir, char choice) {
  std::vector<double> walls;
  long peak = 0;
  for (int run = 0; run < kRuns; ++run) {
    const Measure m = measure_in_child([&] { run_report(dir, choice); });
    walls.push_back(m.wall_s);
    peak = std::max(peak, m.peak_kb);
  }
  return {median(walls), peak};
}

}  // namespace

int main() {
  const long baseline_kb = measure_in_child([] {}).peak_kb;
  std::printf("baseline (an empty child of this program): peak %.1f MB\n",
              static_cast<double>(baseline_kb) / 1024.0);
  double small[3] = {0, 0, 0};
  for (unsigned n : {10000u, kMostRecords}) {
    const std::string dir = make_directory("reports");
    write_catalogue(dir, n, false);
    write_flat_files(dir, n);
    const std::string in = dir + "/records.txt", out = " > " + dir + "/sorted.txt";
    const std::string tab = " -t \"$(printf '\\t')\"";
    std::vector<double> usage_sort, box_sort, plain_sort;
    for (int run = 0; run < kRuns; ++run) {
      usage_sort.push_back(time_command("LC_ALL=C sort -s" + tab + " -k1.35,1.79 " + in + out));
      box_sort.push_back(time_command("LC_ALL=C sort -s" + tab + " -k1.29,1.33 -k1.1,1.5 " + in + out));
      plain_sort.push_back(time_command("LC_ALL=C sort " + dir + "/usage.txt" + out));
    }
    const double us = median(usage_sort), bs = median(box_sort), ps = median(plain_sort);
    std::printf("%u records: LC_ALL=C sort -s by usage %.3f s, by box %.3f s; "
                "LC_ALL=C sort of the usage lines %.3f s\n", n, us, bs, ps);
    struct Report { char choice; const char* name; double against; const char* target; };
    const Report reports[] = {{'U', "usage", us, "1.5"}, {'N', "number", us, "1.0"}, {'B', "box", bs, "1.5"}};
    for (int i = 0; i < 3; ++i) {
      const Report& r = reports[i];
      const Figures f = measure_report(dir, r.choice);
      const std::string label = std::string(r.name) + "_report_" + std::to_string(n);
      const std::string target = n == kMostRecords ? std::string(" (target <= ") + r.target + ")" : "";
      std::printf("%-20s OLVDRPTS %6.3f s  peak %5.1f MB%s   sort -s %6.3f s  ratio %.2f%s"
                  "   plain sort ratio %.2f\n",
                  label.c_str(), f.wall, static_cast<double>(f.peak_kb) / 1024.0,
                  n == kMostRecords ? " (target <= 64)" : "", r.against, f.wall / r.against,
                  target.c_str(), f.wall / ps);
      if (n == 10000) {
        small[i] = f.wall;
      } else {
        std::printf("%s_report growth 10,000 -> 99,999 records: x%.2f (target <= 12)\n", r.name,
                    f.wall / small[i]);
      }
      std::fflush(stdout);
    }
    remove_directory(dir);
  }
  return 0;
}
