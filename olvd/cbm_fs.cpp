// The Commodore disk operating system of the 1541, 1571 and 1581: .d64
// (35, 40 or 42 tracks), .d71 and .d81 images, with or without the error
// byte per sector that copies of worn diskettes carry.  Told by the image's
// exact size and the DOS version byte of its header; the header's disk
// name and id are the volume label.
//
// A file is a chain of 256-byte blocks: bytes 0-1 the next block's track
// and sector, or 0 and the last used byte in the last block.  Every link is
// checked against the geometry and against the blocks already met, so a
// chain that loops or leaves the disk ends the file with its reason.
#include <array>
#include <set>
#include <string>

#include "olvd/media.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

enum class Drive { d1541, d1571, d1581 };

struct Layout {
  Drive drive;
  unsigned tracks;
  bool errors;  // an error byte per sector follows the sectors
};

unsigned sectors_on(Drive drive, unsigned track) {
  if (drive == Drive::d1581) return 40;
  if (drive == Drive::d1571 && track > 35) track -= 35;
  return track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : 17;
}

unsigned total_sectors(Drive drive, unsigned tracks) {
  unsigned n = 0;
  for (unsigned t = 1; t <= tracks; ++t) n += sectors_on(drive, t);
  return n;
}

bool layout_of(std::size_t size, Layout& out) {
  const Layout candidates[] = {{Drive::d1541, 35, false}, {Drive::d1541, 35, true}, {Drive::d1541, 40, false},
                               {Drive::d1541, 40, true},  {Drive::d1541, 42, false}, {Drive::d1541, 42, true},
                               {Drive::d1571, 70, false}, {Drive::d1571, 70, true},  {Drive::d1581, 80, false},
                               {Drive::d1581, 80, true}};
  for (const Layout& l : candidates) {
    const std::size_t n = total_sectors(l.drive, l.tracks);
    if (size == n * 256 + (l.errors ? n : 0)) {
      out = l;
      return true;
    }
  }
  return false;
}

std::string trimmed_name(std::string_view raw) {
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) == 0xA0) raw.remove_suffix(1);
  return utf8_of_petscii(raw);
}

class CommodoreDisk final : public FileSystem {
 public:
  CommodoreDisk(const Sectors& sectors, Layout layout) : bytes_(sectors.bytes), layout_(layout) {
    sector_count_ = total_sectors(layout.drive, layout.tracks);
  }

  bool open(std::string& why) {
    const bool d81 = layout_.drive == Drive::d1581;
    const unsigned header_track = d81 ? 40 : 18;
    const std::uint8_t* header = block(header_track, 0);
    const std::uint8_t version = header[2];
    if (d81 ? version != 'D' : (version != 'A' && version != 0)) return false;  // not this DOS
    name_ = layout_.drive == Drive::d1541 ? "CBM DOS 1541" : d81 ? "CBM DOS 1581" : "CBM DOS 1571";
    const std::size_t name_at = d81 ? 0x04 : 0x90, id_at = d81 ? 0x16 : 0xA2;
    label_ = trimmed_name(std::string_view(reinterpret_cast<const char*>(header + name_at), 16));
    const std::string id = utf8_of_petscii(std::string_view(reinterpret_cast<const char*>(header + id_at), 2));
    label_ = label_.empty() ? id : label_ + " " + id;
    take_errors();
    return list(header[0], header[1], why);
  }

  bool read(const FsEntry& entry, const Sink& sink, std::string& why) const override {
    std::uint64_t size = 0;
    return walk(static_cast<unsigned>(entry.handle >> 8), static_cast<unsigned>(entry.handle & 0xFF), &sink, size,
                why);
  }

 private:
  bool valid(unsigned track, unsigned sector) const {
    return track >= 1 && track <= layout_.tracks && sector < sectors_on(layout_.drive, track);
  }
  std::size_t index(unsigned track, unsigned sector) const {
    std::size_t n = 0;
    for (unsigned t = 1; t < track; ++t) n += sectors_on(layout_.drive, t);
    return n + sector;
  }
  const std::uint8_t* block(unsigned track, unsigned sector) const { return bytes_.data() + index(track, sector) * 256; }

  // The error bytes: 0 and 1 are a sector read well; 5 (data checksum) and
  // 9 (header checksum) bad data; the others a sector not found.
  void take_errors() {
    if (!layout_.errors) return;
    const std::uint8_t* errors = bytes_.data() + sector_count_ * 256;
    for (unsigned t = 1; t <= layout_.tracks; ++t)
      for (unsigned s = 0; s < sectors_on(layout_.drive, t); ++s) {
        const std::uint8_t e = errors[index(t, s)];
        if (e <= 1) continue;
        const SectorFault::Kind kind =
            e == 5 || e == 9 ? SectorFault::Kind::bad_data : SectorFault::Kind::missing;
        const unsigned cylinder = layout_.drive == Drive::d1571 && t > 35 ? t - 35 : t;
        faults_.push_back({cylinder, layout_.drive == Drive::d1571 && t > 35 ? 1u : 0u, s, kind});
      }
  }

  // The bytes of a chain: each block's 254 after its link, the last one's
  // up to its end mark.
  bool walk(unsigned track, unsigned sector, const Sink* sink, std::uint64_t& size, std::string& why) const {
    std::set<std::size_t> seen;
    while (track != 0) {
      if (!valid(track, sector)) {
        why = "a block link (track " + std::to_string(track) + ", sector " + std::to_string(sector) +
              ") is beyond the disk";
        return false;
      }
      if (!seen.insert(index(track, sector)).second) {
        why = "a chain of blocks loops back (track " + std::to_string(track) + ")";
        return false;
      }
      const std::uint8_t* b = block(track, sector);
      std::size_t used = 254;
      if (b[0] == 0) used = b[1] >= 2 ? b[1] - 1u : 0;
      size += used;
      if (sink && used && !(*sink)({b + 2, used})) return true;
      track = b[0];
      sector = b[1];
    }
    return true;
  }

  bool list(unsigned track, unsigned sector, std::string& why) {
    std::set<std::size_t> seen;
    const unsigned limit = layout_.drive == Drive::d1581 ? 40 : 20;  // the directory's blocks at most
    while (track != 0) {
      if (!valid(track, sector)) {
        why = "the directory links to track " + std::to_string(track) + ", sector " + std::to_string(sector) +
              ", beyond the disk";
        return false;
      }
      if (!seen.insert(index(track, sector)).second || seen.size() > limit) {
        why = "the directory loops back on itself";
        return false;
      }
      const std::uint8_t* b = block(track, sector);
      for (unsigned i = 0; i < 8; ++i) take(b + 32 * i);
      track = b[0];
      sector = b[1];
    }
    return true;
  }

  void take(const std::uint8_t* e) {
    static constexpr std::array<const char*, 5> kTypes = {"DEL", "SEQ", "PRG", "USR", "REL"};
    const std::uint8_t type = e[2];
    if ((type & 0x0F) == 0 && !(type & 0x80)) return;  // a free slot or a scratched file
    if ((type & 0x0F) >= 5) return;
    FsEntry f;
    f.path = trimmed_name(std::string_view(reinterpret_cast<const char*>(e + 5), 16));
    f.attributes = kTypes[type & 0x0F];
    if (!(type & 0x80)) f.attributes += " open";
    if (type & 0x40) f.attributes += " locked";
    f.handle = (static_cast<std::uint64_t>(e[3]) << 8) | e[4];
    std::string ignored;
    std::uint64_t size = 0;
    (void)walk(e[3], e[4], nullptr, size, ignored);
    f.size = size;
    entries_.push_back(std::move(f));
  }

  const std::vector<std::uint8_t>& bytes_;
  Layout layout_;
  std::size_t sector_count_ = 0;
};

}  // namespace

std::unique_ptr<FileSystem> open_commodore(const Sectors& sectors, std::string& why) {
  why.clear();
  Layout layout{};
  if (!layout_of(sectors.bytes.size(), layout)) return nullptr;
  auto disk = std::make_unique<CommodoreDisk>(sectors, layout);
  std::string reason;
  if (!disk->open(reason)) {
    if (!reason.empty()) why = "a Commodore disk whose directory cannot be read: " + reason;
    return nullptr;
  }
  return disk;
}

}  // namespace olvd::cli
