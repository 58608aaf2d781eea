// Running programs from a benchmark: the built olvd beside the benchmark,
// a command that must succeed, a command timed by the wall clock.
#pragma once

#include <string>

namespace olvd::bench {

double wall_now();
// The olvd program in the benchmark's own directory.
std::string olvd_program();
// Runs `command` with /bin/sh; a failure ends the benchmark, naming it.
void run(const std::string& command);
// The wall time of `command`, whatever its exit status.
double timed(const std::string& command);
// `n` as five digits with leading zeros, as diskette numbers are.
std::string number5(unsigned n);

}  // namespace olvd::bench
