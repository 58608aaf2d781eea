// ImageDisk files read from their own records: the track headers and each
// sector's record, whose type says what libdsk does not (a deleted-data
// mark), and, for the regular files that nearly every ImageDisk is (every
// track there in order, each with the same sectors of one size), the
// sectors themselves.
//
// The sectors are read here rather than through libdsk because libdsk,
// run in its helper process, reads a 720K diskette sector by sector
// (1,440 searches of its track directory) and hands the sectors back
// through shared memory: about a third of a scan's work.  Measured in
// January 2027 on ImageDisk files of a 720K FAT diskette: bench_scan_media
// (1,000 files, against sha256sum of the same files) went from a ratio of
// 1.43 to 1.59 through libdsk to 0.82 to 0.88, and a scan of 200 such files
// on one processor from 0.43 to 0.46 s to 0.26 to 0.27 s.  A file that is
// not regular is left to libdsk, and a test holds what is read here to
// what libdsk reads of the same files.
//
// Every length is checked against the file before it is read; a file that
// ends inside a record, or holds a byte no record has, is not regular.
#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>

#include "olvd/media.h"

namespace olvd::cli {

namespace {

// The record types: 0 unavailable; 1, 3, 5, 7 a sector's bytes; 2, 4, 6, 8
// one byte that fills the sector; 3, 4 deleted data; 5, 6 a data error;
// 7, 8 deleted and an error.
constexpr unsigned kMaxType = 8;

struct ImdSector {
  unsigned id = 0;
  unsigned type = 0;
  std::size_t at = 0;  // the record's bytes (after its type byte)
};

struct ImdTrack {
  unsigned cylinder = 0, head = 0, size_code = 0;
  bool maps = false;  // a cylinder or head map: sectors of other tracks' ids
  std::vector<ImdSector> sectors;
};

std::size_t sector_bytes(unsigned size_code) { return std::size_t{128} << size_code; }

// The tracks of the file, as far as they can be walked; true when the walk
// reached the end of the file.
bool walk(std::span<const std::uint8_t> image, std::vector<ImdTrack>& tracks) {
  tracks.clear();
  const auto comment_end = std::find(image.begin(), image.end(), std::uint8_t{0x1A});
  if (comment_end == image.end()) return false;
  std::size_t at = static_cast<std::size_t>(comment_end - image.begin()) + 1;
  const auto has = [&](std::size_t n) { return image.size() - at >= n; };
  while (at < image.size()) {
    if (!has(5)) return false;
    ImdTrack t;
    t.cylinder = image[at + 1];
    const unsigned head_byte = image[at + 2], count = image[at + 3];
    t.size_code = image[at + 4];
    at += 5;
    if ((head_byte & 0x3E) != 0 || (t.size_code > 6 && t.size_code != 0xFF)) return false;
    t.head = head_byte & 1u;
    t.maps = (head_byte & 0xC0) != 0;
    std::size_t skip = count;
    if (head_byte & 0x80) skip += count;  // a cylinder map
    if (head_byte & 0x40) skip += count;  // a head map
    if (t.size_code == 0xFF) skip += 2 * std::size_t{count};  // a size for each sector
    if (!has(skip)) return false;
    const std::size_t ids = at, sizes = at + skip - 2 * std::size_t{count};
    at += skip;
    for (unsigned k = 0; k < count; ++k) {
      if (!has(1)) return false;
      ImdSector s{image[ids + k], image[at], at + 1};
      ++at;
      if (s.type > kMaxType) return false;
      const std::size_t length = t.size_code == 0xFF
                                     ? (std::size_t{image[sizes + 2 * k]} | std::size_t{image[sizes + 2 * k + 1]} << 8)
                                     : sector_bytes(t.size_code);
      const std::size_t data = s.type == 0 ? 0 : s.type % 2 == 0 ? 1 : length;
      if (!has(data)) return false;
      at += data;
      t.sectors.push_back(s);
    }
    tracks.push_back(std::move(t));
  }
  return true;
}

bool deleted(unsigned type) { return type == 3 || type == 4; }
bool bad(unsigned type) { return type >= 5; }

// Whether the tracks are the regular shape read here: cylinders 0 to C-1,
// each with heads 0 to H-1, in that order; every track with the same
// number of sectors of one size, numbered base to base+n-1 in any order,
// and no maps.
bool regular(const std::vector<ImdTrack>& tracks, unsigned& cylinders, unsigned& heads, unsigned& base) {
  if (tracks.empty() || tracks[0].sectors.empty() || tracks[0].size_code > 6) return false;
  heads = tracks.size() > 1 && tracks[1].cylinder == 0 && tracks[1].head == 1 ? 2 : 1;
  if (tracks.size() % heads != 0) return false;
  cylinders = static_cast<unsigned>(tracks.size() / heads);
  const std::size_t count = tracks[0].sectors.size();
  base = 255;
  for (const ImdSector& s : tracks[0].sectors) base = std::min(base, s.id);
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const ImdTrack& t = tracks[i];
    if (t.cylinder != i / heads || t.head != i % heads || t.maps || t.size_code != tracks[0].size_code ||
        t.sectors.size() != count)
      return false;
    std::vector<bool> seen(count, false);
    for (const ImdSector& s : t.sectors) {
      if (s.id < base || s.id - base >= count || seen[s.id - base]) return false;
      seen[s.id - base] = true;
    }
  }
  return true;
}

}  // namespace

bool read_imagedisk(std::span<const std::uint8_t> image, Sectors& sectors) {
  std::vector<ImdTrack> tracks;
  unsigned cylinders = 0, heads = 0, base = 0;
  if (!walk(image, tracks) || !regular(tracks, cylinders, heads, base)) return false;
  const unsigned per_track = static_cast<unsigned>(tracks[0].sectors.size());
  const std::size_t size = sector_bytes(tracks[0].size_code);
  if (cylinders > 255 || std::uint64_t{cylinders} * heads * per_track * size > kMaxImageBytes) return false;
  sectors.cylinders = cylinders;
  sectors.heads = heads;
  sectors.sectors = per_track;
  sectors.sector_size = static_cast<unsigned>(size);
  sectors.first_sector_id = base;
  sectors.faults.clear();
  sectors.bytes.assign(std::size_t{cylinders} * heads * per_track * size, 0);
  std::vector<const ImdSector*> by_id(per_track);
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const ImdTrack& t = tracks[i];
    for (const ImdSector& s : t.sectors) by_id[s.id - base] = &s;
    for (unsigned k = 0; k < per_track; ++k) {
      const ImdSector& s = *by_id[k];
      std::uint8_t* into = sectors.bytes.data() + (i * per_track + k) * size;
      if (s.type == 0) {
        sectors.faults.push_back({t.cylinder, t.head, s.id, SectorFault::Kind::missing});
        continue;
      }
      if (s.type % 2 == 0) std::memset(into, image[s.at], size);
      else std::memcpy(into, image.data() + s.at, size);
      if (bad(s.type)) sectors.faults.push_back({t.cylinder, t.head, s.id, SectorFault::Kind::bad_data});
      else if (deleted(s.type)) sectors.faults.push_back({t.cylinder, t.head, s.id, SectorFault::Kind::deleted_data});
    }
  }
  return true;
}

void add_imagedisk_deleted_sectors(std::span<const std::uint8_t> image, std::vector<SectorFault>& faults) {
  std::vector<ImdTrack> tracks;
  (void)walk(image, tracks);  // what could be walked: libdsk has read the sectors already
  std::set<std::tuple<unsigned, unsigned, unsigned>> known;
  for (const SectorFault& f : faults) known.emplace(f.cylinder, f.head, f.sector);
  bool added = false;
  for (const ImdTrack& t : tracks)
    for (const ImdSector& s : t.sectors)
      if (deleted(s.type) && known.emplace(t.cylinder, t.head, s.id).second) {
        faults.push_back({t.cylinder, t.head, s.id, SectorFault::Kind::deleted_data});
        added = true;
      }
  if (added)
    std::stable_sort(faults.begin(), faults.end(), [](const SectorFault& a, const SectorFault& b) {
      return std::tie(a.cylinder, a.head, a.sector) < std::tie(b.cylinder, b.head, b.sector);
    });
}

}  // namespace olvd::cli
