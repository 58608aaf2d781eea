// read_media(): an image file to the diskettes in it, each step chosen by
// content (see media.h).  The file systems of ours are tried before The
// Sleuth Kit, each by its own strong mark (a Commodore disk's size and DOS
// byte, HFS's "BD", the Amiga's "DOS"); CP/M, which has no mark, is tried
// last.  A raw image larger than kMaxImageBytes, or one that none of ours
// claims, is read by The Sleuth Kit from the file itself as before.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "olvd/image_digest.h"
#include "olvd/media.h"

namespace olvd::cli {

MemoryFile::MemoryFile(std::span<const std::uint8_t> bytes) {
  fd_ = ::memfd_create("olvd-image", MFD_CLOEXEC);
  if (fd_ < 0) return;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

MemoryFile::~MemoryFile() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

std::string sha256_of(std::span<const std::uint8_t> bytes) {
  Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  return sha.hex();
}

bool read_whole(const std::string& path, std::uint64_t size, std::vector<std::uint8_t>& bytes, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(done);
  return true;
}

// A boot sector with a FAT's parameter block that fits the image but not
// a PC's start: the Atari ST's, whose start is a 68000 branch (or nothing)
// and which has no 0x55AA signature.
bool atari_st_boot_sector(const std::vector<std::uint8_t>& b) {
  if (b.size() < 512 || (b[0] == 0xEB || b[0] == 0xE9) || (b[510] == 0x55 && b[511] == 0xAA)) return false;
  const unsigned bytes_per_sector = b[11] | b[12] << 8, per_cluster = b[13], reserved = b[14] | b[15] << 8;
  const unsigned fats = b[16], root = b[17] | b[18] << 8, total = b[19] | b[20] << 8;
  const unsigned per_fat = b[22] | b[23] << 8;
  const bool power = per_cluster != 0 && (per_cluster & (per_cluster - 1)) == 0;
  return bytes_per_sector == 512 && power && reserved >= 1 && (fats == 1 || fats == 2) && root > 0 && root % 16 == 0 &&
         total > 0 && std::uint64_t{total} * 512 <= b.size() && per_fat > 0 && per_fat < total;
}

std::string kib(std::uint64_t bytes) { return std::to_string(bytes / 1024) + "K"; }

// Each file's content digest, as read() gives it.
void digest_contents(const FileSystem& fs, std::vector<FsEntry>& listing) {
  for (FsEntry& e : listing) {
    if (e.directory) continue;
    Sha256 sha;
    const bool whole = fs.read(
        e,
        [&sha](std::span<const std::uint8_t> piece) {
          sha.update(piece.data(), piece.size());
          return true;
        },
        e.unread);
    if (whole) e.sha256 = sha.hex();
  }
}

// What a scan says it found.
void describe(FoundMedium& f) {
  std::string d;
  const auto add = [&d](const std::string& part) { d += (d.empty() ? "" : ", ") + part; };
  if (!f.wrapper.empty()) add(f.wrapper + (f.member.empty() ? "" : " member " + f.member));
  if (!f.container.empty()) add(f.container);
  f.description = d;
}

// One image (a file's bytes, or a member's) to a diskette.  `file` names
// the image on disk when it is one, for The Sleuth Kit to read in place.
bool read_one(std::vector<std::uint8_t>& image, const std::string& file, std::time_t now, FoundMedium& f,
              std::string& why) {
  Sectors sectors;
  const bool contained = read_container(image, sectors, why);
  if (!contained && !why.empty()) return false;
  std::string image_sha;  // of the image's bytes as they are, made when needed
  if (contained) {
    f.container = sectors.container;
    f.container_code = sectors.container_code;
    f.faults = sectors.faults;
    image_sha = sha256_of(image);
  } else {
    sectors.bytes = std::move(image);
  }
  std::string description_tracks;
  if (contained) description_tracks = std::to_string(sectors.cylinders) + " tracks";

  using Opener = std::unique_ptr<FileSystem> (*)(const Sectors&, std::string&);
  std::unique_ptr<FileSystem> fs;
  for (Opener open : {&open_commodore, &open_hfs, &open_amiga}) {
    fs = open(sectors, why);
    if (fs || !why.empty()) break;
  }
  if (!fs && !why.empty()) return false;
  f.medium = Medium{};
  if (fs) {
    take_listing(*fs, now, f.medium);
    f.medium.file_system = fs->name();
    f.listing = fs->entries();
    digest_contents(*fs, f.listing);
    f.faults.insert(f.faults.end(), fs->faults().begin(), fs->faults().end());
  } else {
    // The Sleuth Kit: from the file when the file is these sectors, else
    // from a copy in memory.
    Medium tsk;
    std::string tsk_why;
    bool read = false;
    if (!file.empty() && !contained) {
      read = read_image(file, now, tsk, tsk_why);
    } else {
      read = read_image_bytes(sectors.bytes, now, tsk, tsk_why);
    }
    if (!read && atari_st_boot_sector(sectors.bytes)) {
      // The Sleuth Kit wants a PC's jump and boot signature; the same FAT
      // without them is read from a copy that has them.
      std::vector<std::uint8_t> pc = sectors.bytes;
      pc[0] = 0xEB, pc[1] = 0x3C, pc[2] = 0x90, pc[510] = 0x55, pc[511] = 0xAA;
      read = read_image_bytes(pc, now, tsk, tsk_why);
      if (read) tsk.file_system += " (Atari ST)";
    }
    if (read) {
      f.medium = std::move(tsk);
      if (!contained) image_sha = f.medium.sha256;  // read_image()'s of the file; none from memory
    } else {
      fs = open_cpm(sectors, why);
      if (!fs) {
        if (why.empty()) why = tsk_why.empty() ? "not a disk image with a file system that can be read" : tsk_why;
        return false;
      }
      take_listing(*fs, now, f.medium);
      f.medium.file_system = fs->name();
      f.listing = fs->entries();
      digest_contents(*fs, f.listing);
    }
  }
  if (contained && f.sectors_sha256.empty()) f.sectors_sha256 = sha256_of(sectors.bytes);
  if (image_sha.empty()) image_sha = sha256_of(sectors.bytes);
  f.medium.sha256 = image_sha;
  f.medium.size = sectors.bytes.size();
  describe(f);
  std::string what = f.description;
  const auto add = [&what](const std::string& part) { what += (what.empty() ? "" : ", ") + part; };
  if (!description_tracks.empty()) add(description_tracks);
  add(f.medium.file_system + " " + kib(f.medium.size));
  if (!f.faults.empty()) add(std::to_string(f.faults.size()) + " sectors not read whole");
  f.description = what;
  return true;
}

// The image's name inside a gzip, bzip2 or xz file: the file's name
// without its last extension.
std::string inner_name(const std::string& path) {
  return std::filesystem::path(path).stem().string();
}

}  // namespace

bool read_media(const std::string& path, std::time_t now, std::vector<FoundMedium>& found, std::string& why) {
  found.clear();
  why.clear();
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) {
    why = std::strerror(errno);
    return false;
  }
  const auto size = static_cast<std::uint64_t>(sb.st_size);
  if (size > kMaxImageBytes) {  // a hard disk or CD image: read in place
    FoundMedium f;
    if (!read_image(path, now, f.medium, why)) return false;
    f.description = f.medium.file_system + " " + kib(f.medium.size);
    found.push_back(std::move(f));
    return true;
  }
  std::vector<std::uint8_t> bytes;
  if (!read_whole(path, size, bytes, why)) return false;
  std::string wrapper;
  std::size_t members = 0;
  const bool wrapped = unwrap(
      bytes, wrapper,
      [&](Member& m) {
        ++members;
        FoundMedium f;
        f.wrapper = wrapper;
        f.member = m.name.empty() ? inner_name(path) : m.name;
        if (!m.refused.empty()) {
          f.refused = m.refused;
        } else if (!read_one(m.bytes, {}, now, f, f.refused)) {
          f.medium = Medium{};
        }
        found.push_back(std::move(f));
      },
      why);
  if (wrapped) return true;
  if (!why.empty()) return false;
  FoundMedium f;
  if (!read_one(bytes, path, now, f, why)) return false;
  found.push_back(std::move(f));
  return true;
}

}  // namespace olvd::cli
