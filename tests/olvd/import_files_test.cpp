// olvd import and the file index: --replace brings DISK-FIL.DAT to what
// the file says, in the same replacement as the other files, so that a
// number given to another diskette keeps no file list of the one it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/diskette_changes.h"
#include "common/file_index.h"
#include "common/file_names.h"
#include "tests/olvd/transfer_fixture.h"
#include "tests/support/temp_dir.h"

namespace olvd::test {
namespace {

FileRow file(std::string path, std::uint64_t size = 1) {
  FileRow r;
  r.path = std::move(path);
  if (!r.path.ends_with("/")) r.size = size;
  return r;
}

// Diskettes 1, 2 and 3, with files listed for 1 and 2.
void write_catalogue_with_files() {
  write_catalogue({diskette(1, "LOTUS 123 r2"), diskette(2, "WORD 5.0"), diskette(3, "DOS 3.31")});
  DisketteFiles files;
  ASSERT_TRUE(files.open(true).ok()) << files.error();
  const std::vector<std::pair<unsigned long, std::vector<FileRow>>> rows = {
      {1, {file("123/"), file("123/123.EXE", 4000)}},
      {2, {file("WORD.EXE", 9000)}},
  };
  for (const auto& [number, r] : rows) {
    LibRecord record;
    record.put_digits(lib_number, number);
    ASSERT_TRUE(files.read(number, record).ok());
    ASSERT_TRUE(files.replace(record, nullptr, &r).ok()) << files.error();
  }
}

// The paths listed for each diskette, "number path" a line.
std::string listed() {
  IndexedFile lib(kDiskLib);
  if (!lib.open(OpenMode::input).ok()) return "no library";
  FileIndex index(folded_path);
  if (FileStatus s = index.attach(lib); !s.ok()) return "no file index (" + std::string(s.code()) + ")";
  std::string out;
  EXPECT_TRUE(index.each_row([&](unsigned long n, const FileRow& r) {
    out += std::to_string(n) + " " + r.path + "\n";
    return true;
  }).ok());
  return out;
}

TEST(ImportFiles, ReplaceLeavesNoFileListOfADisketteTheFileDoesNotList) {
  TempDir dir;
  write_catalogue_with_files();
  ASSERT_EQ(listed(), "1 123/\n1 123/123.EXE\n2 WORD.EXE\n");
  // 1 is another diskette now, 2 is gone, 3 stays.
  write_file("new.csv", "number,usage_1\n1,QUATTRO Pro\n3,DOS 3.31\n");
  Ran in = olvd("import --replace --yes new.csv");
  ASSERT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(listed(), "");
  EXPECT_EQ(leftover_files(), "");
  // The old file index is kept aside with the old library.
  bool aside = false;
  for (const auto& e : std::filesystem::directory_iterator("."))
    aside = aside || e.path().filename().string().starts_with("DISK-FIL.DAT.replaced-");
  EXPECT_TRUE(aside);
}

TEST(ImportFiles, ReplaceOfACatalogueWithoutFileListsMakesNone) {
  TempDir dir;
  write_catalogue({diskette(1, "LOTUS 123 r2")});
  write_file("new.csv", "number,usage_1\n1,QUATTRO Pro\n");
  Ran in = olvd("import --replace new.csv");
  ASSERT_EQ(in.status, 0) << in.err;
  EXPECT_FALSE(file_exists("DISK-FIL.DAT"));
}

}  // namespace
}  // namespace olvd::test
