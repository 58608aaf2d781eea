// DfxmlWriter: the file lists of diskettes as one DFXML document, the
// exchange format of digital preservation, with the element names The
// Sleuth Kit's fiwalk writes: per diskette a `volume` naming its image and
// the image's digest, per file a `fileobject` with `filename`, `filesize`,
// `mtime` and `hashdigest` of type md5, sha1 and sha256.  Paths are the
// file index's (UTF-8); a directory's `filename` has no "/" at its end, as
// fiwalk writes it, and its `name_type` is "d".
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/file_service/file_index.h"

namespace olvd::cli {

class DfxmlWriter {
 public:
  explicit DfxmlWriter(std::FILE* out) : out_(out) {}
  bool begin();
  // `image_path` and `image_sha256` (hexadecimal) may be empty.
  bool volume(unsigned long number, const std::string& file_system, const std::string& image_path,
              const std::string& image_sha256);
  bool file(const FileRow& row);
  bool end();

 private:
  bool put(const std::string& s);
  bool in_volume_ = false;
  std::FILE* out_;
  bool ok_ = true;
};

// Raw digest bytes as lower-case hexadecimal digits.
std::string hex_of(std::string_view bytes);

}  // namespace olvd::cli
