/*
 * Walks the directories of PATH in order and takes the first entry of the given name that this
 * process may execute; an empty result becomes the reason to skip.
 */
#include "tests/support/tools.h"

#include <unistd.h>

#include <cstdlib>

namespace olvd::test {

std::string tool_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t at = 0;
  // `<=` keeps a trailing empty entry: "/a:" gives "/a", then ".".
  while (at <= dirs.size()) {
    std::size_t colon = dirs.find(':', at);
    if (colon == std::string::npos) colon = dirs.size();
    const std::string dir = dirs.substr(at, colon - at);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = colon + 1;
  }
  return {};
}

std::optional<std::string> missing_tool(const std::string& name) {
  if (!tool_path(name).empty()) return std::nullopt;
  return name + " is not installed (scripts/setup installs it)";
}

}  // namespace olvd::test
