// olvd files and the DFXML it writes, held to The Sleuth Kit's own fiwalk:
// for the same image, the set of (path, size, MD5, SHA-1) of the allocated
// files is the same, but for the FAT short names with bytes from 0x80 that
// fiwalk gives as "^" and olvd decodes as code page 437.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/disk_images.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tools.h"

namespace olvd::test {
namespace {

using FileKey = std::tuple<std::string, std::string, std::string, std::string>;  // path, size, md5, sha1

std::string unescaped(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities)
    for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, std::strlen(from), to);
  return s;
}

// The text of the first <tag ...>...</tag> inside `block` whose opening
// holds `attribute` (empty: any).
std::string element(const std::string& block, const std::string& tag, const std::string& attribute = {}) {
  for (std::size_t from = 0;;) {
    const std::size_t open = block.find("<" + tag, from);
    if (open == std::string::npos) return {};
    const std::size_t close_of_open = block.find('>', open);
    const std::string opening = block.substr(open, close_of_open - open);
    from = close_of_open;
    if (opening.size() > tag.size() + 1 && opening[tag.size() + 1] != ' ') continue;
    if (!attribute.empty() && opening.find(attribute) == std::string::npos) continue;
    const std::size_t end = block.find("</" + tag + ">", close_of_open);
    return unescaped(block.substr(close_of_open + 1, end - close_of_open - 1));
  }
}

// The allocated regular files of a DFXML document.
std::set<FileKey> files_of(const std::string& xml) {
  std::set<FileKey> out;
  for (std::size_t at = 0; (at = xml.find("<fileobject", at)) != std::string::npos;) {
    const std::size_t end = xml.find("</fileobject>", at);
    const std::string block = xml.substr(at, end - at);
    at = end;
    if (element(block, "name_type") != "r" || element(block, "alloc") != "1") continue;
    const std::string name = element(block, "filename");
    if (name.empty() || name[0] == '$' || name.find("(Volume Label Entry)") != std::string::npos) continue;
    std::string md5 = element(block, "hashdigest", "md5"), sha1 = element(block, "hashdigest", "sha1");
    for (std::string* d : {&md5, &sha1})
      for (char& c : *d) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string size = element(block, "filesize");
    // fiwalk digests nothing of an empty file; olvd gives an empty file's digests.
    if (size == "0" && md5.empty()) md5 = "d41d8cd98f00b204e9800998ecf8427e";
    if (size == "0" && sha1.empty()) sha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    out.insert({name, size, md5, sha1});
  }
  return out;
}

// A path with each character beyond ASCII as "^", as fiwalk gives a FAT
// short name's bytes from 0x80.
std::string with_carets(const std::string& path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto b = static_cast<unsigned char>(path[i]);
    if (b < 0x80) out += path[i];
    else if ((b & 0xC0) == 0xC0) out += '^';
  }
  return out;
}

class FileListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = missing_tool("fiwalk")) GTEST_SKIP() << *why;
    if (auto why = missing_tool("xmllint")) GTEST_SKIP() << *why;
    std::filesystem::create_directory(dir_.file("cat"));
  }
  int olvd(const std::string& args, std::string* out = nullptr) const {
    return run_command("cd " + shell_quoted(dir_.path()) + " && " OLVD_BIN_DIR "/olvd -C cat " + args + " 2>/dev/null",
                       out);
  }
  // Scans the image as diskette `number` and holds its DFXML to fiwalk's.
  void expect_as_fiwalk(const std::string& image, unsigned number) {
    ASSERT_LE(olvd("scan --add --number " + std::to_string(number) + " " + shell_quoted(image)), 1);
    std::string ours, theirs;
    ASSERT_EQ(olvd("files --format dfxml " + std::to_string(number), &ours), 0);
    write_file(dir_.file("ours.xml"), ours);
    EXPECT_EQ(run_command("xmllint --noout " + shell_quoted(dir_.file("ours.xml"))), 0) << ours;
    ASSERT_EQ(run_command("fiwalk -X " + shell_quoted(dir_.file("theirs.xml")) + " " + shell_quoted(image) +
                          " >/dev/null 2>&1"),
              0);
    theirs = read_file(dir_.file("theirs.xml"));
    const std::set<FileKey> reference = files_of(theirs);
    std::set<FileKey> got;
    for (FileKey k : files_of(ours)) {
      if (!reference.count(k)) std::get<0>(k) = with_carets(std::get<0>(k));
      got.insert(k);
    }
    EXPECT_FALSE(reference.empty());
    EXPECT_EQ(got, reference) << image;
  }

  TempDir dir_;
};

TEST_F(FileListTest, AFatImageListsAsFiwalkDoes) {
  OLVD_NEEDS_IMAGE_TOOLS();
  const std::string image = dir_.file("fat.img");
  make_fat_image(image, 1440, "FILES");
  put_directory(image, "GAMES");
  put_directory(image, "GAMES/DEEP");
  put_directory(image, "GAMES/DEEP/DEEPER");
  put_file(image, "GAMES/DEEP/DEEPER/DOOM.EXE", "doom");
  put_file(image, "A long file name & more.txt", "long");
  put_file(image, "M\u00fcller Br\u00e4u.doc", "umlaut");
  put_file(image, "EMPTY.TXT", "");
  put_file(image, "CAFX.TXT", "cafe");
  put_file(image, "BIG.BIN", std::string(1'400'000, 'b'));
  std::string bytes = read_file(image);
  const std::size_t at = bytes.find("CAFX    TXT");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 3] = '\x82';
  write_file(image, bytes);
  expect_as_fiwalk(image, 1);

  // The tree and the flat list show the same files.
  std::string tree, flat;
  ASSERT_EQ(olvd("files 1", &tree), 0);
  EXPECT_NE(tree.find("\n      DEEPER/"), std::string::npos) << tree;
  EXPECT_NE(tree.find("\n        DOOM.EXE  4"), std::string::npos) << tree;
  EXPECT_NE(tree.find("CAF\u00e9.TXT"), std::string::npos) << tree;
  ASSERT_EQ(olvd("files --flat --hashes 1", &flat), 0);
  EXPECT_NE(flat.find("  GAMES/DEEP/DEEPER/DOOM.EXE  4"), std::string::npos) << flat;
  EXPECT_NE(flat.find("md5:d41d8cd98f00b204e9800998ecf8427e"), std::string::npos) << flat;  // the empty file
  // Not listed: a number with no files says so and gives 1.
  EXPECT_EQ(olvd("files 2"), 1);
}

TEST_F(FileListTest, AnIsoImageListsAsFiwalkDoes) {
  OLVD_NEEDS_IMAGE_TOOLS();
  const std::string tree = dir_.file("tree");
  std::filesystem::create_directories(tree + "/DOCS/OLD");
  write_file(tree + "/README.TXT", "read me");
  write_file(tree + "/DOCS/OLD/NOTES.TXT", "notes");
  write_file(tree + "/DOCS/EMPTY.DAT", "");
  make_iso_image(dir_.file("cd.iso"), tree, "CD");
  expect_as_fiwalk(dir_.file("cd.iso"), 2);
}

// The export gives one document over every diskette the query selects.
TEST_F(FileListTest, TheExportIsOneDocumentOfEveryDiskette) {
  OLVD_NEEDS_IMAGE_TOOLS();
  for (unsigned n : {3u, 4u}) {
    const std::string image = dir_.file("0000" + std::to_string(n) + ".img");
    make_fat_image(image, 360);
    put_file(image, "DISK" + std::to_string(n) + ".TXT", "x");
    ASSERT_EQ(olvd("scan --add " + shell_quoted(image)), 0);
  }
  std::string xml;
  ASSERT_EQ(olvd("export --format dfxml", &xml), 0);
  write_file(dir_.file("all.xml"), xml);
  EXPECT_EQ(run_command("xmllint --noout " + shell_quoted(dir_.file("all.xml"))), 0) << xml;
  EXPECT_EQ(files_of(xml).size(), 2u);
  EXPECT_NE(xml.find("/00003.img</image_filename>"), std::string::npos) << xml;
  ASSERT_EQ(olvd("export --format dfxml DISK4*", &xml), 0);
  EXPECT_EQ(files_of(xml).size(), 1u) << xml;
}

}  // namespace
}  // namespace olvd::test
