// ImgRecord: the 400-byte image record of DISK-IMG, one per diskette whose
// image or mounted contents were scanned.  Key 1 img_number (the diskette's
// number, unique); key 2 img_sha256 (the image's SHA-256 digest as 64
// lower-case hexadecimal digits, duplicates allowed, so diskettes of the same
// content are found through it).  A catalogue without DISK-IMG is whole: the
// file is created by the first scan and read only by olvd and by remove in
// OLVDUPDT.
#pragma once

#include "platform/file_service/file_definition.h"
#include "platform/record.h"

namespace olvd {

using ImgRecord = FixedRecord<400>;

constexpr Field img_number{0, 5};
constexpr Field img_sha256{5, 64};
constexpr Field img_bytes{69, 12};        // the image's size in bytes, digits
constexpr Field img_file_system{81, 16};  // "FAT12", "ISO9660", "directory", ...
constexpr Field img_volume_label{97, 32};
constexpr Field img_file_count{129, 7};   // digits
constexpr Field img_bytes_used{136, 12};  // digits: the bytes of the files on it
constexpr Field img_scan_date{148, 6};    // MMDDYY
constexpr Field img_path{154, 246};       // relative to the catalogue directory when inside it

// All blanks, the digit fields zeros.
inline void set_up_blank(ImgRecord& r) {
  r.fill(' ');
  r.put_digits(img_number, 0);
  r.put_digits(img_bytes, 0);
  r.put_digits(img_file_count, 0);
  r.put_digits(img_bytes_used, 0);
  r.put_digits(img_scan_date, 0);
}

constexpr IndexedFileSpec kDiskImg{"DISK-IMG.DAT", 400, Field{0, 5}, Field{5, 64}};

}  // namespace olvd
