// Every program, run as a user runs it, against catalogue files that are
// empty, random, cut short, foreign, of another layout or damaged inside,
// in a directory it may not write and on a disk that is full: each gives its
// message with the status, ends without a crash or a hang, and leaves every
// file as it was (the directory is compared byte for byte before and after).
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>

#include "tests/e2e/hostile_support.h"
#include "tests/support/fault_injection.h"
#include "tests/support/file_pages.h"
#include "tests/support/tmux.h"

namespace olvd::test::hostile {
namespace {

using namespace std::chrono_literals;

const std::string kUpdt = program("OLVDUPDT");

// OLVDUPDT in the catalogue directory of `w` in a real terminal, its
// standard error in the log "OLVDUPDT.err".
std::unique_ptr<TmuxSession> start_updt(const Workspace& w, const std::string& prefix = "") {
  TmuxSession::Options options;
  options.working_directory = w.cat();
  auto tmux = std::make_unique<TmuxSession>(prefix + quoted(kUpdt) + " 2>" + quoted(w.log("OLVDUPDT.err")), options);
  EXPECT_TRUE(tmux->started()) << tmux->error();
  return tmux;
}

std::string name_of(const testing::TestParamInfo<Damage>& info) {
  std::string n;
  for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
}

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"OLVDUPDT", "OLVDXREF", "OLVDCNVT"})
      if (!file_exists(program(p))) GTEST_SKIP() << program(p) << " is not built";
  }
};

// A catalogue of sixty diskettes: every file is larger than the cuts of
// open_damages() reach.
std::vector<Diskette> sixty() {
  std::vector<Diskette> d;
  for (unsigned n = 1; n <= 60; ++n)
    d.push_back({n, "WORD" + std::to_string(n) + " usage text", "SEC" + std::to_string(n % 7)});
  return d;
}

// --- Damaged at open: each file of each program ------------------------------

class DamagedAtOpen : public Hostile, public ::testing::WithParamInterface<Damage> {
 protected:
  // The sound catalogue, then `file` damaged.
  void damage(const Workspace& w, const std::string& file) {
    write_catalogue(w.cat(), sixty());
    const std::string path = w.cat_file(file);
    const std::string good = read_file(path);
    ASSERT_GT(good.size(), 3 * 4096u) << file;
    std::filesystem::remove(path);
    GetParam().make(path, good, file == "DISK-LIB.DAT" ? kDiskLib : kDiskXrf);
  }
};

// OLVDUPDT at start-up: the open-error message on line 25 of the full
// screen, with the status; Enter ends the run, creating and changing nothing.
TEST_P(DamagedAtOpen, MaintenanceProgramSaysSoOnLine25AndEnterEndsIt) {
  OLVD_SKIP_WITHOUT_TMUX();
  for (const std::string file : {"DISK-LIB.DAT", "DISK-XRF.DAT"}) {
    SCOPED_TRACE(file);
    Workspace w;
    damage(w, file);
    const Snapshot before = snapshot(w.cat());
    auto tmux = start_updt(w);
    const std::string shown = std::string(GetParam().status) + "  " + file.substr(0, 8) + " open error: N = create a new file";
    ASSERT_TRUE(tmux->wait_for_line(25, shown, 5s)) << tmux->screen();
    EXPECT_NE(tmux->line(25).find("| Press ENTER"), std::string::npos) << tmux->screen();
    EXPECT_NE(tmux->line(2).find("╔═══"), std::string::npos) << tmux->screen();
    EXPECT_NE(tmux->line(5).find("-- Menu Options --"), std::string::npos) << tmux->screen();
    tmux->press("Enter");
    EXPECT_EQ(tmux->wait_exit(5s), 0) << tmux->screen();
    EXPECT_NE(read_file(w.log("OLVDUPDT.err"))
                  .find(file + " could not be opened (status " + GetParam().status),
              std::string::npos)
        << read_file(w.log("OLVDUPDT.err"));
    EXPECT_EQ(changes(before, snapshot(w.cat())), "");
  }
}

// OLVDXREF with a damaged library: one line naming it with the status, a
// failing exit status, and the index untouched.
TEST_P(DamagedAtOpen, RebuildRefusesADamagedLibraryAndKeepsTheIndex) {
  Workspace w;
  damage(w, "DISK-LIB.DAT");
  const Snapshot before = snapshot(w.cat());
  const BatchRun r = run_batch("OLVDXREF", w.cat());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.rfind("OLVDXREF: DISK-LIB.DAT open error: status " + std::string(GetParam().status), 0), 0u)
      << r.err;
  EXPECT_NE(r.err.find("DISK-XRF.DAT was not changed"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(changes(before, snapshot(w.cat())), "");
}

// OLVDXREF with a damaged index: that is what it is for.  The index is
// built anew from the library; a name it cannot replace (a directory) is
// an error that leaves everything as it was.
TEST_P(DamagedAtOpen, RebuildReplacesADamagedIndex) {
  Workspace w;
  write_catalogue(w.cat(), sixty());
  const std::vector<std::string> entries = index_in(w.cat());
  damage(w, "DISK-XRF.DAT");
  const Snapshot before = snapshot(w.cat());
  const BatchRun r = run_batch("OLVDXREF", w.cat());
  if (!GetParam().index_replaceable) {
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("DISK-XRF.DAT"), std::string::npos) << r.err;
    EXPECT_EQ(changes(before, snapshot(w.cat())), "");
    return;
  }
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Disk Library Records =000060"), std::string::npos) << r.out;
  EXPECT_EQ(index_in(w.cat()), entries);
  Snapshot after = snapshot(w.cat());
  EXPECT_EQ(after["DISK-LIB.DAT"], before.at("DISK-LIB.DAT"));
  EXPECT_EQ(after.size(), 2u) << changes(before, after);
}

// OLVDCNVT with a damaged old catalogue: one line on what is wrong with
// DISK-OLD.DAT, a failing exit status, the library and index as they were.
// An empty DISK-OLD.DAT is an old catalogue of no records: the conversion
// gives an empty library, as it must.
TEST_P(DamagedAtOpen, ConversionRefusesADamagedOldCatalogue) {
  Workspace w;
  write_catalogue(w.cat());
  std::string good;
  {
    IndexedFile old(kDiskOld);
    old.set_path(w.cat_file("DISK-OLD.DAT"));
    ASSERT_TRUE(old.open(OpenMode::output).ok());
    for (unsigned n = 1; n <= 60; ++n) {
      OldRecord o;
      o.put_digits(old_number, n);
      o.put_text(old_date, "031591");
      o.put_text(old_usage, "OLD" + std::to_string(n) + " usage");
      ASSERT_TRUE(old.write(o).ok());
    }
    ASSERT_TRUE(old.close().ok());
    good = read_file(w.cat_file("DISK-OLD.DAT"));
    std::filesystem::remove(w.cat_file("DISK-OLD.DAT"));
  }
  GetParam().make(w.cat_file("DISK-OLD.DAT"), good, kDiskOld);
  const Snapshot before = snapshot(w.cat());
  const BatchRun r = run_batch("OLVDCNVT", w.cat());
  if (GetParam().old_catalogue_of_none) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Disk Input Records =   00000"), std::string::npos) << r.out;
    EXPECT_EQ(library_in(w.cat()), std::vector<std::string>{});
    return;
  }
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.rfind("OLVDCNVT: DISK-OLD.DAT ", 0), 0u) << r.err;
  const bool sqlite_form = std::filesystem::is_regular_file(w.cat_file("DISK-OLD.DAT")) &&
                           read_file(w.cat_file("DISK-OLD.DAT")).compare(0, 16, good, 0, 16) == 0;
  if (sqlite_form) {
    EXPECT_NE(r.err.find("status " + std::string(GetParam().status)), std::string::npos) << r.err;
  }
  EXPECT_NE(r.err.find("DISK-LIB.DAT and DISK-XRF.DAT were not changed"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(changes(before, snapshot(w.cat())), "");
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedAtOpen, ::testing::ValuesIn(open_damages()), name_of);

// --- Damage an open cannot see ----------------------------------------------

struct InnerDamage {
  const char* name;
  void (*make)(const std::string& cat);
};

// A page in the middle of the library overwritten, and one record of the
// wrong length: found by the read that meets it.
const InnerDamage kInnerDamages[] = {
    {"a record of the wrong length", [](const std::string& cat) { shorten_record(cat + "/DISK-LIB.DAT", "00002"); }},
    {"a page overwritten",
     [](const std::string& cat) {
       // The first page of records, the schema and the layout whole.
       const auto [begin, end] = test::root_page_bytes(cat + "/DISK-LIB.DAT", "records");
       ASSERT_GT(begin, 0u);
       std::string bytes = read_file(cat + "/DISK-LIB.DAT");
       bytes.replace(begin, end - begin, random_bytes(end - begin, 11));
       write_file(cat + "/DISK-LIB.DAT", bytes);
     }},
};

TEST_F(Hostile, DamageInsideTheLibraryIsAReadErrorOfEveryProgram) {
  for (const InnerDamage& d : kInnerDamages) {
    SCOPED_TRACE(d.name);
    {
      Workspace w;
      write_catalogue(w.cat(), sixty());
      d.make(w.cat());
      const Snapshot before = snapshot(w.cat());
      const BatchRun r = run_batch("OLVDXREF", w.cat());
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.err.rfind("OLVDXREF: DISK-LIB.DAT read error: status 30", 0), 0u) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(changes(before, snapshot(w.cat())), "");
    }
    {
      // The same damage in an old catalogue of this system's own form.
      Workspace w;
      write_catalogue(w.cat());
      {
        IndexedFile old(kDiskOld);
        old.set_path(w.cat_file("DISK-OLD.DAT"));
        ASSERT_TRUE(old.open(OpenMode::output).ok());
        for (const Diskette& x : sixty()) {
          OldRecord o;
          o.put_digits(old_number, x.number);
          o.put_text(old_usage, x.usage);
          ASSERT_TRUE(old.write(o).ok());
        }
        ASSERT_TRUE(old.close().ok());
      }
      std::filesystem::rename(w.cat_file("DISK-LIB.DAT"), w.cat_file("lib"));
      std::filesystem::rename(w.cat_file("DISK-OLD.DAT"), w.cat_file("DISK-LIB.DAT"));
      d.make(w.cat());
      std::filesystem::rename(w.cat_file("DISK-LIB.DAT"), w.cat_file("DISK-OLD.DAT"));
      std::filesystem::rename(w.cat_file("lib"), w.cat_file("DISK-LIB.DAT"));
      const Snapshot before = snapshot(w.cat());
      const BatchRun r = run_batch("OLVDCNVT", w.cat());
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.err.rfind("OLVDCNVT: DISK-OLD.DAT read error: status 30", 0), 0u) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(changes(before, snapshot(w.cat())), "");
    }
  }
}

// OLVDUPDT opens such a library, and the first browse that meets the
// damage shows "30" on the message line; the run goes on and ends with
// Quit, the files as they were.
TEST_F(Hostile, DamageInsideTheLibraryIsShownByTheMaintenanceProgramWhichGoesOn) {
  OLVD_SKIP_WITHOUT_TMUX();
  for (const InnerDamage& d : kInnerDamages) {
    SCOPED_TRACE(d.name);
    Workspace w;
    write_catalogue(w.cat(), sixty());
    d.make(w.cat());
    const Snapshot before = snapshot(w.cat());
    auto tmux = start_updt(w);
    ASSERT_TRUE(tmux->wait_for("-- Menu Options --", 5s)) << tmux->screen();
    bool met = false;
    for (int i = 0; i < 30 && !met; ++i) {
      const std::string number = tmux->line(5).substr(0, 24);
      tmux->type("n");
      ASSERT_TRUE(tmux->wait_until(
          [&](const std::vector<std::string>& l) {
            return l.size() >= 25 && (l[24].find("| Press ENTER") != std::string::npos || l[4].substr(0, 24) != number);
          },
          5s))
          << tmux->screen();
      met = tmux->line(25).find("| Press ENTER") != std::string::npos;
    }
    ASSERT_TRUE(met) << tmux->screen();
    EXPECT_NE(tmux->line(25).find("30  -invalid OLVD read next"), std::string::npos) << tmux->screen();
    tmux->press("Enter");
    ASSERT_TRUE(tmux->wait_until([](const std::vector<std::string>& l) { return l.size() >= 25 && l[24].empty(); }, 5s))
        << tmux->screen();
    EXPECT_EQ(quit_at_menu(*tmux), 0) << tmux->screen();
    EXPECT_EQ(changes(before, snapshot(w.cat())), "");
  }
}

// An entry of the wrong length in the index: the key-word list says "30"
// where it meets it and goes on.
TEST_F(Hostile, AnIndexEntryOfTheWrongLengthIsShownInTheWordList) {
  OLVD_SKIP_WITHOUT_TMUX();
  Workspace w;
  write_catalogue(w.cat());
  ASSERT_EQ(sqlite(w.cat_file("DISK-XRF.DAT"),
                   "UPDATE records SET data = x'00' WHERE key1 = CAST('SPREAD          00002' AS BLOB);"),
            0);
  const Snapshot before = snapshot(w.cat());
  auto tmux = start_updt(w);
  ASSERT_TRUE(tmux->wait_for("-- Menu Options --", 5s)) << tmux->screen();
  tmux->type("s");
  ASSERT_TRUE(tmux->wait_for("Enter NAME key:", 5s)) << tmux->screen();
  tmux->type("MS-DOS");
  tmux->press("Enter");
  ASSERT_TRUE(tmux->wait_for_line(25, "| Press ENTER", 5s)) << tmux->screen();
  EXPECT_EQ(tmux->line(25).find("30  "), 2u) << tmux->screen();
  EXPECT_NE(tmux->screen().find("MS-DOS 3.31 system disk"), std::string::npos) << "the rows before it stay\n"
                                                                                << tmux->screen();
  tmux->press("Enter");
  tmux->press("Enter");  // the page's answer: back to the menu
  ASSERT_TRUE(tmux->wait_until(
      [](const std::vector<std::string>& l) {
        return l.size() >= 25 && l[24].empty() && l[4].find("-- Menu Options --") != std::string::npos;
      },
      5s))
      << tmux->screen();
  EXPECT_EQ(quit_at_menu(*tmux), 0) << tmux->screen();
  EXPECT_EQ(changes(before, snapshot(w.cat())), "");
}

// --- A directory the program may not write ----------------------------------

// Two forms: a directory without write permission, run as an ordinary user
// (files readable by all, owned by someone else), and a read-only file
// system, which binds even root.
enum class ReadOnly { directory, file_system };

void PrintTo(ReadOnly r, std::ostream* os) {
  *os << (r == ReadOnly::directory ? "a directory without write permission" : "a read-only file system");
}

class ReadOnlyCatalogue : public Hostile, public ::testing::WithParamInterface<ReadOnly> {
 protected:
  // Makes `w.cat()` read-only after `fill` has put the files in; false (with
  // the test skipped) when this form cannot be made here.
  bool make(Workspace& w, const std::function<void()>& fill) {
    if (GetParam() == ReadOnly::directory) {
      fill();
      if (::geteuid() == 0 && run_command("setpriv --reuid=65534 --regid=65534 --clear-groups true") != 0) {
        ADD_FAILURE() << "cannot run a program as an ordinary user (setpriv)";
        return false;
      }
      ::chmod(w.cat().c_str(), 0555);
      prefix_ = as_ordinary_user();
      return true;
    }
    if (w.mount_small("4m", skip_reason_) == nullptr) return false;
    fill();
    if (::mount(nullptr, w.cat().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      skip_reason_ = "cannot make the file system read-only";
      return false;
    }
    return true;
  }
  std::string prefix_, skip_reason_;
};

#define SKIP_UNLESS_MADE(w, fill)                         \
  if (!make(w, fill)) {                                   \
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_; \
    return;                                               \
  }

// OLVDUPDT cannot keep a change there, so its open for update fails with
// "37"; Enter ends the run, and "N" cannot move the file aside and ends it
// too, creating nothing.
TEST_P(ReadOnlyCatalogue, MaintenanceProgramCannotOpenForUpdate) {
  OLVD_SKIP_WITHOUT_TMUX();
  for (char answer : {'\n', 'N'}) {
    SCOPED_TRACE(answer == 'N' ? "answered N" : "answered Enter");
    Workspace w;
    SKIP_UNLESS_MADE(w, [&] {
      write_catalogue(w.cat());
      // Files the user could write, in a directory they cannot.
      ::chmod(w.cat_file("DISK-LIB.DAT").c_str(), 0666);
      ::chmod(w.cat_file("DISK-XRF.DAT").c_str(), 0666);
    });
    const Snapshot before = snapshot(w.cat());
    auto tmux = start_updt(w, prefix_);
    ASSERT_TRUE(tmux->wait_for_line(25, "37  DISK-LIB open error: N = create a new file", 5s)) << tmux->screen();
    if (answer == 'N') {
      tmux->type("N");
      ASSERT_TRUE(tmux->wait_for_line(25, "Cannot move DISK-LIB.DAT aside:", 5s)) << tmux->screen();
    }
    tmux->press("Enter");
    EXPECT_EQ(tmux->wait_exit(5s), answer == 'N' ? 1 : 0) << tmux->screen();
    EXPECT_NE(read_file(w.log("OLVDUPDT.err")).find("DISK-LIB.DAT"), std::string::npos);
    EXPECT_EQ(changes(before, snapshot(w.cat())), "");
  }
}

// Nor can it create a catalogue there.
TEST_P(ReadOnlyCatalogue, MaintenanceProgramCannotCreateACatalogue) {
  OLVD_SKIP_WITHOUT_TMUX();
  Workspace w;
  SKIP_UNLESS_MADE(w, [] {});
  auto tmux = start_updt(w, prefix_);
  ASSERT_TRUE(tmux->wait_for_line(25, "35  DISK-LIB open error: N = create a new file", 5s)) << tmux->screen();
  tmux->type("N");
  ASSERT_TRUE(tmux->wait_for_line(25, "37  -invalid record write (920)", 5s)) << tmux->screen();
  tmux->press("Enter");
  EXPECT_EQ(tmux->wait_exit(5s), 1) << tmux->screen();
  EXPECT_EQ(changes({}, snapshot(w.cat())), "");
}

TEST_P(ReadOnlyCatalogue, RebuildCannotReplaceTheIndex) {
  Workspace w;
  SKIP_UNLESS_MADE(w, [&] { write_catalogue(w.cat()); });
  const Snapshot before = snapshot(w.cat());
  const BatchRun r = run_batch("OLVDXREF", w.cat(), prefix_);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.rfind("OLVDXREF: DISK-XRF.DAT open error: status 37", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(changes(before, snapshot(w.cat())), "");
}

TEST_P(ReadOnlyCatalogue, ConversionCannotReplaceTheLibrary) {
  Workspace w;
  SKIP_UNLESS_MADE(w, [&] {
    write_catalogue(w.cat());
    write_file(w.cat_file("DISK-OLD.DAT"), flat_old_file());
  });
  const Snapshot before = snapshot(w.cat());
  const BatchRun r = run_batch("OLVDCNVT", w.cat(), prefix_);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.rfind("OLVDCNVT: DISK-LIB.DAT open error: status 37", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("were not changed"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(changes(before, snapshot(w.cat())), "");
}

INSTANTIATE_TEST_SUITE_P(Forms, ReadOnlyCatalogue, ::testing::Values(ReadOnly::directory, ReadOnly::file_system),
                         [](const testing::TestParamInfo<ReadOnly>& i) {
                           return i.param == ReadOnly::directory ? std::string("Directory") : std::string("FileSystem");
                         });

// --- A full disk ------------------------------------------------------------

class FullDisk : public Hostile {
 protected:
  // The catalogue directory of `w` on a file system of `size`; false when
  // none can be mounted here (skip_reason() says why).
  bool mount_small(Workspace& w, const std::string& size) {
    fs_ = w.mount_small(size, why_not_);
    return fs_ != nullptr;
  }
  std::string skip_reason() const {
    return why_not_ +
           ": the full-disk cases run only where a small file system can be mounted (as root); the file "
           "service, the conversion and OLVDUPDT's operations meet a full disk in-process through "
           "FaultInjection in their own tests";
  }
  SmallFileSystem* fs_ = nullptr;
  std::string why_not_;
};

// OLVDUPDT on a full disk: an add ends the run after "30" on the message
// line; a change and a remove are told "30" and the run goes on.  Nothing
// is changed, and no journal is left behind.
TEST_F(FullDisk, MaintenanceProgramSaysSoAndChangesNothing) {
  OLVD_SKIP_WITHOUT_TMUX();
  struct Case {
    const char* name;
    bool ends;
    // Types the operation up to the point where it stores.
    std::function<void(TmuxSession&)> type_operation;
  };
  const Case cases[] = {
      {"add", true,
       [](TmuxSession& tmux) {
         ASSERT_TRUE(add_to_usage_line(tmux, "42")) << tmux.screen();
         tmux.type("NEW disk");
         tmux.press("F10");
       }},
      {"change", false,
       [](TmuxSession& tmux) {
         tmux.type("u");
         ASSERT_TRUE(tmux.wait_for("This record (Y/n)?", 5s)) << tmux.screen();
         tmux.type("n");
         tmux.type("2");
         tmux.press("Enter");
         ASSERT_TRUE(tmux.wait_for_line(12, "Lotus 1-2-3", 5s)) << tmux.screen();
         tmux.press("Down", 7);
         tmux.type("CHANGED");
         tmux.press("F10");
       }},
      {"remove", false,
       [](TmuxSession& tmux) {
         tmux.type("n");
         ASSERT_TRUE(tmux.wait_for_line(12, "MS-DOS 3.31", 5s)) << tmux.screen();
         tmux.type("r");
         ASSERT_TRUE(tmux.wait_for("Delete this record (Y/n)?", 5s)) << tmux.screen();
         tmux.type("Y");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace w;
    if (!mount_small(w, "1m")) GTEST_SKIP() << skip_reason();
    write_catalogue(w.cat());
    fs_->fill();
    const Snapshot before = snapshot(w.cat());
    auto tmux = start_updt(w);
    ASSERT_TRUE(tmux->wait_for("-- Menu Options --", 5s)) << tmux->screen();
    c.type_operation(*tmux);
    if (testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(tmux->wait_for_line(25, "| Press ENTER", 5s)) << tmux->screen();
    EXPECT_EQ(tmux->line(25).find("30  -invalid"), 2u) << tmux->screen();
    tmux->press("Enter");
    if (c.ends) {
      EXPECT_EQ(tmux->wait_exit(5s), 1) << tmux->screen();
      EXPECT_NE(read_file(w.log("OLVDUPDT.err")).find("status 30"), std::string::npos)
          << read_file(w.log("OLVDUPDT.err"));
    } else {
      // Any further messages of the same operation, then the menu.
      for (int i = 0; i < 5 && tmux->wait_for_line(25, "| Press ENTER", 700ms); ++i) tmux->press("Enter");
      ASSERT_TRUE(tmux->wait_until([](const std::vector<std::string>& l) { return l.size() >= 25 && l[24].empty(); }, 5s))
          << tmux->screen();
      EXPECT_EQ(quit_at_menu(*tmux), 0) << tmux->screen();
    }
    EXPECT_EQ(changes(before, snapshot(w.cat())), "");
  }
}

// A catalogue cannot be created on a full disk: "N" at the open error is
// told "30" and the run ends, leaving no file behind.
TEST_F(FullDisk, MaintenanceProgramCannotCreateACatalogue) {
  OLVD_SKIP_WITHOUT_TMUX();
  Workspace w;
  if (!mount_small(w, "256k")) GTEST_SKIP() << skip_reason();
  fs_->fill();
  const Snapshot before = snapshot(w.cat());
  auto tmux = start_updt(w);
  ASSERT_TRUE(tmux->wait_for_line(25, "35  DISK-LIB open error: N = create a new file", 5s)) << tmux->screen();
  tmux->type("N");
  ASSERT_TRUE(tmux->wait_until(
      [](const std::vector<std::string>& l) {
        return l.size() >= 25 && l[24].find("  30  ") == 0 && l[24].find("| Press ENTER") != std::string::npos;
      },
      5s))
      << tmux->screen();
  tmux->press("Enter");
  EXPECT_EQ(tmux->wait_exit(5s), 1) << tmux->screen();
  EXPECT_EQ(changes(before, snapshot(w.cat())), "");
}

// The batch programs on a disk that is full from the start, and on one that
// fills up in the middle of the run: a failing exit status with "status 30"
// and the files as they were (the new file is built beside the old one and
// dropped).
TEST_F(FullDisk, BatchProgramsSaySoAndKeepTheOldFiles) {
  struct Case {
    const char* program;
    long leave;  // bytes free when the program starts
    const char* says;
  };
  // Room for the new files' first pages (DISK-XRF.DAT's are 64 KiB) but
  // not for their records.
  constexpr long kRoomToStart = 256 * 1024;
  const Case cases[] = {
      {"OLVDXREF", 0, "OLVDXREF: DISK-XRF.DAT open error: status 30"},
      {"OLVDXREF", kRoomToStart, "OLVDXREF: DISK-XRF.DAT "},
      {"OLVDCNVT", 0, "OLVDCNVT: DISK-LIB.DAT "},
      {"OLVDCNVT", kRoomToStart, "OLVDCNVT: DISK-LIB.DAT "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + (c.leave == 0 ? " on a full disk" : " on a disk that fills up"));
    Workspace w;
    if (!mount_small(w, "4m")) GTEST_SKIP() << skip_reason();
    std::vector<Diskette> many;
    for (unsigned n = 1; n <= 1000; ++n)
      many.push_back({n, "WORD" + std::to_string(n) + " usage", "S" + std::to_string(n), "A" + std::to_string(n)});
    if (std::string(c.program) == "OLVDXREF") {
      write_catalogue(w.cat(), many);
      ASSERT_EQ(library_in(w.cat()).size(), 1000u);
    } else {
      write_catalogue(w.cat());
      write_file(w.cat_file("DISK-OLD.DAT"), flat_old_file(many));
    }
    fs_->fill(c.leave);
    const Snapshot before = snapshot(w.cat());
    const BatchRun r = run_batch(c.program, w.cat());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("status 30"), std::string::npos) << r.err;
    EXPECT_EQ(changes(before, snapshot(w.cat())), "");
  }
}

}  // namespace
}  // namespace olvd::test::hostile
