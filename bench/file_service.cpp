// The indexed file service beside plain SQLite doing the same work with
// prepared statements, on the same data in the same run.  Prints one line
// per workload: the medians of several runs and their ratio.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/support/catalogue.h"
#include "catalogue/key_words.h"
#include "platform/file_service/indexed_file.h"

using namespace olvd;
using namespace olvd::bench;

namespace {

// Both sides are timed this many times in alternation, so a slow spell of the machine tends to
// fall on both.
constexpr int kRuns = 5;

// The create flag matters for the bulk write, whose database is deleted before each run; the read
// workloads open the existing library with the same call. The caller closes the handle.
sqlite3* raw_open(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    std::abort();
  return db;
}

// One call may carry several statements separated by semicolons. They run in order, and the first
// failure ends the benchmark.
void raw_exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
    std::abort();
  }
}

// The caller must finalize the statement before sqlite3_close, which otherwise refuses with
// SQLITE_BUSY and leaves the connection open.
sqlite3_stmt* raw_prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) std::abort();
  return s;
}

// The ratio is ours over raw, so above 1 the file service is the slower: medians of 0.300 s and
// 0.200 s print 1.50.
void report(const char* name, const std::vector<double>& ours, const std::vector<double>& raw) {
  double a = median(ours), b = median(raw);
  std::printf("%-24s file service %7.3f s   raw sqlite %7.3f s   ratio %.2f\n", name, a, b, a / b);
  std::fflush(stdout);
}

}  // namespace

int main() {
  const std::string dir = make_directory("files");
  const unsigned n = kMostRecords;
  write_catalogue(dir, n, false);
  const std::string lib_path = dir + "/DISK-LIB.DAT";

  // Built before any timing starts, so generating the entries counts for neither side.
  std::vector<XrfRecord> entries;
  for (unsigned i = 1; i <= n; ++i)
    for (const XrfRecord& e : entries_of(generated_record(i))) entries.push_back(e);
  std::printf("%u library records, %zu cross-reference entries\n", n, entries.size());

  // The fixed seed gives the same keys on every run of the program. The remainder plus 1 stays
  // within 1 to n, so each number has a record: with n at 99,999, a draw of 99,999 leaves 0 and
  // becomes record 1.
  std::mt19937 rng(42);
  std::vector<unsigned> random_numbers(100000);
  for (unsigned& v : random_numbers) v = 1 + static_cast<unsigned>(rng() % n);
  std::vector<std::string> start_dates(10000);
  for (std::string& d : start_dates) d = generated_record(1 + static_cast<unsigned>(rng() % n)).get(lib_date_ymd);

  std::vector<double> ours, raw;
  // Volatile, so the compiler cannot drop the reads whose bytes are added here.
  volatile unsigned long sink = 0;

  // 1. Bulk write of the entries through an output open.
  for (int run = 0; run < kRuns; ++run) {
    ours.push_back(measure_here([&] {
                     IndexedFile x(kDiskXrf);
                     x.set_path(dir + "/DISK-XRF.DAT");
                     if (!x.open(OpenMode::output).ok()) std::abort();
                     for (const XrfRecord& e : entries) (void)x.write(e);
                     if (!x.close().ok()) std::abort();
                   }).wall_s);
    raw.push_back(measure_here([&] {
                    std::string p = dir + "/raw-xrf.db";
                    // Without this the second run would find the table already there, and CREATE
                    // TABLE would abort the program.
                    std::remove(p.c_str());
                    sqlite3* db = raw_open(p);
                    // These must precede BEGIN, since SQLite does not change the journal mode or
                    // the sync level inside a transaction.
                    raw_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
                    raw_exec(db, "BEGIN; CREATE TABLE records (key1 BLOB NOT NULL PRIMARY KEY, key2 BLOB, "
                                 "data BLOB NOT NULL) WITHOUT ROWID;");
                    sqlite3_stmt* s = raw_prepare(db, "INSERT INTO records VALUES (?1, NULL, ?2)");
                    for (const XrfRecord& e : entries) {
                      // The key is the first 21 bytes of the 22-byte entry, and the data column
                      // holds the entry whole. SQLITE_STATIC makes no copy, which works because
                      // entries outlives the statement.
                      sqlite3_bind_blob(s, 1, e.data(), 21, SQLITE_STATIC);
                      sqlite3_bind_blob(s, 2, e.data(), 22, SQLITE_STATIC);
                      sqlite3_step(s);
                      // A statement must be reset before new values can be bound to it.
                      sqlite3_reset(s);
                    }
                    sqlite3_finalize(s);
                    raw_exec(db, "COMMIT");
                    sqlite3_close(db);
                  }).wall_s);
  }
  report("bulk_write_xrf_240k", ours, raw);

  // The read workloads: each side opens the library for reading, does the
  // work, and closes it; plain SQLite in one read transaction.
  auto ours_reading = [&](const std::function<void(IndexedFile&, LibRecord&)>& work) {
    // work is captured by value because the parameter refers to a temporary std::function that is
    // gone when compare calls the returned lambda. What is captured by reference lives in main
    // until the end.
    return [&, work] {
      IndexedFile f(kDiskLib);
      f.set_path(lib_path);
      if (!f.open(OpenMode::input).ok()) std::abort();
      LibRecord r;
      work(f, r);
    };
  };
  auto raw_reading = [&](const char* sql, const std::function<void(sqlite3_stmt*, LibRecord&)>& work) {
    return [&, sql, work] {
      sqlite3* db = raw_open(lib_path);
      sqlite3_stmt* s = raw_prepare(db, sql);
      LibRecord r;
      // One transaction around the whole work spares SQLite from taking and releasing its read
      // lock for each statement.
      raw_exec(db, "BEGIN");
      work(s, r);
      sqlite3_finalize(s);
      raw_exec(db, "COMMIT");
      sqlite3_close(db);
    };
  };
  auto compare = [&](const char* name, const std::function<void()>& ours_work,
                     const std::function<void()>& raw_work) {
    // The two vectors are shared by all workloads; uncleared, the medians would mix in the times
    // of the one before.
    ours.clear(), raw.clear();
    for (int run = 0; run < kRuns; ++run) {
      ours.push_back(measure_here(ours_work).wall_s);
      raw.push_back(measure_here(raw_work).wall_s);
    }
    report(name, ours, raw);
  };

  // 2. Sequential READ NEXT over the library.
  compare("read_next_lib_100k", ours_reading([&](IndexedFile& f, LibRecord& r) {
            while (f.read_next(r).ok()) sink = sink + static_cast<unsigned char>(r.data()[4]);
          }),
          raw_reading("SELECT data FROM records ORDER BY key1", [&](sqlite3_stmt* s, LibRecord& r) {
            while (sqlite3_step(s) == SQLITE_ROW) {
              // The column pointer holds only until the next step or reset, so the record is
              // copied out first, all 384 bytes.
              std::memcpy(r.data(), sqlite3_column_blob(s, 0), 384);
              sink = sink + static_cast<unsigned char>(r.data()[4]);
            }
          }));

  // 3. Random READs by key.
  compare("read_by_key_100k", ours_reading([&](IndexedFile& f, LibRecord& r) {
            for (unsigned v : random_numbers) {
              r.put_digits(lib_number, v);
              if (!f.read(r).ok()) std::abort();
            }
          }),
          raw_reading("SELECT data FROM records WHERE key1 = ?1", [&](sqlite3_stmt* s, LibRecord& r) {
            for (unsigned v : random_numbers) {
              r.put_digits(lib_number, v);
              // The bound key lies inside r, which the copy below overwrites. That does no harm:
              // the row found carries the same five bytes, and the next number is put in only
              // after the reset.
              sqlite3_bind_blob(s, 1, r.data(), 5, SQLITE_STATIC);
              if (sqlite3_step(s) != SQLITE_ROW) std::abort();
              std::memcpy(r.data(), sqlite3_column_blob(s, 0), 384);
              sqlite3_reset(s);
            }
          }));

  // 4. STARTs on key 2, each followed by 16 READ NEXT.
  compare("start_key2_10k_x16", ours_reading([&](IndexedFile& f, LibRecord& r) {
            for (const std::string& d : start_dates) {
              r.put_text(lib_date_ymd, d);
              if (!f.start(r, 2).ok()) std::abort();
              // The result is ignored because a date near the end of key 2 may have fewer than 16
              // records from there on.
              for (int i = 0; i < 16; ++i) (void)f.read_next(r);
            }
          }),
          raw_reading("SELECT data FROM records WHERE key2 >= ?1 ORDER BY key2, key1",
                      [&](sqlite3_stmt* s, LibRecord& r) {
                        for (const std::string& d : start_dates) {
                          sqlite3_bind_blob(s, 1, d.data(), 6, SQLITE_STATIC);
                          for (int i = 0; i < 16 && sqlite3_step(s) == SQLITE_ROW; ++i)
                            std::memcpy(r.data(), sqlite3_column_blob(s, 0), 384);
                          // Abandons the rows beyond the sixteenth, so the next date can be bound
                          // and the query started afresh.
                          sqlite3_reset(s);
                        }
                      }));

  remove_directory(dir);
  return sink == 12345 ? 1 : 0;
}
