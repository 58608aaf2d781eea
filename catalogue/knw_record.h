// KnwRecord: the 400-byte record of DISK-KNW, the known-as file: per
// diskette, the digests of its image that published hash lists name
// (CRC-32, MD5, SHA-1, kept by the scan, or by identify --update when it
// had to make them) and what the diskette was identified as (the list,
// the entry, the part, with the entry's texts as code page 437 so that a
// query matches them as record text).  Key 1 knw_number, unique.
//
// The record also holds the image's SHA-256 as it was when the digests
// were made: a record whose SHA-256 is not the image record's (the
// diskette was removed, or its image scanned again) describes another
// content and is not used.  A catalogue without DISK-KNW is whole; it is
// read and written only by olvd, always beside the record and image
// record in their transaction.
#pragma once

#include "platform/file_service/file_definition.h"
#include "platform/record.h"

namespace olvd {

using KnwRecord = FixedRecord<400>;

constexpr Field knw_number{0, 5};
constexpr Field knw_sha256{5, 64};     // the image's, when the digests were made
constexpr Field knw_crc32{69, 8};      // hexadecimal, lower case; blank: not made
constexpr Field knw_md5{77, 32};
constexpr Field knw_sha1{109, 40};
constexpr Field knw_list{149, 32};     // blank: not identified
constexpr Field knw_entry{181, 32};    // the set's (software's, game's) name
constexpr Field knw_part{213, 24};
constexpr Field knw_position{237, 3};  // digits: diskette N of M
constexpr Field knw_count{240, 3};
constexpr Field knw_description{243, 100};
constexpr Field knw_publisher{343, 48};
constexpr Field knw_year{391, 4};
// 395-399 spare, blank.

inline void set_up_blank_known(KnwRecord& r) {
  r.fill(' ');
  r.put_digits(knw_number, 0);
  r.put_digits(knw_position, 0);
  r.put_digits(knw_count, 0);
}

constexpr IndexedFileSpec kDiskKnw{"DISK-KNW.DAT", 400, Field{0, 5}, std::nullopt};

}  // namespace olvd
