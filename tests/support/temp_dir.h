// TempDir: a fresh directory for one test, made the current directory while
// the test runs (the programs keep their files in the current directory) and
// removed afterwards.
#pragma once

#include <string>

namespace olvd::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_;
};

// Whole-file helpers for fixtures.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// The journals, super-journals and files being built that a change to the
// catalogue files may leave in the current directory, each followed by a
// blank; "" when there are none.
std::string leftover_files();

// Runs `command` with /bin/sh in the current directory; returns its exit
// status, its standard output in `out` when given.
int run_command(const std::string& command, std::string* out = nullptr);

}  // namespace olvd::test
