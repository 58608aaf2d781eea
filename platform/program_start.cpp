/*
 * Screens the command line and the catalogue's state, printing the reason for a refusal before
 * returning it.
 */
#include "platform/program_start.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_service/file_set.h"
#include "platform/text_encoding.h"

namespace olvd {

std::optional<int> answer_arguments(int argc, char** argv, const char* name, const char* help) {
  if (argc <= 1) return std::nullopt;
  // Only the first argument counts: "--version extra" prints the version and returns 0.
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", name, OLVD_VERSION);
    return 0;
  }
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(help, stdout);
    return 0;
  }
  // Anything else is a mistake: said on the error output, and nothing runs.
  std::fprintf(stderr, "%s: no such option: %s (the program takes no arguments; see %s --help)\n", name,
               printable(argv[1]).c_str(), name);
  return 2;
}

bool catalogue_free(const CatalogueLock& lock, const char* name) {
  if (!lock.held()) {
    // printable() escapes control bytes, so the text cannot drive the terminal.
    std::fprintf(stderr, "%s: %s\n", name, printable(lock.error()).c_str());
    return false;
  }
  std::string error;
  // Reached only with the lock held; a failure here refuses the catalogue too.
  if (finish_replacement(error)) return true;
  std::fprintf(stderr, "%s: a replacement of the catalogue's files could not be finished: %s\n", name,
               printable(error).c_str());
  return false;
}

}  // namespace olvd
