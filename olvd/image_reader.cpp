// The image reader: the one file that knows The Sleuth Kit.
#include <tsk/libtsk.h>

// Exported by the library for its external image type, not declared in its
// headers.
extern "C" void* tsk_img_malloc(size_t);
extern "C" void tsk_img_free(void*);

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cctype>
#include <optional>
#include <array>
#include <deque>
#include <map>
#include <set>

#include "olvd/image_digest.h"
#include "olvd/media.h"
#include "olvd/medium.h"

namespace olvd::cli {

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trimmed_label(std::string label) {
  while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
  return label;
}

struct Image {
  TSK_IMG_INFO* img = nullptr;
  TSK_VS_INFO* vs = nullptr;
  TSK_FS_INFO* fs = nullptr;
  ~Image() {
    if (fs) tsk_fs_close(fs);
    if (vs) tsk_vs_close(vs);
    if (img) tsk_img_close(img);
  }
};

// The file system at the start of the image or, for a partitioned disk, in
// its first partition that holds one.
TSK_FS_INFO* open_file_system(Image& image) {
  if (TSK_FS_INFO* fs = tsk_fs_open_img(image.img, 0, TSK_FS_TYPE_DETECT)) return fs;
  tsk_error_reset();
  image.vs = tsk_vs_open(image.img, 0, TSK_VS_TYPE_DETECT);
  if (!image.vs) {
    tsk_error_reset();
    return nullptr;
  }
  for (TSK_PNUM_T i = 0; i < image.vs->part_count; ++i) {
    const TSK_VS_PART_INFO* part = tsk_vs_part_get(image.vs, i);
    if (!part || !(part->flags & TSK_VS_PART_FLAG_ALLOC)) continue;
    if (TSK_FS_INFO* fs = tsk_fs_open_vol(part, TSK_FS_TYPE_DETECT)) return fs;
    tsk_error_reset();
  }
  return nullptr;
}

// The container an image file is in, by its first bytes (or, for a fixed
// VHD, its last sector): raw sectors unless it is one of the formats below.
// The library's own detection is not used because it leaks in the readers
// of the formats it tries.
TSK_IMG_TYPE_ENUM container_of(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return TSK_IMG_TYPE_RAW;
  char head[32] = {}, tail[8] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  bool vhd = false;
  if (std::fseek(f, -512, SEEK_END) == 0 && std::fread(tail, 1, sizeof tail, f) == sizeof tail)
    vhd = std::memcmp(tail, "conectix", 8) == 0;
  std::fclose(f);
  const std::string_view start(head, n);
  const auto supported = [](TSK_IMG_TYPE_ENUM t) { return (tsk_img_type_supported() & t) != 0; };
  if ((start.starts_with("EVF\x09\x0d\x0a\xff") || start.starts_with("LVF\x09\x0d\x0a\xff")) &&
      supported(TSK_IMG_TYPE_EWF_EWF))
    return TSK_IMG_TYPE_EWF_EWF;
  if ((start.starts_with("KDMV") || start.starts_with("# Disk DescriptorFile")) && supported(TSK_IMG_TYPE_VMDK_VMDK))
    return TSK_IMG_TYPE_VMDK_VMDK;
  if ((vhd || start.starts_with("conectix")) && supported(TSK_IMG_TYPE_VHD_VHD)) return TSK_IMG_TYPE_VHD_VHD;
  return TSK_IMG_TYPE_RAW;
}

bool open_image(const std::string& path, Image& image) {
  const TSK_IMG_TYPE_ENUM container = container_of(path);
  image.img = tsk_img_open_utf8_sing(path.c_str(), container, 0);
  if (!image.img) {
    tsk_error_reset();
    return false;
  }
  image.fs = open_file_system(image);
  return image.fs != nullptr;
}

// The label in the boot sector of a FAT file system ("NO NAME" is none), in
// the primary volume descriptor of an ISO 9660 one, or in the superblock of
// an ext one.
std::string label_in_header(TSK_FS_INFO* fs) {
  TSK_OFF_T at = 0;
  std::size_t length = 0;
  if (fs->ftype == TSK_FS_TYPE_FAT12 || fs->ftype == TSK_FS_TYPE_FAT16) {
    at = 43, length = 11;
  } else if (fs->ftype == TSK_FS_TYPE_FAT32) {
    at = 71, length = 11;
  } else if (TSK_FS_TYPE_ISISO9660(fs->ftype)) {
    at = 16 * 2048 + 40, length = 32;
  } else if (TSK_FS_TYPE_ISEXT(fs->ftype)) {
    at = 1024 + 120, length = 16;  // the superblock's volume name
  } else {
    return {};
  }
  char bytes[32] = {};
  if (tsk_fs_read(fs, at, bytes, length) != static_cast<ssize_t>(length)) {
    tsk_error_reset();
    return {};
  }
  std::string label = trimmed_label(std::string(bytes, length));
  if (label == "NO NAME") return {};
  return label;
}

bool is_virtual(const TSK_FS_FILE* file) {
  const TSK_FS_NAME* name = file->name;
  if (name->type == TSK_FS_NAME_TYPE_VIRT || name->type == TSK_FS_NAME_TYPE_VIRT_DIR) return true;
  if (file->meta && (file->meta->type == TSK_FS_META_TYPE_VIRT || file->meta->type == TSK_FS_META_TYPE_VIRT_DIR))
    return true;
  return false;
}

// FAT shows its volume label as an entry of the root: "LABEL (Volume Label Entry)".
constexpr std::string_view kLabelEntry = " (Volume Label Entry)";

// A file's content through the library, for its digests.
class TskReader : public ContentReader {
 public:
  TskReader(TSK_FS_FILE* file, std::uint64_t size) : file_(file), size_(size) {}
  long long read(char* into, std::size_t size, std::string& why) override {
    if (at_ >= size_) return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - at_));
    const ssize_t n = tsk_fs_file_read(file_, static_cast<TSK_OFF_T>(at_), into, want, TSK_FS_FILE_READ_FLAG_NONE);
    if (n <= 0) {
      const char* e = tsk_error_get();
      why = e && *e ? e : "the file system gives no more of it";
      tsk_error_reset();
      return -1;
    }
    at_ += static_cast<std::uint64_t>(n);
    return n;
  }

 private:
  TSK_FS_FILE* file_;
  std::uint64_t size_, at_ = 0;
};

bool is_fat(const TSK_FS_INFO* fs) {
  return fs->ftype == TSK_FS_TYPE_FAT12 || fs->ftype == TSK_FS_TYPE_FAT16 || fs->ftype == TSK_FS_TYPE_FAT32;
}

using Dentry = std::array<unsigned char, 32>;

// Where a FAT file system's directory entries are numbered from, as the
// library numbers them: entry i of sector s (counted from the first sector
// after the FATs) is address (s - first) * per_sector + 3 + i.
struct FatGeometry {
  std::uint64_t first_data_sector = 0;
  std::uint32_t sector_size = 0;
  bool ok = false;
};
constexpr std::uint64_t kFirstNormalAddress = 3;

FatGeometry fat_geometry(TSK_FS_INFO* fs) {
  unsigned char boot[64] = {};
  FatGeometry g;
  if (tsk_fs_read(fs, 0, reinterpret_cast<char*>(boot), sizeof boot) != static_cast<ssize_t>(sizeof boot)) {
    tsk_error_reset();
    return g;
  }
  g.sector_size = boot[11] | (boot[12] << 8);
  const std::uint32_t reserved = boot[14] | (boot[15] << 8);
  std::uint32_t per_fat = boot[22] | (boot[23] << 8);
  if (per_fat == 0) per_fat = boot[36] | (boot[37] << 8) | (boot[38] << 16) | (static_cast<std::uint32_t>(boot[39]) << 24);
  g.first_data_sector = reserved + static_cast<std::uint64_t>(boot[16]) * per_fat;
  g.ok = g.sector_size >= 32 && g.sector_size % 32 == 0 && g.sector_size == fs->block_size;
  return g;
}

// The 8.3 name of a FAT directory entry, its bytes as on the medium
// (code page 437), with the small-letter flags of later systems applied.
std::string short_name(const Dentry& d) {
  const auto part = [&](std::size_t from, std::size_t length, bool small) {
    std::string p(reinterpret_cast<const char*>(d.data() + from), length);
    while (!p.empty() && p.back() == ' ') p.pop_back();
    if (small)
      for (char& c : p)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return p;
  };
  std::string base = part(0, 8, d[12] & 0x08);
  if (!base.empty() && static_cast<unsigned char>(base[0]) == 0x05) base[0] = static_cast<char>(0xE5);
  const std::string ext = part(8, 3, d[12] & 0x10);
  return ext.empty() ? base : base + "." + ext;
}

// Whether the library's name is the short name with each byte at or above
// 0x80 given as "^" (so the name came from the short entry, not a long one).
bool is_short_name_with_carets(std::string_view given, std::string_view bytes) {
  if (given.size() != bytes.size() || given.find('^') == std::string_view::npos) return false;
  for (std::size_t i = 0; i < given.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x80 ? given[i] != '^' : std::toupper(static_cast<unsigned char>(given[i])) != std::toupper(b))
      return false;
  }
  return true;
}

std::string fat_attributes(unsigned char a) {
  std::string out;
  if (a & 0x01) out += 'R';
  if (a & 0x02) out += 'H';
  if (a & 0x04) out += 'S';
  if (a & 0x20) out += 'A';
  return out;
}

// A FAT date and time (local, as DOS kept them) as ISO 8601 without a zone.
std::string fat_time_text(unsigned date, unsigned time) {
  if (date == 0) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 0xF, date & 0x1F,
                time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2);
  return text;
}

std::string time_text(std::time_t t, bool local) {
  if (t == 0) return {};
  std::tm tm{};
  if (!(local ? ::localtime_r(&t, &tm) : ::gmtime_r(&t, &tm))) return {};
  char text[32];
  return std::strftime(text, sizeof text, local ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%dT%H:%M:%SZ", &tm) ? text : "";
}

class Lister {
 public:
  Lister(TSK_FS_INFO* fs, Medium& medium, std::time_t now) : fs_(fs), medium_(medium), walk_(medium, now) {
    if (is_fat(fs_)) geometry_ = fat_geometry(fs_);
  }

  void run() {
    std::deque<Pending> pending{{fs_->root_inum, "", 0}};
    seen_.insert(fs_->root_inum);
    while (!pending.empty() && !stopped_) {
      const Pending dir = pending.front();
      pending.pop_front();
      list(dir, pending);
    }
  }

 private:
  struct Pending {
    TSK_INUM_T inum;
    std::string prefix;  // the directory's path in the file index ("" the root, "DIR/")
    std::size_t depth;
  };

  void list(const Pending& dir, std::deque<Pending>& pending) {
    TSK_FS_DIR* d = tsk_fs_dir_open_meta(fs_, dir.inum);
    if (!d) {
      tsk_error_reset();
      walk_.trouble((dir.prefix.empty() ? std::string("the root folder") : dir.prefix) + ": could not be read");
      return;
    }
    dentries_.clear();
    if (is_fat(fs_)) read_dentries(dir.inum);
    std::set<TSK_INUM_T> listed;
    const std::size_t n = tsk_fs_dir_getsize(d);
    for (std::size_t i = 0; i < n && !stopped_; ++i) {
      TSK_FS_FILE* file = tsk_fs_dir_get(d, i);
      if (!file) {
        tsk_error_reset();
        continue;
      }
      if (file->name) listed.insert(file->name->meta_addr);
      take(file, dir, pending);
      tsk_fs_file_close(file);
    }
    tsk_fs_dir_close(d);
    if (is_fat(fs_)) take_passed_over(dir, listed, pending);
  }

  // The directory's own entries, by the addresses the library gives them.
  void read_dentries(TSK_INUM_T inum) {
    TSK_FS_FILE* dir = tsk_fs_file_open_meta(fs_, nullptr, inum);
    if (!dir) {
      tsk_error_reset();
      return;
    }
    if (!geometry_.ok) return;
    struct Context {
      const FatGeometry* fat;
      std::map<TSK_INUM_T, Dentry>* into;
    } context{&geometry_, &dentries_};
    const auto each = [](TSK_FS_FILE*, TSK_OFF_T, TSK_DADDR_T addr, char* buf, size_t size, TSK_FS_BLOCK_FLAG_ENUM,
                         void* ptr) -> TSK_WALK_RET_ENUM {
      auto* c = static_cast<Context*>(ptr);
      const std::size_t per_sector = c->fat->sector_size;
      for (std::size_t at = 0; at + 32 <= size; at += 32) {
        const TSK_DADDR_T sector = addr + at / per_sector;
        if (sector < c->fat->first_data_sector) continue;
        const TSK_INUM_T i = (sector - c->fat->first_data_sector) * (per_sector / 32) + kFirstNormalAddress +
                             (at % per_sector) / 32;
        Dentry e;
        std::memcpy(e.data(), buf + at, 32);
        c->into->emplace(i, e);
      }
      return TSK_WALK_CONT;
    };
    if (tsk_fs_file_walk(dir, TSK_FS_FILE_WALK_FLAG_NONE, each, &context) != 0) tsk_error_reset();
    tsk_fs_file_close(dir);
  }

  // FAT entries the library passed over (a name with control bytes, such
  // as ESC or BEL, is not one it lists): listed from the entry itself, and
  // said.
  void take_passed_over(const Pending& dir, const std::set<TSK_INUM_T>& listed, std::deque<Pending>& pending) {
    for (const auto& [inum, d] : dentries_) {
      if (stopped_ || d[0] == 0 || d[0] == 0xE5 || d[11] == 0x0F || (d[11] & 0x08) || d[0] == '.') continue;
      if (listed.count(inum)) continue;
      bool control = false;
      for (int i = 0; i < 11; ++i) control = control || d[i] < 0x20;
      if (!control) continue;  // anything else the library left out is no file of ours to guess at
      const std::string bytes = short_name(d);
      WalkEntry e;
      e.name = bytes;
      e.encoding = NameEncoding::cp437;
      e.directory = (d[11] & 0x10) != 0;
      e.regular = !e.directory;
      e.size = e.regular ? (d[28] | (d[29] << 8) | (d[30] << 16) | (static_cast<std::uint32_t>(d[31]) << 24)) : 0;
      e.mtime = fat_time_text(d[24] | (d[25] << 8), d[22] | (d[23] << 8));
      e.attributes = fat_attributes(d[11]);
      TSK_FS_FILE* file = tsk_fs_file_open_meta(fs_, nullptr, inum);
      if (!file) tsk_error_reset();
      if (file && file->meta) e.modified = file->meta->mtime;
      std::optional<TskReader> content;
      if (e.regular && file) content.emplace(file, e.size);
      if (e.regular && !file) e.note = "its content could not be reached";
      std::string path;
      if (!walk_.add(dir.prefix, e, content ? &*content : nullptr, path)) stopped_ = true;
      if (file) tsk_fs_file_close(file);
      if (stopped_) return;
      if (e.regular && !file) walk_.trouble(path + ": its content could not be reached");
      walk_.remark(path + ": a name with control bytes, which the file system reader passes over, "
                          "listed from its directory entry");
      if (e.directory && dir.depth + 1 < kMaxDepth && seen_.insert(inum).second)
        pending.push_back({inum, path, dir.depth + 1});
    }
  }

  void take(TSK_FS_FILE* file, const Pending& dir, std::deque<Pending>& pending) {
    const TSK_FS_NAME* name = file->name;
    if (!name || !name->name || (name->flags & TSK_FS_NAME_FLAG_UNALLOC) || is_virtual(file)) return;
    std::string_view text = name->name;
    if (text.empty() || text == "." || text == "..") return;
    if (dir.depth == 0 && text.size() > kLabelEntry.size() && text.ends_with(kLabelEntry)) {
      if (medium_.volume_label.empty())
        medium_.volume_label = trimmed_label(cp437_name(text.substr(0, text.size() - kLabelEntry.size())));
      return;
    }
    if (dir.depth == 0 && fs_->ftype == TSK_FS_TYPE_NTFS && text[0] == '$') return;  // its own metadata
    WalkEntry e;
    e.directory = name->type == TSK_FS_NAME_TYPE_DIR || (file->meta && file->meta->type == TSK_FS_META_TYPE_DIR);
    e.regular = !e.directory && file->meta && file->meta->type == TSK_FS_META_TYPE_REG;
    e.name = text;
    std::string short_bytes;
    const auto d = dentries_.find(name->meta_addr);
    if (d != dentries_.end()) {
      short_bytes = short_name(d->second);
      if (is_short_name_with_carets(text, short_bytes)) {
        e.name = short_bytes;
        e.encoding = NameEncoding::cp437;
      }
      e.attributes = fat_attributes(d->second[11]);
      e.mtime = fat_time_text(d->second[24] | (d->second[25] << 8), d->second[22] | (d->second[23] << 8));
    }
    if (file->meta) {
      const TSK_OFF_T size = file->meta->size;
      e.size = e.regular && size > 0 ? static_cast<std::uint64_t>(size) : 0;
      // ISO 9660 keeps one recording time, which the library gives as the
      // creation time.
      e.modified = file->meta->mtime != 0 ? file->meta->mtime : file->meta->crtime;
      if (e.mtime.empty()) e.mtime = time_text(e.modified, false);
    }
    std::optional<TskReader> content;
    if (e.regular) content.emplace(file, e.size);
    std::string path;
    if (!walk_.add(dir.prefix, e, content ? &*content : nullptr, path)) {
      stopped_ = true;
      return;
    }
    if (e.directory) {
      const TSK_INUM_T inum = file->meta ? file->meta->addr : name->meta_addr;
      if (dir.depth + 1 >= kMaxDepth) {
        medium_.cut = true;
      } else if (seen_.insert(inum).second) {
        pending.push_back({inum, path, dir.depth + 1});
      }
    }
  }

  TSK_FS_INFO* fs_;
  Medium& medium_;
  MediumWalk walk_;
  std::set<TSK_INUM_T> seen_;
  std::map<TSK_INUM_T, Dentry> dentries_;  // of the directory being listed (FAT)
  FatGeometry geometry_;
  bool stopped_ = false;
};

// An image held in memory, for The Sleuth Kit's external image type: the
// sectors a container or a wrapper gave, read without a copy in a file.
struct MemoryImage {
  TSK_IMG_INFO info;  // first: the library sees only this
  const std::uint8_t* bytes;
};

ssize_t memory_read(TSK_IMG_INFO* img, TSK_OFF_T offset, char* buffer, std::size_t length) {
  const auto* m = reinterpret_cast<const MemoryImage*>(img);
  if (offset < 0 || offset >= img->size) return 0;
  const std::size_t n = static_cast<std::size_t>(std::min<TSK_OFF_T>(static_cast<TSK_OFF_T>(length), img->size - offset));
  std::memcpy(buffer, m->bytes + offset, n);
  return static_cast<ssize_t>(n);
}

void memory_close(TSK_IMG_INFO* img) { tsk_img_free(img); }
void memory_stat(TSK_IMG_INFO*, FILE*) {}

void list_file_system(const Image& image, std::time_t now, Medium& medium) {
  medium.file_system = upper(tsk_fs_type_toname(image.fs->ftype));
  Lister(image.fs, medium, now).run();
  if (medium.volume_label.empty()) medium.volume_label = cp437_name(label_in_header(image.fs));
}

}  // namespace

bool read_image_bytes(std::span<const std::uint8_t> bytes, std::time_t now, Medium& medium, std::string& why) {
  medium = Medium{};
  medium.size = bytes.size();
  auto* m = static_cast<MemoryImage*>(tsk_img_malloc(sizeof(MemoryImage)));
  if (!m) {
    why = "no room in memory for the image";
    return false;
  }
  m->bytes = bytes.data();
  Image image;
  image.img = tsk_img_open_external(m, static_cast<TSK_OFF_T>(bytes.size()), 512, memory_read, memory_close, memory_stat);
  if (!image.img) {
    tsk_img_free(m);
    tsk_error_reset();
    why = "not a disk image with a file system that can be read";
    return false;
  }
  image.fs = open_file_system(image);
  if (!image.fs) {
    why = "not a disk image with a file system that can be read";
    return false;
  }
  list_file_system(image, now, medium);
  return true;
}

bool read_image(const std::string& path, std::time_t now, Medium& medium, std::string& why) {
  medium = Medium{};
  if (!digest_file(path, medium.sha256, medium.size, why)) return false;
  Image image;
  if (!open_image(path, image)) {
    why = "not a disk image with a file system that can be read";
    return false;
  }
  list_file_system(image, now, medium);
  return true;
}

}  // namespace olvd::cli
