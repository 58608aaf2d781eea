// Running programs from a benchmark: the built olvd beside the benchmark,
// a command that must succeed, a command timed by the wall clock.
#pragma once

#include <string>
#include <vector>

namespace olvd::bench {

double wall_now();
// The olvd program in the benchmark's own directory.
std::string olvd_program();
// Runs `command` with /bin/sh; a failure ends the benchmark, naming it.
void run(const std::string& command);
// The wall time of `command`, whatever its exit status.
double timed(const std::string& command);
// Times two commands one after the other, the first first in even rounds
// and second in odd ones, so neither always meets a cache the other warmed.
void timed_in_turn(int round, const std::string& a, std::vector<double>& a_times, const std::string& b,
                   std::vector<double>& b_times);
// `n` as five digits with leading zeros, as diskette numbers are.
std::string number5(unsigned n);

}  // namespace olvd::bench
