// make_seeds: writes the starting inputs of the fuzz targets, so that the
// fuzzer begins from real files rather than from bytes that every check
// refuses at once.
//
//   make_seeds catalogue DIR   catalogue files made through IndexedFile,
//                              each behind the mode byte of
//                              catalogue_file_fuzz.cpp
//   make_seeds old DIR         old catalogues: flat exports in each form
//                              and an indexed DISK-OLD.DAT
//
// The seeds are made when the tests run, never kept in the repository.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/indexed_file.h"
#include "common/lib_record.h"
#include "common/old_record.h"
#include "common/xrf_record.h"
#include "fuzz/scratch_dir.h"

namespace {

std::string out_dir;
const char* kWords[] = {"MS-DOS", "WORDSTAR", "LOTUS", "GAMES", "BACKUP", "DBASE", "TURBO", "NORTON"};

bool save(const std::string& name, const std::string& bytes) {
  std::ofstream out(out_dir + "/" + name, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

olvd::LibRecord diskette(unsigned n) {
  olvd::LibRecord r;
  olvd::set_up_blank(r);
  r.put_digits(olvd::lib_number, n);
  r.put_digits(olvd::lib_date_month, 1 + n % 12);
  r.put_digits(olvd::lib_date_day, 1 + n % 28);
  r.put_digits(olvd::lib_date_year, 85 + n % 3);  // equal dates come up too
  olvd::set_date_key(r);
  r.put_text(olvd::lib_volume, std::to_string(n % 4 + 1) + "of4");
  r.put_text(olvd::lib_location, "DESK");
  r.put_text(olvd::lib_box, "B" + std::to_string(n % 5));
  r.put_text(olvd::lib_size, std::to_string(n % 4 + 1));
  std::string word = kWords[n % 8];
  r.put_text(olvd::lib_usage_1, word + " disk " + std::to_string(n));
  r.put_text(olvd::lib_usage_2, "second line");
  r.put_text(olvd::lib_primary_word, word);
  r.put_text(olvd::lib_secondary_word, kWords[(n + 3) % 8]);
  r.put_text(olvd::lib_alternate_word, n % 2 ? "" : kWords[(n + 5) % 8]);
  return r;
}

// A file made through the file service from `records`, as its bytes.
template <typename Record>
std::string made_file(const olvd::IndexedFileSpec& spec, const std::vector<Record>& records) {
  const olvd::fuzz::ScratchDir& dir = olvd::fuzz::ScratchDir::get();
  std::string path = dir.file(std::string(spec.name).c_str());
  olvd::IndexedFile f(spec);
  f.set_path(path);
  bool ok = f.open(olvd::OpenMode::output).ok();
  for (const Record& r : records) ok = ok && f.write(r).ok();
  ok = ok && f.close().ok();
  std::string bytes = ok ? slurp(path) : std::string();
  dir.empty();
  if (!ok) std::fprintf(stderr, "make_seeds: %s could not be made: %s\n", path.c_str(), f.last_error().c_str());
  return bytes;
}

std::vector<olvd::LibRecord> diskettes(unsigned count) {
  std::vector<olvd::LibRecord> v;
  for (unsigned n = 1; n <= count; ++n) v.push_back(diskette(n * 37 % 1000 + 1));  // distinct, out of order
  return v;
}

std::vector<olvd::XrfRecord> entries(unsigned count) {
  std::vector<olvd::XrfRecord> v;
  for (unsigned n = 1; n <= count; ++n) {
    olvd::XrfRecord x;
    olvd::set_up_blank(x);
    x.put_text(olvd::xrf_word, kWords[n % 8]);
    x.put_digits(olvd::xrf_number, n * 13 % 1000);
    x.put_text(olvd::xrf_key_type, std::to_string(n % 3 + 1));
    v.push_back(x);
  }
  return v;
}

bool catalogue_seeds() {
  bool ok = true;
  // Byte 0: bit 0 the file, bits 1-2 how the changes end, bit 3 the update
  // connection inside another file's.
  for (unsigned count : {0u, 3u, 40u}) {
    std::string lib = made_file(olvd::kDiskLib, diskettes(count));
    std::string xrf = made_file(olvd::kDiskXrf, entries(count * 3));
    if (lib.empty() || xrf.empty()) return false;
    const std::string n = std::to_string(count);
    ok = ok && save("lib-" + n, std::string(1, '\x00') + lib) && save("xrf-" + n, std::string(1, '\x01') + xrf);
    if (count == 3)
      ok = ok && save("lib-commit-" + n, std::string(1, '\x02') + lib) &&
           save("xrf-rollback-" + n, std::string(1, '\x07') + xrf) &&
           save("lib-inside-" + n, std::string(1, '\x0a') + lib) &&
           save("xrf-inside-" + n, std::string(1, '\x09') + xrf);
  }
  return ok;
}

// An old record in the old layout: the number, five unread bytes, the date
// as MMDDYY, then the fields of the diskette record one byte earlier.
olvd::OldRecord old_record(unsigned n) {
  olvd::LibRecord lib = diskette(n);
  olvd::OldRecord r;
  r.put_text(olvd::old_number, lib.get(olvd::lib_number));
  r.put_text(olvd::old_unused_1, "");
  r.put_text(olvd::old_date, lib.get(olvd::lib_date));
  r.put_text(olvd::old_carried, lib.get(olvd::Field{17, 341}));
  return r;
}

std::string flat(const std::vector<unsigned>& numbers, const std::string& line_end, bool end_mark) {
  std::string bytes;
  for (unsigned n : numbers) bytes += std::string(old_record(n).bytes()) + line_end;
  if (end_mark) bytes += '\x1a';
  return bytes;
}

bool old_seeds() {
  const std::vector<unsigned> in_order = {1, 2, 3}, mixed = {42, 7, 99999, 7, 100};
  std::vector<olvd::OldRecord> indexed;
  for (unsigned n : mixed) indexed.push_back(old_record(n));
  indexed.erase(indexed.begin() + 3);  // the indexed form holds each number once
  std::string sqlite_old = made_file(olvd::kDiskOld, indexed);
  return !sqlite_old.empty() && save("old-indexed", sqlite_old) && save("old-flat", flat(in_order, "", false)) &&
         save("old-lf", flat(mixed, "\n", false)) && save("old-crlf-mark", flat(in_order, "\r\n", true)) &&
         save("old-lf-last-bare", flat(in_order, "\n", false).substr(0, 3 * 385 - 1)) &&
         save("old-one", flat({5}, "", false));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "catalogue") != 0 && std::strcmp(argv[1], "old") != 0)) {
    std::fprintf(stderr, "usage: make_seeds catalogue|old DIR\n");
    return 2;
  }
  out_dir = argv[2];
  bool ok = std::strcmp(argv[1], "catalogue") == 0 ? catalogue_seeds() : old_seeds();
  if (!ok) std::fprintf(stderr, "make_seeds: the seeds could not all be written to %s\n", argv[2]);
  return ok ? 0 : 1;
}
