// olvd export to a file: made whole under another name and then put at its
// name; a name that is no regular file (a FIFO, a device) is written to as
// it is and stays what it was; a symbolic link keeps pointing where it did.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tests/olvd/transfer_fixture.h"
#include "tests/support/temp_dir.h"

namespace olvd::test {
namespace {

const std::vector<LibRecord> kRecords = {diskette(1, "LOTUS 123"), diskette(2, "WORD 5.0", "B02")};

TEST(Export, AFifoIsWrittenToAndStaysAFifo) {
  TempDir dir;
  write_catalogue(kRecords);
  ASSERT_EQ(::mkfifo("pipe.csv", 0600), 0);
  std::string read;
  std::thread reader([&] {
    const int fd = ::open("pipe.csv", O_RDONLY);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) read.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
  });
  Ran out = olvd("export -o pipe.csv");
  reader.join();
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_NE(read.find("00002,1991-01-15,4,HOME,B02,1of1,WORD 5.0,"), std::string::npos) << read;
  struct stat sb {};
  ASSERT_EQ(::lstat("pipe.csv", &sb), 0);
  EXPECT_TRUE(S_ISFIFO(sb.st_mode));
  for (const auto& e : std::filesystem::directory_iterator("."))
    EXPECT_EQ(e.path().filename().string().find(".olvd-"), std::string::npos) << e.path();
}

TEST(Export, ASymbolicLinkKeepsPointingAtTheFileItNames) {
  TempDir dir;
  write_catalogue(kRecords);
  ASSERT_EQ(run_command("mkdir keep && echo old > keep/real.csv && ln -s keep/real.csv link.csv"), 0);
  Ran out = olvd("export -o link.csv --format tsv");
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_TRUE(std::filesystem::is_symlink("link.csv"));
  EXPECT_EQ(read_file("keep/real.csv").rfind("number\tdate\t", 0), 0u);
}

// A diskette with no date (00/00/00) is written with none in every data
// format, its last update too, and an import takes it back as no date.
TEST(Export, NoDateIsWrittenAsNone) {
  TempDir dir;
  LibRecord undated = diskette(3, "UNDATED disk");
  undated.put_digits(lib_date, 0);
  set_date_key(undated);
  undated.put_digits(lib_last_update, 0);
  write_catalogue({kRecords[0], undated});
  const struct {
    const char* format;
    const char* row;
  } kFormats[] = {
      {"csv", "\r\n00003,,4,HOME,B01,1of1,UNDATED disk,,,,,,,UNDATED,,\r\n"},
      {"tsv", "\n00003\t\t4\tHOME\tB01\t1of1\tUNDATED disk\t\t\t\t\t\t\tUNDATED\t\t\n"},
      {"json", "{\"number\":\"00003\",\"date\":\"\",\"size\":\"4\""},
  };
  for (const auto& f : kFormats) {
    Ran out = olvd(std::string("export --format ") + f.format);
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_NE(out.out.find(f.row), std::string::npos) << f.format << ":\n" << out.out;
    EXPECT_EQ(out.out.find("00/00/00"), std::string::npos) << f.format;
  }
  ASSERT_EQ(olvd("export -o all.csv").status, 0);
  Ran in = olvd("import --replace all.csv");
  ASSERT_EQ(in.status, 0) << in.err;
  const std::vector<LibRecord> back = library();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1], undated);
}

TEST(Export, WhatCannotBeDoneIsSaidAndLeavesNoFile) {
  TempDir dir;
  Ran none = olvd("export -o out.csv");
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("no catalogue here: DISK-LIB.DAT is missing"), std::string::npos) << none.err;
  EXPECT_FALSE(file_exists("out.csv"));
  write_catalogue(kRecords);
  Ran nowhere = olvd("export -o missing/out.csv");
  EXPECT_EQ(nowhere.status, 2);
  EXPECT_NE(nowhere.err.find("cannot write"), std::string::npos) << nowhere.err;
  Ran format = olvd("export --format xml");
  EXPECT_EQ(format.status, 2);
  EXPECT_NE(format.err.find("xml"), std::string::npos) << format.err;
}

}  // namespace
}  // namespace olvd::test
