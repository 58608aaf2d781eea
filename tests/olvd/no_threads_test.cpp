// The programs where no thread can be made (the test seam of thread.h, as
// a container's limit on threads would): every command does the same work
// on its own thread, with the same output, exit status and files.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/olvd/catalogue_fixture.h"

namespace olvd::test {
namespace {

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

int lines_of(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

struct Command {
  const char* name;
  // Run from the test directory, the catalogue in "cat".
  const char* shell;
  bool starts_threads;  // on a machine that lets it
};

constexpr Command kCommands[] = {
    {"find", OLVD_BIN_DIR "/olvd -C cat find DOS", false},
    {"find, every field", OLVD_BIN_DIR "/olvd -C cat find --format json SPREADSHEET", false},
    {"check", OLVD_BIN_DIR "/olvd -C cat check", true},
    {"backup", OLVD_BIN_DIR "/olvd -C cat backup", true},
    {"import", OLVD_BIN_DIR "/olvd -C cat export -o rows.csv && " OLVD_BIN_DIR "/olvd -C cat import rows.csv --replace",
     true},
    // A sheet is parsed on a thread of its own, and inflated on another.
    {"import .xlsx",
     OLVD_BIN_DIR "/olvd -C cat export --format xlsx -o rows.xlsx && " OLVD_BIN_DIR
                  "/olvd -C cat import rows.xlsx --replace",
     true},
    {"import .ods",
     OLVD_BIN_DIR "/olvd -C cat export --format ods -o rows.ods && " OLVD_BIN_DIR "/olvd -C cat import rows.ods --replace",
     true},
    {"OLVDXREF", "cd cat && " OLVD_BIN_DIR "/OLVDXREF", false},
    // Two lists made here (several files are read ahead by threads).
    {"lists add",
     "printf \"game ( name A rom ( name a.img size 10 crc 01234567 ) )\\n\" > a.dat && "
     "printf \"<datafile><game name=\\\"B\\\"><rom name=\\\"b\\\" size=\\\"9\\\" md5=\\\"%032d\\\"/></game></datafile>\" 0 > b.dat && "
     OLVD_BIN_DIR "/olvd -C cat lists add a.dat b.dat && " OLVD_BIN_DIR "/olvd -C cat lists | cut -c1-58",
     true},
};

// What a command did on a fresh catalogue: its exit status, its output and
// messages, and every file of the catalogue and of a backup it made; the
// test directory, the backup's name and the times in names written as words.  With
// `refused`, the threads it asked for are refused and counted.
std::string outcome(const Command& c, bool refused, int& refusals) {
  Catalogue cat;
  cat.write({{1, "MS-DOS ver 3.31", "DOS", "SYSTEM"},
             {.number = 2, .usage = "WINDOWS 3.1 on DOS", .volume = "1of2"},
             {42, "LOTUS 1-2-3", "SPREADSHEET"}});
  cat.write_images({{1, std::string(64, 'a'), "img/00001.img"}});
  const std::string log = cat.dir.file("refused.txt");
  const std::string env = refused ? "OLVD_TEST_REFUSE_THREADS='" + log + "' " : "";
  std::string out;
  const std::string err = cat.dir.file("stderr.txt");
  const int status = run_command("cd '" + cat.dir.path() + "' && " + env + "sh -c '" + c.shell + "' 2>'" + err + "'",
                                 &out);
  std::string said = read_file(err);
  std::string files;
  for (const char* name : {"DISK-LIB.DAT", "DISK-XRF.DAT", "DISK-IMG.DAT"})
    files += std::string(name) + ":\n" + cat.rows(name);
  const std::size_t at = said.find("backed up to ");
  if (at != std::string::npos) {
    const std::string folder = said.substr(at + 13, said.find(" (", at) - at - 13);
    for (const char* name : {"DISK-LIB.DAT", "DISK-XRF.DAT", "DISK-IMG.DAT"})
      files += "backup " + std::string(name) + ":\n" + Catalogue::rows_of(folder + "/" + name);
    said = replaced(said, folder, "FOLDER");
  }
  refusals = refused && file_exists(log) ? lines_of(read_file(log)) : 0;
  // The times in the names of what a command keeps (a backup, a file replaced).
  said = std::regex_replace(said, std::regex("[0-9]{4}-?[0-9]{2}-?[0-9]{2}-[0-9]{6}"), "TIME");
  return replaced("status " + std::to_string(status) + "\n" + out + "\n" + said + "\n" + files, cat.dir.path(),
                  "DIR");
}

TEST(NoThreads, EveryCommandDoesTheSameWorkOnItsOwnThread) {
  int landed = 0;
  for (const Command& c : kCommands) {
    int none = 0, refusals = 0;
    const std::string with_threads = outcome(c, false, none);
    const std::string without = outcome(c, true, refusals);
    EXPECT_EQ(without, with_threads) << c.name;
    EXPECT_EQ(without.find("status 134"), std::string::npos) << c.name;
    if (c.starts_threads) {
      EXPECT_GT(refusals, 0) << c.name << ": no thread was asked for";
    }
    landed += refusals;
  }
  EXPECT_GT(landed, 0);
}

}  // namespace
}  // namespace olvd::test
