// OLVDXREF on generated catalogues of 10,000 and 99,999 records, beside a
// plain in-memory C++ floor (the same entries sorted and written to a flat
// file) and plain SQLite inserting the same entries in record order in one
// transaction.  Wall times are medians of several runs; peak memory is the
// rebuild's own (it runs in a child process).
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/catalogue.h"
#include "catalogue/key_words.h"

using namespace olvd;
using namespace olvd::bench;

namespace {

constexpr int kRuns = 5;

// The real program, run in the catalogue directory with its output thrown
// away; the child's peak memory is the program's own.
void run_rebuild(const std::string& program, const std::string& dir) {
  if (::chdir(dir.c_str()) != 0) std::abort();
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  ::execl(program.c_str(), "OLVDXREF", static_cast<char*>(nullptr));
  std::_Exit(127);
}

// The floor: the library's records read with plain SQLite, their entries
// sorted in memory and written to a flat file.
void run_floor(const std::string& dir) {
  sqlite3* lib = nullptr;
  sqlite3_open_v2((dir + "/DISK-LIB.DAT").c_str(), &lib, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* sel = nullptr;
  sqlite3_prepare_v2(lib, "SELECT data FROM records ORDER BY key1", -1, &sel, nullptr);
  std::vector<XrfRecord> entries;
  LibRecord r;
  while (sqlite3_step(sel) == SQLITE_ROW) {
    std::memcpy(r.data(), sqlite3_column_blob(sel, 0), 384);
    for (const XrfRecord& e : entries_of(r)) entries.push_back(e);
  }
  sqlite3_finalize(sel);
  sqlite3_close(lib);
  std::sort(entries.begin(), entries.end(), [](const XrfRecord& a, const XrfRecord& b) {
    return std::memcmp(a.data(), b.data(), 21) < 0;
  });
  std::FILE* f = std::fopen((dir + "/floor.dat").c_str(), "wb");
  for (const XrfRecord& e : entries) std::fwrite(e.data(), 1, 22, f);
  std::fclose(f);
}

void run_raw(const std::string& dir) {
  sqlite3* lib = nullptr;
  sqlite3* xrf = nullptr;
  std::string xp = dir + "/raw-xrf.db";
  std::remove(xp.c_str());
  sqlite3_open_v2((dir + "/DISK-LIB.DAT").c_str(), &lib, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_open_v2(xp.c_str(), &xrf, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite3_exec(xrf,
               "BEGIN; CREATE TABLE records (key1 BLOB NOT NULL PRIMARY KEY, key2 BLOB, data BLOB NOT NULL) "
               "WITHOUT ROWID;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* sel = nullptr;
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(lib, "SELECT data FROM records ORDER BY key1", -1, &sel, nullptr);
  sqlite3_prepare_v2(xrf, "INSERT INTO records VALUES (?1, NULL, ?2)", -1, &ins, nullptr);
  LibRecord r;
  while (sqlite3_step(sel) == SQLITE_ROW) {
    std::memcpy(r.data(), sqlite3_column_blob(sel, 0), 384);
    for (const XrfRecord& e : entries_of(r)) {
      sqlite3_bind_blob(ins, 1, e.data(), 21, SQLITE_TRANSIENT);
      sqlite3_bind_blob(ins, 2, e.data(), 22, SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
  }
  sqlite3_finalize(sel);
  sqlite3_finalize(ins);
  sqlite3_exec(xrf, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(lib);
  sqlite3_close(xrf);
}

}  // namespace

int main() {
  char exe[4096] = {};
  if (::readlink("/proc/self/exe", exe, sizeof exe - 1) < 0) std::abort();
  std::string self = exe;
  const std::string program = self.substr(0, self.rfind('/') + 1) + "OLVDXREF";
  double rebuild_small = 0;
  for (unsigned n : {10000u, kMostRecords}) {
    std::string dir = make_directory("rebuild");
    write_catalogue(dir, n, false);
    std::vector<double> ours, floor, raw;
    long peak = 0;
    for (int run = 0; run < kRuns; ++run) {
      Measure m = measure_in_child([&] { run_rebuild(program, dir); });
      ours.push_back(m.wall_s);
      peak = std::max(peak, m.peak_kb);
      floor.push_back(measure_here([&] { run_floor(dir); }).wall_s);
      raw.push_back(measure_here([&] { run_raw(dir); }).wall_s);
    }
    double a = median(ours), f = median(floor), r = median(raw);
    std::printf("rebuild_%-6u OLVDXREF %6.3f s  peak %5.1f MB   floor %6.3f s (x%.2f)   raw sqlite %6.3f s (x%.2f)\n",
                n, a, static_cast<double>(peak) / 1024.0, f, a / f, r, a / r);
    if (n == 10000) rebuild_small = a;
    else std::printf("growth 10,000 -> 99,999 records: x%.2f\n", a / rebuild_small);
    std::fflush(stdout);
    remove_directory(dir);
  }
  return 0;
}
