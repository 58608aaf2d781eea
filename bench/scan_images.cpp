// olvd scan on 1,000 generated 1.44 MB FAT12 images, in the same run as
// its yardsticks:
//   scan        olvd scan of all of them (digest and listing, nothing
//               written) beside sha256sum of the same files;
//   scan_add    olvd scan --add of all of them into an empty catalogue
//               beside the same 1,000 adds through the maintenance
//               program's add step (scripted keys, as bench_maint_operations
//               drives it) plus the scan above.
// Wall times, the median of three rounds that take turns at going first,
// after a round that warms the page cache.  The images are one model made
// with mkfs.fat and mcopy, each copy with its own number in a file, so each
// has its own digest.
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
#include "maint/maintenance.h"
#include "platform/console/console.h"
#include "platform/file_service/indexed_file.h"

using namespace olvd;
using namespace olvd::bench;

namespace {

constexpr unsigned kImages = 1000;
constexpr int kRounds = 3;

void make_images(const std::string& dir) {
  const std::string model = dir + "/model.img";
  run("cd " + dir + " && PATH=$PATH:/sbin:/usr/sbin mkfs.fat -C -n BENCH model.img 1440 >/dev/null" +
      " && printf 'ID#########' > ID.TXT && head -c 200000 /dev/urandom > GAME.EXE" +
      " && head -c 300000 /dev/urandom > DATA.DAT && printf 'readme' > README.TXT" +
      " && export MTOOLS_SKIP_CHECK=1 && mcopy -i model.img ID.TXT GAME.EXE README.TXT :: && mmd -i model.img ::SUB" +
      " && mcopy -i model.img DATA.DAT README.TXT ::SUB && rm ID.TXT GAME.EXE DATA.DAT README.TXT");
  numbered_copies(dir, model, kImages);
}

void empty_catalogue(const std::string& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const IndexedFileSpec* spec : {&kDiskLib, &kDiskXrf}) {
    IndexedFile f(*spec);
    f.set_path(dir + "/" + std::string(spec->name));
    if (!f.open(OpenMode::output).ok() || !f.close().ok()) std::abort();
  }
}

// The 1,000 adds through OLVDUPDT's add step: number, usage line 1 and a
// secondary word typed, F10, each one transaction made durable.
double maintenance_adds(const std::string& dir) {
  empty_catalogue(dir);
  char back[4096];
  if (!::getcwd(back, sizeof back) || ::chdir(dir.c_str()) != 0) std::abort();
  ScriptedTerminal t;
  for (unsigned i = 1; i <= kImages; ++i) {
    t.type("a");
    t.type(number5(i));
    t.press(Key::enter);
    t.press(Key::down, 7);
    t.type("BENCH  GAME.EXE  README.TXT  SUB\\  SUB\\DATA.DAT\n");
    t.press(Key::down, 5);
    t.type("GAMES");
    t.press(Key::f10);
  }
  const double t0 = wall_now();
  {
    Console console(t);
    Maintenance program(console, "261225");
    (void)program.run();
  }
  const double seconds = wall_now() - t0;
  if (::chdir(back) != 0) std::abort();
  return seconds;
}

}  // namespace

int main() {
  const std::string dir = make_directory("scan");
  make_images(dir);
  const std::string olvd = olvd_program();
  const std::string in_dir = "cd " + dir + " && ";
  const std::string sum = in_dir + "sha256sum *.img >/dev/null";
  const std::string scan = in_dir + olvd + " -C " + dir + " scan *.img >/dev/null 2>&1";
  const std::string scan_add = in_dir + olvd + " -C " + dir + "/cat scan --add *.img >/dev/null 2>&1";

  timed(sum);  // warms the page cache
  timed(scan);
  std::vector<double> sums, scans, adds, scan_adds;
  for (int round = 0; round < kRounds; ++round) {
    timed_in_turn(round, sum, sums, scan, scans);
    const auto one_scan_add = [&] {
      empty_catalogue(dir + "/cat");
      scan_adds.push_back(timed(scan_add));
    };
    if (round % 2 == 0) {
      one_scan_add();
      adds.push_back(maintenance_adds(dir + "/cat"));
    } else {
      adds.push_back(maintenance_adds(dir + "/cat"));
      one_scan_add();
    }
  }
  const double s = median(sums), sc = median(scans), a = median(adds), sa = median(scan_adds);
  std::printf("%-10s 1,000 images   olvd scan %6.2f s   sha256sum %6.2f s   ratio %.2f\n", "scan", sc, s, sc / s);
  std::printf("%-10s 1,000 images   olvd scan --add %6.2f s   maintenance adds %6.2f s + scan %6.2f s   ratio %.2f\n",
              "scan_add", sa, a, sc, sa / (a + sc));
  remove_directory(dir);
  return 0;
}
