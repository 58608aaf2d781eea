/*
 * Gives a test its own current directory and small helpers for files and commands. The current
 * directory belongs to the whole process, so nested TempDir objects must be destroyed in reverse
 * order: each one returns to the directory it found. Relative paths given to the helpers resolve
 * there.
 */
#include "tests/support/temp_dir.h"

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace olvd::test {

TempDir::TempDir() {
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd)) previous_ = cwd;
  std::string tmpl = (std::filesystem::temp_directory_path() / "olvd-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  if (::chdir(path_.c_str()) != 0) throw std::runtime_error("chdir failed");
}

TempDir::~TempDir() {
  if (!previous_.empty() && ::chdir(previous_.c_str()) != 0) {
  }
  std::error_code ec;
  // Gives the owner access again in case a test took it away from the directory, which would block
  // the removal. The error codes keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

// A missing file reads as "", just like an empty one.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

// Output is read to its end before pclose, so a command that writes a lot cannot block on a full
// pipe. Returns -1 when popen fails.
int run_command(const std::string& command, std::string* out) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = ::pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The order of the names is whatever the directory yields.
std::string leftover_files() {
  std::string found;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    const std::string name = e.path().filename();
    if (name.find("-journal") != std::string::npos || name.find("-mj") != std::string::npos ||
        name.find(".building") != std::string::npos)
      found += name + " ";
  }
  return found;
}

}  // namespace olvd::test
