/*
 * Fixtures are built by composing a /bin/sh command line, with caller-supplied words passed
 * through shell_quoted(), and handing it to run_command(). A command that exits non-zero becomes a
 * non-fatal gtest failure, so the test carries on after it. An image has to be made before files
 * or directories are put into it.
 */
#include "tests/support/disk_images.h"

#include <cstdlib>

#include "tests/support/temp_dir.h"

namespace olvd::test {

namespace {

void run_or_fail(const std::string& command) {
  std::string out;
  const int status = run_command(command + " 2>&1", &out);
  if (status != 0) ADD_FAILURE() << "fixture command failed (" << status << "): " << command << "\n" << out;
}

}  // namespace

// Closes the quotes around each embedded quote: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Looks beyond PATH because mkfs.fat often sits in an sbin directory that ordinary users do not
// search; make_fat_image() extends PATH to match.
std::string missing_image_tools() {
  std::string missing;
  for (const char* tool : {"mkfs.fat", "mcopy", "mmd", "xorriso"}) {
    const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1 || test -x /sbin/" + tool +
                              " || test -x /usr/sbin/" + tool;
    if (run_command(probe) != 0) missing += (missing.empty() ? "" : " ") + std::string(tool);
  }
  return missing;
}

void make_fat_image(const std::string& path, unsigned kib, const std::string& label) {
  std::string command = "PATH=$PATH:/sbin:/usr/sbin mkfs.fat -C ";
  if (!label.empty()) command += "-n " + shell_quoted(label) + " ";
  // mkfs.fat -C refuses a file that already exists, hence the rm first.
  run_or_fail("rm -f " + shell_quoted(path) + " && " + command + shell_quoted(path) + " " + std::to_string(kib));
}

void put_file(const std::string& image, const std::string& inside, const std::string& contents,
              const std::string& modified) {
  const std::string staged = image + ".staged";
  write_file(staged, contents);
  // mcopy -m carries over the time that touch set, so touch must come first; -o replaces an
  // existing file without asking.
  run_or_fail("touch -d " + shell_quoted(modified) + " " + shell_quoted(staged) +
              " && MTOOLS_SKIP_CHECK=1 mcopy -m -o -i " + shell_quoted(image) + " " + shell_quoted(staged) + " " +
              shell_quoted("::" + inside) + " && rm -f " + shell_quoted(staged));
}

void put_directory(const std::string& image, const std::string& inside) {
  run_or_fail("MTOOLS_SKIP_CHECK=1 mmd -i " + shell_quoted(image) + " " + shell_quoted("::" + inside));
}

void make_iso_image(const std::string& path, const std::string& tree, const std::string& label) {
  run_or_fail("xorriso -as mkisofs -quiet -V " + shell_quoted(label) + " -o " + shell_quoted(path) + " " +
              shell_quoted(tree));
}

}  // namespace olvd::test
