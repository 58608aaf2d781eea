// A file system's listing into the Medium a scan proposes from (the
// media's character sets are in platform/text_encoding.h).
#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "olvd/media.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

// The listing as the record shows it ("DIR\NAME" in code page 437) and the
// rows of the file index, each file's content read for its digests.
namespace {

// A file's content, given by the reader in pieces, held whole (the files
// of these media are small) and handed on to the digests.
class HeldContent : public ContentReader {
 public:
  HeldContent(const FileSystem& fs, const FsEntry& e) {
    whole_ = fs.read(e, [this](std::span<const std::uint8_t> piece) {
      bytes_.insert(bytes_.end(), piece.begin(), piece.end());
      return true;
    }, why_);
  }
  long long read(char* into, std::size_t size, std::string& why) override {
    if (at_ == bytes_.size()) {
      if (whole_) return 0;
      why = why_.empty() ? "the file system gives no more of it" : why_;
      return -1;
    }
    const std::size_t n = std::min(size, bytes_.size() - at_);
    std::memcpy(into, bytes_.data() + at_, n);
    at_ += n;
    return static_cast<long long>(n);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool whole_ = false;
  std::string why_;
};

}  // namespace

void take_listing(const FileSystem& fs, std::time_t now, Medium& medium) {
  MediumWalk walk(medium, now);
  for (const FsEntry& e : fs.entries()) {
    std::string path = e.path;
    if (e.directory && !path.empty() && path.back() == '/') path.pop_back();
    WalkEntry w;
    w.name = path;  // UTF-8 already, the whole path
    w.encoding = NameEncoding::utf8;
    w.directory = e.directory;
    w.regular = !e.directory;
    w.size = e.size;
    w.modified = e.modified;
    if (e.modified != 0) {
      std::tm tm{};
      char text[32];
      if (::gmtime_r(&e.modified, &tm) && std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm)) w.mtime = text;
    }
    w.attributes = e.attributes;
    if (e.resource_size > 0) w.note = "and a resource fork of " + std::to_string(e.resource_size) + " bytes";
    std::optional<HeldContent> content;
    if (w.regular) content.emplace(fs, e);
    std::string kept;
    if (!walk.add("", w, content ? &*content : nullptr, kept)) break;
  }
  if (fs.cut()) medium.cut = true;
  medium.volume_label = cp437_name(fs.label());
  while (!medium.volume_label.empty() && medium.volume_label.back() == ' ') medium.volume_label.pop_back();
}

}  // namespace olvd::cli
