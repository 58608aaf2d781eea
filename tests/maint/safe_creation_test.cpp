// The creation path of OLVDUPDT never leaves a directory without the
// library it had: the old file goes back when the new one cannot be made,
// a new library over an old index says to rebuild the index, and the run
// date is taken once both files are open.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/file_service/indexed_file.h"
#include "tests/maint/maint_fixture.h"
#include "tests/support/fault_injection.h"

namespace olvd::test {
namespace {

std::vector<std::string> files_named(const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().filename().string());
  return out;
}

struct FaultGuard {
  explicit FaultGuard(long n) { FaultInjection::arm(n); }
  ~FaultGuard() { FaultInjection::disarm(); }
};

TEST(SafeCreation, TheOldFileIsMovedBackWhenTheNewOneCannotBeMade) {
  TempCatalogue cat(false);
  write_file("DISK-LIB.DAT", "a library that would not open");
  Session s("N");
  {
    FaultGuard full_disk(1);  // the new file takes no write
    EXPECT_EQ(s.run(), 1);
  }
  EXPECT_TRUE(s.program.ended_at_once());
  EXPECT_EQ(read_file("DISK-LIB.DAT"), "a library that would not open");
  EXPECT_TRUE(files_named("DISK-LIB.DAT.").empty());
  EXPECT_NE(s.program.error().find("the old file was moved back to DISK-LIB.DAT"), std::string::npos)
      << s.program.error();
}

TEST(SafeCreation, ANewLibraryOverAnOldOneWhoseIndexOpensSaysToRunTheRebuild) {
  TempCatalogue cat;
  cat.add(42, "MS-DOS ver 3.31");
  write_file("DISK-LIB.DAT", "damaged beyond use");
  Session s("N\n\n");
  s.run();
  const auto aside = files_named("DISK-LIB.DAT.damaged-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(s.messages(), (std::vector<std::string>{"39  DISK-LIB open error: N = create a new file",
                                                    "Old file kept as " + aside[0],
                                                    "DISK-XRF indexes the old library: run OLVDXREF"}));
}

TEST(SafeCreation, BothFilesNewSayNothingOfTheRebuild) {
  TempCatalogue cat(false);
  write_file("DISK-LIB.DAT", "damaged");
  write_file("DISK-XRF.DAT", "damaged too");
  Session s("N\nN\n");
  s.run();
  for (const std::string& m : s.messages()) EXPECT_EQ(m.find("OLVDXREF"), std::string::npos) << m;
  EXPECT_EQ(cat.records().size(), 1u);
}

// A catalogue deeper in the tree than SQLite can name: the library is not
// taken for missing, and an N cannot lose it.
TEST(SafeCreation, ACatalogueWhosePathIsTooLongIsSaidSoAndKept) {
  TempCatalogue cat;
  cat.add(42, "MS-DOS ver 3.31");
  const std::string bytes = read_file("DISK-LIB.DAT");
  std::string deep = ".";
  while (std::filesystem::absolute(deep).lexically_normal().string().size() < 500) deep += "/" + std::string(50, 'd');
  std::filesystem::create_directories(deep);
  std::filesystem::rename("DISK-LIB.DAT", deep + "/DISK-LIB.DAT");
  std::filesystem::rename("DISK-XRF.DAT", deep + "/DISK-XRF.DAT");
  std::filesystem::current_path(deep);
  {
    Session s("N");
    s.run();
    EXPECT_EQ(s.at_key(0, 25, 3, 46), "30  DISK-LIB open error: N = create a new file");
    EXPECT_NE(s.program.error().find("the path is too long"), std::string::npos) << s.program.error();
    EXPECT_NE(s.program.error().find("moved back"), std::string::npos) << s.program.error();
  }
  EXPECT_EQ(read_file("DISK-LIB.DAT"), bytes);
  EXPECT_TRUE(files_named("DISK-LIB.DAT.").empty());
  std::filesystem::current_path(cat.path());
}

// A healthy library that another program (sqlite3 in the middle of a
// change) keeps locked: the open waits, then the message says it is locked
// before the open error, which offers no new file, and the run ends with
// the file as it is.
TEST(SafeCreation, ALibraryLockedByAnotherProgramIsSaidToBeLocked) {
  TempCatalogue cat;
  cat.add(42, "MS-DOS ver 3.31");
  const std::string bytes = read_file("DISK-LIB.DAT");
  std::FILE* holder = ::popen("sqlite3 DISK-LIB.DAT >/dev/null 2>&1", "w");
  ASSERT_NE(holder, nullptr);
  std::fputs("BEGIN EXCLUSIVE;\nSELECT count(*) FROM records;\n.shell touch lock-held\n", holder);
  std::fflush(holder);
  for (int i = 0; i < 1000 && !file_exists("lock-held"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(file_exists("lock-held"));
  Session s("\n\n");
  EXPECT_EQ(s.run(), 1);
  ::pclose(holder);
  EXPECT_EQ(s.messages(), (std::vector<std::string>{"DISK-LIB.DAT is locked by another program",
                                                    "30  DISK-LIB open error:"}));
  EXPECT_NE(s.program.error().find("locked by another program"), std::string::npos) << s.program.error();
  EXPECT_EQ(read_file("DISK-LIB.DAT"), bytes);
}

// Steps 4 and 5 (the opens) come before the date: a run that waits at an
// open message over midnight takes the day its records are made.
TEST(SafeCreation, TodayIsTakenAfterBothFilesAreOpen) {
  TempCatalogue cat(false);
  ScriptedTerminal terminal;
  script(terminal, "NN");
  Console console(terminal);
  int asked = 0;
  bool both_there = false;
  Maintenance program(console, [&] {
    ++asked;
    both_there = file_exists("DISK-LIB.DAT") && file_exists("DISK-XRF.DAT");
    return std::string("920101");
  });
  program.run();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(both_there);
  EXPECT_EQ(program.today_date, "010192");
}

}  // namespace
}  // namespace olvd::test
