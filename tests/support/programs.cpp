/*
 * Copies are made on first request and remembered by name, all in one temporary directory that a
 * function-local static removes at normal process exit. Any failure falls back to the built path
 * and is not remembered, so the next call tries again.
 */
#include "tests/support/programs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <system_error>

namespace olvd::test {

namespace {

class ProgramCopies {
 public:
  ~ProgramCopies() {
    // Only the process that made the copies removes them (not a child that
    // ends through exit()).
    if (!dir_.empty() && owner_ == ::getpid()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  std::string path_of(const std::string& name) {
    const std::string built = std::string(OLVD_BIN_DIR) + "/" + name;
    if (auto it = copies_.find(name); it != copies_.end()) return it->second;
    if (dir_.empty() && !make_directory()) return built;
    const std::string copy = dir_ + "/" + name;
    std::error_code ec;
    std::filesystem::copy_file(built, copy, std::filesystem::copy_options::overwrite_existing, ec);
    // A copy takes over the permissions of its source, so they are opened to all users explicitly.
    if (ec || ::chmod(copy.c_str(), 0755) != 0) return built;
    copies_[name] = copy;
    return copy;
  }

 private:
  bool make_directory() {
    std::string dir = (std::filesystem::temp_directory_path() / "olvd-programs-XXXXXX").string();
    // mkdtemp makes the directory with mode 0700, which would keep other users out. dir_ is set
    // only after both calls succeed, so a non-empty dir_ means a usable directory.
    if (::mkdtemp(dir.data()) == nullptr || ::chmod(dir.c_str(), 0755) != 0) return false;
    dir_ = dir;
    owner_ = ::getpid();
    return true;
  }

  std::string dir_;
  pid_t owner_ = 0;
  std::map<std::string, std::string> copies_;
};

}  // namespace

std::string reachable_program(const std::string& name) {
  static ProgramCopies copies;
  return copies.path_of(name);
}

}  // namespace olvd::test
