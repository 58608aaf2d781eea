// olvd import and the file index: --replace brings DISK-FIL.DAT to what
// the file says, in the same replacement as the other files, so that a
// number given to another diskette keeps no file list of the one it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "catalogue/diskette_changes.h"
#include "catalogue/file_names.h"
#include "platform/file_service/file_index.h"
#include "tests/olvd/transfer_fixture.h"
#include "tests/support/disk_images.h"
#include "tests/support/temp_dir.h"

namespace olvd::test {
namespace {

FileRow file(std::string path, std::uint64_t size = 1) {
  FileRow r;
  r.path = std::move(path);
  if (!r.path.ends_with("/")) r.size = size;
  return r;
}

// A file with every value a row can have.
FileRow full_file(std::string path) {
  FileRow r = file(std::move(path), 4000);
  r.mtime = "1991-03-15T10:00:00";
  r.attributes = "RA";
  r.crc32 = std::string("\x01\xab\x00\xff", 4);
  r.md5 = std::string(16, '\x5a');
  r.sha1 = std::string(20, '\x80');
  r.sha256 = std::string(32, '\x0f');
  r.note = "read \"as is\"";
  return r;
}

// Diskettes 1, 2 and 3, with files listed for 1 and 2.
void write_catalogue_with_files() {
  write_catalogue({diskette(1, "LOTUS 123 r2"), diskette(2, "WORD 5.0"), diskette(3, "DOS 3.31")});
  DisketteFiles files;
  ASSERT_TRUE(files.open(true).ok()) << files.error();
  const std::vector<std::pair<unsigned long, std::vector<FileRow>>> rows = {
      {1, {file("123/"), full_file("123/123.EXE"), file("123/CAF\u00c9.TXT", 0)}},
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
  ASSERT_EQ(listed(), "1 123/\n1 123/123.EXE\n1 123/CAF\u00c9.TXT\n2 WORD.EXE\n");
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

TEST(ImportFiles, AJsonExportCarriesTheFilesBackByteForByte) {
  TempDir dir;
  write_catalogue_with_files();
  Ran out = olvd("export --format json -o first.json");
  ASSERT_EQ(out.status, 0) << out.err;
  const std::string first = read_file("first.json");
  EXPECT_NE(first.find("{\"path\":\"123/123.EXE\",\"size\":4000,\"mtime\":\"1991-03-15T10:00:00\",\"attributes\":"
                       "\"RA\",\"crc32\":\"01ab00ff\""),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("{\"path\":\"123/\"}"), std::string::npos) << first;  // the empty values left out
  std::filesystem::create_directory("fresh");
  std::filesystem::current_path("fresh");
  Ran in = olvd("import --replace ../first.json");
  ASSERT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(listed(), "1 123/\n1 123/123.EXE\n1 123/CAF\u00c9.TXT\n2 WORD.EXE\n");
  out = olvd("export --format json -o ../second.json");
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(read_file("../second.json"), first);
  EXPECT_EQ(leftover_files(), "");
  std::filesystem::current_path("..");
}

TEST(ImportFiles, TheFilesOfScannedImagesComeBackThroughAnExport) {
  OLVD_NEEDS_IMAGE_TOOLS();
  TempDir dir;
  make_fat_image("disk1.img", 1440, "GAMES");
  put_directory("disk1.img", "GAMES");
  put_file("disk1.img", "GAMES/PAC.EXE", std::string(3000, 'p'));
  put_file("disk1.img", "Long file name.txt", "long", "1992-07-01 12:34");
  put_file("disk1.img", "EMPTY", "");
  std::filesystem::create_directory("tree");
  write_file("tree/README.TXT", "read me");
  make_iso_image("disk2.iso", "tree", "CDROM");
  std::filesystem::create_directory("cat");
  std::filesystem::current_path("cat");
  Ran scan = olvd("scan --add ../disk1.img ../disk2.iso");
  ASSERT_LE(scan.status, 1) << scan.err;
  Ran out = olvd("export --format json -o ../first.json");
  ASSERT_EQ(out.status, 0) << out.err;
  const std::string first = read_file("../first.json");
  EXPECT_NE(first.find("\"path\":\"GAMES/PAC.EXE\",\"size\":3000"), std::string::npos) << first;
  EXPECT_NE(first.find("\"path\":\"README.TXT\""), std::string::npos) << first;
  std::filesystem::create_directory("../fresh");
  std::filesystem::current_path("../fresh");
  Ran in = olvd("import --replace ../first.json");
  ASSERT_EQ(in.status, 0) << in.err;
  out = olvd("export --format json -o ../second.json");
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(read_file("../second.json"), first);
  std::filesystem::current_path("..");
}

TEST(ImportFiles, UpdateReplacesTheRowsOfADisketteWithFilesAndKeepsTheOthers) {
  TempDir dir;
  write_catalogue_with_files();
  write_file("u.json",
             "[{\"number\": 1, \"usage_1\": \"QUATTRO Pro\", \"files\": [{\"path\": \"Q.EXE\", \"size\": 5}]},\n"
             " {\"number\": 2, \"usage_1\": \"WORD 5.5\"}]");
  Ran in = olvd("import --merge --update u.json");
  ASSERT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(listed(), "1 Q.EXE\n2 WORD.EXE\n");
}

// A dry run counts what the import would do, the files of each diskette
// compared with the rows on file as the import compares them.
TEST(ImportFiles, ADryRunCountsTheDiskettesWhoseFilesWouldChange) {
  struct Case {
    const char* name;
    bool without_file_index;  // the catalogue has no file lists
    const char* from;
    const char* to;  // in the export, from -> to
    const char* counts;
  };
  const Case cases[] = {
      {"an export of the catalogue itself", false, "", "", "added 0, updated 0, left alone 3, refused 0"},
      {"one file renamed", false, "\"WORD.EXE\"", "\"WORD5.EXE\"", "added 0, updated 1, left alone 2, refused 0"},
      {"a catalogue without file lists", true, "", "", "added 0, updated 2, left alone 1, refused 0"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_catalogue_with_files();
    ASSERT_EQ(olvd("export --format json -o rows.json").status, 0) << c.name;
    std::string rows = read_file("rows.json");
    if (*c.from) rows.replace(rows.find(c.from), std::string(c.from).size(), c.to);
    write_file("rows.json", rows);
    if (c.without_file_index) {
      ASSERT_EQ(std::remove("DISK-FIL.DAT"), 0);
    }
    const Ran dry = olvd("import --merge --update --dry-run rows.json");
    EXPECT_EQ(dry.status, 0) << c.name << ": " << dry.err;
    EXPECT_NE(dry.err.find("would have " + std::string(c.counts)), std::string::npos) << c.name << ": " << dry.err;
    const Ran real = olvd("import --merge --update rows.json");
    EXPECT_EQ(real.status, 0) << c.name << ": " << real.err;
    EXPECT_NE(real.err.find("import: " + std::string(c.counts)), std::string::npos) << c.name << ": " << real.err;
  }
}

// A diskette with more files than one object's bound takes: the array is
// read element by element.
TEST(ImportFiles, ADisketteOfManyFilesIsNotRefusedByTheBoundOfAnObject) {
  TempDir dir;
  write_catalogue({diskette(1, "LOTUS 123 r2")});
  std::string json = "[{\"number\": 7, \"usage_1\": \"Many\", \"files\": [";
  for (int i = 0; i < 3000; ++i) json += (i ? ",\n" : "") + std::string("{\"path\": \"F") + std::to_string(i) + ".TXT\"}";
  json += "]}]";
  ASSERT_GT(json.size(), 16384u);
  write_file("many.json", json);
  Ran in = olvd("import many.json");
  ASSERT_EQ(in.status, 0) << in.err;
  const std::string l = listed();
  EXPECT_EQ(static_cast<long>(std::count(l.begin(), l.end(), '\n')), 3000) << l.substr(0, 200);
}

struct BadFiles {
  const char* name;
  const char* json;
  const char* message;
};
constexpr BadFiles kBadFiles[] = {
    {"a file without a path", "[{\"number\": 5, \"files\": [{\"size\": 1}]}]", "files[0] has no path"},
    {"a digest of the wrong length", "[{\"number\": 5, \"files\": [{\"path\": \"A\", \"md5\": \"abc\"}]}]",
     "files[0]: the md5 \"abc\" is not 32 hexadecimal digits"},
    {"a size that is text", "[{\"number\": 5, \"files\": [{\"path\": \"A\", \"size\": \"1\"}]}]",
     "the size is not a whole number"},
    {"a value of no file", "[{\"number\": 5, \"files\": [{\"path\": \"A\", \"colour\": \"red\"}]}]",
     "\"colour\" is not a value of a file"},
    {"an element that is no object", "[{\"number\": 5, \"files\": [\"A\"]}]", "where a file's object should be"},
    {"two elements without a comma", "[{\"number\": 5, \"files\": [{\"path\": \"A\"} {\"path\": \"B\"}]}]",
     "where a comma or its end should be"},
    {"an element past its bound", nullptr, "an element of \"files\" longer than"},
    {"files given twice", "[{\"number\": 5, \"files\": [{\"path\": \"A\"}], \"files\": [{\"path\": \"B\"}]}]",
     "the key \"files\" comes twice in the object"},
    {"files given twice, the first no list", "[{\"number\": 5, \"files\": 3, \"files\": [{\"path\": \"B\"}]}]",
     "the value of files is not a list"},
    {"files given twice, the second no list", "[{\"number\": 5, \"files\": [{\"path\": \"B\"}], \"files\": 3}]",
     "the key \"files\" comes twice in the object"},
    {"files that are no list", "[{\"number\": 5, \"files\": {\"path\": \"A\"}}]", "the value of files is not a list"},
    {"files that are text", "[{\"number\": 5, \"files\": \"A\"}]", "the value of files is not a list"},
    {"files under an escaped key", "[{\"number\": 5, \"fil\\u0065s\": [{\"path\": \"A\"}]}]",
     "the key \"files\" is written with an escape"},
    {"a sector count that is a list", "[{\"number\": 5, \"sectors\": {\"bad\": [1]}}]",
     "sectors: the value of bad is a list, not text"},
    {"a sector value that is an object", "[{\"number\": 5, \"sectors\": {\"faults\": {\"a\": 1}}}]",
     "sectors: the value of faults is an object, not text"},
};

TEST(ImportFiles, ABadFileOfAnObjectIsNamedAndNothingChanges) {
  for (const BadFiles& c : kBadFiles) {
    TempDir dir;
    write_catalogue({diskette(1, "LOTUS 123 r2")});
    const std::string before = catalogue_bytes();
    write_file("bad.json", c.json ? c.json
                                  : "[{\"number\": 5, \"files\": [{\"path\": \"" + std::string(9000, 'A') + "\"}]}]");
    Ran in = olvd("import bad.json");
    EXPECT_NE(in.status, 0) << c.name;
    EXPECT_NE(in.err.find(c.message), std::string::npos) << c.name << ": " << in.err;
    EXPECT_EQ(catalogue_bytes(), before) << c.name;
  }
}

// An import that fails as it writes (the disk full: a file size limit, with
// its signal ignored, so that a write past it fails as a full disk's does)
// keeps nothing, not even the empty files it made for the files of its rows.
// The limit grows from the smallest until the import succeeds, so that each
// write of the way fails once.
TEST(ImportFiles, AnImportFailingAsItWritesLeavesNoFileItMade) {
  int faults = 0;
  bool succeeded = false;
  for (long limit = 1; limit < (1L << 20) && !succeeded; limit += std::max(1L, limit / 8)) {
    TempDir dir;
    write_catalogue({diskette(1, "LOTUS 123 r2")});
    const std::vector<LibRecord> records = library();
    const std::string before = catalogue_bytes();
    write_file("rows.json", "[{\"number\": 5, \"usage_1\": \"WORD\", \"files\": [{\"path\": \"W.EXE\", \"size\": 3}]}]");
    std::string out;
    const int status = run_command("trap '' XFSZ; ulimit -f " + std::to_string(limit) + "; " + OLVD_BIN_DIR +
                                       "/olvd import rows.json 2>&1",
                                   &out);
    if (status == 0) {
      succeeded = true;
      EXPECT_EQ(listed(), "5 W.EXE\n") << limit;
      continue;
    }
    ++faults;
    EXPECT_NE(out.find("import: "), std::string::npos) << limit << ": " << out;
    // A commit refused part way leaves its journal, which the next open
    // rolls back: what is read then is the catalogue as it was, to the byte.
    EXPECT_FALSE(file_exists("DISK-IMG.DAT")) << limit << ": " << out;
    EXPECT_FALSE(file_exists("DISK-FIL.DAT")) << limit << ": " << out;
    EXPECT_TRUE(library() == records) << limit << ": " << out;
    EXPECT_TRUE(catalogue_bytes() == before) << limit << ": " << out;
  }
  EXPECT_TRUE(succeeded);
  EXPECT_GT(faults, 0);
}

}  // namespace
}  // namespace olvd::test
