// OLVDUPDT through the scripted console on catalogues of 1,000 and 99,999
// records: start-up to the waiting menu, one add and one change end to end
// (durable commit included), and a key press at the menu.  Each workload
// prints one line with the two sizes and their ratio (the cost must not
// grow with the catalogue); the add and change lines also show plain SQLite
// doing the same writes in one transaction over the same two files, and the
// file writes and syncs each needed, which are equal when an operation
// commits once.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench/support/catalogue.h"
#include "bench/support/timing_terminal.h"
#include "catalogue/key_words.h"
#include "maint/maintenance.h"
#include "platform/console/console.h"
#include "platform/file_service/indexed_file.h"
#include "tests/support/fault_injection.h"

using namespace olvd;
using namespace olvd::bench;

namespace {

constexpr int kStartRuns = 15;
constexpr unsigned kOps = 20;           // adds and changes per size
constexpr unsigned kFreedFrom = 500;    // numbers freed for the adds
constexpr unsigned kChangedFrom = 100;  // records changed
constexpr int kKeyPresses = 200;

double wall_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The scripted terminal with the clocks when each key is asked for and when
// it is handed over, so that the terminal's own bookkeeping stays out of
// the figures: the program's work on key i is asked[i + 1] - given[i].
class CountingTerminal : public ScriptedTerminal {
 public:
  Key read_key() override {
    cpu.push_back(cpu_now());
    wall.push_back(wall_now());
    io.push_back(FaultInjection::count());
    const Key k = ScriptedTerminal::read_key();
    given_cpu.push_back(cpu_now());
    given_wall.push_back(wall_now());
    return k;
  }
  std::vector<double> cpu, wall, given_cpu, given_wall;  // asked, and handed over
  std::vector<long> io;
};

std::string number5(unsigned n) {
  std::string s(5, '0');
  format_digits(s.data(), 5, n);
  return s;
}

void type_down(ScriptedTerminal& t, int times) { t.press(Key::down, times); }

void type_retyped(ScriptedTerminal& t, const std::string& value) {
  t.press(Key::del, 45);
  t.type(value);
}

// Frees the numbers of the adds: their records and entries are deleted.
void free_numbers(const std::string& dir) {
  IndexedFile lib(kDiskLib), xrf(kDiskXrf);
  lib.set_path(dir + "/DISK-LIB.DAT");
  xrf.set_path(dir + "/DISK-XRF.DAT");
  if (!lib.open(OpenMode::update).ok() || !xrf.open_in(lib).ok() || !lib.begin().ok()) std::abort();
  for (unsigned n = kFreedFrom; n < kFreedFrom + kOps; ++n) {
    const LibRecord r = generated_record(n);
    (void)lib.remove(r);
    for (const XrfRecord& e : entries_of(r)) (void)xrf.remove(e);
  }
  if (!lib.commit().ok()) std::abort();
}

struct Figures {
  double start_cpu = 0;
  double add_cpu = 0, add_wall = 0, change_cpu = 0, change_wall = 0, key_cpu = 0;
  long add_io = 0, change_io = 0;
  int key_cells = 0;
};

int changed_cells(const Screen& a, const Screen& b) {
  int n = 0;
  for (int line = 1; line <= Screen::kLines; ++line)
    for (int column = 1; column <= Screen::kColumns; ++column)
      if (!(a.cell(line, column) == b.cell(line, column))) ++n;
  return n;
}

Figures measure_size(unsigned records) {
  const std::string dir = make_directory("maint-" + std::to_string(records));
  write_catalogue(dir, records);
  free_numbers(dir);
  if (::chdir(dir.c_str()) != 0) std::abort();
  Figures f;

  // Start-up to the waiting menu.
  std::vector<double> starts;
  for (int run = 0; run < kStartRuns; ++run) {
    CountingTerminal t;
    Console console(t);
    Maintenance program(console, "911231");
    const double c0 = cpu_now();
    (void)program.run();  // the script is empty: the run ends at the menu
    starts.push_back(t.cpu.at(0) - c0);
  }
  f.start_cpu = median(starts);

  // Adds and changes in one run; each from its menu letter to the next.
  FaultInjection::arm(0);  // counts file writes and syncs, fails none
  CountingTerminal t;
  std::vector<std::size_t> add_at, change_at;
  for (unsigned i = 0; i < kOps; ++i) {
    add_at.push_back(t.keys_left());
    t.type("a");
    t.type(number5(kFreedFrom + i));
    t.press(Key::enter);
    type_down(t, 7);
    t.type("BENCHWORD" + std::to_string(i) + " added disk\n");
    type_down(t, 5);
    t.type("SECWORD" + std::to_string(i));
    t.press(Key::f10);
  }
  for (unsigned i = 0; i < kOps; ++i) {
    change_at.push_back(t.keys_left());
    t.type("un");
    t.type(number5(kChangedFrom + i));
    t.press(Key::enter);
    type_down(t, 7);
    type_retyped(t, "CHANGED" + std::to_string(i) + " usage line");
    t.press(Key::f10);
  }
  const std::size_t end = t.keys_left();
  // Then 200 highlight moves at the menu.
  t.press(Key::down, kKeyPresses);
  {
    Console console(t);
    Maintenance program(console, "911231");
    (void)program.run();
  }
  FaultInjection::disarm();
  std::vector<double> add_cpu, add_wall, change_cpu, change_wall, key_cpu;
  std::vector<double> add_io, change_io;
  auto span = [&](std::size_t from, std::size_t to, std::vector<double>& cpu, std::vector<double>& wall,
                  std::vector<double>* io) {
    cpu.push_back(t.cpu.at(to) - t.given_cpu.at(from));
    wall.push_back(t.wall.at(to) - t.given_wall.at(from));
    if (io) io->push_back(static_cast<double>(t.io.at(to) - t.io.at(from)));
  };
  for (unsigned i = 0; i < kOps; ++i) {
    span(add_at[i], i + 1 < kOps ? add_at[i + 1] : change_at[0], add_cpu, add_wall, &add_io);
    span(change_at[i], i + 1 < kOps ? change_at[i + 1] : end, change_cpu, change_wall, &change_io);
  }
  for (int k = 0; k < kKeyPresses; ++k) {
    std::vector<double> ignored;
    span(end + static_cast<std::size_t>(k), end + static_cast<std::size_t>(k) + 1, key_cpu, ignored, nullptr);
  }
  f.key_cells = changed_cells(t.seen_at(end + 1), t.seen_at(end + 2));
  f.add_cpu = median(add_cpu);
  f.add_wall = median(add_wall);
  f.change_cpu = median(change_cpu);
  f.change_wall = median(change_wall);
  f.key_cpu = median(key_cpu);
  f.add_io = static_cast<long>(median(add_io));
  f.change_io = static_cast<long>(median(change_io));
  if (::chdir("/") != 0) std::abort();
  remove_directory(dir);
  return f;
}

// Plain SQLite doing an add's writes (one record, two entries) and a
// change's (one record rewritten, one entry replaced) in one transaction
// over the two files attached in one connection, durably: wall time and
// file writes and syncs per operation.
struct Raw {
  double add_wall = 0, change_wall = 0;
  long add_io = 0, change_io = 0;
};

Raw raw_sqlite() {
  const std::string dir = make_directory("maint-raw");
  write_catalogue(dir, 1000);
  FaultInjection::arm(0);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((dir + "/DISK-LIB.DAT").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    std::abort();
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  const std::string attach = "ATTACH DATABASE '" + dir + "/DISK-XRF.DAT' AS x";
  sqlite3_exec(db, attach.c_str(), nullptr, nullptr, nullptr);
  sqlite3_stmt *ins_lib = nullptr, *upd_lib = nullptr, *ins_xrf = nullptr, *del_xrf = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO main.records VALUES (?1, ?2, ?3)", -1, &ins_lib, nullptr);
  sqlite3_prepare_v2(db, "UPDATE main.records SET key2 = ?2, data = ?3 WHERE key1 = ?1", -1, &upd_lib, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO x.records VALUES (?1, NULL, ?2)", -1, &ins_xrf, nullptr);
  sqlite3_prepare_v2(db, "DELETE FROM x.records WHERE key1 = ?1", -1, &del_xrf, nullptr);
  auto step = [](sqlite3_stmt* s) {
    sqlite3_step(s);
    sqlite3_reset(s);
  };
  std::vector<double> add_wall, change_wall, add_io, change_io;
  for (unsigned i = 0; i < kOps; ++i) {
    LibRecord r = generated_record(2000 + i);
    XrfRecord a, b;
    a.put_text(xrf_word, "RAWWORD" + std::to_string(i));
    b.put_text(xrf_word, "RAWSEC" + std::to_string(i));
    for (XrfRecord* e : {&a, &b}) e->put_digits(xrf_number, 2000 + i), e->put_text(xrf_key_type, "1");
    long io0 = FaultInjection::count();
    double w0 = wall_now();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_blob(ins_lib, 1, r.data(), 5, SQLITE_STATIC);
    sqlite3_bind_blob(ins_lib, 2, r.data() + 5, 6, SQLITE_STATIC);
    sqlite3_bind_blob(ins_lib, 3, r.data(), 384, SQLITE_STATIC);
    step(ins_lib);
    for (XrfRecord* e : {&a, &b}) {
      sqlite3_bind_blob(ins_xrf, 1, e->data(), 21, SQLITE_STATIC);
      sqlite3_bind_blob(ins_xrf, 2, e->data(), 22, SQLITE_STATIC);
      step(ins_xrf);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    add_wall.push_back(wall_now() - w0);
    add_io.push_back(static_cast<double>(FaultInjection::count() - io0));

    io0 = FaultInjection::count();
    w0 = wall_now();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    r.put_text(lib_usage_1, "RAWCHANGED");
    sqlite3_bind_blob(upd_lib, 1, r.data(), 5, SQLITE_STATIC);
    sqlite3_bind_blob(upd_lib, 2, r.data() + 5, 6, SQLITE_STATIC);
    sqlite3_bind_blob(upd_lib, 3, r.data(), 384, SQLITE_STATIC);
    step(upd_lib);
    sqlite3_bind_blob(del_xrf, 1, a.data(), 21, SQLITE_STATIC);
    step(del_xrf);
    a.put_text(xrf_word, "RAWCHANGED");
    sqlite3_bind_blob(ins_xrf, 1, a.data(), 21, SQLITE_STATIC);
    sqlite3_bind_blob(ins_xrf, 2, a.data(), 22, SQLITE_STATIC);
    step(ins_xrf);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    change_wall.push_back(wall_now() - w0);
    change_io.push_back(static_cast<double>(FaultInjection::count() - io0));
  }
  for (sqlite3_stmt* s : {ins_lib, upd_lib, ins_xrf, del_xrf}) sqlite3_finalize(s);
  sqlite3_close(db);
  FaultInjection::disarm();
  remove_directory(dir);
  return Raw{median(add_wall), median(change_wall), static_cast<long>(median(add_io)),
             static_cast<long>(median(change_io))};
}

}  // namespace

int main() {
  const Figures small = measure_size(1000);
  const Figures large = measure_size(kMostRecords);
  const Raw raw = raw_sqlite();
  std::printf("%-16s 1,000 recs cpu %8.1f us   99,999 recs cpu %8.1f us   ratio %.2f\n", "start_to_menu",
              small.start_cpu * 1e6, large.start_cpu * 1e6, large.start_cpu / small.start_cpu);
  std::printf("%-16s 1,000 recs cpu %8.1f us   99,999 recs cpu %8.1f us   ratio %.2f   "
              "wall %.2f ms   raw sqlite one transaction %.2f ms   ratio %.2f   writes+syncs %ld (raw %ld)\n",
              "add", small.add_cpu * 1e6, large.add_cpu * 1e6, large.add_cpu / small.add_cpu,
              large.add_wall * 1e3, raw.add_wall * 1e3, large.add_wall / raw.add_wall, large.add_io, raw.add_io);
  std::printf("%-16s 1,000 recs cpu %8.1f us   99,999 recs cpu %8.1f us   ratio %.2f   "
              "wall %.2f ms   raw sqlite one transaction %.2f ms   ratio %.2f   writes+syncs %ld (raw %ld)\n",
              "change", small.change_cpu * 1e6, large.change_cpu * 1e6, large.change_cpu / small.change_cpu,
              large.change_wall * 1e3, raw.change_wall * 1e3, large.change_wall / raw.change_wall, large.change_io,
              raw.change_io);
  std::printf("%-16s 1,000 recs cpu %8.1f us   99,999 recs cpu %8.1f us   ratio %.2f   cells changed %d of %d\n",
              "key_press_menu", small.key_cpu * 1e6, large.key_cpu * 1e6, large.key_cpu / small.key_cpu,
              large.key_cells, Screen::kLines * Screen::kColumns);
  return 0;
}
