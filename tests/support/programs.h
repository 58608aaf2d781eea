// The programs under test, for tests that run them as another user: a copy
// in a directory every user may enter, since the build tree may lie under
// one that only its owner may (a clone in root's home, mode 0700).
#pragma once

#include <string>

namespace olvd::test {

// The path of the built program `name` (OLVDUPDT, OLVDXREF, ...) that any
// user can run: a copy made once per test process in a directory of its
// own under the temporary directory, removed when the process ends.
// The build tree's own path when the copy cannot be made.
std::string reachable_program(const std::string& name);

}  // namespace olvd::test
