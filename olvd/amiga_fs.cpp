// The Amiga's file systems, OFS and FFS, on .adf images of DD (880K) and
// HD (1760K) diskettes, in plain, international and directory-cache modes
// (the boot block's "DOS" and flags 0 to 5).  The directory-cache blocks
// are not needed: the hash tables are kept in every mode.
//
// Every block number met (hash table, hash chain, data table, extension,
// OFS data chain) is checked against the disk's block count, every header
// block's type and checksum are checked, and each header is entered once,
// so a chain that loops or leaves the disk is a reason, not a hang.
#include <algorithm>
#include <deque>
#include <set>
#include <string>

#include "olvd/media.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

constexpr std::size_t kBlock = 512;
constexpr std::uint32_t kHeader = 2, kData = 8, kList = 16;
constexpr std::int32_t kRoot = 1, kUserDir = 2, kFile = -3;

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Days from 1978, minutes and ticks, local time.
std::time_t unix_time(const std::uint8_t* p) {
  const std::uint32_t days = be32(p), minutes = be32(p + 4), ticks = be32(p + 8);
  if (days > 60000 || minutes >= 1440) return 0;
  std::tm t{};
  t.tm_year = 78;
  t.tm_mday = 1 + static_cast<int>(days);
  t.tm_min = static_cast<int>(minutes);
  t.tm_sec = static_cast<int>(ticks / 50);
  t.tm_isdst = -1;
  return std::mktime(&t);
}

class AmigaDisk final : public FileSystem {
 public:
  AmigaDisk(const Sectors& sectors, bool ffs) : bytes_(sectors.bytes), ffs_(ffs) {
    blocks_ = static_cast<std::uint32_t>(bytes_.size() / kBlock);
  }

  bool open(unsigned flags, std::string& why) {
    name_ = std::string(ffs_ ? "Amiga FFS" : "Amiga OFS") + (flags & 4 ? " cache" : flags & 2 ? " intl" : "");
    const std::uint32_t root = blocks_ / 2;
    if (!header(root, kRoot, why)) return false;
    label_ = name_at(root);
    std::deque<Pending> pending{{root, "", 0}};
    std::set<std::uint32_t> seen{root};
    while (!pending.empty()) {
      const Pending dir = pending.front();
      pending.pop_front();
      std::vector<FsEntry> here;
      if (!list(dir, seen, here, pending, why)) return false;
      std::sort(here.begin(), here.end(), [](const FsEntry& a, const FsEntry& b) { return a.path < b.path; });
      for (FsEntry& e : here) entries_.push_back(std::move(e));
    }
    return true;
  }

  bool read(const FsEntry& entry, const Sink& sink, std::string& why) const override {
    std::uint32_t block = static_cast<std::uint32_t>(entry.handle);
    std::uint64_t left = entry.size;
    std::set<std::uint32_t> seen;
    while (left > 0) {
      if (!seen.insert(block).second) return fail(why, "its extension blocks loop back");
      const std::uint8_t* b = at(block);
      const std::uint32_t count = std::min<std::uint32_t>(be32(b + 8), 72);
      for (std::uint32_t i = 0; i < count && left > 0; ++i) {
        const std::uint32_t data = be32(b + 24 + 4 * (71 - i));
        if (data >= blocks_) return fail(why, "a data block (" + std::to_string(data) + ") is beyond the disk");
        const std::uint8_t* d = at(data);
        std::size_t n = ffs_ ? kBlock : std::min<std::size_t>(be32(d + 12), kBlock - 24);
        if (!ffs_ && be32(d) != kData) return fail(why, "block " + std::to_string(data) + " is not a data block");
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, left));
        if (!sink({d + (ffs_ ? 0 : 24), n})) return true;
        left -= n;
      }
      if (left == 0) break;
      block = be32(b + 504);
      if (block == 0 || block >= blocks_) return fail(why, "its data ends before its size");
      if (be32(at(block)) != kList) return fail(why, "its extension block is not one");
    }
    return true;
  }

 private:
  static bool fail(std::string& why, std::string reason) {
    why = std::move(reason);
    return false;
  }
  const std::uint8_t* at(std::uint32_t block) const { return bytes_.data() + std::size_t{block} * kBlock; }

  bool checksum_ok(std::uint32_t block) const {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < kBlock; i += 4) sum += be32(at(block) + i);
    return sum == 0;
  }

  bool header(std::uint32_t block, std::int32_t secondary, std::string& why) const {
    if (block >= blocks_) return fail(why, "block " + std::to_string(block) + " is beyond the disk");
    const std::uint8_t* b = at(block);
    if (be32(b) != kHeader || static_cast<std::int32_t>(be32(b + 508)) != secondary)
      return fail(why, "block " + std::to_string(block) + " is not the header it should be");
    if (!checksum_ok(block)) return fail(why, "block " + std::to_string(block) + " fails its checksum");
    return true;
  }

  std::string name_at(std::uint32_t block) const {
    const std::uint8_t* b = at(block);
    const std::size_t n = std::min<std::size_t>(b[432], 30);
    return utf8_of_latin1(std::string_view(reinterpret_cast<const char*>(b + 433), n));
  }

  static std::string protection(std::uint32_t bits) {
    // hsparwed: h s p a shown when set; r w e d shown when allowed (bit clear)
    std::string s;
    const char* high = "hspa";
    for (int i = 0; i < 4; ++i) s += (bits >> (7 - i)) & 1 ? high[i] : '-';
    const char* low = "rwed";
    for (int i = 0; i < 4; ++i) s += (bits >> (3 - i)) & 1 ? '-' : low[i];
    return s;
  }

  struct Pending {
    std::uint32_t block;
    std::string prefix;
    std::size_t depth;
  };

  // A directory's entries, from its hash table's chains; its directories
  // to `pending` (each header is met once: `seen`).
  bool list(const Pending& dir, std::set<std::uint32_t>& seen, std::vector<FsEntry>& here,
            std::deque<Pending>& pending, std::string& why) {
    const std::string& prefix = dir.prefix;
    const std::uint8_t* d = at(dir.block);
    for (std::size_t slot = 0; slot < 72; ++slot) {
      std::uint32_t block = be32(d + 24 + 4 * slot);
      while (block != 0) {
        if (block >= blocks_) return fail(why, "a directory names block " + std::to_string(block) + ", beyond the disk");
        if (!seen.insert(block).second) return fail(why, "a directory's hash chain loops back");
        const std::uint8_t* h = at(block);
        const auto type = static_cast<std::int32_t>(be32(h + 508));
        if (!header(block, type == kUserDir ? kUserDir : kFile, why)) return false;
        FsEntry e;
        e.directory = type == kUserDir;
        e.path = prefix + name_at(block) + (e.directory ? "/" : "");
        e.modified = unix_time(h + 420);
        e.attributes = protection(be32(h + 320));
        if (e.directory) {
          if (dir.depth + 1 >= kMaxDepth) cut_ = true;
          else pending.push_back({block, e.path, dir.depth + 1});
        } else {
          e.size = be32(h + 324);
          e.handle = block;
        }
        here.push_back(std::move(e));
        if (seen.size() > kMaxEntries) {
          cut_ = true;
          return true;
        }
        block = be32(h + 496);
      }
    }
    return true;
  }

  const std::vector<std::uint8_t>& bytes_;
  bool ffs_;
  std::uint32_t blocks_ = 0;
};

}  // namespace

std::unique_ptr<FileSystem> open_amiga(const Sectors& sectors, std::string& why) {
  why.clear();
  const std::vector<std::uint8_t>& b = sectors.bytes;
  if (b.size() != 1760 * kBlock && b.size() != 3520 * kBlock) return nullptr;
  if (b[0] != 'D' || b[1] != 'O' || b[2] != 'S' || b[3] > 5) return nullptr;
  auto disk = std::make_unique<AmigaDisk>(sectors, (b[3] & 1) != 0);
  if (!disk->open(b[3], why)) {
    why = "an Amiga disk that cannot be read: " + why;
    return nullptr;
  }
  return disk;
}

}  // namespace olvd::cli
