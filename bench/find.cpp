// Finding any text on the generated 99,999-record catalogue, beside grep in
// the same run:
//   find_rare / find_common   olvd find WORD as a whole process (its rows to
//                             a file) against LC_ALL=C grep -c -i WORD
//                             over a flat text file of the same records
//                             (every field, tab-separated, one line per
//                             record), median wall time of runs taken in
//                             turn; and olvd's peak memory
//   slash_first_page          "/" in OLVDUPDT, CPU from the Enter after the
//                             query to the page prompt, for a common word
//   slash_full_scan           the same for a rare word (a scan of the whole
//                             library ending in "No record matches"),
//                             against grep's CPU
//   olvd_start                olvd --version, the cost of starting the
//                             program (its libraries loaded) before any
//                             work, beside grep --version
// Both files are first put in the page cache as reads from the disk leave
// them: written out, dropped from the cache and read back.  A catalogue in
// use is in that state; a file only just written sits in the cache in the
// page-sized pieces it was written in, which cost a reader several times
// as much to look up and copy (the library far more than the flat file:
// it has three and a half times its pages).  With --as-written both stay
// as they were written.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "bench/support/catalogue.h"
#include "bench/support/commands.h"
#include "bench/support/timing_terminal.h"
#include "maint/maintenance.h"
#include "olvd/record_text.h"
#include "platform/console/console.h"
#include "platform/text_encoding.h"

using namespace olvd;
using namespace olvd::bench;

namespace {

constexpr int kRuns = 15;
constexpr const char* kRare = "QZXV";   // in no record: every record is looked at
constexpr const char* kCommon = "DOS";  // in about a third of them


void write_flat_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) std::abort();
  for (unsigned n = 1; n <= kMostRecords; ++n) {
    std::string line;
    for (const std::string& v : cli::record_values(generated_record(n))) {
      if (!line.empty()) line += '\t';
      line += text_of_cp437(v);
    }
    line += '\n';
    std::fputs(line.c_str(), f);
  }
  std::fclose(f);
}

std::string first_line(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  char buf[64] = {0};
  if (f) {
    if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
    std::fclose(f);
  }
  std::string s = buf;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

struct Pair {
  std::vector<double> ours_wall, grep_wall, ours_cpu, grep_cpu;
  long peak_kb = 0;
};

// olvd find and grep in turn, kRuns times each.  Both write to a file:
// GNU grep stops at the first match when its output is /dev/null.
Pair find_against_grep(const std::string& olvd, const std::string& dir, const std::string& flat, const char* word) {
  Pair p;
  const std::string out = dir + "/out.txt";
  for (int i = 0; i < kRuns + 1; ++i) {
    const Measure ours = run_process({olvd, "-C", dir, "find", word}, out.c_str());
    const Measure grep = run_process({"grep", "-c", "-i", word, flat}, out.c_str(), "C");
    if (i == 0) continue;  // a first round warms the page cache
    p.ours_wall.push_back(ours.wall_s);
    p.grep_wall.push_back(grep.wall_s);
    p.ours_cpu.push_back(ours.cpu_s);
    p.grep_cpu.push_back(grep.cpu_s);
    p.peak_kb = std::max(p.peak_kb, ours.peak_kb);
  }
  return p;
}

// CPU of "/" from the Enter after the query to the next wait (the page
// prompt, or the message when nothing matched), kRuns times after one
// not counted.
std::vector<double> slash_page(const char* word) {
  TimingTerminal t;
  std::vector<std::size_t> enter;
  for (int i = 0; i < kRuns + 1; ++i) {
    t.type("/");
    if (i == 0) t.type(word);  // later finds offer it again
    enter.push_back(t.keys_left());
    t.press(Key::enter);
    t.press(Key::enter);  // back to the menu, or the message answered
  }
  {
    Console console(t);
    Maintenance program(console, "911231");
    (void)program.run();
  }
  std::vector<double> cpu;
  for (std::size_t k = 1; k < enter.size(); ++k) cpu.push_back(t.asked.at(enter[k] + 1) - t.given.at(enter[k]));
  return cpu;
}

}  // namespace

// Writes a file out, drops it from the page cache and reads it back, as
// the first read of a file on the disk does.
void cache_as_read(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0 || ::fdatasync(fd) != 0 || ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) std::abort();
  std::vector<char> buffer(128 << 10);
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
}

// bench_find [DIR] [--as-written]: with DIR, the catalogue and the flat
// file are made there and kept for a look afterwards.
int main(int argc, char** argv) {
  const std::string olvd = olvd_program();
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto as_written = std::find(args.begin(), args.end(), "--as-written");
  const bool cached_as_read = as_written == args.end();
  if (!cached_as_read) args.erase(as_written);
  const bool keep = !args.empty();
  const std::string dir = keep ? args[0] : make_directory("find");
  write_catalogue(dir, kMostRecords);
  const std::string flat = dir + "/records.txt";
  write_flat_file(flat);
  if (cached_as_read)
    for (const std::string& f : {dir + "/DISK-LIB.DAT", dir + "/DISK-XRF.DAT", flat}) cache_as_read(f);
  std::printf("both files in the page cache %s\n", cached_as_read ? "as read from the disk" : "as written");

  for (const char* word : {kRare, kCommon}) {
    const std::string counted = dir + "/count.txt";
    (void)run_process({olvd, "-C", dir, "find", "--count", word}, counted.c_str());
    const std::string ours_count = first_line(counted);
    (void)run_process({"grep", "-c", "-i", word, flat}, counted.c_str(), "C");
    const std::string grep_count = first_line(counted);
    const Pair p = find_against_grep(olvd, dir, flat, word);
    const double ours = median(p.ours_wall), grep = median(p.grep_wall);
    std::printf("find_%-12s olvd find %6.1f ms (cpu %5.1f ms, peak %4.1f MB, %s found)   "
                "grep -c -i %6.1f ms (cpu %5.1f ms, %s lines)   ratio %.2f\n",
                word == kRare ? "rare" : "common", ours * 1e3, median(p.ours_cpu) * 1e3,
                static_cast<double>(p.peak_kb) / 1024.0, ours_count.c_str(), grep * 1e3, median(p.grep_cpu) * 1e3,
                grep_count.c_str(), ours / grep);
  }

  {
    const std::string out = dir + "/out.txt";
    std::vector<double> ours, grep;
    for (int i = 0; i < kRuns + 1; ++i) {
      const double o = run_process({olvd, "--version"}, out.c_str()).wall_s;
      const double g = run_process({"grep", "--version"}, out.c_str()).wall_s;
      if (i == 0) continue;
      ours.push_back(o);
      grep.push_back(g);
    }
    std::printf("olvd_start         olvd --version %6.1f ms   grep --version %6.1f ms   ratio %.2f\n",
                median(ours) * 1e3, median(grep) * 1e3, median(ours) / median(grep));
  }

  if (::chdir(dir.c_str()) != 0) std::abort();
  std::vector<double> grep_cpu;
  for (int i = 0; i < kRuns; ++i) grep_cpu.push_back(run_process({"grep", "-c", "-i", kRare, flat}, (dir + "/out.txt").c_str(), "C").cpu_s);
  const double common = median(slash_page(kCommon));
  const double rare = median(slash_page(kRare));
  std::printf("slash_first_page   OLVDUPDT \"/\" %s: first page %6.3f ms cpu   (target 2 ms)\n", kCommon, common * 1e3);
  std::printf("slash_full_scan    OLVDUPDT \"/\" %s: whole library %6.1f ms cpu   grep -c -i %6.1f ms cpu   ratio %.2f\n",
              kRare, rare * 1e3, median(grep_cpu) * 1e3, rare / median(grep_cpu));
  if (::chdir("/") != 0) std::abort();
  if (!keep) remove_directory(dir);
  return 0;
}
