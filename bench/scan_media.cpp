// olvd scan on 1,000 generated images of each kind the scan reads beyond a
// raw PC image, beside sha256sum of the same files in the same run:
//   d64         Commodore 1541 images (cc1541), three files each;
//   imd_fat720  ImageDisk containers of a 720K FAT diskette (dsktrans), read
//               through libdsk and The Sleuth Kit;
//   hfs_1440    1.44 MB classic HFS diskettes (hformat, hcopy).
// Each copy differs from its model in a few bytes no file system uses, so
// each has its own digest.  Wall times, the median of three rounds that
// take turns at going first, after a round that warms the page cache.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/catalogue.h"
#include "bench/support/commands.h"

using namespace olvd::bench;

namespace {

constexpr unsigned kImages = 1000;
constexpr int kRounds = 3;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Copies of `model`, each with its number written at `at` (bytes no file
// system reads).
void copies(const std::string& dir, const std::string& model, std::size_t at, const std::string& ext) {
  std::string bytes = read_all(model);
  if (at + 5 > bytes.size()) std::abort();
  for (unsigned i = 1; i <= kImages; ++i) {
    bytes.replace(at, 5, number5(i));
    std::ofstream(dir + "/" + number5(i) + "." + ext, std::ios::binary) << bytes;
  }
  std::filesystem::remove(model);
}

void make_d64(const std::string& dir) {
  run("cd " + dir + " && head -c 4000 /dev/urandom > a && head -c 9000 /dev/urandom > b && printf hello > c" +
      " && cc1541 -n bench -f game -w a -T SEQ -f data -w b -f readme -w c model.d64 >/dev/null && rm a b c");
  copies(dir, dir + "/model.d64", 683 * 256 - 100, "d64");  // inside the last sector of track 35
}

void make_imd(const std::string& dir) {
  run("cd " + dir + " && PATH=$PATH:/sbin:/usr/sbin mkfs.fat -C -n BENCH raw.img 720 >/dev/null" +
      " && head -c 100000 /dev/urandom > GAME.EXE && printf readme > README.TXT && export MTOOLS_SKIP_CHECK=1" +
      " && mcopy -i raw.img GAME.EXE README.TXT :: && rm GAME.EXE README.TXT" +
      " && dsktrans -itype raw -otype imd -comment 'bench 00000' raw.img model.imd >/dev/null 2>&1 && rm raw.img");
  const std::string bytes = read_all(dir + "/model.imd");
  const std::size_t at = bytes.find("bench 00000");
  if (at == std::string::npos) std::abort();
  copies(dir, dir + "/model.imd", at + 6, "imd");  // the comment
}

void make_hfs(const std::string& dir) {
  run("cd " + dir + " && dd if=/dev/zero of=model.hfs bs=1024 count=1440 2>/dev/null" +
      " && head -c 200000 /dev/urandom > a && head -c 300000 /dev/urandom > b && export HOME=" + dir +
      " && hformat -l Bench model.hfs >/dev/null && hmount model.hfs >/dev/null && hcopy -r a :Game" +
      " && hmkdir Folder && hcopy -r b :Folder:Data && humount >/dev/null && rm a b");
  copies(dir, dir + "/model.hfs", 1474560 - 100, "hfs");  // the last block, after the spare header
}

struct Kind {
  const char* name;
  const char* ext;
  void (*make)(const std::string&);
};

}  // namespace

int main() {
  const Kind kinds[] = {{"d64", "d64", make_d64}, {"imd_fat720", "imd", make_imd}, {"hfs_1440", "hfs", make_hfs}};
  const std::string olvd = olvd_program();
  for (const Kind& k : kinds) {
    const std::string dir = make_directory(std::string("scan-") + k.name);
    k.make(dir);
    const std::string in_dir = "cd " + dir + " && ";
    const std::string sum = in_dir + "sha256sum *." + k.ext + " >/dev/null";
    const std::string scan = in_dir + olvd + " -C " + dir + " scan *." + k.ext + " >/dev/null 2>&1";
    timed(sum);  // warms the page cache
    timed(scan);
    std::vector<double> sums, scans;
    for (int round = 0; round < kRounds; ++round) {
      timed_in_turn(round, sum, sums, scan, scans);
    }
    const double s = median(sums), sc = median(scans);
    std::printf("%-11s 1,000 images   olvd scan %6.2f s   sha256sum %6.2f s   ratio %.2f\n", k.name, sc, s, sc / s);
    std::fflush(stdout);
    remove_directory(dir);
  }
  return 0;
}
