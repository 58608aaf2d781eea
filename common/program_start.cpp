/*
 * Answers a program's first command-line argument and reports a catalogue lock that is not held.
 */
#include "common/program_start.h"

#include <cstdio>
#include <cstring>

namespace olvd {

std::optional<int> answer_arguments(int argc, char** argv, const char* name, const char* help) {
  if (argc <= 1) return std::nullopt;
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", name, OLVD_VERSION);
    return 0;
  }
  // Any first argument but --version prints the help on stdout; only --help returns 0.
  std::fputs(help, stdout);
  return std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
}

bool catalogue_free(const CatalogueLock& lock, const char* name) {
  if (lock.held()) return true;
  std::fprintf(stderr, "%s: %s\n", name, lock.error().c_str());
  return false;
}

}  // namespace olvd
