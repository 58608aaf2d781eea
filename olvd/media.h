// Media: the diskettes an image file holds, read in two steps behind one
// small interface.
//
//   file --wrapper (gzip, bzip2, xz, zip, 7z)--> one or more images
//   image --container (ImageDisk, Teledisk, CopyQM, DSK, raw)--> Sectors
//   Sectors --file system (ours: Commodore, HFS, CP/M, Amiga; else The
//             Sleuth Kit)--> FileSystem: entries, label, content
//
// Each step is chosen by content, never by a file's name.  Every reader of
// ours is bounded: each block number, chain and count is checked against
// the medium before it is followed, and a reader that meets one that does
// not fit gives up with the reason (or, for one file, leaves that file's
// content unread and says why).  Paths are UTF-8, decoded from the medium's
// own character set: Mac Roman for HFS, PETSCII (its shifted set) for
// Commodore, ISO 8859-1 for Amiga, ASCII for CP/M; '/' separates, and a
// directory's path ends with '/'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "olvd/medium.h"

namespace olvd::cli {

// An image is read into memory at most this large; a larger raw image is
// read from its file by The Sleuth Kit as before, and a larger member of an
// archive is refused.
constexpr std::uint64_t kMaxImageBytes = 64ull << 20;

// A sector the container marks as not read whole.
struct SectorFault {
  enum class Kind { bad_data, deleted_data, missing };
  unsigned cylinder = 0, head = 0, sector = 0;
  Kind kind = Kind::bad_data;
};
std::string fault_text(const SectorFault& f);  // "C12 H0 S3 bad data"

// A medium's sectors in logical order (cylinder, head, sector).
struct Sectors {
  std::string container;       // "ImageDisk", "Teledisk", ...; empty: raw sectors
  std::string container_code;  // "IMD", "TD0", ... (container_codes.h); empty: raw
  std::vector<std::uint8_t> bytes;
  unsigned cylinders = 0, heads = 0, sectors = 0, sector_size = 0;  // 0: not known (raw)
  unsigned first_sector_id = 0;  // the first sector's id on a track, when the container keeps it
  std::vector<SectorFault> faults;
};

// One file or directory of a file system.
struct FsEntry {
  std::string path;  // UTF-8, '/' between names; a directory's ends with '/'
  bool directory = false;
  std::uint64_t size = 0;           // the data's bytes (a Macintosh file's data fork)
  std::uint64_t resource_size = 0;  // a Macintosh file's resource fork
  std::time_t modified = 0;         // 0: the file system keeps none
  std::string attributes;           // as the file system names them: "PRG", "R/O SYS", "TEXT/ttxt"
  std::uint64_t handle = 0;         // the reader's own, for read()
  // Filled by read_media(): the SHA-256 of the content read() gives, and
  // why it could not be read whole (then the digest is empty).
  std::string sha256, unread;
};

// A file system read from sectors.  The entries come breadth first: the
// root's, then each directory's below.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  const std::string& name() const { return name_; }    // "CBM DOS 1541", "HFS", "CP/M ibm-3740", ...
  const std::string& label() const { return label_; }  // UTF-8; empty: none
  const std::vector<FsEntry>& entries() const { return entries_; }
  bool cut() const { return cut_; }  // the listing stopped at a bound
  // Sectors the image itself marks as not read whole (a D64's error bytes).
  const std::vector<SectorFault>& faults() const { return faults_; }
  // The content of a file (a Macintosh file's data fork), in pieces to
  // `sink` (which returns false to stop).  False with `why` when the content cannot be read whole (a
  // chain leaves the medium or loops); what was given to `sink` stands.
  using Sink = std::function<bool(std::span<const std::uint8_t>)>;
  virtual bool read(const FsEntry& entry, const Sink& sink, std::string& why) const = 0;

 protected:
  std::string name_, label_;
  std::vector<FsEntry> entries_;
  std::vector<SectorFault> faults_;
  bool cut_ = false;
};

// Each reader of ours: null with `why` empty when the sectors are not of
// its kind, null with `why` when they are but cannot be read, and the file
// system otherwise.  `sectors` must outlive the result.
std::unique_ptr<FileSystem> open_commodore(const Sectors& sectors, std::string& why);
std::unique_ptr<FileSystem> open_hfs(const Sectors& sectors, std::string& why);
std::unique_ptr<FileSystem> open_amiga(const Sectors& sectors, std::string& why);
std::unique_ptr<FileSystem> open_cpm(const Sectors& sectors, std::string& why);

// The CP/M formats the reader knows, by their cpmtools names.
const std::vector<std::string>& cpm_format_names();

// A container by its first bytes: its sectors; false with `why` when the
// bytes are of a container that cannot be read, false with `why` empty when
// they are of none (raw sectors).
// `how`: through libdsk alone, for the test that holds the faster
// readers of ours to it.
enum class ContainerReading { fastest, libdsk };
bool read_container(std::span<const std::uint8_t> image, Sectors& sectors, std::string& why,
                    ContainerReading how = ContainerReading::fastest);

// ImageDisk from its own records (imagedisk.cpp): the sectors of a regular
// file (every track in order, each of the same sectors), false for any
// other, which libdsk reads; and the deleted-data sectors that libdsk reads
// as plain data, added to its faults.
bool read_imagedisk(std::span<const std::uint8_t> image, Sectors& sectors);
void add_imagedisk_deleted_sectors(std::span<const std::uint8_t> image, std::vector<SectorFault>& faults);

// Makes `count` helpers for read_container() now, while the program runs
// one thread, before the threads that will read containers start: the
// readers they make are then sound whatever threads run (containers.cpp).
void prepare_container_readers(unsigned count);

// The members of a wrapped or archived image (gzip, bzip2, xz, zip, 7z), by
// the file's first bytes, each handed to `each` as it is unpacked (one at a
// time in memory).  False with `why` empty when the bytes are of no
// wrapper; false with `why` when they are and cannot be read.  A member
// larger than kMaxImageBytes comes with `refused` set and no bytes.
struct Member {
  std::string name;  // as the archive names it; for gzip, bzip2, xz: empty
  std::vector<std::uint8_t> bytes;
  std::string refused;  // why it was not read (then bytes is empty)
};
bool unwrap(std::span<const std::uint8_t> file, std::string& wrapper, const std::function<void(Member&)>& each,
            std::string& why);

// A copy of some bytes as an anonymous file in memory, for the libraries
// that read only files: path() names it while the object lives.
class MemoryFile {
 public:
  explicit MemoryFile(std::span<const std::uint8_t> bytes);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_ = -1;
};

// One diskette found in an image file.
struct FoundMedium {
  std::string member;       // the image's name inside an archive; empty when the file is the image
  std::string wrapper;      // "gzip", "zip", ...; empty when not wrapped
  std::string container;    // "ImageDisk", ...; empty for raw sectors
  std::string container_code;
  std::string description;  // what was found: "ImageDisk, 80 tracks, FAT12 720K"
  Medium medium;            // sha256: the container's (or, wrapped, the image's) bytes as they are
  std::string sectors_sha256;  // the sectors' own digest, for a container; else empty
  std::vector<SectorFault> faults;
  std::vector<FsEntry> listing;  // every entry, from a file system of ours (empty from The Sleuth Kit)
  std::string refused;  // a member of an archive that could not be read: why (medium is then empty)
};

// What the file index keeps of a diskette's sectors: the container, the
// faults counted by kind and listed (", " between them, the first
// kFaultsListed, then how many more), the sectors' digest.  Nothing for
// raw sectors that mark no fault.
constexpr std::size_t kFaultsListed = 200;  // a JSON object of a diskette stays within its bound
std::optional<SectorsRow> sectors_row(const FoundMedium& found);
// A kept row in words: "ImageDisk, 2 sectors not read whole: 1 bad data,
// 1 deleted data (C30 H1 S3 bad data, C31 H0 S1 deleted data)", with at
// most `listed` of the sectors named.
std::string sectors_text(const SectorsRow& row, std::size_t listed = kFaultsListed);
// The same, then the sectors' digest where one is kept: ", sectors sha256 HEX".
std::string sectors_text_and_digest(const SectorsRow& row, std::size_t listed = kFaultsListed);

// Reads an image file: every diskette in it.  False with `why` when the
// file holds none that can be read.
bool read_media(const std::string& path, std::time_t now, std::vector<FoundMedium>& found, std::string& why);

// The Sleuth Kit's reading of sectors in memory (image_reader.cpp): as
// read_image() without the digest, which the caller makes.
bool read_image_bytes(std::span<const std::uint8_t> bytes, std::time_t now, Medium& medium, std::string& why);

// Fills `found.medium` from a file system of ours: names as code page 437,
// counts, sizes, the newest date.
void take_listing(const FileSystem& fs, std::time_t now, Medium& medium);

}  // namespace olvd::cli
