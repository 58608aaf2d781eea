// The spreadsheet bridge on the generated catalogue of 99,999 records,
// each beside its yardstick in the same run:
//
//   export_xlsx     olvd export --format xlsx, beside LibreOffice headless
//                   converting our CSV export of the same catalogue to
//                   .xlsx (soffice --convert-to xlsx, its own profile, warmed
//                   by a first run); olvd's peak memory (target: ratio at
//                   most 0.5, peak under 64 MB).
//   import_xlsx     olvd import --replace of that .xlsx into an empty
//                   directory, beside olvd import --replace of the CSV export
//                   (target: ratio at most 2).
//
// Wall times are medians of several runs, taking turns at going first.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/catalogue.h"

using namespace olvd::bench;

namespace {

constexpr int kRuns = 3;

// Runs a and b kRuns times, taking turns at going first.
template <typename A, typename B>
void alternate(A a, B b) {
  for (int run = 0; run < kRuns; ++run) {
    if (run % 2) {
      a();
      b();
    } else {
      b();
      a();
    }
  }
}

}  // namespace

int main() {
  const std::string dir = make_directory("sheets");
  write_catalogue(dir, kMostRecords);
  const std::string csv = dir + "/export.csv", xlsx = dir + "/export.xlsx";
  run_program(dir, {bin("olvd"), "export", "--format", "csv", "-o", csv});
  const std::string profile = dir + "/lo-profile";
  ::setenv("HOME", profile.c_str(), 1);
  const std::string soffice = "/usr/bin/soffice";
  const std::vector<std::string> convert = {soffice, "-env:UserInstallation=file://" + profile, "--headless",
                                            "--norestore", "--convert-to", "xlsx", "--outdir", dir + "/lo", csv};
  run_program(dir, convert);  // makes the profile

  {
    std::vector<double> ours, theirs;
    long ours_kb = 0, theirs_kb = 0;
    alternate(
        [&] {
          Measure m = run_program(dir, {bin("olvd"), "export", "--format", "xlsx", "-o", xlsx});
          ours.push_back(m.wall_s);
          ours_kb = std::max(ours_kb, m.peak_kb);
        },
        [&] {
          Measure m = run_program(dir, convert);
          theirs.push_back(m.wall_s);
          theirs_kb = std::max(theirs_kb, m.peak_kb);
        });
    print_pair("export_xlsx_99999", "olvd export", median(ours), ours_kb, "soffice --convert-to", median(theirs),
          theirs_kb);
  }

  {
    std::vector<double> ours, theirs;
    long ours_kb = 0, theirs_kb = 0;
    const auto import = [&](const std::string& file, std::vector<double>& times, long& kb) {
      const std::string into = make_directory("import");
      Measure m = run_program(into, {bin("olvd"), "import", file, "--replace"});
      times.push_back(m.wall_s);
      kb = std::max(kb, m.peak_kb);
      remove_directory(into);
    };
    alternate([&] { import(xlsx, ours, ours_kb); }, [&] { import(csv, theirs, theirs_kb); });
    print_pair("import_xlsx_99999", "olvd import .xlsx", median(ours), ours_kb, "olvd import .csv", median(theirs),
          theirs_kb);
  }
  remove_directory(dir);
  return 0;
}
