// A second program started on a catalogue that another one is using: it
// says which catalogue is in use, ends with a failing status and touches no
// file; the first goes on undisturbed, and once it has ended the catalogue
// is free at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <memory>
#include <string>

#include "tests/e2e/hostile_support.h"
#include "tests/support/tmux.h"

namespace olvd::test::hostile {
namespace {

using namespace std::chrono_literals;

const std::string kUpdt = program("OLVDUPDT");

class CatalogueInUse : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"OLVDUPDT", "OLVDXREF", "OLVDCNVT"})
      if (!file_exists(program(p))) GTEST_SKIP() << program(p) << " is not built";
    OLVD_SKIP_WITHOUT_TMUX();
    // The same directory by another name.
    std::filesystem::create_directory_symlink(w.cat(), w.log("link"));
  }

  std::unique_ptr<TmuxSession> run_in_terminal(const std::string& command, const std::string& dir,
                                               TmuxSession::Options options = {}) {
    options.working_directory = dir;
    auto tmux = std::make_unique<TmuxSession>(command, options);
    EXPECT_TRUE(tmux->started()) << tmux->error();
    return tmux;
  }

  // Every other program, from both names of the directory, is refused and
  // changes nothing.
  void expect_others_refused() {
    const Snapshot before = snapshot(w.cat());
    const std::string in_use = "is in use by another Olvenda program";
    for (const std::string& dir : {w.cat(), w.log("link")}) {
      SCOPED_TRACE(dir);
      for (const char* name : {"OLVDXREF", "OLVDCNVT"}) {
        const BatchRun r = run_batch(name, dir);
        EXPECT_EQ(r.status, 1) << name << ": " << r.err;
        EXPECT_EQ(r.err, std::string(name) + ": the catalogue in " + w.cat() + " " + in_use + "\n");
        EXPECT_EQ(r.out, "") << name;
      }
      // A second OLVDUPDT, in a terminal of its own.
      auto second = run_in_terminal(quoted(kUpdt), dir);
      EXPECT_EQ(second->wait_exit(5s), 1) << second->screen();
      std::string text;
      for (const auto& l : second->lines()) text += l;
      EXPECT_NE(text.find("OLVDUPDT: the catalogue in " + w.cat() + " " + in_use), std::string::npos)
          << second->screen();
      EXPECT_EQ(text.find("Menu Options"), std::string::npos) << second->screen();
    }
    EXPECT_EQ(changes(before, snapshot(w.cat())), "");
  }

  Workspace w;
};

// Two OLVDUPDT, and OLVDXREF or OLVDCNVT while OLVDUPDT runs.
TEST_F(CatalogueInUse, WhileTheMaintenanceProgramRunsEveryOtherProgramIsRefused) {
  write_catalogue(w.cat());
  write_file(w.cat_file("DISK-OLD.DAT"), flat_old_file({{7, "OLD disk"}}));
  auto first = run_in_terminal(quoted(kUpdt), w.cat());
  ASSERT_TRUE(first->wait_for_line(5, "-- Menu Options --", 5s)) << first->screen();

  expect_others_refused();

  // The first has noticed nothing.
  first->type("n");
  ASSERT_TRUE(first->wait_for_line(12, "MS-DOS 3.31 system disk", 5s)) << first->screen();
  first->type("q");
  ASSERT_TRUE(first->wait_for("Quit (Y/n)?", 5s)) << first->screen();
  first->press("Enter");
  EXPECT_EQ(first->wait_exit(5s), 0) << first->screen();
  // Free at once.
  const BatchRun r = run_batch("OLVDXREF", w.cat());
  EXPECT_EQ(r.status, 0) << r.err;
}

// A catalogue being created: OLVDUPDT waits at its open-error message in an
// empty directory.  The others are refused and create nothing either.
TEST_F(CatalogueInUse, WhileTheMaintenanceProgramWaitsToCreateTheCatalogue) {
  auto first = run_in_terminal(quoted(kUpdt), w.cat());
  ASSERT_TRUE(first->wait_for_line(25, "35  DISK-LIB open error", 5s)) << first->screen();
  write_file(w.cat_file("DISK-OLD.DAT"), flat_old_file({{7, "OLD disk"}}));
  expect_others_refused();
  first->press("Enter");
  EXPECT_EQ(first->wait_exit(5s), 0) << first->screen();
  EXPECT_EQ(changes({{"DISK-OLD.DAT", flat_old_file({{7, "OLD disk"}})}}, snapshot(w.cat())), "");
}

// The other way round: OLVDXREF and OLVDCNVT hold the catalogue until they
// end.  Each is held in the middle of its run, in a terminal whose output
// has been stopped (Ctrl-S), so that it cannot finish before the check.
TEST_F(CatalogueInUse, WhileABatchProgramRunsTheMaintenanceProgramIsRefused) {
  for (const char* name : {"OLVDXREF", "OLVDCNVT"}) {
    SCOPED_TRACE(name);
    write_catalogue(w.cat());
    write_file(w.cat_file("DISK-OLD.DAT"), flat_old_file());
    auto batch = run_in_terminal("stty ixon; echo ready; read go; " + quoted(program(name)), w.cat());
    ASSERT_TRUE(batch->wait_for("ready", 5s)) << batch->screen();
    batch->press("C-s");
    batch->press("Enter");
    // Under way once it holds the lock (its flock shows in /proc).
    int pid = -1;
    ASSERT_TRUE(batch->wait_until(
        [&](const std::vector<std::string>&) {
          pid = descendant_named(batch->pid(), name);
          return pid > 0 && holds_flock(pid);
        },
        5s))
        << batch->screen();
    // (The held program is still at work on the files, so they are not
    // compared here; the refusal touches none, as the tests above show.)
    auto second = run_in_terminal(quoted(kUpdt), w.cat());
    EXPECT_EQ(second->wait_exit(5s), 1) << second->screen();
    std::string text;
    for (const auto& l : second->lines()) text += l;
    EXPECT_NE(text.find("OLVDUPDT: the catalogue in " + w.cat() + " is in use by another Olvenda program"),
              std::string::npos)
        << second->screen();
    EXPECT_FALSE(batch->exited());
    batch->press("C-q");
    EXPECT_EQ(batch->wait_exit(10s), 0) << batch->screen();
    second = run_in_terminal(quoted(kUpdt), w.cat());
    ASSERT_TRUE(second->wait_for_line(5, "-- Menu Options --", 5s)) << "free once it ended\n" << second->screen();
    second->type("q");
    ASSERT_TRUE(second->wait_for("Quit (Y/n)?", 5s)) << second->screen();
    second->press("Enter");
    EXPECT_EQ(second->wait_exit(5s), 0) << second->screen();
  }
}

// A report printed through a command that leaves a process of its own
// running (in a session of its own, so that the end of the terminal's
// shell does not end it): that process does not hold the catalogue, so it
// is free as soon as OLVDUPDT has ended.  The command goes on only once
// that process is in its own session, so that the end of the printer
// command's process group cannot reach it first.
TEST_F(CatalogueInUse, APrinterCommandThatLingersDoesNotHoldTheCatalogue) {
  write_catalogue(w.cat());
  TmuxSession::Options options;
  const std::string lingering = w.log("printer.pid");
  options.environment = {
      {"OLVD_PRN", "|(setsid sleep 30 >/dev/null 2>&1 </dev/null & echo $! >" + quoted(lingering) +
                       "); p=$(cat " + quoted(lingering) +
                       "); i=0; while [ \"$(cut -d' ' -f6 /proc/$p/stat 2>/dev/null)\" != \"$p\" ] && [ $i -lt 500 ];"
                       " do sleep 0.01; i=$((i+1)); done;"
                       " cat >/dev/null"}};
  auto first = run_in_terminal(quoted(kUpdt), w.cat(), options);
  ASSERT_TRUE(first->wait_for_line(5, "-- Menu Options --", 5s)) << first->screen();
  first->type("o");
  ASSERT_TRUE(first->wait_for("-- Print Options --", 5s)) << first->screen();
  first->type("n");
  ASSERT_TRUE(first->wait_for("-- Print Options --", 5s)) << first->screen();
  first->type("q");
  ASSERT_TRUE(first->wait_for("Report Printed", 5s)) << first->screen();
  first->type("q");
  ASSERT_TRUE(first->wait_for("Quit (Y/n)?", 5s)) << first->screen();
  first->press("Enter");
  EXPECT_EQ(first->wait_exit(5s), 0) << first->screen();
  const int sleeper = std::atoi(read_file(lingering).c_str());
  ASSERT_GT(sleeper, 0) << "the printer command did not run";
  EXPECT_FALSE(wait_gone(sleeper, 0ms)) << "the printer's process is still there";
  const BatchRun r = run_batch("OLVDXREF", w.cat());
  EXPECT_EQ(r.status, 0) << r.err;
  ::kill(sleeper, SIGTERM);
}

}  // namespace
}  // namespace olvd::test::hostile
