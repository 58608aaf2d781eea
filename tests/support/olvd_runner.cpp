/*
 * Makes the catalogue folder before each test and runs olvd through the shell, with standard error
 * caught in a file and read back.
 */
#include "tests/support/olvd_runner.h"

#include <filesystem>

#include "tests/support/disk_images.h"

namespace olvd::test {

void OlvdInFolder::SetUp() { std::filesystem::create_directory(dir_.file("cat")); }

Outcome OlvdInFolder::olvd(const std::string& args) const {
  Outcome r;
  const std::string err = at("stderr.txt");
  // `args` goes in unquoted so that the shell splits it.
  r.status = run_command("cd " + shell_quoted(dir_.path()) + " && " OLVD_BIN_DIR "/olvd -C cat " + args + " 2>" +
                             shell_quoted(err) + " </dev/null",
                         &r.out);
  r.err = read_file(err);
  return r;
}

}  // namespace olvd::test
