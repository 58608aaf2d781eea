// What every program does before its work: --help and --version are
// answered without touching a file, and the catalogue lock is taken.
#pragma once

#include <optional>

#include "platform/catalogue_lock.h"

namespace olvd {

// The exit status when the arguments end the program at once: --version
// and --help (0, after printing), anything else (2, after saying so on
// standard error).
// Empty when the program is to run.
std::optional<int> answer_arguments(int argc, char** argv, const char* name, const char* help);

// True when `lock` is held and the catalogue is at rest: a replacement of
// its files that a killed run left under way is finished first.  Otherwise
// says on standard error, under the program's name, why the catalogue
// cannot be used.
bool catalogue_free(const CatalogueLock& lock, const char* name);

}  // namespace olvd
