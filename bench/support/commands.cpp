/*
 * Runs shell commands through std::system and reads the steady clock around them, so a measured
 * time includes starting the shell. A non-zero exit ends the program in run(), while timed()
 * aborts only when system() itself returns -1.
 */
#include "bench/support/commands.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace olvd::bench {

double wall_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string olvd_program() {
  char self[4096];
  // readlink() adds no terminating null, so the string below is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) std::abort();
  return (std::filesystem::path(std::string(self, static_cast<std::size_t>(n))).parent_path() / "olvd").string();
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "benchmark: failed: %s\n", command.c_str());
    std::exit(1);
  }
}

double timed(const std::string& command) {
  const double t0 = wall_now();
  if (std::system(command.c_str()) == -1) std::abort();
  return wall_now() - t0;
}

void timed_in_turn(int round, const std::string& a, std::vector<double>& a_times, const std::string& b,
                   std::vector<double>& b_times) {
  if (round % 2 == 0) {
    a_times.push_back(timed(a));
    b_times.push_back(timed(b));
  } else {
    b_times.push_back(timed(b));
    a_times.push_back(timed(a));
  }
}

std::string number5(unsigned n) {
  // The width pads but never cuts: 42 gives "00042", 123456 keeps its six digits.
  char s[8];
  std::snprintf(s, sizeof s, "%05u", n);
  return s;
}

}  // namespace olvd::bench
