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
#include <deque>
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

class Lister {
 public:
  Lister(TSK_FS_INFO* fs, Medium& medium, std::time_t now) : fs_(fs), medium_(medium), walk_(medium, now) {}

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
    std::string prefix;
    std::size_t depth;
  };

  void list(const Pending& dir, std::deque<Pending>& pending) {
    TSK_FS_DIR* d = tsk_fs_dir_open_meta(fs_, dir.inum);
    if (!d) {
      tsk_error_reset();
      return;
    }
    const std::size_t n = tsk_fs_dir_getsize(d);
    for (std::size_t i = 0; i < n && !stopped_; ++i) {
      TSK_FS_FILE* file = tsk_fs_dir_get(d, i);
      if (!file) {
        tsk_error_reset();
        continue;
      }
      take(file, dir, pending);
      tsk_fs_file_close(file);
    }
    tsk_fs_dir_close(d);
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
    const bool directory =
        name->type == TSK_FS_NAME_TYPE_DIR || (file->meta && file->meta->type == TSK_FS_META_TYPE_DIR);
    const std::string shown = dir.prefix + cp437_name(text);
    if (!walk_.entry(shown, directory)) {
      stopped_ = true;
      return;
    }
    if (directory) {
      const TSK_INUM_T inum = file->meta ? file->meta->addr : name->meta_addr;
      if (dir.depth + 1 >= kMaxDepth) {
        medium_.cut = true;
      } else if (seen_.insert(inum).second) {
        pending.push_back({inum, shown + "\\", dir.depth + 1});
      }
    } else if (file->meta && file->meta->type == TSK_FS_META_TYPE_REG) {
      const TSK_OFF_T size = file->meta->size;
      // ISO 9660 keeps one recording time, which the library gives as the
      // creation time.
      const std::time_t modified = file->meta->mtime != 0 ? file->meta->mtime : file->meta->crtime;
      walk_.file(size > 0 ? static_cast<std::uint64_t>(size) : 0, modified);
    }
  }

  TSK_FS_INFO* fs_;
  Medium& medium_;
  MediumWalk walk_;
  std::set<TSK_INUM_T> seen_;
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
