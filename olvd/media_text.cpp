// A file system's listing into the Medium a scan proposes from (the
// media's character sets are in platform/text_encoding.h).
#include <string>

#include "olvd/media.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

// The listing as the record shows it: "DIR\NAME" in code page 437.  A '\'
// inside a name (HFS and Amiga allow it) would read as a level, so it is
// shown as '/'.
void take_listing(const FileSystem& fs, std::time_t now, Medium& medium) {
  MediumWalk walk(medium, now);
  for (const FsEntry& e : fs.entries()) {
    std::string path = e.path;
    if (e.directory && !path.empty() && path.back() == '/') path.pop_back();
    for (char& c : path) c = c == '/' ? '\\' : c == '\\' ? '/' : c;
    if (!walk.entry(cp437_name(path), e.directory)) break;
    if (!e.directory) walk.file(e.size + e.resource_size, e.modified);
  }
  if (fs.cut()) medium.cut = true;
  medium.volume_label = cp437_name(fs.label());
  while (!medium.volume_label.empty() && medium.volume_label.back() == ' ') medium.volume_label.pop_back();
}

}  // namespace olvd::cli
