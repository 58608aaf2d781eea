// What olvd writes and replaces, held to the catalogue's safety: no output
// reaches a file of the catalogue by any name; a file replaced keeps its
// link and its mode; a refused run leaves the directory as it found it; a
// replacement by import can be undone with the one command it names.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/diskette_changes.h"
#include "platform/file_service/indexed_file.h"
#include "tests/olvd/transfer_fixture.h"
#include "tests/support/temp_dir.h"

namespace olvd::test {
namespace {

namespace fs = std::filesystem;

const std::vector<LibRecord> kFour = {diskette(1, "PASCAL compiler"), diskette(2, "WINDOWS 3.1"),
                                      diskette(3, "LOTUS 1-2-3"), diskette(4, "NORTON utilities")};

ImgRecord image_of(unsigned number) {
  ImgRecord r;
  set_up_blank(r);
  r.put_digits(img_number, number);
  r.put_text(img_sha256, std::string(64, 'a'));
  r.put_text(img_file_system, "FAT12");
  return r;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const std::string& path) {
  struct stat sb {};
  return ::stat(path.c_str(), &sb) == 0 ? sb.st_mode & 07777 : 0;
}

bool is_link(const std::string& path) {
  struct stat sb {};
  return ::lstat(path.c_str(), &sb) == 0 && S_ISLNK(sb.st_mode);
}

// Every output olvd makes, aimed at every file of the catalogue by every
// form of path: refused before anything is written, exit 2, the file named.
TEST(FileSafety, NoOutputReachesAFileOfTheCatalogue) {
  TempDir dir;
  write_catalogue(kFour, {image_of(1)});
  ::mkdir("elsewhere", 0755);
  const std::string before = catalogue_bytes();
  // Each output as a shell command line, its variables first.
  struct Output {
    const char* name;
    std::string (*command)(const std::string& path);
  };
  const Output outputs[] = {
      {"export -o", [](const std::string& p) { return "olvd export -o '" + p + "'"; }},
      {"export --format html -o", [](const std::string& p) { return "olvd export --format html -o '" + p + "'"; }},
      {"export --format xlsx -o", [](const std::string& p) { return "olvd export --format xlsx -o '" + p + "'"; }},
      {"export --format ods -o", [](const std::string& p) { return "olvd export --format ods -o '" + p + "'"; }},
      {"labels to OLVD_PRN", [](const std::string& p) { return "OLVD_PRN='" + p + "' olvd export --format labels"; }},
      {"labels -o", [](const std::string& p) { return "olvd export --format labels -o '" + p + "'"; }},
      {"backup DIR", [](const std::string& p) { return "olvd backup '" + p + "'"; }},
  };
  for (const char* target : {"DISK-LIB.DAT", "DISK-XRF.DAT", "DISK-IMG.DAT", "DISK-LIB.DAT-journal", "DISK-FIL.DAT"}) {
    const bool exists = file_exists(target);
    std::vector<std::string> paths = {target, std::string("./") + target, dir.file(target)};
    fs::remove("elsewhere/link");
    ASSERT_EQ(::symlink(dir.file(target).c_str(), "elsewhere/link"), 0);
    paths.push_back("elsewhere/link");
    if (exists) {
      fs::remove("elsewhere/hard");
      ASSERT_EQ(::link(target, "elsewhere/hard"), 0);
      paths.push_back("elsewhere/hard");
    }
    for (const Output& o : outputs) {
      for (const std::string& path : paths) {
        const std::string what = std::string(o.name) + " " + path;
        Ran run;
        run.status = run_command("PATH=" OLVD_BIN_DIR ":$PATH " + o.command(path) + " 2>.stderr", &run.out);
        run.err = read_file(".stderr");
        std::remove(".stderr");
        EXPECT_EQ(run.status, 2) << what;
        EXPECT_NE(run.err.find("reaches " + std::string(target) + ", a file of the catalogue"), std::string::npos)
            << what << ": " << run.err;
        EXPECT_EQ(catalogue_bytes(), before) << what;
        EXPECT_EQ(file_exists(target), exists) << what;
      }
    }
  }
  EXPECT_EQ(names_in("."), (std::vector<std::string>{"DISK-IMG.DAT", "DISK-LIB.DAT", "DISK-XRF.DAT", "elsewhere"}));
}

// A catalogue whose files are links to another disk: a replacement by
// import and a restore replace the targets; the links stay, and so do the
// files' permissions.
TEST(FileSafety, ImportReplaceAndRestoreReplaceALinksTargetAndKeepItsMode) {
  TempDir dir;
  write_catalogue(kFour);
  ::mkdir("disk", 0755);
  for (const char* name : {"DISK-LIB.DAT", "DISK-XRF.DAT"}) {
    ASSERT_EQ(::rename(name, (std::string("disk/") + name).c_str()), 0);
    ASSERT_EQ(::symlink((dir.file("disk/") + name).c_str(), name), 0);
    ASSERT_EQ(::chmod((std::string("disk/") + name).c_str(), 0600), 0);
  }
  const std::vector<LibRecord> four = library();
  ASSERT_EQ(olvd("backup").status, 0);
  write_file("new.csv", "number,usage_1\n1,PASCAL compiler\n2,WINDOWS 3.1\n7,NEW seven\n");
  const Ran in = olvd("import --replace new.csv");
  ASSERT_EQ(in.status, 0) << in.err;
  for (const char* name : {"DISK-LIB.DAT", "DISK-XRF.DAT"}) {
    EXPECT_TRUE(is_link(name)) << "import: " << name;
    EXPECT_EQ(mode_of(std::string("disk/") + name), 0600u) << "import: " << name;
  }
  ASSERT_EQ(library().size(), 3u);
  EXPECT_EQ(index_entries(), entries_for(library()));

  const std::string backups = dir.file("backups");
  const std::string first = names_in(backups).front();
  const Ran r = olvd("restore " + first);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"DISK-LIB.DAT", "DISK-XRF.DAT"}) {
    EXPECT_TRUE(is_link(name)) << "restore: " << name;
    EXPECT_EQ(mode_of(std::string("disk/") + name), 0600u) << "restore: " << name;
  }
  EXPECT_EQ(library().size(), four.size());
  EXPECT_EQ(index_entries(), entries_for(four));
  for (const std::string& name : names_in("."))
    EXPECT_TRUE(name == "backups" || name == "disk" || name == "new.csv" || is_link(name) ||
                name.find(".replaced-") != std::string::npos)
        << name;
}

// A file replaced keeps its mode; a new one is made with the umask.
TEST(FileSafety, AnExportKeepsTheModeOfTheFileItReplaces) {
  TempDir dir;
  write_catalogue(kFour);
  write_file("priv.csv", "old\n");
  ASSERT_EQ(::chmod("priv.csv", 0600), 0);
  ASSERT_EQ(olvd("export -o priv.csv").status, 0);
  EXPECT_EQ(mode_of("priv.csv"), 0600u);
  EXPECT_NE(read_file("priv.csv"), "old\n");
  ASSERT_EQ(run_command("umask 027 && " OLVD_BIN_DIR "/olvd export -o new.csv"), 0);
  EXPECT_EQ(mode_of("new.csv"), 0640u);
  // The rebuild replaces the index the same way.
  ASSERT_EQ(::chmod("DISK-XRF.DAT", 0640), 0);
  ASSERT_EQ(run_command(OLVD_BIN_DIR "/OLVDXREF </dev/null >/dev/null 2>&1"), 0);
  EXPECT_EQ(mode_of("DISK-XRF.DAT"), 0640u);
}

// A replacement that drops more than half of the diskettes on file needs
// a yes; the replacement makes a backup first and ends with the command
// that undoes it, which does; the library kept aside can be put back too.
TEST(FileSafety, AnImportThatReplacesCanBeUndoneWithTheCommandItNames) {
  TempDir dir;
  write_catalogue(kFour);
  const std::vector<LibRecord> four = library();
  const std::string before = catalogue_bytes();
  write_file("one.csv", "number,usage_1\n1,PASCAL compiler\n9,NEW nine\n");
  const Ran refused = olvd("import --replace one.csv </dev/null");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("the file would drop 3 of the 4 diskettes on file; nothing was changed (--yes"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(catalogue_bytes(), before);
  EXPECT_FALSE(file_exists("backups"));

  const Ran in = olvd("import --replace --yes one.csv");
  ASSERT_EQ(in.status, 0) << in.err;
  ASSERT_EQ(library().size(), 2u);
  const std::string last = in.err.substr(in.err.rfind("olvd: ", in.err.size() - 2));
  const std::size_t undo = last.find("to undo: ");
  ASSERT_NE(undo, std::string::npos) << in.err;
  const std::string command = last.substr(undo + 9, last.find('\n', undo) - undo - 9);
  ASSERT_EQ(command.rfind("olvd -C ", 0), 0u) << command;
  ASSERT_EQ(run_command(OLVD_BIN_DIR "/" + command + " 2>/dev/null"), 0) << command;
  EXPECT_EQ(library().size(), four.size());
  for (std::size_t i = 0; i < four.size(); ++i) EXPECT_EQ(library()[i].bytes(), four[i].bytes());
  EXPECT_EQ(index_entries(), entries_for(four));

  // The library kept aside by the replacement, put back by restore.
  ASSERT_EQ(olvd("import --replace --yes one.csv").status, 0);
  std::string kept;
  for (const std::string& name : names_in("."))
    if (name.rfind("DISK-LIB.DAT.replaced-", 0) == 0) kept = name;
  ASSERT_FALSE(kept.empty());
  // By its bare name, as OLVDCNVT and import say it, from another directory.
  ::mkdir("elsewhere", 0755);
  Ran r;
  r.status = run_command("cd elsewhere && " OLVD_BIN_DIR "/olvd -C .. restore " + kept + " 2>&1", &r.err);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("the index rebuilt from it"), std::string::npos) << r.err;
  EXPECT_EQ(library().size(), four.size());
  EXPECT_EQ(index_entries(), entries_for(four));

  // On a terminal the question is asked: no leaves the catalogue, yes
  // replaces it.
  const std::string on_terminal = " | script -qec '" OLVD_BIN_DIR "/olvd import --replace one.csv' /dev/null";
  std::string said;
  EXPECT_EQ(run_command("printf 'n\\n'" + on_terminal, &said), 2) << said;
  EXPECT_NE(said.find("would drop 3 of the 4 diskettes on file.  Replace the catalogue"), std::string::npos) << said;
  EXPECT_EQ(library().size(), four.size());
  EXPECT_EQ(run_command("printf 'y\\n'" + on_terminal, &said), 0) << said;
  EXPECT_EQ(library().size(), 2u);

  // Half or fewer dropped: no question.
  write_file("three.csv", "number,usage_1\n1,PASCAL compiler\n2,WINDOWS 3.1\n");
  EXPECT_EQ(olvd("import --replace three.csv </dev/null").status, 0);
}

// A run that refuses leaves an empty directory empty: no catalogue, no
// image file, no temporary.
TEST(FileSafety, ARefusedRunLeavesAnEmptyDirectoryEmpty) {
  TempDir dir;
  ::mkdir("cat", 0755);
  write_file("notes.txt", "no number in this name\n");
  write_file("00042.img", "not an image\n");
  write_file("bad.csv", "number,usage_1\nabc,x\n");
  const char* runs[] = {"scan --add notes.txt",    "scan --add 00042.img",     "scan --update 00042.img",
                        "scan --add 00043.img",    "scan 00042.img",           "import --replace bad.csv",
                        "import bad.csv",          "export -o out.csv",        "export --format labels",
                        "backup",                  "check",                    "find x"};
  for (const char* args : runs) {
    const Ran r = olvd(std::string("-C cat ") + args);
    EXPECT_NE(r.status, 0) << args;
    EXPECT_TRUE(names_in("cat").empty()) << args << ": " << ::testing::PrintToString(names_in("cat"));
  }
  EXPECT_FALSE(file_exists("out.csv"));
}

TEST(FileSafety, AnExportToAFullDiskSaysTheDiskIsFull) {
  TempDir dir;
  write_catalogue(kFour);
  const Ran r = olvd("export -o /dev/full");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot write /dev/full: no space is left on its disk"), std::string::npos) << r.err;
}

// Every command whose answer goes to standard output fails when the answer
// cannot be written, rather than ending as if it had been said.
TEST(FileSafety, AnAnswerThatCannotBeWrittenIsAFailure) {
  TempDir dir;
  write_catalogue(kFour);
  ASSERT_EQ(olvd("backup").status, 0);
  const char* runs[] = {"find PASCAL", "export", "stats", "stats --format csv", "check", "backup --list"};
  for (const char* args : runs) {
    const Ran r = olvd(std::string(args) + " >/dev/full");
    EXPECT_EQ(r.status, 2) << args << ": " << r.err;
    EXPECT_NE(r.err.find("writ"), std::string::npos) << args << ": " << r.err;
  }
}

TEST(FileSafety, ABackupFolderThatCannotBeMadeSaysWhyAndWhatToDo) {
  TempDir dir;
  write_catalogue(kFour);
  ASSERT_EQ(::symlink("/nonexistent-olvd-disk/backups", "backups"), 0);
  const Ran r = olvd("backup");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("is a symbolic link to /nonexistent-olvd-disk/backups, which does not exist: make that folder"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("File exists"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("olvd check"), std::string::npos) << r.err;
  write_file("a-file", "x");
  const Ran f = olvd("backup a-file");
  EXPECT_EQ(f.status, 2);
  EXPECT_NE(f.err.find("it is a file, not a folder"), std::string::npos) << f.err;
}

}  // namespace
}  // namespace olvd::test
