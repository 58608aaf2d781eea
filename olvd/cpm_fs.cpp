// CP/M 2.2 and 3 file systems, with the geometry from a table of common
// diskette formats (named as cpmtools' diskdefs name them).  CP/M keeps no
// mark of its format, so each format whose size fits the image is tried:
// its directory must hold only free slots and entries that make sense
// (user 0-15, or a CP/M 3 label or date stamps; printable names; extent,
// record and block numbers within the format, no block claimed twice).
// The format whose directory holds the most files is taken; two that fit
// equally well, or none, and the diskette is refused with the formats
// tried.
//
// A file of user 0 is listed by its name ("PIP.COM"), of another user as
// "3:NAME.EXT"; its size is its records, the last one cut to the byte
// count CP/M 3 (and cpmtools) keep in S1.  Attributes: R/O, SYS, ARC.
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "olvd/media.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

struct Format {
  const char* name;
  unsigned seclen, tracks, sectrk, blocksize, maxdir, skew, boottrk;
  bool cpm3;
  unsigned first_sector_id;  // as a container records it (the CPC's differ); 0: any
};

// tracks counts the sides' tracks together, as cpmtools counts them.
constexpr Format kFormats[] = {
    {"ibm-3740", 128, 77, 26, 1024, 64, 6, 2, false, 0},
    {"kpii", 512, 40, 10, 1024, 64, 0, 1, false, 0},  // Kaypro II
    {"kpiv", 512, 80, 10, 2048, 64, 0, 1, false, 0},  // Kaypro IV
    {"osborne1", 1024, 40, 5, 1024, 64, 0, 3, false, 0},
    {"cpcsys", 512, 40, 9, 1024, 64, 0, 2, true, 0x41},
    {"cpcdata", 512, 40, 9, 1024, 64, 0, 0, true, 0xC1},
    {"pcw", 512, 40, 9, 1024, 64, 0, 1, true, 0},
};

struct DirEntry {
  unsigned user;
  std::string name;  // NAME.EXT, attributes masked off
  unsigned extent;   // the logical extent (S2 * 32 + EX)
  unsigned records, last_bytes;
  bool read_only, system, archived;
  std::vector<unsigned> blocks;
  std::size_t slot;
};

class CpmDisk final : public FileSystem {
 public:
  CpmDisk(const Sectors& sectors, const Format& f) : bytes_(sectors.bytes), f_(f) {
    for (unsigned i = 0, j = 0; i < f.sectrk; ++i, j = (j + f.skew) % f.sectrk) {
      for (;;) {  // the skew table as cpmtools makes it
        unsigned k = 0;
        while (k < i && skew_[k] != j) ++k;
        if (k < i) j = (j + 1) % f.sectrk;
        else break;
      }
      skew_.push_back(f.skew ? j : i);
    }
    blocks_ = (f.tracks - f.boottrk) * f.sectrk * f.seclen / f.blocksize;
    dir_blocks_ = (f.maxdir * 32 + f.blocksize - 1) / f.blocksize;
    wide_ = blocks_ > 255;
  }

  // The number of files when the directory makes sense in this format;
  // -1 with `why` when it does not.
  long check(std::string& why) {
    std::set<unsigned> claimed;
    std::vector<std::uint8_t> dir = block_bytes(0, dir_blocks_);
    for (std::size_t slot = 0; slot < f_.maxdir; ++slot) {
      const std::uint8_t* e = dir.data() + slot * 32;
      const unsigned user = e[0];
      if (user == 0xE5) continue;
      if (user == 0x20) {  // CP/M 3 disk label; a 2.2 system leaves it alone
        if (!f_.cpm3) continue;
        label_ = utf8_of_ascii(clean_name(e + 1, 11, false));
        if (label_ == "UNLABELED") label_.clear();  // mkfs.cpm's word for none
        continue;
      }
      if (user == 0x21) {
        stamps_.emplace(slot, e);
        continue;
      }
      if (user > 15) return bad(why, "a directory entry of user " + std::to_string(user));
      DirEntry d{user, clean_name(e + 1, 11, true), (e[14] & 0x3Fu) * 32 + (e[12] & 0x1F), e[15], e[13],
                 (e[9] & 0x80) != 0, (e[10] & 0x80) != 0, (e[11] & 0x80) != 0, {}, slot};
      if (d.name.empty()) return bad(why, "a directory entry whose name is not a name");
      if (e[15] > 0x80 || e[12] > 0x1F) return bad(why, "a directory entry whose counts are out of range");
      for (unsigned i = 0; i < (wide_ ? 8u : 16u); ++i) {
        const unsigned b = wide_ ? e[16 + 2 * i] | e[17 + 2 * i] << 8 : e[16 + i];
        if (b == 0) continue;
        if (b < dir_blocks_ || b >= blocks_) return bad(why, "a directory entry names block " + std::to_string(b) + ", beyond the disk");
        if (!claimed.insert(b).second) return bad(why, "two directory entries claim block " + std::to_string(b));
        d.blocks.push_back(b);
      }
      entries_of_.push_back(std::move(d));
    }
    std::set<std::pair<unsigned, std::string>> files;
    for (const DirEntry& d : entries_of_) files.insert({d.user, d.name});
    return static_cast<long>(files.size());
  }

  void list() {
    name_ = std::string("CP/M ") + f_.name;  // within the image record's 16 characters
    std::map<std::pair<unsigned, std::string>, std::vector<const DirEntry*>> files;
    for (const DirEntry& d : entries_of_) files[{d.user, d.name}].push_back(&d);
    for (auto& [key, parts] : files) {
      std::sort(parts.begin(), parts.end(), [](const DirEntry* a, const DirEntry* b) { return a->extent < b->extent; });
      const DirEntry& last = *parts.back();
      FsEntry e;
      e.path = (key.first ? std::to_string(key.first) + ":" : "") + utf8_of_ascii(key.second);
      const std::uint64_t records = static_cast<std::uint64_t>(last.extent) * 128 + last.records;
      e.size = records * 128;
      if (last.last_bytes && records) e.size -= 128 - std::min(last.last_bytes, 128u);
      e.attributes = std::string(last.read_only ? "R/O" : "R/W") + (last.system ? " SYS" : "") + (last.archived ? " ARC" : "");
      e.modified = stamp_of(parts.front()->slot);
      e.handle = groups_.size();
      groups_.push_back(parts);
      entries_.push_back(std::move(e));
    }
  }

  bool read(const FsEntry& entry, const Sink& sink, std::string& why) const override {
    std::uint64_t left = entry.size;
    for (const DirEntry* d : groups_.at(entry.handle)) {
      for (unsigned b : d->blocks) {
        if (left == 0) return true;
        const std::vector<std::uint8_t> bytes = block_bytes(b, 1);
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, bytes.size()));
        if (!sink({bytes.data(), n})) return true;
        left -= n;
      }
    }
    if (left > 0) {
      why = "its blocks hold less than its size";
      return false;
    }
    return true;
  }

 private:
  static long bad(std::string& why, std::string reason) {
    why = std::move(reason);
    return -1;
  }

  // "NAME.EXT" from the eight and three bytes, bit 7 (attributes) masked;
  // empty when a byte is not a name's.
  static std::string clean_name(const std::uint8_t* p, std::size_t n, bool file) {
    std::string base, ext;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = static_cast<char>(p[i] & 0x7F);
      if (file && (c < 0x20 || c == 0x7F)) return {};
      (i < 8 ? base : ext) += c;
    }
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    if (!file) return base + ext;
    if (base.empty()) return {};
    return ext.empty() ? base : base + "." + ext;
  }

  std::vector<std::uint8_t> block_bytes(unsigned block, unsigned count) const {
    std::vector<std::uint8_t> out;
    const unsigned per_block = f_.blocksize / f_.seclen;
    for (unsigned s = block * per_block; s < (block + count) * per_block; ++s) {
      const unsigned logical = s + f_.boottrk * f_.sectrk;
      const std::size_t at =
          (static_cast<std::size_t>(logical / f_.sectrk) * f_.sectrk + skew_[logical % f_.sectrk]) * f_.seclen;
      if (at + f_.seclen <= bytes_.size()) out.insert(out.end(), bytes_.begin() + at, bytes_.begin() + at + f_.seclen);
      else out.insert(out.end(), f_.seclen, 0xE5);
    }
    return out;
  }

  // CP/M 3 date stamps: every fourth entry (user 0x21) holds the update
  // stamps of the three before it (days from 1978-01-01 as day 1, BCD
  // hour and minute).
  std::time_t stamp_of(std::size_t slot) const {
    const auto found = stamps_.find(slot - slot % 4 + 3);
    if (found == stamps_.end() || slot % 4 == 3) return 0;
    const std::uint8_t* s = found->second + 1 + 10 * (slot % 4) + 4;
    const unsigned days = s[0] | s[1] << 8;
    if (days == 0) return 0;
    const auto bcd = [](std::uint8_t b) { return (b >> 4) * 10 + (b & 0xF); };
    std::tm t{};
    t.tm_year = 78;
    t.tm_mday = static_cast<int>(days);
    t.tm_hour = bcd(s[2]);
    t.tm_min = bcd(s[3]);
    t.tm_isdst = -1;
    return std::mktime(&t);
  }

  const std::vector<std::uint8_t>& bytes_;
  const Format& f_;
  std::vector<unsigned> skew_;
  unsigned blocks_ = 0, dir_blocks_ = 0;
  bool wide_ = false;
  std::vector<DirEntry> entries_of_;
  std::map<std::size_t, const std::uint8_t*> stamps_;
  std::vector<std::vector<const DirEntry*>> groups_;
};

}  // namespace

const std::vector<std::string>& cpm_format_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const Format& f : kFormats) n.push_back(f.name);
    return n;
  }();
  return names;
}

std::unique_ptr<FileSystem> open_cpm(const Sectors& sectors, std::string& why) {
  why.clear();
  std::unique_ptr<CpmDisk> best;
  long best_files = -1;
  bool tie = false;
  std::string tried;
  for (const Format& f : kFormats) {
    const std::size_t size = std::size_t{f.seclen} * f.tracks * f.sectrk;
    if (sectors.bytes.size() != size) continue;
    if (f.first_sector_id && sectors.first_sector_id && f.first_sector_id != sectors.first_sector_id) continue;
    tried += std::string(tried.empty() ? "" : ", ") + f.name;
    auto disk = std::make_unique<CpmDisk>(sectors, f);
    std::string reason;
    const long files = disk->check(reason);
    if (files < 0) continue;
    if (files > best_files) {
      best = std::move(disk);
      best_files = files;
      tie = false;
    } else if (files == best_files) {
      tie = true;
    }
  }
  if (tried.empty()) return nullptr;  // no CP/M format of this size
  if (!best || tie) {
    why = std::string(best ? "a CP/M diskette whose format cannot be told"
                           : "no file system found, nor a CP/M directory") +
          " (CP/M formats tried: " + tried + ")";
    return nullptr;
  }
  best->list();
  return best;
}

}  // namespace olvd::cli
