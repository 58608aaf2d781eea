/*
 * Supplies the benchmarks with made-up catalogue records, numbered image copies, temporary
 * directories and timing. A record is computed from its number alone, with no stored state, so a
 * record can be generated again instead of being kept. The measuring functions either fork, which
 * gives the work its own peak memory, or run it in this process. Setup errors mostly abort, and a
 * failed child ends the whole benchmark, so that no figure is printed for work that did not
 * finish.
 */
#include "bench/support/catalogue.h"
#include "bench/support/commands.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <fstream>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "catalogue/key_words.h"
#include "platform/file_service/indexed_file.h"

namespace olvd::bench {

namespace {

// Scrambles the bits so that neighbouring inputs give unrelated outputs; consecutive record
// numbers would otherwise produce visibly similar records.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Word `i` of a vocabulary of 6000 pronounceable words.
std::string vocabulary_word(std::uint64_t i) {
  static const char* const syllables[] = {"ba", "co", "di", "fu", "ga", "he", "ji", "ko", "lu", "ma",
                                          "ne", "po", "qui", "ra", "se", "ti", "vo", "wa", "xe", "zu"};
  static const char* const tails[] = {"", "X", "-2", "PRO", "DOS", "3", "PLUS", "NET", "EDIT", "CALC",
                                      "WIN", "386", "SYS", "UTIL", "+", "GAME", "DB", "ART", "MUS", "TXT"};
  // 6000 is 20 x 20 x 15: two syllables and a tail, taken as digits of i. For example 421 gives
  // syllables 1 and 1 and tail 1, which is COCOX.
  i %= 6000;
  std::string w = syllables[i % 20];
  w += syllables[(i / 20) % 20];
  w += tails[(i / 400) % 15];
  for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return w;
}

}  // namespace

LibRecord generated_record(unsigned number) {
  std::uint64_t h = mix(number * 7919ull + 17);
  // Each pick advances h, so the picks form one sequence: adding, removing or moving one changes
  // the fields filled after it. The result lies in 0 to n - 1.
  auto pick = [&](std::uint64_t n) {
    h = mix(h);
    return h % n;
  };
  LibRecord r;
  set_up_blank(r);
  r.put_digits(lib_number, number);
  // About 3000 distinct dates between 1985 and 1999, many shared.
  std::uint64_t day = pick(3000);
  // day runs from 0 to 2999. Day 2999 gives year 85 + 14 = 99, month 1 + 11 = 12 and day of month
  // 1 + 25 = 26. Stopping at 28 keeps the date valid in every month.
  unsigned year = static_cast<unsigned>(85 + day / 200), month = static_cast<unsigned>(1 + day % 12),
           dom = static_cast<unsigned>(1 + (day / 12) % 28);
  if (year > 99) year -= 100;
  r.put_digits(Field{11, 2}, month);
  r.put_digits(Field{13, 2}, dom);
  r.put_digits(Field{15, 2}, year);
  // Receives nothing but the record, so the three date parts must be stored before this call.
  set_date_key(r);
  r.put_text(lib_volume, pick(4) == 0 ? std::to_string(1 + pick(3)) + "of4" : "1of1");
  static const char* const locations[] = {"HOME", "OFFIC", "ATTIC", "DESK", "SAFE", "CLOSE"};
  r.put_text(lib_location, locations[pick(6)]);
  char box[8];
  std::snprintf(box, sizeof box, "B%03u", static_cast<unsigned>(pick(300)));
  r.put_text(lib_box, box);
  r.put_text(lib_size, std::to_string(1 + pick(4)));
  std::string primary = vocabulary_word(pick(6000));
  r.put_text(lib_usage_1, primary + " ver " + std::to_string(1 + pick(6)) + "." + std::to_string(pick(10)) +
                              " disk " + std::to_string(1 + pick(4)));
  r.put_text(lib_usage_2, "Installed files and " + vocabulary_word(pick(6000)) + " notes");
  if (pick(2)) r.put_text(lib_usage_3, "Backup of " + vocabulary_word(pick(6000)));
  // Read back from the stored usage line, which must therefore be filled first.
  r.put_text(lib_primary_word, first_word(r.get(lib_usage_1)));
  // About seven records in ten get a secondary word and four in ten an alternate one. The word's
  // own pick is drawn only when the field is filled.
  if (pick(10) < 7) r.put_text(lib_secondary_word, vocabulary_word(pick(6000)));
  if (pick(10) < 4) r.put_text(lib_alternate_word, vocabulary_word(pick(6000)));
  r.put_text(lib_last_update, r.get(lib_date));
  return r;
}

OldRecord generated_old_record(unsigned number) {
  LibRecord n = generated_record(number);
  OldRecord o;
  o.put_text(Field{0, 5}, n.get(lib_number));
  o.put_text(Field{5, 5}, "ZZZZZ");
  o.put_text(Field{10, 6}, n.get(lib_date));
  // The same 341 bytes start at 17 in the current layout and at 16 in the old one. With the 27
  // bytes at 357 the old record reaches 384.
  o.put_text(Field{16, 341}, n.get(Field{17, 341}));
  o.put_text(Field{357, 27}, "old trailing bytes unused..");
  return o;
}

// Both files are opened for output even without with_xref, so the cross-reference then exists but
// holds no entries. Records go in by ascending number.
void write_catalogue(const std::string& directory, unsigned n, bool with_xref) {
  IndexedFile lib(kDiskLib), xrf(kDiskXrf);
  lib.set_path(directory + "/DISK-LIB.DAT");
  xrf.set_path(directory + "/DISK-XRF.DAT");
  if (!lib.open(OpenMode::output).ok()) std::abort();
  if (!xrf.open(OpenMode::output).ok()) std::abort();
  for (unsigned i = 1; i <= n; ++i) {
    LibRecord r = generated_record(i);
    (void)lib.write(r);
    if (with_xref)
      for (const XrfRecord& e : entries_of(r)) (void)xrf.write(e);
  }
  if (!lib.close().ok() || !xrf.close().ok()) std::abort();
}

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

// The clock starts before the fork, so wall time includes creating the child and any exec that
// work does. CPU time and peak memory come from wait4 and belong to that child, not to the
// benchmark.
Measure measure_in_child(const std::function<void()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  auto t0 = std::chrono::steady_clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // May never return, when it execs. If it does return, _exit skips the stdio buffers copied
    // from the parent, so work must flush its own output.
    work();
    ::_exit(0);
  }
  ::close(fds[1]);
  ::close(fds[0]);
  int status = 0;
  rusage ru{};
  ::wait4(child, &status, 0, &ru);
  auto t1 = std::chrono::steady_clock::now();
  Measure m;
  m.wall_s = std::chrono::duration<double>(t1 - t0).count();
  m.cpu_s = seconds(ru.ru_utime) + seconds(ru.ru_stime);
  m.peak_kb = ru.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "benchmark work failed\n");
    std::exit(1);
  }
  return m;
}

// CPU time is a difference, but the peak is the highest this process has ever reached, not that of
// work alone. Commands that work starts count in wall time only.
Measure measure_here(const std::function<void()>& work) {
  rusage r0{}, r1{};
  ::getrusage(RUSAGE_SELF, &r0);
  auto t0 = std::chrono::steady_clock::now();
  work();
  auto t1 = std::chrono::steady_clock::now();
  ::getrusage(RUSAGE_SELF, &r1);
  Measure m;
  m.wall_s = std::chrono::duration<double>(t1 - t0).count();
  m.cpu_s = seconds(r1.ru_utime) + seconds(r1.ru_stime) - seconds(r0.ru_utime) - seconds(r0.ru_stime);
  m.peak_kb = r1.ru_maxrss;
  return m;
}

// Finds argv[0] through PATH and sends standard output to out, replacing its contents. A null
// env_lc_all leaves the inherited locale; setting it after the fork keeps the change out of the
// benchmark.
Measure run_process(const std::vector<std::string>& argv, const char* out, const char* env_lc_all) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(127);
    if (env_lc_all) ::setenv("LC_ALL", env_lc_all, 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage ru{};
  ::wait4(child, &status, 0, &ru);
  Measure m;
  m.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  m.cpu_s = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  m.peak_kb = ru.ru_maxrss;
  // Exit status 1 is accepted here, unlike in measure_in_child; tools such as grep use it to say
  // that nothing matched.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
  return m;
}

void numbered_copies(const std::string& dir, const std::string& model, unsigned count) {
  std::ifstream in(model, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  std::string bytes = s.str();
  const std::size_t id = bytes.find("ID#########");
  if (id == std::string::npos) std::abort();
  for (unsigned i = 1; i <= count; ++i) {
    // Marker and replacement are both 11 bytes (3 + 5 + 3), so nothing else in the image shifts
    // and id stays valid for the next copy.
    bytes.replace(id, 11, "ID#" + number5(i) + "###");
    std::ofstream out(dir + "/" + number5(i) + ".img", std::ios::binary);
    out << bytes;
  }
  // Otherwise a *.img pattern would pick up the model as one image too many.
  std::filesystem::remove(model);
}

// Takes a copy because it sorts. An even count averages the middle two: 1, 2, 4, 9 gives 3.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string make_directory(const std::string& tag) {
  // mkdtemp overwrites the X's in place, so tmpl ends up holding the real name.
  std::string tmpl = (std::filesystem::temp_directory_path() / ("olvd-bench-" + tag + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

void remove_directory(const std::string& path) {
  std::error_code ec;
  // With an error code, a failed removal is ignored instead of throwing.
  std::filesystem::remove_all(path, ec);
}

std::string bin(const char* program) {
  char exe[4096] = {};
  // readlink adds no terminator; the zeroed buffer and the byte held back provide it.
  if (::readlink("/proc/self/exe", exe, sizeof exe - 1) < 0) std::abort();
  const std::string self = exe;
  return self.substr(0, self.rfind('/') + 1) + program;
}

// No PATH search: argv[0] must be a path, and relative paths, out included, are resolved after the
// change to dir. Exit codes 126 (setup) and 127 (exec) make measure_in_child stop the benchmark.
Measure run_program(const std::string& dir, const std::vector<std::string>& argv, const std::string& out) {
  return measure_in_child([&] {
    if (::chdir(dir.c_str()) != 0) std::_Exit(126);
    if (!std::freopen(out.empty() ? "/dev/null" : out.c_str(), "w", stdout)) std::_Exit(126);
    if (!std::freopen("/dev/null", "w", stderr)) std::_Exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    std::_Exit(127);
  });
}

// The ratio is a over b, so 2 s against 4 s prints 0.50 and a value below 1 means ours was faster.
void print_pair(const char* name, const char* ours, double a, long a_kb, const char* theirs, double b, long b_kb) {
  std::printf("%-22s %s %6.3f s  peak %5.1f MB   %s %6.3f s  peak %5.1f MB   ratio %.2f\n", name, ours, a,
              static_cast<double>(a_kb) / 1024.0, theirs, b, static_cast<double>(b_kb) / 1024.0, a / b);
  std::fflush(stdout);
}

}  // namespace olvd::bench
