// A deterministic catalogue generator for the benchmarks: N diskette records
// with realistic fields (a few thousand distinct dates with many
// duplicates, about 300 boxes, key words from a vocabulary of thousands,
// about 70 % with a secondary and 40 % with an alternate word), and the
// measuring helpers every benchmark prints its line with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/lib_record.h"
#include "catalogue/old_record.h"
#include "catalogue/xrf_record.h"

namespace olvd::bench {

constexpr unsigned kMostRecords = 99999;

// Record `number` of the generated catalogue (the same bytes every time).
LibRecord generated_record(unsigned number);
// The same diskette in the old record layout.
OldRecord generated_old_record(unsigned number);

// Writes DISK-LIB.DAT (records 1..n) and, when with_xref, DISK-XRF.DAT with
// the entries of every record, in `directory`.
void write_catalogue(const std::string& directory, unsigned n, bool with_xref = true);

struct Measure {
  double wall_s = 0, cpu_s = 0;
  long peak_kb = 0;  // peak resident memory of the child that ran it
};
// Runs `work` in a forked child and measures it there, so that the peak
// memory is the work's own.
Measure measure_in_child(const std::function<void()>& work);
// Runs `work` here and measures wall and CPU time.
Measure measure_here(const std::function<void()>& work);

// Runs a program with its standard output to `out` (a path), LC_ALL set
// when given, and measures it: wall time here, CPU and peak memory from
// the kernel's account.  A program that fails (status above 1) ends the
// benchmark.
Measure run_process(const std::vector<std::string>& argv, const char* out, const char* env_lc_all = nullptr);

double median(std::vector<double> v);

// NNNNN.img for n = 1 to count in `dir`, copies of the image `model` each
// with its number in place of the marker "ID#########" (so that each has
// a digest of its own); `model` is then removed.
void numbered_copies(const std::string& dir, const std::string& model, unsigned count);
// One line of a benchmark: ours and the yardstick, time and peak memory,
// and the ratio of the times.
void print_pair(const char* name, const char* ours, double a, long a_kb, const char* theirs, double b, long b_kb);

// The path of `program` beside this benchmark program (build/bin).
std::string bin(const char* program);
// Runs `argv` in `dir` in a forked child, standard output to `out` (or
// thrown away), standard error thrown away; measured there.
Measure run_program(const std::string& dir, const std::vector<std::string>& argv, const std::string& out = "");

// A fresh empty directory for a benchmark run; removed by remove_directory.
std::string make_directory(const std::string& tag);
void remove_directory(const std::string& path);

}  // namespace olvd::bench
