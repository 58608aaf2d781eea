// Installing: `cmake --install` of this build into a fresh prefix puts the
// three programs in bin and a manual page for each in share/man/man1; each
// installed program answers --help and --version, and each page renders
// without a warning.
//
// One test, so that one install serves every check: two installs of one
// build at once would both write its install_manifest.txt.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace olvd {
namespace {

namespace fs = std::filesystem;

// The build directory is the one the programs are built in, bin's parent.
const std::string kBuildDir = fs::path(OLVD_BIN_DIR).parent_path().string();

constexpr const char* kPrograms[] = {"OLVDUPDT", "OLVDCNVT", "OLVDXREF"};

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool on_path(const std::string& tool) { return test::run_command("command -v " + tool + " >/dev/null 2>&1") == 0; }

// The cmake that configured this build, from its cache; else the one on PATH.
std::string cmake_command() {
  std::string cache = test::read_file(kBuildDir + "/CMakeCache.txt");
  const std::string key = "CMAKE_COMMAND:INTERNAL=";
  auto at = cache.find(key);
  if (at == std::string::npos) return "cmake";
  auto end = cache.find('\n', at);
  return cache.substr(at + key.size(), end - at - key.size());
}

bool executable(const fs::path& p) {
  struct stat sb {};
  return ::stat(p.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// A command that renders a manual page to standard output, with warnings on
// standard error; empty when no formatter is installed.
std::string renderer() {
  if (on_path("man")) return "MANWIDTH=80 man --warnings -l ";
  if (on_path("groff")) return "groff -man -Tutf8 -ww ";
  if (on_path("mandoc")) return "mandoc -Tutf8 -Wwarning ";
  return "";
}

// Rendered text without the bold and underline of a formatter: overstrikes
// ("X\bX") and escape sequences ("\x1b[1m").
std::string plain(const std::string& rendered) {
  std::string out;
  for (std::size_t i = 0; i < rendered.size(); ++i) {
    if (rendered[i] == '\x1b') {
      while (i < rendered.size() && rendered[i] != 'm') ++i;
    } else if (i + 1 < rendered.size() && rendered[i + 1] == '\b') {
      ++i;
    } else {
      out += rendered[i];
    }
  }
  return out;
}

TEST(Install, PutsEachProgramAndItsManualPageWhereAUserLooks) {
  test::TempDir dir;
  const std::string prefix = dir.file("prefix");
  std::string out;
  int status = test::run_command(quoted(cmake_command()) + " --install " + quoted(kBuildDir) + " --prefix " +
                                     quoted(prefix) + " 2>&1",
                                 &out);
  ASSERT_EQ(status, 0) << out;

  for (const char* program : kPrograms) {
    SCOPED_TRACE(program);
    const fs::path bin = fs::path(prefix) / "bin" / program;
    const fs::path page = fs::path(prefix) / "share/man/man1" / (std::string(program) + ".1");
    EXPECT_TRUE(executable(bin)) << bin << " is not an installed program";
    EXPECT_TRUE(fs::is_regular_file(page)) << page << " is not installed";
    if (!executable(bin)) continue;

    // In an empty directory: neither option may touch or make a file.
    fs::create_directory(dir.file(program));
    const std::string in_dir = "cd " + quoted(dir.file(program)) + " && ";
    for (const char* option : {"--help", "--version"}) {
      std::string said;
      EXPECT_EQ(test::run_command(in_dir + quoted(bin.string()) + " " + option + " </dev/null 2>&1", &said), 0)
          << option;
      EXPECT_NE(said.find(program), std::string::npos) << option << " printed: " << said;
    }
    // Anything else is refused on the error output, with status 2.
    std::string said;
    EXPECT_EQ(test::run_command(in_dir + quoted(bin.string()) + " --bogus </dev/null 2>&1 >/dev/null", &said), 2);
    EXPECT_NE(said.find(std::string(program) + ": no such option: --bogus"), std::string::npos) << said;
    EXPECT_TRUE(fs::is_empty(dir.file(program))) << "an option left a file";
  }

  const std::string render = renderer();
  if (render.empty()) GTEST_SKIP() << "no man, groff or mandoc to render the manual pages with";
  for (const char* program : kPrograms) {
    SCOPED_TRACE(program);
    const fs::path page = fs::path(prefix) / "share/man/man1" / (std::string(program) + ".1");
    if (!fs::is_regular_file(page)) continue;
    const std::string warnings = dir.file(std::string(program) + ".warnings");
    std::string rendered;
    EXPECT_EQ(test::run_command(render + quoted(page.string()) + " 2>" + quoted(warnings), &rendered), 0);
    const std::string text = plain(rendered);
    EXPECT_EQ(test::read_file(warnings), "") << "rendering " << page << " gave warnings";
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "EXIT STATUS"})
      EXPECT_NE(text.find(section), std::string::npos) << "no " << section << " section";
    EXPECT_NE(text.find(std::string(program) + " --help"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(program) + " --version"), std::string::npos) << text;
  }
}

// The companion command: installed with its manual pages, and the disk-image
// reader it loads only for a scan found where it was installed (a scan of
// a file that is no image says what the file is not, never that the reader
// is missing).
TEST(Install, TheCompanionCommandFindsItsImageReaderAndPages) {
  test::TempDir dir;
  const std::string prefix = dir.file("prefix");
  std::string out;
  ASSERT_EQ(test::run_command(quoted(cmake_command()) + " --install " + quoted(kBuildDir) + " --prefix " +
                                  quoted(prefix) + " 2>&1",
                              &out),
            0)
      << out;
  const fs::path olvd = fs::path(prefix) / "bin/olvd";
  ASSERT_TRUE(executable(olvd));
  std::string said;
  EXPECT_EQ(test::run_command(quoted(olvd.string()) + " --version 2>&1", &said), 0);
  EXPECT_NE(said.find("olvd "), std::string::npos) << said;
  EXPECT_EQ(test::run_command(quoted(olvd.string()) + " --bogus >/dev/null 2>&1"), 2);

  fs::create_directory(dir.file("cat"));
  test::write_file(dir.file("00001.img"), std::string(4096, 'x'));
  const int status = test::run_command("cd " + quoted(dir.path()) + " && " + quoted(olvd.string()) +
                                           " -C cat scan 00001.img 2>&1",
                                       &said);
  EXPECT_EQ(status, 2) << said;
  EXPECT_EQ(said.find("could not be loaded"), std::string::npos) << said;
  EXPECT_NE(said.find("00001.img"), std::string::npos) << said;

  for (const char* command : {"olvd", "olvd-find", "olvd-export", "olvd-import", "olvd-scan", "olvd-check",
                              "olvd-backup", "olvd-restore", "olvd-stats", "olvd-lists", "olvd-identify"}) {
    const fs::path page = fs::path(prefix) / "share/man/man1" / (std::string(command) + ".1");
    EXPECT_TRUE(fs::is_regular_file(page)) << page << " is not installed";
  }
  const std::string render = renderer();
  if (render.empty()) GTEST_SKIP() << "no man, groff or mandoc to render the manual pages with";
  for (const char* command : {"olvd", "olvd-find", "olvd-export", "olvd-import", "olvd-scan", "olvd-check",
                              "olvd-backup", "olvd-restore", "olvd-stats", "olvd-lists", "olvd-identify"}) {
    const fs::path page = fs::path(prefix) / "share/man/man1" / (std::string(command) + ".1");
    const std::string warnings = dir.file(std::string(command) + ".warnings");
    std::string rendered;
    EXPECT_EQ(test::run_command(render + quoted(page.string()) + " 2>" + quoted(warnings), &rendered), 0);
    EXPECT_EQ(test::read_file(warnings), "") << "rendering " << page << " gave warnings";
    EXPECT_NE(plain(rendered).find("EXIT STATUS"), std::string::npos) << command;
  }
}

}  // namespace
}  // namespace olvd
