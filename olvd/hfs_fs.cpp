// The classic Macintosh file system (HFS) of 400K, 800K and 1.44 MB
// diskettes and larger volumes.  Told by the master directory block's
// signature "BD" at byte 1024; a wrapper around an HFS+ volume is left to
// The Sleuth Kit.
//
// The catalog B-tree is read through the leaf nodes' chain: every node
// number is checked against the tree's node count and met only once, every
// record offset against its node, every extent against the volume's
// allocation blocks.  A file's size counts both forks; its attributes are
// its type and creator ("TEXT/ttxt").  Dates are local time, seconds from
// 1904.
#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "olvd/media.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

struct Extent {
  std::uint32_t start = 0, count = 0;  // allocation blocks
};

std::vector<Extent> extents_of(const std::uint8_t* record) {
  std::vector<Extent> out;
  for (int i = 0; i < 3; ++i)
    if (be16(record + 4 * i + 2) != 0) out.push_back({be16(record + 4 * i), be16(record + 4 * i + 2)});
  return out;
}

// A Macintosh date (local time, seconds from 1904) as a time_t.
std::time_t unix_time(std::uint32_t mac) {
  if (mac == 0) return 0;
  const std::time_t as_utc = static_cast<std::time_t>(mac) - 2082844800;
  std::tm t{};
  gmtime_r(&as_utc, &t);
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// An HFS name: Mac Roman, with '/' (allowed in a name) shown as ':', as
// the Macintosh's own POSIX layer shows it.
std::string name_of(const std::uint8_t* pascal, std::size_t room) {
  const std::size_t n = std::min<std::size_t>(pascal[0], room);
  std::string raw(reinterpret_cast<const char*>(pascal + 1), n);
  for (char& c : raw)
    if (c == '/') c = ':';
  return utf8_of_mac_roman(raw);
}

class HfsVolume final : public FileSystem {
 public:
  explicit HfsVolume(const Sectors& sectors) : bytes_(sectors.bytes) {}

  bool open(std::string& why) {
    const std::uint8_t* mdb = bytes_.data() + 1024;
    block_size_ = be32(mdb + 20);
    first_block_ = be16(mdb + 28);
    block_count_ = be16(mdb + 18);
    if (block_size_ == 0 || block_size_ % 512 != 0) return fail(why, "its allocation block size is not a multiple of 512");
    if (static_cast<std::uint64_t>(first_block_) * 512 + static_cast<std::uint64_t>(block_count_) * block_size_ >
        bytes_.size() + block_size_)  // the last block may be cut by a short image
      return fail(why, "the image is shorter than its volume (" + std::to_string(block_count_) + " blocks)");
    name_ = "HFS";
    label_ = name_of(mdb + 36, 27);
    extents_tree_ = {extents_of(mdb + 134), be32(mdb + 130)};
    catalog_ = {extents_of(mdb + 150), be32(mdb + 146)};
    if (!read_overflow(why)) return false;
    return read_catalog(why);
  }

  // The data fork: what copies of a Macintosh file elsewhere hold.
  bool read(const FsEntry& entry, const Sink& sink, std::string& why) const override {
    const Fork& fork = files_.at(entry.handle).data;
    std::uint64_t left = fork.size;
    for (const Extent& e : fork.extents) {
      for (std::uint32_t b = 0; b < e.count && left > 0; ++b) {
        const std::uint64_t at = offset_of(e.start + b);
        if (e.start + b >= block_count_ || at + block_size_ > bytes_.size()) {
          why = "its content runs beyond the image";
          return false;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block_size_));
        if (!sink({bytes_.data() + at, n})) return true;
        left -= n;
      }
    }
    if (left > 0) {
      why = "its extents hold less than its size";
      return false;
    }
    return true;
  }

 private:
  struct Fork {
    std::vector<Extent> extents;
    std::uint64_t size = 0;
  };
  struct File {
    Fork data, resource;
  };
  struct Node {
    std::uint32_t parent;
    bool directory;
    std::uint32_t id;  // a directory's own id
    std::string name;
    FsEntry entry;
  };

  static bool fail(std::string& why, std::string reason) {
    why = std::move(reason);
    return false;
  }

  std::uint64_t offset_of(std::uint32_t block) const {
    return static_cast<std::uint64_t>(first_block_) * 512 + static_cast<std::uint64_t>(block) * block_size_;
  }

  // Node `n` of a B-tree file, 512 bytes; null when it lies outside the
  // file's extents or the image.
  const std::uint8_t* node(const Fork& tree, std::uint32_t n) const {
    std::uint64_t at = static_cast<std::uint64_t>(n) * 512;
    if (at + 512 > tree.size) return nullptr;
    for (const Extent& e : tree.extents) {
      const std::uint64_t length = static_cast<std::uint64_t>(e.count) * block_size_;
      if (at < length) {
        if (e.start + e.count > block_count_) return nullptr;
        const std::uint64_t where = offset_of(e.start) + at;
        return where + 512 <= bytes_.size() ? bytes_.data() + where : nullptr;
      }
      at -= length;
    }
    return nullptr;
  }

  // Walks the leaf nodes of a tree, calling `record` with each record's
  // bytes and length; false with `why` at a node that does not fit.
  template <class Take>
  bool walk_leaves(const Fork& tree, const char* what, std::string& why, Take record) const {
    const std::uint8_t* header = node(tree, 0);
    if (!header || header[8] != 1) return fail(why, std::string("the ") + what + " tree has no header node");
    const std::uint32_t total = be32(header + 14 + 22);
    std::uint32_t n = be32(header + 14 + 10);  // the first leaf
    std::set<std::uint32_t> seen;
    while (n != 0) {
      if (n >= total) return fail(why, std::string("the ") + what + " tree links to node " + std::to_string(n) +
                                           ", beyond its " + std::to_string(total));
      if (!seen.insert(n).second) return fail(why, std::string("the ") + what + " tree's leaves loop back");
      const std::uint8_t* p = node(tree, n);
      if (!p) return fail(why, std::string("node ") + std::to_string(n) + " of the " + what + " tree is beyond the volume");
      if (p[8] != 0xFF) return fail(why, std::string("node ") + std::to_string(n) + " of the " + what + " tree is not a leaf");
      const std::uint16_t count = be16(p + 10);
      if (count > 255) return fail(why, std::string("a node of the ") + what + " tree counts too many records");
      for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint16_t start = be16(p + 510 - 2 * i), end = be16(p + 508 - 2 * i);
        if (start < 14 || end > 512 - 2 * (count + 1) || end <= start)
          return fail(why, std::string("a record of the ") + what + " tree lies outside its node");
        record(p + start, static_cast<std::size_t>(end - start));
      }
      n = be32(p);
    }
    return true;
  }

  // The extents beyond a fork's first three, from the extents overflow
  // tree: (fork, file id, first block) -> three more extents.
  bool read_overflow(std::string& why) {
    if (extents_tree_.size == 0) return true;
    return walk_leaves(extents_tree_, "extents", why, [this](const std::uint8_t* r, std::size_t length) {
      if (length < 8 + 12 || r[0] < 7) return;
      const bool resource = r[1] == 0xFF;
      const std::uint32_t id = be32(r + 2);
      const std::uint16_t start = be16(r + 6);
      overflow_[{id, resource}][start] = extents_of(r + 8);
    });
  }

  void add_overflow(std::uint32_t id, bool resource, Fork& fork) const {
    const auto found = overflow_.find({id, resource});
    if (found == overflow_.end()) return;
    for (const auto& [start, extents] : found->second) fork.extents.insert(fork.extents.end(), extents.begin(), extents.end());
  }

  bool read_catalog(std::string& why) {
    add_overflow(4, false, catalog_);
    std::vector<Node> nodes;
    const bool ok = walk_leaves(catalog_, "catalog", why, [&](const std::uint8_t* r, std::size_t length) {
      const std::size_t key_length = r[0];
      if (key_length < 6 || key_length + 1 > length) return;
      const std::size_t data = (key_length + 2) & ~std::size_t{1};
      if (data + 2 > length) return;
      const std::uint8_t* d = r + data;
      const std::size_t room = length - data;
      Node n{be32(r + 2), false, 0, name_of(r + 6, std::min<std::size_t>(key_length - 6, 31)), {}};
      if (d[0] == 1 && room >= 70) {
        n.directory = true;
        n.id = be32(d + 6);
        n.entry.modified = unix_time(be32(d + 14));
        nodes.push_back(std::move(n));
      } else if (d[0] == 2 && room >= 102) {
        File f;
        const std::uint32_t id = be32(d + 20);
        f.data = {extents_of(d + 74), be32(d + 26)};
        f.resource = {extents_of(d + 86), be32(d + 36)};
        add_overflow(id, false, f.data);
        add_overflow(id, true, f.resource);
        n.entry.size = f.data.size;
        n.entry.resource_size = f.resource.size;
        n.entry.modified = unix_time(be32(d + 48));
        n.entry.attributes = utf8_of_mac_roman(std::string(reinterpret_cast<const char*>(d + 4), 4)) + "/" +
                             utf8_of_mac_roman(std::string(reinterpret_cast<const char*>(d + 8), 4));
        if (d[2] & 0x01) n.entry.attributes += " locked";
        n.entry.handle = files_.size();
        files_.push_back(std::move(f));
        nodes.push_back(std::move(n));
      }
    });
    if (!ok) return false;
    arrange(nodes);
    return true;
  }

  // The nodes as a tree from the root directory (id 2), breadth first; a
  // directory met twice is listed, not entered again.
  void arrange(std::vector<Node>& nodes) {
    std::multimap<std::uint32_t, std::size_t> children;
    for (std::size_t i = 0; i < nodes.size(); ++i) children.emplace(nodes[i].parent, i);
    struct Pending {
      std::uint32_t id;
      std::string prefix;
      std::size_t depth;
    };
    std::deque<Pending> pending{{2, "", 0}};
    std::set<std::uint32_t> entered{2};
    while (!pending.empty()) {
      const auto [id, prefix, depth] = pending.front();
      pending.pop_front();
      const auto [from, to] = children.equal_range(id);
      std::vector<std::size_t> here;
      for (auto it = from; it != to; ++it) here.push_back(it->second);
      std::sort(here.begin(), here.end());  // catalog order: by name within the directory
      for (std::size_t i : here) {
        Node& n = nodes[i];
        FsEntry e = n.entry;
        e.directory = n.directory;
        e.path = prefix + n.name + (n.directory ? "/" : "");
        if (n.directory && depth + 1 >= kMaxDepth) cut_ = true;
        else if (n.directory && entered.insert(n.id).second) pending.push_back({n.id, e.path, depth + 1});
        entries_.push_back(std::move(e));
      }
    }
  }

  const std::vector<std::uint8_t>& bytes_;
  std::uint32_t block_size_ = 0, first_block_ = 0, block_count_ = 0;
  Fork extents_tree_, catalog_;
  std::map<std::pair<std::uint32_t, bool>, std::map<std::uint16_t, std::vector<Extent>>> overflow_;
  std::vector<File> files_;
};

}  // namespace

std::unique_ptr<FileSystem> open_hfs(const Sectors& sectors, std::string& why) {
  why.clear();
  const std::vector<std::uint8_t>& b = sectors.bytes;
  if (b.size() < 1024 + 512 || b[1024] != 'B' || b[1025] != 'D') return nullptr;
  if (b[1024 + 124] == 'H' && b[1024 + 125] == '+') return nullptr;  // an HFS+ volume inside
  auto volume = std::make_unique<HfsVolume>(sectors);
  if (!volume->open(why)) {
    why = "an HFS volume that cannot be read: " + why;
    return nullptr;
  }
  return volume;
}

}  // namespace olvd::cli
