// The hash lists, in the same run as their yardsticks:
//   lists_load     olvd lists add of every diskette list of mame-data (the
//                  software lists with a floppy part) into an empty list
//                  file, beside xmllint --stream --noout over the same
//                  files (reading them, no more); the target is at most 2x.
//   identify_100k  olvd identify of 99,999 scanned diskettes (their digests
//                  kept, one in ten an entry of those lists) against all of
//                  them, beside olvd find --count of a word no record holds
//                  over the same catalogue (one read of every record); the
//                  target is at most 2 s;
//   identify_files_5m  the same with a file index of 5,000,000 files (one
//                  in a thousand an entry of the lists) beside it; the
//                  target is at most 2 s.
// Wall times, the median of three rounds that take turns at going first.
// bench_identify DIR makes the catalogue in DIR and keeps it there.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/support/catalogue.h"
#include "bench/support/commands.h"
#include "catalogue/file_names.h"
#include "catalogue/img_record.h"
#include "catalogue/knw_record.h"
#include "olvd/dfxml.h"
#include "olvd/list_reader.h"
#include "platform/file_service/file_index.h"
#include "platform/file_service/hash_lists.h"
#include "platform/file_service/indexed_file.h"

using namespace olvd;
using namespace olvd::bench;

namespace {

constexpr int kRounds = 3;
constexpr const char* kHash = "/usr/share/games/mame/hash";

std::string diskette_lists() {
  std::string out;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(kHash)) {
    const std::string path = e.path().string();
    if (e.path().extension() != ".xml") continue;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) continue;
    std::string text;
    char block[1 << 16];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) text.append(block, n);
    std::fclose(f);
    if (text.find("interface=\"floppy") != std::string::npos) names.push_back(path);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& p : names) out += " " + p;
  std::fprintf(stderr, "%zu diskette lists\n", names.size());
  return out;
}

// The entries of the loaded lists that give a SHA-1.
std::vector<ListEntry> sha1_entries(const std::string& dir) {
  std::vector<ListEntry> entries;
  HashLists lists;
  if (!lists.open(dir + "/" + kListFileName, false).ok()) std::abort();
  if (!lists.each_entry([&](const ListMatch& m) {
        if (!m.entry.sha1.empty()) entries.push_back(m.entry);
        return true;
      }).ok())
    std::abort();
  return entries;
}

// 50 files on each of the 99,999 diskettes (100 on the last), filed through the file
// index's own writes, a thousand diskettes a transaction; every thousandth
// file has the digests and size of a list entry, the others random ones.
void write_file_index(const std::string& dir) {
  constexpr unsigned kFilesPerDiskette = 50;
  const std::vector<ListEntry> entries = sha1_entries(dir);
  char back[4096];
  if (!::getcwd(back, sizeof back) || ::chdir(dir.c_str()) != 0) std::abort();
  std::string error;
  if (!FileIndex::create(std::string(kFileIndexName), error).ok()) std::abort();
  IndexedFile lib(kDiskLib);
  FileIndex index(folded_path);
  if (!lib.open(OpenMode::update).ok() || !index.attach(lib).ok()) std::abort();
  std::mt19937_64 random(42);
  std::vector<FileRow> rows;
  std::uint64_t file = 0;
  for (unsigned n = 1; n <= kMostRecords; ++n) {
    if (n % 1000 == 1 && !lib.begin().ok()) std::abort();
    rows.clear();
    // The last diskette has twice as many: 5,000,000 in all.
    const unsigned here = n == kMostRecords ? 2 * kFilesPerDiskette : kFilesPerDiskette;
    for (unsigned k = 0; k < here; ++k) {
      FileRow row;
      row.path = "PROGS/FILE" + std::to_string(k) + ".EXE";
      row.size = random() % 300000 + 1;
      std::string d;
      for (int i = 0; i < 9; ++i) {
        const std::uint64_t v = random();
        d.append(reinterpret_cast<const char*>(&v), 8);
      }
      row.crc32 = d.substr(0, 4), row.md5 = d.substr(4, 16), row.sha1 = d.substr(20, 20), row.sha256 = d.substr(40, 32);
      if (++file % 1000 == 0) {
        const ListEntry& e = entries[file / 1000 % entries.size()];
        row.sha1 = e.sha1;
        if (!e.crc32.empty()) row.crc32 = e.crc32;
        if (e.size) row.size = e.size;
      }
      rows.push_back(std::move(row));
    }
    if (!index.replace_rows(n, rows).ok()) std::abort();
    if ((n % 1000 == 0 || n == kMostRecords) && !lib.commit().ok()) std::abort();
  }
  index.detach();
  (void)lib.close();
  if (::chdir(back) != 0) std::abort();
}

// 99,999 diskettes with image records and kept digests; one in ten the
// digests of an entry of the loaded lists.
void write_scanned(const std::string& dir) {
  const std::vector<ListEntry> entries = sha1_entries(dir);
  IndexedFile img(kDiskImg), knw(kDiskKnw);
  img.set_path(dir + "/DISK-IMG.DAT");
  knw.set_path(dir + "/DISK-KNW.DAT");
  if (!img.open(OpenMode::output).ok() || !knw.open(OpenMode::output).ok()) std::abort();
  for (unsigned n = 1; n <= kMostRecords; ++n) {
    char sha256[65];
    std::snprintf(sha256, sizeof sha256, "%064x", n);
    ImgRecord i;
    set_up_blank(i);
    i.put_digits(img_number, n);
    i.put_text(img_sha256, sha256);
    std::string crc(4, '\0'), md5(16, '\0'), sha1(20, '\0');
    std::uint64_t bytes = 368640;
    for (int b = 0; b < 4; ++b) sha1[b] = crc[b] = md5[b] = static_cast<char>(n >> (8 * b));
    if (n % 10 == 0) {
      const ListEntry& e = entries[n % entries.size()];
      crc = e.crc32.empty() ? crc : e.crc32;
      sha1 = e.sha1;
      bytes = e.size.value_or(bytes);
    }
    i.put_digits(img_bytes, static_cast<unsigned>(bytes));
    KnwRecord k;
    set_up_blank_known(k);
    k.put_digits(knw_number, n);
    k.put_text(knw_sha256, sha256);
    k.put_text(knw_crc32, cli::hex_of(crc));
    k.put_text(knw_md5, cli::hex_of(md5));
    k.put_text(knw_sha1, cli::hex_of(sha1));
    if (!img.write(i).ok() || !knw.write(k).ok()) std::abort();
  }
  if (!img.close().ok() || !knw.close().ok()) std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::filesystem::is_directory(kHash)) {
    std::fprintf(stderr, "needs mame-data (%s)\n", kHash);
    return 1;
  }
  const std::string lists = diskette_lists();
  const std::string kept = argc > 1 ? argv[1] : "";
  if (!kept.empty()) std::filesystem::create_directories(kept);
  const std::string dir = kept.empty() ? make_directory("identify") : kept;
  const std::string olvd = olvd_program();

  std::vector<double> ours, theirs;
  const std::string load = "rm -f " + dir + "/DISK-LST.DAT && " + olvd + " -C " + dir + " lists add" + lists +
                           " 2>/dev/null";
  const std::string lint = "xmllint --stream --noout" + lists;
  run(lint);  // the page cache warmed
  for (int round = 0; round < kRounds; ++round) timed_in_turn(round, load, ours, lint, theirs);
  print_pair("lists_load", "olvd lists add", median(ours), 0, "xmllint --stream", median(theirs), 0);
  std::printf("lists_load          target at most 2x: %s\n", median(ours) <= 2.0 * median(theirs) ? "met" : "NOT met");

  write_catalogue(dir, kMostRecords);
  write_scanned(dir);
  ours.clear();
  theirs.clear();
  const std::string identify = olvd + " -C " + dir + " identify >/dev/null 2>&1";
  const std::string find = olvd + " -C " + dir + " find --count NOSUCHWORD >/dev/null 2>&1";
  run(olvd + " -C " + dir + " identify >/dev/null");
  for (int round = 0; round < kRounds; ++round) timed_in_turn(round, identify, ours, find, theirs);
  print_pair("identify_100k", "olvd identify", median(ours), 0, "olvd find --count", median(theirs), 0);
  std::printf("identify_100k       target at most 2 s: %s\n", median(ours) <= 2.0 ? "met" : "NOT met");

  write_file_index(dir);
  ours.clear();
  theirs.clear();
  run(olvd + " -C " + dir + " identify >/dev/null 2>&1");
  for (int round = 0; round < kRounds; ++round) timed_in_turn(round, identify, ours, find, theirs);
  print_pair("identify_files_5m", "olvd identify", median(ours), 0, "olvd find --count", median(theirs), 0);
  std::printf("identify_files_5m   target at most 2 s: %s\n", median(ours) <= 2.0 ? "met" : "NOT met");
  if (kept.empty()) remove_directory(dir);
  return 0;
}
