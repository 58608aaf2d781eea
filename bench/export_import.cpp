// olvd export and import on the generated catalogue of 99,999 records, each
// beside its yardstick in the same run:
//
//   export_csv     olvd export --format csv, beside sqlite3 -csv selecting
//                  the same sixteen fields with substr() from the same file,
//                  both writing a file; the export's peak memory (it
//                  streams: at most 16 MB).
//   export_json_files  olvd export --format json of the same catalogue
//                  with a file index of 5 files a diskette and a sectors'
//                  row each (every diskette's rows and sectors' row read),
//                  beside sqlite3 -json selecting the same fields with each
//                  diskette's files and sectors' row as JSON from the same
//                  files.
//   import_replace olvd import --replace of that export into an empty
//                  directory, beside OLVDCNVT followed by OLVDXREF on the
//                  same records (an indexed old catalogue): import does both
//                  jobs and reads text.
//
// Every program runs as itself in a forked child (its peak memory is its
// own); wall times are medians of several runs, taking turns at going
// first.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/catalogue.h"
#include "catalogue/file_names.h"
#include "catalogue/old_record.h"
#include "platform/file_service/file_index.h"
#include "platform/file_service/indexed_file.h"

using namespace olvd;
using namespace olvd::bench;

namespace {

constexpr int kRuns = 5;

// The sixteen columns of an export, as substr() of the record's bytes.
const char* const kSqliteSelect =
    "SELECT substr(data,1,5), substr(data,12,6), substr(data,34,1), substr(data,24,5), substr(data,29,5), "
    "substr(data,18,6), substr(data,35,45), substr(data,80,45), substr(data,125,45), substr(data,170,45), "
    "substr(data,215,45), substr(data,260,45), substr(data,305,6), substr(data,311,16), substr(data,327,16), "
    "substr(data,343,16) FROM records ORDER BY key1";

// The library's fields as above, each diskette's files and its sectors'
// row beside them as JSON, as an export with files gives them.
const char* const kSqliteJsonSelect =
    "ATTACH 'DISK-FIL.DAT' AS f; "
    "SELECT substr(data,1,5), substr(data,12,6), substr(data,34,1), substr(data,24,5), substr(data,29,5), "
    "substr(data,18,6), substr(data,35,45), substr(data,80,45), substr(data,125,45), substr(data,170,45), "
    "substr(data,215,45), substr(data,260,45), substr(data,305,6), substr(data,311,16), substr(data,327,16), "
    "substr(data,343,16), "
    "(SELECT json_group_array(json_object('path', path, 'size', size, 'mtime', mtime, 'attributes', attributes, "
    "'crc32', hex(crc32), 'md5', hex(md5), 'sha1', hex(sha1), 'sha256', hex(sha256))) FROM f.files "
    "WHERE number = CAST(substr(data,1,5) AS INTEGER)) AS files, "
    "(SELECT json_object('container', container, 'bad', bad, 'deleted', deleted, 'missing', missing, "
    "'sha256', hex(sha256), 'faults', faults) FROM f.sectors WHERE number = CAST(substr(data,1,5) AS INTEGER)) "
    "AS sectors FROM records ORDER BY key1";

constexpr unsigned kFilesPerDiskette = 5;

// DISK-FIL.DAT beside the catalogue in `dir`: every diskette's files and
// a sectors' row.
void write_file_index(const std::string& dir) {
  const std::string path = dir + "/" + std::string(kFileIndexName);
  std::string error;
  if (!FileIndex::create(path, error).ok()) std::abort();
  IndexedFile lib(kDiskLib);
  lib.set_path(dir + "/DISK-LIB.DAT");
  FileIndex index(folded_path);
  if (!lib.open(OpenMode::update).ok() || !index.attach(lib, path).ok()) std::abort();
  std::vector<FileRow> rows(kFilesPerDiskette);
  SectorsRow sectors;
  sectors.sha256 = std::string(32, '\x5a');
  for (unsigned n = 1; n <= kMostRecords; ++n) {
    if (n % 1000 == 1 && !lib.begin().ok()) std::abort();
    for (unsigned k = 0; k < kFilesPerDiskette; ++k) {
      FileRow& row = rows[k];
      row.path = "GAMES/FILE" + std::to_string(k) + ".EXE";
      row.size = 1000 * k + n % 997;
      row.mtime = "1991-03-15T10:00:00";
      row.attributes = "A";
      row.crc32 = std::string(4, static_cast<char>(n));
      row.md5 = std::string(16, static_cast<char>(k));
      row.sha1 = std::string(20, static_cast<char>(n + k));
      row.sha256 = std::string(32, static_cast<char>(n * k));
    }
    sectors.bad = n % 3;
    if (!index.replace_rows(n, rows).ok() || !index.replace_sectors(n, &sectors).ok()) std::abort();
    if ((n % 1000 == 0 || n == kMostRecords) && !lib.commit().ok()) std::abort();
  }
  index.detach();
  if (!lib.close().ok()) std::abort();
}

void write_old_catalogue(const std::string& dir) {
  IndexedFile old(kDiskOld);
  old.set_path(dir + "/DISK-OLD.DAT");
  if (!old.open(OpenMode::output).ok()) std::abort();
  for (unsigned i = 1; i <= kMostRecords; ++i)
    if (!old.write(generated_old_record(i)).ok()) std::abort();
  if (!old.close().ok()) std::abort();
}

// Two workloads run kRuns times each, taking turns at going first, printed
// as one line of their medians and peaks.
void in_turn(const char* name, const char* ours, const std::function<Measure()>& a, const char* theirs,
             const std::function<Measure()>& b) {
  std::vector<double> a_s, b_s;
  long a_kb = 0, b_kb = 0;
  const auto take = [](const Measure& m, std::vector<double>& times, long& kb) {
    times.push_back(m.wall_s);
    kb = std::max(kb, m.peak_kb);
  };
  for (int run = 0; run < kRuns; ++run) {
    if (run % 2) {
      take(a(), a_s, a_kb);
      take(b(), b_s, b_kb);
    } else {
      take(b(), b_s, b_kb);
      take(a(), a_s, a_kb);
    }
  }
  print_pair(name, ours, median(a_s), a_kb, theirs, median(b_s), b_kb);
}

}  // namespace

int main() {
  const std::string dir = make_directory("export");
  write_catalogue(dir, kMostRecords);
  const std::string csv = dir + "/export.csv";

  run_program(dir, {bin("olvd"), "export", "--format", "csv"}, csv);  // warms the file cache
  in_turn(
      "export_csv_99999", "olvd export", [&] { return run_program(dir, {bin("olvd"), "export", "--format", "csv"}, csv); },
      "sqlite3 -csv",
      [&] { return run_program(dir, {"/usr/bin/sqlite3", "-csv", "DISK-LIB.DAT", kSqliteSelect}, dir + "/sqlite.csv"); });

  {
    const std::string files_dir = make_directory("export-files");
    write_catalogue(files_dir, kMostRecords);
    write_file_index(files_dir);
    const std::string json = files_dir + "/export.json";
    const std::vector<std::string> export_json = {bin("olvd"), "export", "--format", "json"};
    run_program(files_dir, export_json, json);  // warms the file cache
    in_turn(
        "export_json_files", "olvd export", [&] { return run_program(files_dir, export_json, json); }, "sqlite3 -json",
        [&] {
          return run_program(files_dir, {"/usr/bin/sqlite3", "-json", "DISK-LIB.DAT", kSqliteJsonSelect},
                             files_dir + "/sqlite.json");
        });
    remove_directory(files_dir);
  }

  {
    const std::string old_dir = make_directory("convert");
    write_old_catalogue(old_dir);
    in_turn(
        "import_replace_99999", "olvd import",
        [&] {
          const std::string into = make_directory("import");
          const Measure m = run_program(into, {bin("olvd"), "import", csv, "--replace"});
          remove_directory(into);
          return m;
        },
        "OLVDCNVT+OLVDXREF",
        [&] {
          const Measure c = run_program(old_dir, {bin("OLVDCNVT")});
          const Measure x = run_program(old_dir, {bin("OLVDXREF")});
          return Measure{c.wall_s + x.wall_s, c.cpu_s + x.cpu_s, std::max(c.peak_kb, x.peak_kb)};
        });
    remove_directory(old_dir);
  }
  remove_directory(dir);
  return 0;
}
