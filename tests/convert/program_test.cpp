// The real OLVDCNVT program: its output on a pipe, its exit statuses and
// messages, the catalogue lock, and a run killed in the middle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/catalogue_lock.h"
#include "tests/convert/old_catalogue.h"
#include "tests/support/kill_during.h"

namespace olvd {
namespace {

using test::OldForm;
using test::TempDir;

const std::string kProgram = std::string(OLVD_BIN_DIR) + "/OLVDCNVT";

struct ProgramRun {
  int status;
  std::string out, err;
};

ProgramRun run_program(const std::string& arguments = "") {
  ProgramRun r;
  const std::string err_file = std::filesystem::temp_directory_path() / ("olvdcnvt-err-" + std::to_string(::getpid()));
  r.status = test::run_command(kProgram + arguments + " 2>" + err_file, &r.out);
  r.err = test::read_file(err_file);
  std::remove(err_file.c_str());
  return r;
}

std::vector<std::string> directory_listing() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ConversionProgram, WritesPlainTextOnAPipe) {
  for (OldForm form : {OldForm::indexed, OldForm::flat_crlf}) {
    TempDir dir;
    if (form == OldForm::indexed)
      test::write_old(form, {test::old_record(3), test::old_record(1)});
    else
      test::write_old(form, {test::old_record(3), test::old_record(1), test::old_record(3)});
    ProgramRun r = run_program();
    const bool refused = form != OldForm::indexed;
    EXPECT_EQ(r.status, refused ? 1 : 0) << name_of(form) << ": " << r.err;
    EXPECT_EQ(r.err, refused ? "OLVDCNVT: 1 record was refused (a number converted already); DISK-LIB.DAT holds the others\n"
                             : "")
        << name_of(form);
    // No control sequence, no empty line above the box, blanks dropped.
    EXPECT_EQ(r.out, !refused ? test::box(2, 2)
                              : "Invld OLVD key = 00003:22\n" + test::box(3, 3) + "Records refused = 1: 00003\n")
        << name_of(form);
    EXPECT_EQ(test::library().size(), 2u);
  }
}

TEST(ConversionProgram, AMissingOldFileIsOneLineOnStandardErrorAndAFailingStatus) {
  TempDir dir;
  test::write_previous_catalogue();
  const std::string lib = test::read_file("DISK-LIB.DAT");
  ProgramRun r = run_program();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "OLVDCNVT: DISK-OLD.DAT was not found: there is no old catalogue to convert in this directory; "
            "DISK-LIB.DAT and DISK-XRF.DAT were not changed\n");
  EXPECT_EQ(test::read_file("DISK-LIB.DAT"), lib);
}

TEST(ConversionProgram, HelpAndVersionTouchNoFile) {
  for (const char* argument : {" --help", " --version"}) {
    TempDir dir;
    test::write_old(OldForm::flat, {test::old_record(1)});
    ProgramRun r = run_program(argument);
    EXPECT_EQ(r.status, 0) << argument;
    EXPECT_NE(r.out.find("OLVDCNVT"), std::string::npos) << argument;
    EXPECT_EQ(directory_listing(), std::vector<std::string>{"DISK-OLD.DAT"}) << argument;
  }
  TempDir dir;
  EXPECT_EQ(run_program(" extra").status, 2);
}

TEST(ConversionProgram, RefusesToRunWhileTheCatalogueIsInUse) {
  TempDir dir;
  test::write_old(OldForm::flat, {test::old_record(1)});
  test::write_previous_catalogue();
  const std::string lib = test::read_file("DISK-LIB.DAT");
  CatalogueLock held(".");
  ASSERT_TRUE(held.held());
  ProgramRun r = run_program();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("OLVDCNVT: ", 0), 0u) << r.err;
  EXPECT_EQ(test::read_file("DISK-LIB.DAT"), lib);
}

// Killed with SIGKILL at several moments of a large conversion, in both
// forms: the previous library and index are whole, byte for byte, and the
// next run cleans up and converts.
TEST(ConversionProgram, KilledInTheMiddleTheOldFilesAreWhole) {
  for (OldForm form : {OldForm::indexed, OldForm::flat_lf}) {
    TempDir dir;
    std::vector<OldRecord> records;
    records.reserve(99999);
    // Descending, so that a flat file is read out of its own order.
    for (unsigned n = 99999; n >= 1; --n) records.push_back(test::old_record(n, "W" + std::to_string(n)));
    test::write_old(form, records);
    records.clear();
    test::write_previous_catalogue();
    const std::string lib = test::read_file("DISK-LIB.DAT"), xrf = test::read_file("DISK-XRF.DAT");
    // Moments of the run, found from the new library it builds.
    int killed = 0;
    for (long long size : {0LL, 1LL << 20, 8LL << 20, 24LL << 20}) {
      const test::KillOutcome k = test::kill_during(
          kProgram, [&] { return test::file_size(building_name("DISK-LIB.DAT")) >= size; });
      if (!k.killed) {
        ASSERT_EQ(k.exit_status, 0) << name_of(form) << ": OLVDCNVT at " << kProgram;
        break;  // finished before the kill: later moments would be too
      }
      ++killed;
      EXPECT_EQ(test::read_file("DISK-LIB.DAT"), lib) << name_of(form) << ", killed at " << size << " bytes";
      EXPECT_EQ(test::read_file("DISK-XRF.DAT"), xrf) << name_of(form) << ", killed at " << size << " bytes";
    }
    EXPECT_GT(killed, 0) << name_of(form) << ": every run ended before its kill";
    ProgramRun r = run_program();
    EXPECT_EQ(r.status, 0) << name_of(form) << ": " << r.err;
    EXPECT_EQ(r.out.substr(0, test::box(99999, 99999).size()), test::box(99999, 99999)) << name_of(form);
    // Beside the files, only second names of libraries that were replaced
    // (or about to be, when the kill came).
    std::vector<std::string> listing;
    for (const std::string& name : directory_listing())
      if (name.rfind("DISK-LIB.DAT.replaced-", 0) != 0) listing.push_back(name);
    EXPECT_EQ(listing, (std::vector<std::string>{"DISK-LIB.DAT", "DISK-OLD.DAT", "DISK-XRF.DAT"})) << name_of(form);
  }
}

}  // namespace
}  // namespace olvd
