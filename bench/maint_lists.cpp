// OLVDUPDT's two lists, driven by scripted keys, on catalogues of 1,000 and
// 99,999 records (about 2,400 and 240,000 cross-reference entries): one page
// of 16 rows, from the typed word or date to the waiting page prompt.  Each
// line gives the CPU per page at both sizes and their ratio, and plain
// SQLite doing the same reads while each page waits (the key-word list: 16
// positioned reads of DISK-XRF and 16 reads by key of DISK-LIB; the date
// list: 16 positioned reads of DISK-LIB by its date key) with the ratio of
// the two.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <ctime>
#include <string>
#include <vector>

#include "bench/support/catalogue.h"
#include "bench/support/timing_terminal.h"
#include "catalogue/key_words.h"
#include "maint/maintenance.h"
#include "platform/console/console.h"

using namespace olvd;
using namespace olvd::bench;

namespace {

constexpr int kPages = 100;  // words and dates per list and size
constexpr int kLooks = 5;    // pages shown for each: one cold, then warm

// Words and dates spread over the file, from its records.
std::vector<std::string> sample_words(unsigned records) {
  std::vector<std::string> out;
  for (int i = 0; i < kPages; ++i) {
    const LibRecord r = generated_record(1 + static_cast<unsigned>((i * 7919u) % records));
    out.push_back(first_word(r.get(lib_usage_1)));
  }
  return out;
}

std::vector<std::string> sample_dates(unsigned records) {
  std::vector<std::string> out;
  for (int i = 0; i < kPages; ++i)
    out.emplace_back(generated_record(1 + static_cast<unsigned>((i * 7919u) % records)).get(lib_date_ymd));
  return out;
}

// Each word and date is looked up kLooks times in a row: the first page meets
// file pages not yet in the connection's cache (cold), the second finds
// them there (warm).
struct PageCost {
  double word_cold = 0, word_warm = 0, date_cold = 0, date_warm = 0;
};

void split(const std::vector<double>& looks, double& cold, double& warm) {
  std::vector<double> a, b;
  for (std::size_t i = 0; i < looks.size(); ++i) (i % kLooks == 0 ? a : b).push_back(looks[i]);
  cold = median(a);
  warm = median(b);
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
    std::abort();
  }
  return s;
}

// The same reads in plain SQLite, the way it does them best: one statement
// from the typed key on, stepped row by row, and for a key-word row one
// read by key of its record; one read transaction over the whole run.
class RawPages {
 public:
  RawPages() {
    if (sqlite3_open_v2("DISK-LIB.DAT", &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
    sqlite3_exec(db_, "ATTACH DATABASE 'DISK-XRF.DAT' AS x", nullptr, nullptr, nullptr);
    xrf_from_ = prepare(db_, "SELECT data FROM x.records WHERE key1 >= ?1 ORDER BY key1");
    lib_by_key_ = prepare(db_, "SELECT data FROM main.records WHERE key1 = ?1");
    date_from_ = prepare(db_, "SELECT data FROM main.records WHERE (key2, key1) >= (?1, ?2) ORDER BY key2, key1");
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
  }
  ~RawPages() {
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    for (sqlite3_stmt* s : {xrf_from_, lib_by_key_, date_from_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  RawPages(const RawPages&) = delete;
  RawPages& operator=(const RawPages&) = delete;

  // CPU seconds for one page of the key-word list from `word` on.
  double word_page(const std::string& word) {
    const double c0 = cpu_now();
    XrfRecord e;
    e.put_text(xrf_word, word);
    e.put_digits(xrf_number, 0);
    LibRecord r;
    sqlite3_bind_blob(xrf_from_, 1, e.data(), 21, SQLITE_TRANSIENT);
    for (int row = 0; row < 16 && sqlite3_step(xrf_from_) == SQLITE_ROW; ++row) {
      std::memcpy(e.data(), sqlite3_column_blob(xrf_from_, 0), 22);
      sqlite3_bind_blob(lib_by_key_, 1, e.data() + 16, 5, SQLITE_STATIC);
      if (sqlite3_step(lib_by_key_) == SQLITE_ROW) std::memcpy(r.data(), sqlite3_column_blob(lib_by_key_, 0), 384);
      sqlite3_reset(lib_by_key_);
      sink_ = sink_ + static_cast<unsigned char>(r.data()[40]);
    }
    sqlite3_reset(xrf_from_);
    return cpu_now() - c0;
  }

  // CPU seconds for one page of the date list from `date` (YYMMDD) on.
  double date_page(const std::string& date) {
    const double c0 = cpu_now();
    LibRecord r;
    r.put_text(lib_date_ymd, date);
    sqlite3_bind_blob(date_from_, 1, r.data() + 5, 6, SQLITE_TRANSIENT);
    sqlite3_bind_blob(date_from_, 2, "\0\0\0\0\0", 5, SQLITE_STATIC);
    for (int row = 0; row < 16 && sqlite3_step(date_from_) == SQLITE_ROW; ++row) {
      std::memcpy(r.data(), sqlite3_column_blob(date_from_, 0), 384);
      sink_ = sink_ + static_cast<unsigned char>(r.data()[40]);
    }
    sqlite3_reset(date_from_);
    return cpu_now() - c0;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* xrf_from_ = nullptr;
  sqlite3_stmt* lib_by_key_ = nullptr;
  sqlite3_stmt* date_from_ = nullptr;
  volatile unsigned sink_ = 0;
};

struct Sized {
  PageCost ours, raw;
};

// Each selection: the letter, the word or date, Enter (the page is built
// after it), then Enter at the page prompt: back to the menu.  Plain SQLite
// does the same page in the same moments of the run: for every other word
// or date just before the program's page, for the rest while it waits at
// its prompt.  (Whichever side reads a cold page second finds the file's
// bytes in the processor cache; taking turns shares that out.)
Sized pages_interleaved(const std::vector<std::string>& words, const std::vector<std::string>& dates) {
  TimingTerminal t;
  RawPages raw;
  std::vector<std::size_t> word_enter, date_enter;
  std::vector<double> raw_word, raw_date;
  // The key the raw page runs before: the Enter that ends the typed word
  // or date (raw first), or the answer at the page prompt (raw second).
  auto raw_turn = [&t](std::size_t n) { return t.keys_left() + (n % 2 == 0 ? 0 : 1); };
  for (std::size_t n = 0; n < words.size(); ++n) {
    const std::string& w = words[n];
    for (int look = 0; look < kLooks; ++look) {
      t.type("s");
      t.press(Key::del, 16);
      std::string typed = w;
      while (!typed.empty() && typed.back() == ' ') typed.pop_back();
      t.type(typed);
      word_enter.push_back(t.keys_left());
      t.at_prompt(raw_turn(n), [&raw, &raw_word, w] { raw_word.push_back(raw.word_page(w)); });
      t.press(Key::enter);
      t.press(Key::enter);
    }
  }
  for (std::size_t n = 0; n < dates.size(); ++n) {
    const std::string& d = dates[n];
    for (int look = 0; look < kLooks; ++look) {
      t.type("d");
      t.type(d);
      date_enter.push_back(t.keys_left());
      t.at_prompt(raw_turn(n), [&raw, &raw_date, d] { raw_date.push_back(raw.date_page(d)); });
      t.press(Key::enter);
      t.press(Key::enter);
    }
  }
  {
    Console console(t);
    Maintenance program(console, "911231");
    (void)program.run();
  }
  std::vector<double> word, date;
  for (std::size_t i : word_enter) word.push_back(t.asked.at(i + 1) - t.given.at(i));
  for (std::size_t i : date_enter) date.push_back(t.asked.at(i + 1) - t.given.at(i));
  Sized s;
  split(word, s.ours.word_cold, s.ours.word_warm);
  split(date, s.ours.date_cold, s.ours.date_warm);
  split(raw_word, s.raw.word_cold, s.raw.word_warm);
  split(raw_date, s.raw.date_cold, s.raw.date_warm);
  return s;
}

Sized measure(unsigned records) {
  const std::string dir = make_directory("lists-" + std::to_string(records));
  write_catalogue(dir, records);
  if (::chdir(dir.c_str()) != 0) std::abort();
  const Sized s = pages_interleaved(sample_words(records), sample_dates(records));
  if (::chdir("/") != 0) std::abort();
  remove_directory(dir);
  return s;
}

void line(const char* name, double small, double large, double raw_small, double raw_large) {
  std::printf("%-20s 1,000 recs %6.1f us   99,999 recs %6.1f us   ratio %.2f   "
              "raw sqlite %6.1f / %6.1f us   ratio %.2f\n",
              name, small * 1e6, large * 1e6, large / small, raw_small * 1e6, raw_large * 1e6, large / raw_large);
}

}  // namespace

int main() {
  (void)measure(1000);  // a first round, not counted: the processor and allocator warm up
  const Sized small = measure(1000);
  const Sized large = measure(kMostRecords);
  line("word_list_page", small.ours.word_warm, large.ours.word_warm, small.raw.word_warm, large.raw.word_warm);
  line("date_list_page", small.ours.date_warm, large.ours.date_warm, small.raw.date_warm, large.raw.date_warm);
  line("word_list_page_cold", small.ours.word_cold, large.ours.word_cold, small.raw.word_cold, large.raw.word_cold);
  line("date_list_page_cold", small.ours.date_cold, large.ours.date_cold, small.raw.date_cold, large.raw.date_cold);
  return 0;
}
