// The media beyond raw PC images: each file system of ours held to the
// listing of the tool that made its fixture (hls, cpmls, cc1541, unadf),
// the containers made by dsktrans held to the raw image they came from,
// every fixture wrapped (gzip, zip, 7z), and bad images of each kind
// refused or read bounded with the catalogue left as it was.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/img_record.h"
#include "catalogue/lib_record.h"
#include "catalogue/file_names.h"
#include "olvd/dfxml.h"
#include "olvd/media.h"
#include "platform/file_service/file_index.h"
#include "platform/file_service/indexed_file.h"
#include "tests/support/disk_images.h"
#include "tests/support/temp_dir.h"

namespace olvd::test {
namespace {

using cli::FoundMedium;

bool have(const std::string& tool) { return run_command("command -v " + tool + " >/dev/null 2>&1") == 0; }

#define NEEDS(tool) \
  if (!have(tool)) GTEST_SKIP() << "needs " << tool

// read_media() of the built module, as olvd scan calls it.
bool read_media(const std::string& path, std::vector<FoundMedium>& found, std::string& why) {
  using Entry = bool (*)(const std::string&, std::time_t, std::vector<FoundMedium>&, std::string&);
  static void* module = ::dlopen(OLVD_BIN_DIR "/olvd-images.so", RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    why = "module not loaded";
    return false;
  }
  static auto entry = reinterpret_cast<Entry>(::dlsym(module, "olvd_read_media_v1"));
  return entry(path, std::time(nullptr), found, why);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A listing as (path in lower case, size) pairs: what both sides must say.
using Listing = std::set<std::pair<std::string, std::uint64_t>>;

Listing ours(const FoundMedium& f) {
  Listing l;
  for (const cli::FsEntry& e : f.listing)
    if (!e.directory) l.insert({lower(e.path), e.size});
  return l;
}

FoundMedium read_one(const std::string& path) {
  std::vector<FoundMedium> found;
  std::string why;
  EXPECT_TRUE(read_media(path, found, why)) << path << ": " << why;
  EXPECT_EQ(found.size(), 1u) << path;
  if (found.size() != 1) return {};
  EXPECT_EQ(found[0].refused, "") << path;
  return found[0];
}

std::string sh(const std::string& command) {
  std::string out;
  EXPECT_EQ(run_command(command + " 2>/dev/null", &out), 0) << command;
  return out;
}

std::string sha256_of_file(const std::string& path) { return sh("sha256sum " + shell_quoted(path)).substr(0, 64); }

// The content digest of the listed file at `path` (lower case).
std::string content_of(const FoundMedium& f, const std::string& path) {
  for (const cli::FsEntry& e : f.listing)
    if (lower(e.path) == path) return e.sha256.empty() ? "unread: " + e.unread : e.sha256;
  return "not listed";
}

void pad(const std::string& path, std::size_t size, char fill) {
  std::string bytes = read_file(path);
  if (bytes.size() < size) bytes.append(size - bytes.size(), fill);
  write_file(path, bytes);
}

class MediaTest : public ::testing::Test {
 protected:
  // hfsutils keep the mounted volume in $HOME/.hcwd: each test its own.
  void SetUp() override { ::setenv("HOME", dir_.path().c_str(), 1); }
  std::string at(const std::string& name) const { return dir_.file(name); }
  // Each wrapping of an image reads as the image itself: same listing,
  // same digest of the image inside, the member named.
  void expect_wrapped_alike(const std::string& image, const FoundMedium& raw) {
    const std::string name = std::filesystem::path(image).filename().string();
    const std::string q = shell_quoted(image);
    sh("gzip -k -f " + q + " && bzip2 -k -f " + q + " && xz -k -f " + q);
    sh("cd " + shell_quoted(dir_.path()) + " && zip -q -j " + shell_quoted(name + ".zip") + " " + q);
    sh("cd " + shell_quoted(dir_.path()) + " && 7z a -bd -y " + shell_quoted(name + ".7z") + " " + q + " >/dev/null");
    for (const std::string& wrapped : {image + ".gz", image + ".bz2", image + ".xz", image + ".zip", image + ".7z"}) {
      const FoundMedium w = read_one(wrapped);
      EXPECT_EQ(ours(w), ours(raw)) << wrapped;
      EXPECT_EQ(w.medium.entries.size(), raw.medium.entries.size()) << wrapped;
      EXPECT_EQ(w.medium.sha256, raw.medium.sha256) << wrapped;
      EXPECT_EQ(w.member, name) << wrapped;
      EXPECT_NE(w.wrapper, "") << wrapped;
    }
  }
  // The sectors' row the catalogue in `catalogue` keeps of a diskette.
  std::optional<SectorsRow> sectors_kept(unsigned long number, const std::string& catalogue = "cat") const {
    IndexedFile lib(kDiskLib);
    lib.set_path(at(catalogue + "/DISK-LIB.DAT"));
    std::optional<SectorsRow> row;
    if (!lib.open(OpenMode::input).ok()) return row;
    FileIndex index(folded_path);
    EXPECT_TRUE(index.attach(lib, at(catalogue + "/DISK-FIL.DAT")).ok()) << index.last_error();
    EXPECT_TRUE(index.sectors_of(number, row).ok()) << index.last_error();
    index.detach();
    (void)lib.close();
    return row;
  }
  TempDir dir_;
};

// hls -a -l -R: "f  TYPE/CREA  rsrc  data date name" under ":Folder:" heads.
Listing hls_listing(const std::string& image) {
  std::istringstream in(sh("hmount " + shell_quoted(image) + " >/dev/null && hls -a -l -R; humount"));
  Listing l;
  std::string line, folder;
  while (std::getline(in, line)) {
    if (line.size() > 1 && line[0] == ':' && line.back() == ':') {
      folder = line.substr(1, line.size() - 2);
      std::replace(folder.begin(), folder.end(), ':', '/');
      folder += "/";
      continue;
    }
    if (line.rfind("f ", 0) != 0) continue;
    std::istringstream words(line);
    std::string kind, type, rsrc, data, month, day, time;
    words >> kind >> type >> rsrc >> data >> month >> day >> time;
    std::string name;
    std::getline(words, name);
    name.erase(0, name.find_first_not_of(' '));
    l.insert({lower(folder + name), std::stoull(data)});
  }
  return l;
}

TEST_F(MediaTest, HfsListingsAreHlsListings) {
  NEEDS("hformat");
  for (const unsigned kib : {800u, 1440u}) {  // hformat makes nothing smaller
    const std::string image = at("mac" + std::to_string(kib) + ".img");
    sh("dd if=/dev/zero of=" + shell_quoted(image) + " bs=1024 count=" + std::to_string(kib));
    write_file(at("a.txt"), std::string(1000, 'a'));
    write_file(at("b.txt"), std::string(70000, 'b'));
    sh("hformat -l 'Games Disk' " + shell_quoted(image) + " >/dev/null && hmount " + shell_quoted(image) +
       " >/dev/null && hcopy -r " + shell_quoted(at("a.txt")) + " ':Read Me' && hmkdir Folder && hmkdir :Folder:Inner && hcopy -r " +
       shell_quoted(at("b.txt")) + " :Folder:Inner:Big && hcopy -r " + shell_quoted(at("a.txt")) + " ':Folder:Small' ; humount");
    const FoundMedium f = read_one(image);
    EXPECT_EQ(f.medium.file_system, "HFS") << kib;
    EXPECT_EQ(f.medium.volume_label, "Games Disk") << kib;
    EXPECT_EQ(ours(f), hls_listing(image)) << kib;
    EXPECT_EQ(ours(f).size(), 3u) << kib;
    EXPECT_EQ(content_of(f, "read me"), sha256_of_file(at("a.txt"))) << kib;
    EXPECT_EQ(content_of(f, "folder/inner/big"), sha256_of_file(at("b.txt"))) << kib;
    if (kib == 1440) expect_wrapped_alike(image, f);
  }
}

// cpmls -l: "N:" heads, then "perm size month day year name".
Listing cpmls_listing(const std::string& format, const std::string& image) {
  std::istringstream in(sh("cpmls -f " + format + " -l " + shell_quoted(image)));
  Listing l;
  std::string line, user = "0";
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == ':') {
      user = line.substr(0, line.size() - 1);
      continue;
    }
    std::istringstream words(line);
    std::string perm, size, month, day, year, name;
    if (!(words >> perm >> size >> month >> day >> year >> name)) continue;
    l.insert({lower(user == "0" ? name : user + ":" + name), std::stoull(size)});
  }
  return l;
}

TEST_F(MediaTest, CpmListingsAreCpmlsListingsInEveryFormat) {
  NEEDS("mkfs.cpm");
  struct Case {
    const char* format;
    std::size_t size;
  };
  const Case cases[] = {{"ibm-3740", 256256}, {"kpii", 204800}, {"kpiv", 409600}, {"osborne1", 204800},
                        {"cpcsys", 184320},   {"cpcdata", 184320}, {"pcw", 184320}};
  write_file(at("a.com"), std::string(1000, 'a'));
  write_file(at("b.txt"), std::string(20000, 'b'));
  for (const Case& c : cases) {
    const std::string image = at(std::string(c.format) + ".img");
    sh(std::string("mkfs.cpm -f ") + c.format + " " + shell_quoted(image));
    sh(std::string("cpmcp -f ") + c.format + " " + shell_quoted(image) + " " + shell_quoted(at("a.com")) + " 0:pip.com");
    sh(std::string("cpmcp -f ") + c.format + " " + shell_quoted(image) + " " + shell_quoted(at("b.txt")) + " 3:letter.txt");
    pad(image, c.size, '\xE5');  // a whole diskette, as a copy of one is
    const FoundMedium f = read_one(image);
    EXPECT_NE(f.medium.file_system.find(c.format), std::string::npos) << c.format << ": " << f.medium.file_system;
    EXPECT_EQ(ours(f), cpmls_listing(c.format, image)) << c.format;
    EXPECT_EQ(ours(f).size(), 2u) << c.format;
    EXPECT_EQ(content_of(f, "pip.com"), sha256_of_file(at("a.com"))) << c.format;
    EXPECT_EQ(content_of(f, "3:letter.txt"), sha256_of_file(at("b.txt"))) << c.format;
    if (std::string(c.format) == "ibm-3740") expect_wrapped_alike(image, f);
  }
}

// cc1541's listing: blocks "name" type.
std::set<std::pair<std::string, std::string>> cc1541_listing(const std::string& image) {
  std::istringstream in(sh("cc1541 " + shell_quoted(image)));
  std::set<std::pair<std::string, std::string>> l;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t open = line.find('"'), close = line.find('"', open + 1);
    if (open == std::string::npos || close == std::string::npos || line.find("\x1b[") != std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string type;
    rest >> type;
    l.insert({line.substr(open + 1, close - open - 1), lower(type)});
  }
  return l;
}

TEST_F(MediaTest, CommodoreListingsAreCc1541Listings) {
  NEEDS("cc1541");
  write_file(at("a.prg"), std::string(1000, 'a'));
  write_file(at("b.seq"), std::string(3000, 'b'));
  for (const std::string ext : {"d64", "d71", "d81"}) {
    const std::string image = at("disk." + ext);
    sh("cc1541 -n 'work disk' -i 'ab' -f 'hello' -w " + shell_quoted(at("a.prg")) + " -T SEQ -f 'letters' -w " +
       shell_quoted(at("b.seq")) + " " + shell_quoted(image) + " >/dev/null");
    const FoundMedium f = read_one(image);
    std::set<std::pair<std::string, std::string>> listed;
    for (const cli::FsEntry& e : f.listing) listed.insert({e.path, lower(e.attributes)});
    EXPECT_EQ(listed, cc1541_listing(image)) << ext;
    EXPECT_EQ(ours(f), (Listing{{"hello", 1000}, {"letters", 3000}})) << ext;
    EXPECT_EQ(f.medium.volume_label, "work disk ab") << ext;
    EXPECT_EQ(content_of(f, "hello"), sha256_of_file(at("a.prg"))) << ext;
    EXPECT_EQ(content_of(f, "letters"), sha256_of_file(at("b.seq"))) << ext;
    if (ext == "d64") {
      expect_wrapped_alike(image, f);
      // With its error bytes: one sector of bad data, one not found.
      std::string bytes = read_file(image);
      std::string errors(683, '\x01');
      errors[5] = '\x05';
      errors[200] = '\x02';
      write_file(at("errors.d64"), bytes + errors);
      const FoundMedium e = read_one(at("errors.d64"));
      EXPECT_EQ(ours(e), ours(f));
      ASSERT_EQ(e.faults.size(), 2u);
      EXPECT_EQ(e.faults[0].kind, cli::SectorFault::Kind::bad_data);
      EXPECT_EQ(e.faults[1].kind, cli::SectorFault::Kind::missing);
    }
  }
}

// 40-track diskettes (the BAM of SPEED DOS and of DOLPHIN DOS, as cc1541
// writes them), one with its error bytes, and a 42-track one (the same with
// two empty tracks more): a file that runs on into tracks 36 to 40 is read
// whole, and the listing is cc1541's.
TEST_F(MediaTest, CommodoreDiskettesOf40And42TracksAreCc1541Listings) {
  NEEDS("cc1541");
  std::string big(175000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  write_file(at("big.prg"), big);
  write_file(at("small.prg"), "hi");
  struct Case {
    const char* name;
    const char* option;
    std::size_t extra_tracks;
    bool errors;
  };
  const Case cases[] = {{"40 tracks, SPEED DOS", "-4", 0, false},
                        {"40 tracks, DOLPHIN DOS", "-5", 0, false},
                        {"40 tracks with error bytes", "-4", 0, true},
                        {"42 tracks", "-4", 2, false}};
  for (const Case& c : cases) {
    const std::string image = at("tracks.d64");
    std::filesystem::remove(image);
    sh("cc1541 " + std::string(c.option) + " -n 'long disk' -i 'ld' -f 'big' -w " + shell_quoted(at("big.prg")) +
       " -f 'small' -w " + shell_quoted(at("small.prg")) + " " + shell_quoted(image) + " >/dev/null");
    std::string bytes = read_file(image);
    ASSERT_EQ(bytes.size(), 768u * 256) << c.name;
    bytes += std::string(c.extra_tracks * 17 * 256, '\0');
    if (c.errors) {
      std::string errors(768, '\x01');
      errors[683 + 3] = '\x05';  // track 36, sector 3
      bytes += errors;
    }
    write_file(image, bytes);
    const FoundMedium f = read_one(image);
    EXPECT_EQ(f.medium.file_system, "CBM DOS 1541") << c.name;
    std::set<std::pair<std::string, std::string>> listed;
    for (const cli::FsEntry& e : f.listing) listed.insert({e.path, lower(e.attributes)});
    EXPECT_EQ(listed, cc1541_listing(image)) << c.name;
    EXPECT_EQ(ours(f), (Listing{{"big", big.size()}, {"small", 2}})) << c.name;
    EXPECT_EQ(content_of(f, "big"), sha256_of_file(at("big.prg"))) << c.name;
    EXPECT_EQ(f.medium.volume_label, "long disk ld") << c.name;
    std::string faults;
    for (const cli::SectorFault& e : f.faults) faults += cli::fault_text(e) + ";";
    EXPECT_EQ(faults, c.errors ? "C36 H0 S3 bad data;" : "") << c.name;  // the track as the drive numbers it
    if (c.errors) std::filesystem::copy_file(image, at("00640.d64"));
  }
  // Its error bytes are kept as a container's marks are: olvd files shows
  // them, and olvd check --images reads the image again and notes them.
  std::filesystem::create_directory(at("cat"));
  const std::string olvd = "cd " + shell_quoted(dir_.path()) + " && " OLVD_BIN_DIR "/olvd -C cat ";
  std::string out;
  ASSERT_EQ(run_command(olvd + "scan --add 00640.d64 2>&1", &out), 0) << out;
  const std::string marked = "raw sectors, 1 sector not read whole: 1 bad data (C36 H0 S3 bad data)";
  out.clear();
  EXPECT_EQ(run_command(olvd + "files 640 2>&1", &out), 0) << out;
  EXPECT_EQ(out.substr(0, out.find('\n')), "00640  " + marked) << out;
  out.clear();
  EXPECT_EQ(run_command(olvd + "check --images 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("00640.d64: " + marked), std::string::npos) << out;
  EXPECT_NE(out.find("1 images digested again"), std::string::npos) << out;
}

// An Amiga disk written block by block from the format's description.
class AdfWriter {
 public:
  // `blocks`: 1760 for a DD disk, 3520 for an HD one; the root block is in
  // the middle.
  AdfWriter(unsigned flags, std::string label, std::uint32_t blocks = 1760)
      : bytes_(std::size_t{blocks} * 512, '\0'), flags_(flags), blocks_(blocks), root_(blocks / 2) {
    std::memcpy(bytes_.data(), "DOS", 3);
    bytes_[3] = static_cast<char>(flags);
    header(root_, 1, 0);
    put(root_, 312, 0xFFFFFFFFu);  // the bitmap is valid
    put(root_, 316, root_ + 1);
    name(root_, label);
    next_ = root_ + 2;
  }
  std::uint32_t directory(std::uint32_t parent, const std::string& n) {
    const std::uint32_t b = next_++;
    header(b, 2, parent);
    name(b, n);
    link(parent, b, n);
    return b;
  }
  void file(std::uint32_t parent, const std::string& n, const std::string& content) {
    const std::uint32_t b = next_++;
    header(b, static_cast<std::uint32_t>(-3), parent);
    name(b, n);
    put(b, 324, static_cast<std::uint32_t>(content.size()));
    const bool ffs = flags_ & 1;
    const std::size_t per = ffs ? 512 : 488;
    std::vector<std::uint32_t> data;
    for (std::size_t at = 0; at < content.size(); at += per) data.push_back(next_++);
    put(b, 8, static_cast<std::uint32_t>(data.size()));
    if (!data.empty()) put(b, 16, data[0]);
    for (std::size_t i = 0; i < data.size(); ++i) {
      put(b, 24 + 4 * (71 - i), data[i]);
      const std::string piece = content.substr(i * per, per);
      if (ffs) {
        std::memcpy(&bytes_[data[i] * 512], piece.data(), piece.size());
      } else {
        put(data[i], 0, 8);
        put(data[i], 4, b);
        put(data[i], 8, static_cast<std::uint32_t>(i + 1));
        put(data[i], 12, static_cast<std::uint32_t>(piece.size()));
        put(data[i], 16, i + 1 < data.size() ? data[i + 1] : 0);
        std::memcpy(&bytes_[data[i] * 512 + 24], piece.data(), piece.size());
        checksum(data[i], 20);
      }
    }
    link(parent, b, n);
  }
  // The bitmap (every block after the last used free) and the checksums.
  std::string finish() {
    const std::size_t bitmap = (std::size_t{root_} + 1) * 512;
    for (std::uint32_t blk = 2; blk < blocks_; ++blk) {
      const bool used = blk >= root_ && blk < next_;
      if (!used) {
        const std::uint32_t bit = blk - 2;
        const std::size_t at = bitmap + 4 + (bit / 32) * 4;
        std::uint32_t v = get(at);
        v |= 1u << (bit % 32);
        set(at, v);
      }
    }
    set(bitmap, 0);
    std::uint32_t sum = 0;
    for (std::size_t i = 4; i < 512; i += 4) sum += get(bitmap + i);
    set(bitmap, -sum);
    for (std::uint32_t b : headers_) checksum(b, 20);
    return bytes_;
  }
  void put(std::uint32_t block, std::size_t at, std::uint32_t v) { set(block * 512 + at, v); }
  std::uint32_t get_at(std::uint32_t block, std::size_t at) const { return get(block * 512 + at); }
  std::uint32_t root() const { return root_; }

 private:
  std::uint32_t get(std::size_t at) const {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + at);
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  }
  void set(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<char>(v >> (24 - 8 * i));
  }
  void header(std::uint32_t b, std::uint32_t secondary, std::uint32_t parent) {
    put(b, 0, 2);
    if (secondary != 1) put(b, 4, b);
    if (secondary == 1) put(b, 12, 72);
    put(b, 500, parent);
    put(b, 508, secondary);
    put(b, 420, 4800);  // 1991-02-21
    put(b, 424, 600);
    headers_.push_back(b);
  }
  void name(std::uint32_t b, const std::string& n) {
    bytes_[b * 512 + 432] = static_cast<char>(n.size());
    std::memcpy(&bytes_[b * 512 + 433], n.data(), n.size());
  }
  void link(std::uint32_t dir, std::uint32_t b, const std::string& n) {
    std::uint32_t h = static_cast<std::uint32_t>(n.size());
    for (char c : n) h = (h * 13 + static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)))) & 0x7FF;
    const std::size_t slot = 24 + 4 * (h % 72);
    put(b, 496, get_at(dir, slot));  // the chain goes on behind it
    put(dir, slot, b);
  }
  void checksum(std::uint32_t b, std::size_t at) {
    put(b, at, 0);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 512; i += 4) sum += get_at(b, i);
    put(b, at, -sum);
  }
  std::string bytes_;
  unsigned flags_;
  std::uint32_t blocks_, root_;
  std::uint32_t next_ = 0;
  std::vector<std::uint32_t> headers_;
};

// unadf -l: "  size  date  time  path" for files, "   DIR  ...  path/" for directories.
Listing unadf_listing(const std::string& image) {
  std::istringstream in(sh("unadf -r -l " + shell_quoted(image)));
  Listing l;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string size, date, time, path;
    if (!(words >> size >> date >> time)) continue;
    std::getline(words, path);
    path.erase(0, path.find_first_not_of(' '));
    if (size == "DIR" || path.empty() || !std::isdigit(static_cast<unsigned char>(size[0]))) continue;
    if (date.find('/') == std::string::npos) continue;
    l.insert({lower(path), std::stoull(size)});
  }
  return l;
}

TEST_F(MediaTest, AmigaListingsAreUnadfListingsInEveryMode) {
  NEEDS("unadf");
  for (const std::uint32_t blocks : {1760u, 3520u}) {
    const std::string disk = blocks == 1760 ? "DD" : "HD";
    for (const unsigned flags : {0u, 1u, 2u, 3u, 4u, 5u}) {
      const std::string name = disk + " mode " + std::to_string(flags);
      AdfWriter w(flags, "Workbench", blocks);
      w.file(w.root(), "Startup", std::string(1000, 's'));
      const std::uint32_t dir = w.directory(w.root(), "Tools");
      w.file(dir, "Clock", std::string(2000, 'c'));
      w.file(w.root(), "Empty", "");
      const std::string image = at("disk" + disk + std::to_string(flags) + ".adf");
      write_file(image, w.finish());
      const FoundMedium f = read_one(image);
      EXPECT_EQ(f.medium.volume_label, "Workbench") << name;
      EXPECT_EQ(f.medium.size, blocks * 512u) << name;
      EXPECT_EQ(ours(f), unadf_listing(image)) << name;
      EXPECT_EQ(ours(f), (Listing{{"startup", 1000}, {"tools/clock", 2000}, {"empty", 0}})) << name;
      write_file(at("clock"), std::string(2000, 'c'));
      EXPECT_EQ(content_of(f, "tools/clock"), sha256_of_file(at("clock"))) << name;
      if (flags == 1) expect_wrapped_alike(image, f);
    }
  }
}

// What the scan tells and keeps of a container: the listing of the raw
// image it was made from, the container's own digest and the sectors'.
TEST_F(MediaTest, ContainersMadeByDsktransListAsTheirRawImage) {
  NEEDS("dsktrans");
  OLVD_NEEDS_IMAGE_TOOLS();
  const std::string raw = at("pc720.img");
  make_fat_image(raw, 720, "PC DISK");
  put_file(raw, "GAME.EXE", std::string(5000, 'g'));
  put_file(raw, "README.TXT", "hello");
  const FoundMedium plain = read_one(raw);
  struct Case {
    const char* type;
    const char* container;
  };
  const Case cases[] = {{"imd", "ImageDisk"}, {"tele", "Teledisk"}, {"copyqm", "CopyQM"}, {"edsk", "extended DSK"},
                        {"dsk", "CPCEMU DSK"}};
  for (const Case& c : cases) {
    const std::string out = at(std::string("pc720.") + c.type);
    sh("dsktrans -itype raw -otype " + std::string(c.type) + " " + shell_quoted(raw) + " " + shell_quoted(out) +
       " >/dev/null");
    const FoundMedium f = read_one(out);
    EXPECT_EQ(f.container, c.container) << c.type;
    EXPECT_EQ(f.description, std::string(c.container) + ", 80 tracks, FAT12 720K") << c.type;
    EXPECT_EQ(f.medium.file_system, "FAT12") << c.type;
    EXPECT_EQ(f.medium.volume_label, plain.medium.volume_label) << c.type;
    ASSERT_EQ(f.medium.entries.size(), plain.medium.entries.size()) << c.type;
    for (std::size_t i = 0; i < f.medium.entries.size(); ++i)
      EXPECT_EQ(f.medium.entries[i].name, plain.medium.entries[i].name) << c.type;
    EXPECT_EQ(f.medium.bytes_used, plain.medium.bytes_used) << c.type;
    EXPECT_EQ(f.sectors_sha256, plain.medium.sha256) << c.type;
    const std::string sum = sh("sha256sum " + shell_quoted(out));
    EXPECT_EQ(f.medium.sha256, sum.substr(0, 64)) << c.type << ": the container's digest, as it is";
    EXPECT_TRUE(f.faults.empty()) << c.type;
    if (std::string(c.type) == "imd") expect_wrapped_alike(out, f);
  }
  // A CP/M diskette of the CPC in an extended DSK, told by its sector ids.
  NEEDS("mkfs.cpm");
  const std::string cpc = at("cpc.img");
  write_file(at("a.com"), std::string(3000, 'a'));
  sh("mkfs.cpm -f cpcdata " + shell_quoted(cpc) + " && cpmcp -f cpcdata " + shell_quoted(cpc) + " " +
     shell_quoted(at("a.com")) + " 0:game.com");
  pad(cpc, 184320, '\xE5');
  sh("dsktrans -itype raw -otype edsk -format cpcdata " + shell_quoted(cpc) + " " + shell_quoted(at("cpc.dsk")) + " >/dev/null");
  const FoundMedium d = read_one(at("cpc.dsk"));
  EXPECT_EQ(d.medium.file_system, "CP/M cpcdata");
  EXPECT_EQ(ours(d), cpmls_listing("cpcdata", cpc));
}

// Teledisk's "advanced" compression, written from the format's description:
// the 12-byte header as it is but for its mark ("td") and its CRC, and all
// that follows coded by the adaptive Huffman code of LZHUF (4,096-byte
// window, matches of 3 to 60 bytes), here every byte a literal, which is a
// stream any reader of the format decodes.
class AdvancedTeledisk {
 public:
  static std::string of(const std::string& plain) {
    std::string out = plain.substr(0, 12);
    out[0] = 't', out[1] = 'd';
    const unsigned crc = crc16(out.substr(0, 10));
    out[10] = static_cast<char>(crc & 0xFF), out[11] = static_cast<char>(crc >> 8);
    AdvancedTeledisk coder;
    for (std::size_t i = 12; i < plain.size(); ++i) coder.encode(static_cast<unsigned char>(plain[i]));
    return out + coder.finish();
  }

 private:
  static constexpr unsigned kChars = 256 - 2 + 60;  // literals, then the lengths of matches
  static constexpr unsigned kNodes = 2 * kChars - 1;
  static constexpr unsigned kRoot = kNodes - 1;
  static constexpr unsigned kMaxFreq = 0x8000;

  // Teledisk's CRC-16 (polynomial 0xA097, from 0, high bit first).
  static unsigned crc16(const std::string& bytes) {
    unsigned crc = 0;
    for (unsigned char b : bytes) {
      crc ^= unsigned{b} << 8;
      for (int i = 0; i < 8; ++i) crc = (crc & 0x8000 ? (crc << 1) ^ 0xA097 : crc << 1) & 0xFFFF;
    }
    return crc;
  }

  AdvancedTeledisk() : freq_(kNodes + 1), parent_(kNodes + kChars), son_(kNodes) {
    for (unsigned i = 0; i < kChars; ++i) freq_[i] = 1, son_[i] = i + kNodes, parent_[i + kNodes] = i;
    for (unsigned i = 0, j = kChars; j <= kRoot; i += 2, ++j) {
      freq_[j] = freq_[i] + freq_[i + 1];
      son_[j] = i;
      parent_[i] = parent_[i + 1] = j;
    }
    freq_[kNodes] = 0xFFFF;
    parent_[kRoot] = 0;
  }

  void encode(unsigned c) {
    std::vector<bool> path;  // leaf to root
    for (unsigned k = parent_[c + kNodes]; k != kRoot; k = parent_[k]) path.push_back(k & 1);
    for (auto it = path.rbegin(); it != path.rend(); ++it) put(*it);
    update(c);
  }

  // The frequencies halved and the tree made again, as the decoder does.
  void rebuild() {
    unsigned j = 0;
    for (unsigned i = 0; i < kNodes; ++i)
      if (son_[i] >= kNodes) freq_[j] = (freq_[i] + 1) / 2, son_[j] = son_[i], ++j;
    for (unsigned i = 0, n = kChars; n < kNodes; i += 2, ++n) {
      const unsigned f = freq_[i] + freq_[i + 1];
      unsigned k = n - 1;
      while (f < freq_[k]) --k;
      ++k;
      std::copy_backward(freq_.begin() + k, freq_.begin() + n, freq_.begin() + n + 1);
      freq_[k] = f;
      std::copy_backward(son_.begin() + k, son_.begin() + n, son_.begin() + n + 1);
      son_[k] = i;
    }
    for (unsigned i = 0; i < kNodes; ++i) {
      const unsigned k = son_[i];
      parent_[k] = i;
      if (k < kNodes) parent_[k + 1] = i;
    }
  }

  void update(unsigned c) {
    if (freq_[kRoot] == kMaxFreq) rebuild();
    c = parent_[c + kNodes];
    do {
      const unsigned k = ++freq_[c];
      unsigned l = c + 1;
      if (k > freq_[l]) {
        while (k > freq_[++l]) {
        }
        --l;
        freq_[c] = freq_[l];
        freq_[l] = k;
        const unsigned i = son_[c];
        parent_[i] = l;
        if (i < kNodes) parent_[i + 1] = l;
        const unsigned j = son_[l];
        son_[l] = i;
        parent_[j] = c;
        if (j < kNodes) parent_[j + 1] = c;
        son_[c] = j;
        c = l;
      }
    } while ((c = parent_[c]) != 0);
  }

  void put(bool bit) {
    byte_ = static_cast<unsigned char>(byte_ << 1 | (bit ? 1 : 0));
    if (++bits_ == 8) bytes_ += static_cast<char>(byte_), byte_ = 0, bits_ = 0;
  }
  std::string finish() {
    while (bits_ != 0) put(false);
    return bytes_ + std::string(4, '\0');  // room for a reader that reads ahead
  }

  std::vector<unsigned> freq_, parent_, son_;
  std::string bytes_;
  unsigned char byte_ = 0;
  unsigned bits_ = 0;
};

// A Teledisk file of advanced compression reads as its plain form, and as
// the raw image both came from.
TEST_F(MediaTest, TelediskOfAdvancedCompressionListsAsItsRawImage) {
  NEEDS("dsktrans");
  OLVD_NEEDS_IMAGE_TOOLS();
  const std::string raw = at("pc720.img");
  make_fat_image(raw, 720, "PC DISK");
  std::string game(60000, '\0');  // more than 32,768 bytes coded: the tree is made again on the way
  for (std::size_t i = 0; i < game.size(); ++i) game[i] = static_cast<char>((i * 31) ^ (i >> 7));
  put_file(raw, "GAME.EXE", game);
  put_file(raw, "README.TXT", "hello");
  sh("dsktrans -itype raw -otype tele " + shell_quoted(raw) + " " + shell_quoted(at("plain.td0")) + " >/dev/null");
  write_file(at("advanced.td0"), AdvancedTeledisk::of(read_file(at("plain.td0"))));
  const FoundMedium plain = read_one(raw);
  const FoundMedium advanced = read_one(at("advanced.td0"));
  EXPECT_EQ(advanced.container, "Teledisk");
  EXPECT_EQ(advanced.description, "Teledisk, 80 tracks, FAT12 720K");
  EXPECT_EQ(ours(advanced), ours(plain));
  ASSERT_EQ(advanced.medium.entries.size(), plain.medium.entries.size());
  for (std::size_t i = 0; i < plain.medium.entries.size(); ++i)
    EXPECT_EQ(advanced.medium.entries[i].name, plain.medium.entries[i].name);
  EXPECT_EQ(advanced.sectors_sha256, plain.medium.sha256);
  EXPECT_EQ(advanced.medium.sha256, sha256_of_file(at("advanced.td0"))) << "the container's digest, as it is";
  EXPECT_TRUE(advanced.faults.empty());
  // libdsk's own reading of it agrees.
  sh("dsktrans -itype tele -otype raw " + shell_quoted(at("advanced.td0")) + " " + shell_quoted(at("back.img")) +
     " >/dev/null");
  EXPECT_EQ(sha256_of_file(at("back.img")), plain.medium.sha256);
}

// Bad images of each kind: refused with a reason, or read within bounds.
TEST_F(MediaTest, BadImagesAreRefusedOrReadBounded) {
  NEEDS("cc1541");
  NEEDS("hformat");
  write_file(at("a.prg"), std::string(1000, 'a'));
  sh("cc1541 -n 'disk' -f 'hello' -w " + shell_quoted(at("a.prg")) + " " + shell_quoted(at("good.d64")) + " >/dev/null");
  const std::string d64 = read_file(at("good.d64"));
  const std::size_t t18 = 357 * 256;  // track 18, sector 0
  sh("dd if=/dev/zero of=" + shell_quoted(at("good.hfs")) + " bs=1024 count=800 && hformat -l Mac " +
     shell_quoted(at("good.hfs")) + " >/dev/null && hmount " + shell_quoted(at("good.hfs")) + " >/dev/null && hcopy -r " +
     shell_quoted(at("a.prg")) + " :File; humount");
  const std::string hfs = read_file(at("good.hfs"));
  AdfWriter w(0, "Disk");
  w.file(880, "File", std::string(600, 'f'));
  const std::string adf = w.finish();

  struct Case {
    const char* name;
    std::string bytes;
    bool read;            // read (bounded) rather than refused
    const char* because;  // in the reason, when refused
  };
  std::vector<Case> cases;
  cases.push_back({"d64 truncated", d64.substr(0, d64.size() - 100), false, "not a disk image"});
  std::string loop = d64;
  loop[t18 + 256] = 18, loop[t18 + 257] = 1;  // the directory's first block links to itself
  cases.push_back({"d64 directory that loops", loop, false, "loops"});
  std::string beyond = d64;
  beyond[t18 + 256] = 99;
  cases.push_back({"d64 directory beyond the disk", beyond, false, "beyond the disk"});
  std::string control = d64;
  control[t18 + 256 + 5] = '\x07';
  cases.push_back({"d64 name with a control byte", control, true, ""});
  std::string chain = d64;
  chain[t18 + 256 + 3] = 77;  // the file's first block beyond the disk: listed, its size what could be read
  cases.push_back({"d64 file beyond the disk", chain, true, ""});
  cases.push_back({"hfs truncated", hfs.substr(0, 300 * 1024), false, "shorter than its volume"});
  std::string hfs_loop = hfs;
  {
    // The catalog's first leaf links to itself.
    const auto be16 = [&](std::size_t at) { return (static_cast<unsigned char>(hfs[at]) << 8) | static_cast<unsigned char>(hfs[at + 1]); };
    const auto be32 = [&](std::size_t at) { return (static_cast<std::uint32_t>(be16(at)) << 16) | be16(at + 2); };
    const std::size_t mdb = 1024;
    const std::size_t block = be32(mdb + 20), first = be16(mdb + 28), cat = be16(mdb + 150);
    const std::size_t header = first * 512 + cat * block;
    const std::uint32_t leaf = be32(header + 14 + 10);
    const std::size_t node = header + leaf * 512;
    for (int i = 0; i < 4; ++i) hfs_loop[node + i] = static_cast<char>(leaf >> (24 - 8 * i));
    std::string hfs_beyond = hfs;
    for (int i = 0; i < 4; ++i) hfs_beyond[header + 14 + 10 + i] = static_cast<char>(0x7F);
    cases.push_back({"hfs catalog that loops", hfs_loop, false, "loop"});
    cases.push_back({"hfs node beyond the tree", hfs_beyond, false, "beyond"});
  }
  AdfWriter wide(0, "Disk");
  wide.file(880, "File", std::string(600, 'f'));
  for (std::size_t slot = 0; slot < 72; ++slot)
    if (wide.get_at(880, 24 + 4 * slot) != 0) wide.put(880, 24 + 4 * slot, 0x10000000);  // its checksum made good
  cases.push_back({"adf hash table beyond the disk", wide.finish(), false, "beyond the disk"});
  std::string adf_loop;
  {
    // The file's hash chain back to itself, its checksum made good again.
    AdfWriter again(0, "Disk");
    again.file(880, "File", "x");
    again.put(882, 496, 882);
    adf_loop = again.finish();
  }
  cases.push_back({"adf hash chain that loops", adf_loop, false, "loops"});
  cases.push_back({"cp/m diskette of three formats alike", std::string(184320, '\xE5'), false,
                   "format cannot be told (CP/M formats tried: cpcsys, cpcdata, pcw)"});
  std::string cpm_beyond(256256, '\xE5');
  const std::string entry = std::string("\0PIP     COM\0\0\0\x08", 16) + std::string("\xF0", 1) + std::string(15, '\0');
  cpm_beyond.replace(2 * 26 * 128, 32, entry);  // an 8" diskette's one file ...
  cpm_beyond[2 * 26 * 128 + 16] = '\xFF';       // ... in block 255 of its 243
  cases.push_back({"cp/m block beyond the disk", cpm_beyond, false, "CP/M formats tried: ibm-3740"});
  cases.push_back({"adf truncated", adf.substr(0, 1000 * 512), false, "not a disk image"});
  cases.push_back({"imd whose sector table lies", std::string("IMD 1.18: 01/01/2000 00:00:00\r\n\x1a") +
                                                      std::string("\x00\x00\x00\x09\x02", 5) + std::string("\x01\x02", 2),
                   false, "ImageDisk"});

  for (const Case& c : cases) {
    const std::string path = at("00077.img");
    write_file(path, c.bytes);
    std::vector<FoundMedium> found;
    std::string why;
    const bool read = read_media(path, found, why);
    EXPECT_EQ(read, c.read) << c.name << ": " << why;
    if (!c.read) {
      EXPECT_NE(why.find(c.because), std::string::npos) << c.name << ": " << why;
    }
    if (read && !found.empty()) {
      for (const cli::FsEntry& e : found[0].listing)
        for (char ch : e.path) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << c.name;
      EXPECT_LE(found[0].medium.bytes_used, c.bytes.size()) << c.name;
    }
    // olvd scan --add files nothing for a refused image.
    std::filesystem::create_directory(at("cat"));
    std::string out;
    const int status = run_command("cd " + shell_quoted(dir_.path()) + " && " OLVD_BIN_DIR "/olvd -C cat scan --add " +
                                       shell_quoted(path) + " >/dev/null 2>&1",
                                   &out);
    // Read, a medium gives 0, or 1 when some of it could not be read (a
    // file whose chain leaves the disk is said, and its digests left out).
    EXPECT_EQ(status <= 1, c.read) << c.name;
    if (!c.read) {
      IndexedFile lib(kDiskLib);
      lib.set_path(at("cat/DISK-LIB.DAT"));
      LibRecord r;
      EXPECT_FALSE(lib.open(OpenMode::input).ok() && lib.read_next(r).ok()) << c.name << ": nothing is filed";
      (void)lib.close();
    }
    std::filesystem::remove_all(at("cat"));
  }
}

// A zip of several images is several diskettes, numbered from the members'
// names; each image record names the archive and the image inside, and the
// container and file system.
TEST_F(MediaTest, AnArchiveOfSeveralImagesIsScannedAsSeveralDiskettes) {
  NEEDS("cc1541");
  NEEDS("dsktrans");
  OLVD_NEEDS_IMAGE_TOOLS();
  write_file(at("a.prg"), std::string(1000, 'a'));
  sh("cc1541 -n 'disk' -f 'hello' -w " + shell_quoted(at("a.prg")) + " " + shell_quoted(at("00301.d64")) + " >/dev/null");
  make_fat_image(at("raw.img"), 720);
  put_file(at("raw.img"), "GAME.EXE", "x");
  sh("dsktrans -itype raw -otype imd " + shell_quoted(at("raw.img")) + " " + shell_quoted(at("00302.imd")) + " >/dev/null");
  sh("cd " + shell_quoted(dir_.path()) + " && zip -q box.zip 00301.d64 00302.imd");
  std::filesystem::create_directory(at("cat"));
  std::string out, added;
  ASSERT_EQ(run_command("cd " + shell_quoted(dir_.path()) + " && " OLVD_BIN_DIR "/olvd -C cat scan box.zip 2>&1", &out), 0)
      << out;
  ASSERT_EQ(run_command("cd " + shell_quoted(dir_.path()) + " && " OLVD_BIN_DIR "/olvd -C cat scan --add box.zip 2>&1",
                        &added),
            0)
      << added;
  EXPECT_NE(out.find("box.zip!00302.imd: zip member 00302.imd, ImageDisk, 80 tracks, FAT12 720K"), std::string::npos)
      << out;
  IndexedFile img(kDiskImg);
  img.set_path(at("cat/DISK-IMG.DAT"));
  ASSERT_TRUE(img.open(OpenMode::input).ok());
  std::map<unsigned long, std::pair<std::string, std::string>> got;
  ImgRecord r;
  while (img.read_next(r).ok()) {
    std::string path(r.get(img_path)), fs(r.get(img_file_system));
    while (!path.empty() && path.back() == ' ') path.pop_back();
    while (!fs.empty() && fs.back() == ' ') fs.pop_back();
    got[r.number(img_number)] = {path, fs};
  }
  (void)img.close();
  const std::map<unsigned long, std::pair<std::string, std::string>> expected = {
      {301, {"../box.zip!00301.d64", "CBM DOS 1541"}}, {302, {"../box.zip!00302.imd", "IMD/FAT12"}}};
  EXPECT_EQ(got.size(), 2u);
  for (const auto& [n, v] : expected) {
    ASSERT_TRUE(got.count(n)) << n;
    EXPECT_TRUE(got[n].first.ends_with(v.first.substr(2))) << got[n].first;
    EXPECT_EQ(got[n].second, v.second) << n;
  }
  // olvd check --images finds each image inside the archive and digests it
  // again; a member changed since is told.
  std::string checked;
  EXPECT_EQ(run_command("cd " + shell_quoted(dir_.path()) + " && " OLVD_BIN_DIR "/olvd -C cat check --images 2>&1",
                        &checked),
            0)
      << checked;
  EXPECT_NE(checked.find("2 images digested again"), std::string::npos) << checked;
  put_file(at("raw.img"), "MORE.TXT", "y");
  sh("dsktrans -itype raw -otype imd " + shell_quoted(at("raw.img")) + " " + shell_quoted(at("00302.imd")) + " >/dev/null");
  sh("cd " + shell_quoted(dir_.path()) + " && zip -q box.zip 00302.imd");
  EXPECT_EQ(run_command("cd " + shell_quoted(dir_.path()) + " && " OLVD_BIN_DIR "/olvd -C cat check --images 2>&1",
                        &checked),
            1)
      << checked;
  EXPECT_NE(checked.find("box.zip!00302.imd: recorded"), std::string::npos) << checked;
  EXPECT_EQ(checked.find("00301.d64: recorded"), std::string::npos) << checked;
}

}  // namespace
}  // namespace olvd::test

namespace olvd::test {
namespace {

// An Atari ST diskette: a FAT without a PC's jump and boot signature,
// which The Sleuth Kit refuses as it is, listed as the same FAT with them;
// its digest is of the image as it is.
TEST_F(MediaTest, AnAtariStDisketteIsReadAsItsFat) {
  OLVD_NEEDS_IMAGE_TOOLS();
  const std::string pc = at("pc.img");
  make_fat_image(pc, 720, "ST DISK");
  put_file(pc, "GAME.PRG", std::string(3000, 'g'));
  put_directory(pc, "AUTO");
  std::string st = read_file(pc);
  st[0] = '\x60', st[1] = '\x38', st[510] = '\0', st[511] = '\0';  // a 68000 branch, no signature
  write_file(at("st.st"), st);
  ASSERT_NE(run_command("fls " + shell_quoted(at("st.st")) + " >/dev/null 2>&1"), 0) << "The Sleuth Kit reads it itself";
  const FoundMedium a = read_one(at("st.st"));
  const FoundMedium b = read_one(pc);
  EXPECT_EQ(a.medium.file_system, "FAT12 (Atari ST)");
  ASSERT_EQ(a.medium.entries.size(), b.medium.entries.size());
  for (std::size_t i = 0; i < a.medium.entries.size(); ++i) EXPECT_EQ(a.medium.entries[i].name, b.medium.entries[i].name);
  EXPECT_EQ(a.medium.sha256, sh("sha256sum " + shell_quoted(at("st.st"))).substr(0, 64));
}

}  // namespace
}  // namespace olvd::test

namespace olvd::test {
namespace {

// An ImageDisk file written from the format's description: every sector of
// a raw image as a normal data record, except those given another record
// type (0 unavailable, 3 deleted data, 5 data error, 7 both; 4, 6 and 8 as
// 3, 5 and 7 compressed to the sector's first byte).
std::string imd_of(const std::string& raw, unsigned cylinders, unsigned heads, unsigned sectors,
                   const std::map<std::size_t, char>& types, bool first_track_empty = false) {
  std::string out = "IMD 1.18: 01/01/2000 00:00:00\r\nmade by the test\x1a";
  std::size_t logical = 0;
  for (unsigned c = 0; c < cylinders; ++c)
    for (unsigned h = 0; h < heads; ++h) {
      out += '\x05';  // 250 kbps MFM
      out += static_cast<char>(c);
      out += static_cast<char>(h);
      if (first_track_empty && c == 0 && h == 0) {
        out += std::string("\0\x02", 2);  // no sectors
        logical += sectors;
        continue;
      }
      out += static_cast<char>(sectors);
      out += '\x02';  // 512 bytes
      for (unsigned s = 1; s <= sectors; ++s) out += static_cast<char>(s);
      for (unsigned s = 0; s < sectors; ++s, ++logical) {
        const auto t = types.find(logical);
        const char type = t == types.end() ? '\x01' : t->second;
        out += type;
        if (type != '\x00') out += type % 2 == 0 ? raw.substr(logical * 512, 1) : raw.substr(logical * 512, 512);
      }
    }
  return out;
}

// A container's sectors as the scan reads them, or through libdsk alone.
bool read_container(const std::string& path, bool through_libdsk, cli::Sectors& sectors, std::string& why) {
  using Entry = bool (*)(std::span<const std::uint8_t>, cli::Sectors&, std::string&, bool);
  void* module = ::dlopen(OLVD_BIN_DIR "/olvd-images.so", RTLD_NOW | RTLD_LOCAL);
  const auto entry = module ? reinterpret_cast<Entry>(::dlsym(module, "olvd_read_container_v1")) : nullptr;
  if (!entry) return false;
  const std::string bytes = read_file(path);
  return entry({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, sectors, why, through_libdsk);
}

std::string faults_text(const std::vector<cli::SectorFault>& faults) {
  std::string out;
  for (const cli::SectorFault& f : faults)
    out += std::to_string(f.cylinder) + "/" + std::to_string(f.head) + "/" + std::to_string(f.sector) + ":" +
           std::to_string(static_cast<int>(f.kind)) + " ";
  return out;
}

// ImageDisk files are read from their own records: every sector, the
// geometry and the faults as libdsk reads them (with the deleted-data
// sectors libdsk does not tell added), for files dsktrans writes (blank
// sectors compressed to a byte) and files with every kind of record.
TEST_F(MediaTest, ImageDiskIsReadFromItsOwnRecordsAsLibdskReadsIt) {
  NEEDS("dsktrans");
  OLVD_NEEDS_IMAGE_TOOLS();
  const std::string pc720 = at("pc720.img"), pc360 = at("pc360.img");
  make_fat_image(pc720, 720, "PC DISK");
  put_file(pc720, "GAME.EXE", std::string(5000, 'g'));
  make_fat_image(pc360, 360);
  put_file(pc360, "DATA.BIN", std::string(70000, 'd'));
  sh("dsktrans -itype raw -otype imd " + shell_quoted(pc720) + " " + shell_quoted(at("pc720.imd")) + " >/dev/null");
  sh("dsktrans -itype raw -otype imd " + shell_quoted(pc360) + " " + shell_quoted(at("pc360.imd")) + " >/dev/null");
  const std::string bytes = read_file(pc360);
  // Data errors plain and compressed (5, 6), deleted plain and compressed
  // (3, 4), deleted with an error (7), and unavailable (0); libdsk reads
  // the deleted ones as data, and their marks are added from the records.
  std::string marked = imd_of(bytes, 40, 2, 9,
                              {{20, '\x05'}, {30, '\x03'}, {40, '\x00'}, {50, '\x07'}, {60, '\x04'}, {70, '\x06'}});
  write_file(at("marked.imd"), marked);
  // The CPC's data format: sectors numbered from 0xC1, one side.
  const std::string cpc = at("cpc.img");
  write_file(at("cpc.img"), std::string(184320, '\xE5'));
  sh("dsktrans -itype raw -otype imd -format cpcdata " + shell_quoted(cpc) + " " + shell_quoted(at("cpc.imd")) +
     " >/dev/null");
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"720K by dsktrans", at("pc720.imd")},
      {"360K by dsktrans", at("pc360.imd")},
      {"the CPC's data format by dsktrans", at("cpc.imd")},
      {"every kind of record", at("marked.imd")},
  };
  for (const Case& c : cases) {
    cli::Sectors ours, theirs;
    std::string why;
    ASSERT_TRUE(read_container(c.file, false, ours, why)) << c.name << ": " << why;
    ASSERT_TRUE(read_container(c.file, true, theirs, why)) << c.name << ": " << why;
    EXPECT_EQ(std::vector<unsigned>({ours.cylinders, ours.heads, ours.sectors, ours.sector_size, ours.first_sector_id}),
              std::vector<unsigned>(
                  {theirs.cylinders, theirs.heads, theirs.sectors, theirs.sector_size, theirs.first_sector_id}))
        << c.name;
    EXPECT_TRUE(ours.bytes == theirs.bytes) << c.name;
    EXPECT_EQ(faults_text(ours.faults), faults_text(theirs.faults)) << c.name;
  }
  cli::Sectors s;
  std::string why;
  ASSERT_TRUE(read_container(at("cpc.imd"), false, s, why)) << why;
  EXPECT_EQ(std::vector<unsigned>({s.cylinders, s.heads, s.sectors, s.first_sector_id}),
            std::vector<unsigned>({40, 1, 9, 0xC1}));
  ASSERT_TRUE(read_container(at("marked.imd"), false, s, why)) << why;
  EXPECT_EQ(faults_text(s.faults), "1/0/3:0 1/1/4:1 2/0/5:2 2/1/6:0 3/0/7:1 3/1/8:0 ");
}

TEST_F(MediaTest, SectorsAContainerMarksAreCountedAndListed) {
  OLVD_NEEDS_IMAGE_TOOLS();
  const std::string raw = at("pc360.img");
  make_fat_image(raw, 360);
  put_file(raw, "GAME.EXE", std::string(2000, 'g'));
  const std::string bytes = read_file(raw);
  const std::size_t bad = (30 * 2 + 1) * 9 + 2, deleted = (31 * 2) * 9 + 1, missing = (32 * 2) * 9 + 6;
  write_file(at("00360.imd"), imd_of(bytes, 40, 2, 9, {{bad, '\x05'}, {deleted, '\x03'}, {missing, '\x00'}}));
  const FoundMedium plain = read_one(raw);
  const FoundMedium f = read_one(at("00360.imd"));
  // libdsk reads ImageDisk's deleted-data sector as data; its record type
  // says it, and it is counted from there.
  EXPECT_EQ(f.description, "ImageDisk, 40 tracks, FAT12 360K, 3 sectors not read whole");
  ASSERT_EQ(f.medium.entries.size(), plain.medium.entries.size());
  std::set<std::string> faults;
  for (const cli::SectorFault& s : f.faults)
    faults.insert(std::to_string(s.cylinder) + "/" + std::to_string(s.head) + "/" + std::to_string(s.sector) + " " +
                  std::to_string(static_cast<int>(s.kind)));
  EXPECT_EQ(faults, (std::set<std::string>{"30/1/3 0", "31/0/2 1", "32/0/7 2"}));
  // olvd scan shows them, one line each, beside the container's digest.
  std::string out;
  std::filesystem::create_directory(at("cat"));
  run_command("cd " + shell_quoted(dir_.path()) + " && " OLVD_BIN_DIR "/olvd -C cat scan 00360.imd 2>&1", &out);
  EXPECT_NE(out.find("00360.imd: ImageDisk, 40 tracks, FAT12 360K, 3 sectors not read whole"), std::string::npos) << out;
  EXPECT_NE(out.find("  sector C30 H1 S3 bad data"), std::string::npos) << out;
  EXPECT_NE(out.find("  sector C31 H0 S2 deleted data"), std::string::npos) << out;
  EXPECT_NE(out.find("  sector C32 H0 S7 missing"), std::string::npos) << out;
  // A first track of no sectors, which makes libdsk itself fail (a division
  // by zero): that image is refused, and the scan goes on to the next.
  write_file(at("00362.imd"), imd_of(bytes, 40, 2, 9, {}, true));
  out.clear();
  EXPECT_EQ(run_command("cd " + shell_quoted(dir_.path()) + " && " OLVD_BIN_DIR
                        "/olvd -C cat scan --add 00362.imd 00360.imd 2>&1",
                        &out),
            2)
      << out;
  EXPECT_NE(out.find("refused 00362.imd: an ImageDisk image that cannot be read"), std::string::npos) << out;
  EXPECT_NE(out.find("1 scanned, 1 added"), std::string::npos) << out;
  // The file index keeps them with the file rows, and olvd files shows
  // them beside the diskette's number.
  const std::string listed = "ImageDisk, 3 sectors not read whole: 1 bad data, 1 deleted data, 1 missing "
                             "(C30 H1 S3 bad data, C31 H0 S2 deleted data, C32 H0 S7 missing)";
  const std::optional<SectorsRow> kept = sectors_kept(360);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->container, "ImageDisk");
  EXPECT_EQ(std::vector<unsigned long>({kept->bad, kept->deleted, kept->missing}), std::vector<unsigned long>({1, 1, 1}));
  EXPECT_EQ(kept->faults, "C30 H1 S3 bad data, C31 H0 S2 deleted data, C32 H0 S7 missing");
  EXPECT_EQ(cli::hex_of(kept->sha256), f.sectors_sha256);
  out.clear();
  EXPECT_EQ(run_command(OLVD_BIN_DIR "/olvd -C " + shell_quoted(at("cat")) + " files 360 2>&1", &out), 0) << out;
  EXPECT_EQ(out.substr(0, out.find('\n')), "00360  " + listed + ", sectors sha256 " + f.sectors_sha256) << out;
  // olvd check tells them as a note from what was kept; with --images it
  // reads the container again, and what it reads that is not what was kept
  // (the image whose digest is the same, imaged again from the diskette
  // and put in the catalogue by hand) is a finding.  Once the image has
  // changed, the change is the finding and its sectors are not told.
  struct Check {
    const char* name;
    const char* options;
    const char* kept_faults;  // what the file index is made to hold first
    bool changed;
    int status;
    bool noted;
  };
  const std::string as_kept = kept->faults;
  for (const Check& c : {Check{"read again", " --images", nullptr, false, 0, true},
                         Check{"as kept", "", nullptr, false, 0, true},
                         Check{"kept otherwise", " --images", "C30 H1 S4 bad data, C31 H0 S2 deleted data, C32 H0 S7 missing",
                               false, 1, true},
                         Check{"changed since", " --images", nullptr, true, 1, false}}) {
    sh("sqlite3 " + shell_quoted(at("cat/DISK-FIL.DAT")) + " \"UPDATE sectors SET faults = '" +
       (c.kept_faults ? c.kept_faults : as_kept) + "' WHERE number = 360\"");
    if (c.changed) write_file(at("00360.imd"), read_file(at("00360.imd")) + "x");
    out.clear();
    EXPECT_EQ(run_command("cd " + shell_quoted(dir_.path()) + " && " OLVD_BIN_DIR "/olvd -C cat check" +
                              c.options + " 2>&1",
                          &out),
              c.status)
        << c.name << "\n" << out;
    const std::size_t note = out.find("00360.imd: " + listed);
    EXPECT_EQ(note != std::string::npos, c.noted) << c.name << "\n" << out;
    if (c.noted) {
      EXPECT_GT(note, out.find("Notes (nothing here needs doing)")) << c.name << "\n" << out;
    }
    EXPECT_EQ(out.find("Images whose content is not what was scanned") != std::string::npos, c.changed)
        << c.name << "\n" << out;
    EXPECT_EQ(out.find("Images whose sectors are not what was scanned") != std::string::npos, c.kept_faults != nullptr)
        << c.name << "\n" << out;
  }
  // A JSON export carries them, and an import (adding, or replacing the
  // whole catalogue) keeps them as the file rows are kept; "sectors" that
  // are not a diskette's refuse their row.
  sh("sqlite3 " + shell_quoted(at("cat/DISK-FIL.DAT")) + " \"UPDATE sectors SET faults = '" + as_kept +
     "' WHERE number = 360\"");
  const std::string olvd = OLVD_BIN_DIR "/olvd -C ";
  sh(olvd + shell_quoted(at("cat")) + " export --format json -o " + shell_quoted(at("all.json")));
  EXPECT_NE(read_file(at("all.json")).find("\"sectors\":{\"container\":\"ImageDisk\",\"bad\":1,\"deleted\":1,"
                                           "\"missing\":1,\"sha256\":\"" + f.sectors_sha256 + "\""),
            std::string::npos)
      << read_file(at("all.json"));
  std::filesystem::create_directory(at("cat2"));
  write_file(at("none.json"), "[]");
  sh(olvd + shell_quoted(at("cat2")) + " import --replace " + shell_quoted(at("none.json")));  // an empty catalogue
  sh(olvd + shell_quoted(at("cat2")) + " import " + shell_quoted(at("all.json")));
  ASSERT_TRUE(sectors_kept(360, "cat2"));
  EXPECT_EQ(*sectors_kept(360, "cat2"), *kept);
  sh(olvd + shell_quoted(at("cat")) + " import --replace --yes " + shell_quoted(at("all.json")));
  ASSERT_TRUE(sectors_kept(360));
  EXPECT_EQ(*sectors_kept(360), *kept);
  struct Refused {
    const char* sectors;
    const char* why;
  };
  for (const Refused& r : {Refused{"\"x\"", "the value of sectors is not an object"},
                           Refused{"{\"bad\":-1}", "the bad count \"-1\" is not a number of sectors"},
                           Refused{"{\"sha256\":\"ab\"}", "the sha256 \"ab\" is not 64 hexadecimal digits"},
                           Refused{"{\"color\":\"red\"}", "\"color\" is not a value of a diskette's sectors"}}) {
    write_file(at("one.json"), std::string("[{\"number\":\"00361\",\"usage_1\":\"X\",\"sectors\":") + r.sectors + "}]");
    out.clear();
    EXPECT_EQ(run_command(olvd + shell_quoted(at("cat2")) + " import " + shell_quoted(at("one.json")) + " 2>&1", &out), 2)
        << r.sectors << "\n" << out;
    EXPECT_NE(out.find(r.why), std::string::npos) << r.sectors << "\n" << out;
    EXPECT_FALSE(sectors_kept(361, "cat2")) << r.sectors;
  }
  // --update replaces what was kept: a whole image keeps its container and
  // digest with no faults, a raw one keeps nothing.
  write_file(at("00360.imd"), imd_of(bytes, 40, 2, 9, {}));
  out.clear();
  EXPECT_EQ(run_command("cd " + shell_quoted(dir_.path()) + " && " OLVD_BIN_DIR "/olvd -C cat scan --update 00360.imd 2>&1",
                        &out),
            0)
      << out;
  const std::optional<SectorsRow> whole = sectors_kept(360);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->bad + whole->deleted + whole->missing, 0u);
  EXPECT_EQ(whole->faults, "");
  EXPECT_EQ(cli::hex_of(whole->sha256), sha256_of_file(raw));
  std::filesystem::copy_file(raw, at("00360.img"));
  EXPECT_EQ(run_command("cd " + shell_quoted(dir_.path()) + " && " OLVD_BIN_DIR "/olvd -C cat scan --update 00360.img 2>&1",
                        &out),
            0)
      << out;
  EXPECT_FALSE(sectors_kept(360));
  write_file(at("00360.imd"), imd_of(bytes, 40, 2, 9, {{bad, '\x05'}, {deleted, '\x03'}, {missing, '\x00'}}));
  // Many such, between good ones, read ahead on several threads: each that
  // fails is refused on its own, in its place, and every good one after it
  // is read (its thread's helper made again).
  std::string names;
  std::vector<std::string> failing;
  for (int n = 363; n <= 382; ++n) {
    const std::string name = "00" + std::to_string(n) + ".imd";
    std::filesystem::copy_file(at(n % 3 == 0 ? "00362.imd" : "00360.imd"), at(name));
    if (n % 3 == 0) failing.push_back(name);
    names += " " + name;
  }
  out.clear();
  EXPECT_EQ(run_command("cd " + shell_quoted(dir_.path()) + " && " OLVD_BIN_DIR "/olvd -C cat scan --add" + names +
                            " 2>&1",
                        &out),
            2)
      << out;
  std::size_t refused = 0, at_line = 0;
  for (const std::string& name : failing) {
    const std::size_t line = out.find("refused " + name + ": an ImageDisk image that cannot be read");
    if (line != std::string::npos) ++refused;
    EXPECT_GE(line, at_line) << name << " in its place\n" << out;
    at_line = line == std::string::npos ? at_line : line;
  }
  EXPECT_EQ(refused, failing.size()) << out;
  EXPECT_NE(out.find(std::to_string(20 - failing.size()) + " scanned, " + std::to_string(20 - failing.size()) +
                     " added, 0 updated, 0 left alone, " + std::to_string(failing.size()) + " refused"),
            std::string::npos)
      << out;
  // A track whose sector table claims more sectors than the file holds.
  std::string lying = imd_of(bytes, 40, 2, 9, {});
  lying.resize(lying.size() / 2);
  write_file(at("00361.imd"), lying);
  std::vector<FoundMedium> found;
  std::string why;
  if (read_media(at("00361.imd"), found, why)) {
    ASSERT_EQ(found.size(), 1u);
    EXPECT_LE(found[0].medium.size, 368640u) << "read within the geometry";
  } else {
    EXPECT_NE(why.find("ImageDisk"), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace olvd::test

namespace olvd::test {
namespace {

// A mixed box in one command: PC, Macintosh, CP/M, Commodore and Amiga
// diskettes, one as ImageDisk, one zipped; each gets its record and image
// record, the file system (and container) kept.
TEST_F(MediaTest, AMixedBoxIsScannedInOneCommand) {
  NEEDS("cc1541");
  NEEDS("hformat");
  NEEDS("mkfs.cpm");
  NEEDS("dsktrans");
  OLVD_NEEDS_IMAGE_TOOLS();
  write_file(at("a.bin"), std::string(1000, 'a'));
  const std::string a = shell_quoted(at("a.bin"));
  make_fat_image(at("00001.img"), 1440, "PC DISK");
  sh("dd if=/dev/zero of=" + shell_quoted(at("00002.dsk")) + " bs=1024 count=800 && hformat -l Mac " +
     shell_quoted(at("00002.dsk")) + " >/dev/null && hmount " + shell_quoted(at("00002.dsk")) + " >/dev/null && hcopy -r " +
     a + " :Read; humount");
  sh("mkfs.cpm -f ibm-3740 " + shell_quoted(at("00003.img")) + " && cpmcp -f ibm-3740 " + shell_quoted(at("00003.img")) +
     " " + a + " 0:pip.com");
  pad(at("00003.img"), 256256, '\xE5');
  sh("cc1541 -n games -f hello -w " + a + " " + shell_quoted(at("00004.d64")) + " >/dev/null");
  AdfWriter w(1, "Amiga");
  w.file(880, "Startup", "echo");
  write_file(at("00005.adf"), w.finish());
  make_fat_image(at("raw.img"), 720);
  sh("dsktrans -itype raw -otype imd " + shell_quoted(at("raw.img")) + " " + shell_quoted(at("00006.imd")) + " >/dev/null");
  std::filesystem::remove(at("raw.img"));
  std::filesystem::remove(at("a.bin"));
  make_fat_image(at("00007.img"), 360, "ZIPPED");
  sh("cd " + shell_quoted(dir_.path()) + " && zip -q -m 00007.zip 00007.img");
  std::filesystem::create_directory(at("cat"));
  std::string out;
  ASSERT_EQ(run_command("cd " + shell_quoted(dir_.path()) + " && " OLVD_BIN_DIR "/olvd -C cat scan --add 0* 2>&1", &out), 0)
      << out;
  EXPECT_NE(out.find("7 scanned, 7 added"), std::string::npos) << out;
  IndexedFile img(kDiskImg);
  img.set_path(at("cat/DISK-IMG.DAT"));
  ASSERT_TRUE(img.open(OpenMode::input).ok());
  std::vector<std::string> systems;
  ImgRecord r;
  while (img.read_next(r).ok()) {
    std::string fs(r.get(img_file_system));
    while (!fs.empty() && fs.back() == ' ') fs.pop_back();
    systems.push_back(fs);
  }
  (void)img.close();
  EXPECT_EQ(systems, (std::vector<std::string>{"FAT12", "HFS", "CP/M ibm-3740", "CBM DOS 1541", "Amiga FFS",
                                               "IMD/FAT12", "FAT12"}));
}

}  // namespace
}  // namespace olvd::test
