// XrfRecord: the 22-byte cross-reference entry of DISK-XRF: a key word, the
// number of the diskette it belongs to and the kind of key word.  The only
// key, xrf_key, is word then number, so the file lists entries word by word
// and within one word by ascending number.
#pragma once

#include "platform/file_service/file_definition.h"
#include "platform/record.h"

namespace olvd {

using XrfRecord = FixedRecord<22>;

constexpr Field xrf_word{0, 16};
constexpr Field xrf_number{16, 5};
constexpr Field xrf_key_type{21, 1};  // "1" primary, "2" secondary, "3" alternate
constexpr Field xrf_key{0, 21};

// Word blanks, number 00000, type "0".
inline void set_up_blank(XrfRecord& r) {
  r.fill(' ');
  r.put_digits(xrf_number, 0);
  r.put_text(xrf_key_type, "0");
}

constexpr IndexedFileSpec kDiskXrf{"DISK-XRF.DAT", 22, Field{0, 21}, std::nullopt, 65536};

}  // namespace olvd
