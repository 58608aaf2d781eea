// The file index, in the same run as its yardsticks:
//   scan_files      olvd scan --add of 1,000 generated 1.44 MB FAT12 images
//                   of 40 files each (every file digested, its rows filed)
//                   beside fiwalk -X run once per image, as its users run
//                   it, and beside sha256sum of the images;
//   find_file_rare  olvd find --count file:QZXVW* over a generated file
//                   index of 5,000,000 files (99,999 diskettes of 50 files)
//                   beside LC_ALL=C grep -c -i QZXVW over a flat list of the
//                   same paths;
//   find_file_common  olvd find file:README.TXT (about 50,000 rows written)
//                   beside grep -i README.TXT writing the same lines;
//   file_index_size the file's bytes per file, its indexes included;
//   and each find's peak memory.
// Wall times, the median of the runs taken in turn after one that warms
// the page cache.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_service/file_index.h"
#include "bench/support/catalogue.h"
#include "bench/support/commands.h"
#include "catalogue/file_names.h"
#include "platform/file_service/indexed_file.h"
#include "platform/text_encoding.h"

using namespace olvd;
using namespace olvd::bench;

namespace {

constexpr unsigned kImages = 1000;
constexpr unsigned kFilesPerImage = 40;
constexpr unsigned kFilesPerDiskette = 50;
constexpr int kScanRounds = 3;
constexpr int kFindRuns = 11;

// --- scan_files

void make_images(const std::string& dir) {
  std::string files, put;
  for (unsigned k = 0; k < kFilesPerImage - 2; ++k) {
    const std::string name = "F" + std::to_string(k) + ".DAT";
    files += " && head -c " + std::to_string(1000 + 900 * k) + " /dev/urandom > " + name;
    put += " " + name;
  }
  run("cd " + dir + " && PATH=$PATH:/sbin:/usr/sbin mkfs.fat -C -n BENCH model.img 1440 >/dev/null" +
      " && printf 'ID#########' > ID.TXT" + files + " && export MTOOLS_SKIP_CHECK=1 && mmd -i model.img ::SUB" +
      " && mcopy -i model.img ID.TXT ::" + " && mcopy -i model.img" + put + " ::SUB && rm ID.TXT" + put);
  numbered_copies(dir, dir + "/model.img", kImages);
}

void scan_files(const std::string& olvd) {
  const std::string dir = make_directory("scanfiles");
  make_images(dir);
  const std::string in_dir = "cd " + dir + " && ";
  const std::string sum = in_dir + "sha256sum *.img >/dev/null";
  const std::string fiwalk = in_dir + "for f in *.img; do fiwalk -X out.xml \"$f\" >/dev/null 2>&1; done";
  const std::string scan_add = in_dir + "rm -rf cat && mkdir cat && " + olvd + " -C cat scan --add *.img >/dev/null 2>&1";
  timed(sum);
  std::vector<double> sums, walks, scans;
  for (int round = 0; round < kScanRounds; ++round) {
    const int first = round % 3;
    for (int k = 0; k < 3; ++k) {
      const int which = (first + k) % 3;
      if (which == 0) sums.push_back(timed(sum));
      if (which == 1) walks.push_back(timed(fiwalk));
      if (which == 2) scans.push_back(timed(scan_add));
    }
  }
  const double s = median(sums), w = median(walks), o = median(scans);
  std::printf("scan_files        1,000 images of %u files   olvd scan --add %6.2f s   fiwalk -X each %6.2f s   ratio %.2f"
              "   sha256sum %6.2f s   ratio %.2f\n",
              kFilesPerImage, o, w, o / w, s, o / s);
  remove_directory(dir);
}

// --- the 5,000,000-file index

// The paths of diskette n: in folders named by its key words, files named
// by its words and their place, as the benchmark's catalogue names things;
// README.TXT on every other diskette, a QZXVW name on one in 10,000.
std::vector<std::string> generated_paths(unsigned n) {
  const LibRecord r = generated_record(n);
  const auto word = [&](Field f) {
    std::string w = trimmed(r.get(f));
    if (w.empty()) w = "DISK";
    return text_of_cp437(w.substr(0, 8));
  };
  static const char* kEndings[] = {".EXE", ".COM", ".DAT", ".TXT", ".BAS", ".DOC", ".OVL", ".HLP"};
  const std::string a = word(lib_primary_word), b = word(lib_secondary_word), c = word(lib_alternate_word);
  std::vector<std::string> paths = {a + "/", a + "/" + b + "/"};
  for (unsigned k = 2; paths.size() < kFilesPerDiskette; ++k) {
    const std::string dir = k % 3 == 0 ? a + "/" : k % 3 == 1 ? a + "/" + b + "/" : "";
    paths.push_back(dir + (k % 2 ? b : c).substr(0, 5) + std::to_string(k) + kEndings[(n + k) % 8]);
  }
  if (n % 2 == 0) paths.back() = "README.TXT";
  if (n % 10000 == 7) paths[paths.size() - 2] = a + "/QZXVW" + std::to_string(n) + ".EXE";
  return paths;
}

void make_file_index(const std::string& dir, const std::string& flat) {
  write_catalogue(dir, kMostRecords, false);
  char back[4096];
  if (!::getcwd(back, sizeof back) || ::chdir(dir.c_str()) != 0) std::abort();
  std::string error;
  if (!FileIndex::create(std::string(kFileIndexName), error).ok()) std::abort();
  IndexedFile lib(kDiskLib);
  FileIndex index(folded_path);
  if (!lib.open(OpenMode::update).ok() || !index.attach(lib).ok()) std::abort();
  std::FILE* list = std::fopen(flat.c_str(), "w");
  std::mt19937_64 random(42);
  std::vector<FileRow> rows;
  for (unsigned n = 1; n <= kMostRecords; ++n) {
    if (n % 1000 == 1 && !lib.begin().ok()) std::abort();
    rows.clear();
    for (const std::string& p : generated_paths(n)) {
      FileRow row;
      row.path = p;
      if (!p.ends_with("/")) {
        row.size = random() % 300000;
        row.mtime = "1991-03-15T10:00:00";
        row.attributes = "A";
        std::string d;
        for (int i = 0; i < 9; ++i) {
          const std::uint64_t v = random();
          d.append(reinterpret_cast<const char*>(&v), 8);
        }
        row.crc32 = d.substr(0, 4), row.md5 = d.substr(4, 16), row.sha1 = d.substr(20, 20), row.sha256 = d.substr(40, 32);
      }
      std::fprintf(list, "%05u\t%s\n", n, p.c_str());
      rows.push_back(std::move(row));
    }
    if (!index.replace_rows(n, rows).ok()) std::abort();
    if ((n % 1000 == 0 || n == kMostRecords) && !lib.commit().ok()) std::abort();
  }
  std::fclose(list);
  index.detach();
  (void)lib.close();
  if (::chdir(back) != 0) std::abort();
}

struct Pair {
  std::vector<double> ours, theirs;
  long peak_kb = 0;
};

Pair against(const std::vector<std::string>& ours, const std::vector<std::string>& theirs, const std::string& out) {
  Pair p;
  for (int i = 0; i < kFindRuns + 1; ++i) {
    const Measure o = run_process(ours, out.c_str());
    const Measure t = run_process(theirs, out.c_str(), "C");
    if (i == 0) continue;
    p.ours.push_back(o.wall_s);
    p.theirs.push_back(t.wall_s);
    p.peak_kb = std::max(p.peak_kb, o.peak_kb);
  }
  return p;
}

std::size_t lines_of(const std::string& path) {
  std::ifstream in(path);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// With `kept`, the catalogue is made there (or taken as it is, when a
// file index is there already) and kept for a look afterwards.
void find_files(const std::string& olvd, const std::string& kept) {
  const std::string dir = kept.empty() ? make_directory("fileindex") : kept;
  const std::string flat = dir + "/paths.txt";
  const auto t0 = std::chrono::steady_clock::now();
  if (kept.empty() || !std::filesystem::exists(dir + "/" + std::string(kFileIndexName))) {
    std::filesystem::create_directories(dir);
    make_file_index(dir, flat);
  }
  const double made = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::uintmax_t bytes = std::filesystem::file_size(dir + "/" + std::string(kFileIndexName));
  const double files = static_cast<double>(kMostRecords) * kFilesPerDiskette;
  std::printf("file_index_size   %.0f files   DISK-FIL.DAT %.1f MB   %.1f bytes per file (target 250)   made in %.0f s\n",
              files, static_cast<double>(bytes) / 1e6, static_cast<double>(bytes) / files, made);
  const std::string out = dir + "/out.txt";
  {
    const Pair p = against({olvd, "-C", dir, "find", "--count", "file:QZXVW*"}, {"grep", "-c", "-i", "QZXVW", flat}, out);
    (void)run_process({olvd, "-C", dir, "find", "--count", "file:QZXVW*"}, out.c_str());
    std::ifstream in(out);
    std::string count;
    std::getline(in, count);
    const double o = median(p.ours), t = median(p.theirs);
    std::printf("find_file_rare    olvd find --count file:QZXVW* %6.1f ms (%s found, peak %4.1f MB)   grep -c -i %6.1f ms"
                "   ratio %.3f (targets 10 ms, 0.1)\n",
                o * 1e3, count.c_str(), static_cast<double>(p.peak_kb) / 1024.0, t * 1e3, o / t);
  }
  {
    const Pair p = against({olvd, "-C", dir, "find", "file:README.TXT"}, {"grep", "-i", "README.TXT", flat}, out);
    (void)run_process({olvd, "-C", dir, "find", "file:README.TXT"}, out.c_str());
    const std::size_t rows = lines_of(out);
    const double o = median(p.ours), t = median(p.theirs);
    std::printf("find_file_common  olvd find file:README.TXT %6.1f ms (%zu rows, peak %4.1f MB)   grep -i %6.1f ms"
                "   ratio %.2f (target 1.5)\n",
                o * 1e3, rows, static_cast<double>(p.peak_kb) / 1024.0, t * 1e3, o / t);
  }
  if (kept.empty()) remove_directory(dir);
}

}  // namespace

// bench_file_index [scan|find [DIR]]: one part only; both by default.
int main(int argc, char** argv) {
  const std::string olvd = olvd_program();
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "scan") scan_files(olvd);
  if (only.empty() || only == "find") find_files(olvd, argc > 2 ? argv[2] : "");
  return 0;
}
