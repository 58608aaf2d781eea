// OLVDCNVT on generated old catalogues of 10,000 and 99,999 records, in both
// forms of DISK-OLD.DAT (an indexed file; a flat export with "\r\n" after
// each record, in ascending and in shuffled order), beside plain SQLite
// writing the same new records, already converted in memory, into the same
// table layout with a prepared INSERT in one transaction.
//
// The raw baseline is plain SQLite as it comes: its commit is synced to the
// disk, as the conversion's new library is before it replaces the old one.
// The same baseline with syncing off (journal and synchronous off) is shown
// beside it, for the cost of durability.  Wall times are medians of several
// runs; peak memory is the conversion's own (it runs in a child process
// forked while this process holds no records).
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/support/catalogue.h"
#include "convert/conversion.h"
#include "platform/console/batch_display.h"
#include "platform/file_service/indexed_file.h"

using namespace olvd;
using namespace olvd::bench;

namespace {

constexpr int kRuns = 5;

enum class Form { indexed, flat, flat_shuffled };
const char* name_of(Form f) {
  return f == Form::indexed ? "indexed" : f == Form::flat ? "flat" : "flat_shuffled";
}

void write_old_file(const std::string& dir, unsigned n, Form form) {
  const std::string path = dir + "/DISK-OLD.DAT";
  if (form == Form::indexed) {
    IndexedFile f(kDiskOld);
    f.set_path(path);
    if (!f.open(OpenMode::output).ok()) std::abort();
    for (unsigned i = 1; i <= n; ++i)
      if (!f.write(generated_old_record(i)).ok()) std::abort();
    if (!f.close().ok()) std::abort();
    return;
  }
  std::vector<unsigned> numbers(n);
  for (unsigned i = 0; i < n; ++i) numbers[i] = i + 1;
  if (form == Form::flat_shuffled) std::shuffle(numbers.begin(), numbers.end(), std::mt19937(7));
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) std::abort();
  for (unsigned i : numbers) {
    OldRecord r = generated_old_record(i);
    std::fwrite(r.data(), 1, r.size, out);
    std::fputs("\r\n", out);
  }
  if (std::fclose(out) != 0) std::abort();
}

void run_conversion(const std::string& dir) {
  if (::chdir(dir.c_str()) != 0) std::abort();
  std::FILE* devnull = std::fopen("/dev/null", "w");
  BatchDisplay display(devnull, BatchDisplay::Mode::plain);
  Conversion program(display);
  if (program.run() != 0) {
    std::fprintf(stderr, "%s\n", program.error().c_str());
    std::abort();
  }
}

void raw_exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
    std::abort();
  }
}

// The records the conversion writes, as plain SQLite writes them.
void run_raw(const std::vector<LibRecord>& records, const std::string& dir, bool synced) {
  const std::string path = dir + "/raw-lib.db";
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    std::abort();
  if (!synced) raw_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
  raw_exec(db, "BEGIN;"
               "CREATE TABLE layout (record_length, key1_offset, key1_length, key2_offset, key2_length);"
               "INSERT INTO layout VALUES (384, 0, 5, 5, 6);"
               "CREATE TABLE records (key1 BLOB NOT NULL PRIMARY KEY, key2 BLOB, data BLOB NOT NULL) WITHOUT ROWID;");
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO records VALUES (?1, ?2, ?3)", -1, &s, nullptr) != SQLITE_OK) std::abort();
  for (const LibRecord& r : records) {
    sqlite3_bind_blob(s, 1, r.data(), 5, SQLITE_STATIC);
    sqlite3_bind_blob(s, 2, r.data() + 5, 6, SQLITE_STATIC);
    sqlite3_bind_blob(s, 3, r.data(), 384, SQLITE_STATIC);
    if (sqlite3_step(s) != SQLITE_DONE) std::abort();
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  raw_exec(db, "CREATE INDEX records_key2 ON records (key2, key1); COMMIT;");
  sqlite3_close(db);
}

// What the conversion makes of old record `number`.
std::vector<LibRecord> converted_records(unsigned n) {
  std::vector<LibRecord> records;
  records.reserve(n);
  for (unsigned i = 1; i <= n; ++i) {
    OldRecord o = generated_old_record(i);
    LibRecord r;
    r.put_text(lib_number, o.get(old_number));
    r.put_text(lib_date_ymd, ymd_from_mdy(o.get(old_date)));
    r.put_text(lib_date, o.get(old_date));
    r.put_text(Field{17, 341}, o.get(old_carried));
    records.push_back(r);
  }
  return records;
}

}  // namespace

int main() {
  for (Form form : {Form::indexed, Form::flat, Form::flat_shuffled}) {
    double small = 0;
    for (unsigned n : {10000u, kMostRecords}) {
      const std::string dir = make_directory("convert");
      write_old_file(dir, n, form);
      std::vector<double> ours, raw, unsynced;
      long peak = 0;
      for (int run = 0; run < kRuns; ++run) {
        Measure m = measure_in_child([&] { run_conversion(dir); });
        ours.push_back(m.wall_s);
        peak = std::max(peak, m.peak_kb);
        std::vector<LibRecord> records = converted_records(n);
        raw.push_back(measure_here([&] { run_raw(records, dir, true); }).wall_s);
        unsynced.push_back(measure_here([&] { run_raw(records, dir, false); }).wall_s);
      }
      const double a = median(ours), r = median(raw), u = median(unsynced);
      std::printf("convert_%-5u %-13s OLVDCNVT %6.3f s  peak %5.1f MB   raw sqlite %6.3f s  ratio %.2f   "
                  "(unsynced %6.3f s, x%.2f)\n",
                  n, name_of(form), a, static_cast<double>(peak) / 1024.0, r, a / r, u, a / u);
      if (n == 10000)
        small = a;
      else
        std::printf("convert growth 10,000 -> 99,999 records, %s: x%.2f\n", name_of(form), a / small);
      std::fflush(stdout);
      remove_directory(dir);
    }
  }
  return 0;
}
