// OldRecord: the 384-byte record of the old-format catalogue DISK-OLD.  It
// holds the fields of LibRecord without the year-month-day date: five unread
// bytes stand where LibRecord has six, so every later field sits one byte
// earlier.  Key: the diskette number, bytes 0-4.
#pragma once

#include "platform/file_service/file_definition.h"
#include "platform/record.h"

namespace olvd {

using OldRecord = FixedRecord<384>;

constexpr Field old_number{0, 5};
constexpr Field old_unused_1{5, 5};
constexpr Field old_date{10, 6};  // MMDDYY
constexpr Field old_volume{16, 6};
constexpr Field old_location{22, 5};
constexpr Field old_box{27, 5};
constexpr Field old_size{32, 1};
constexpr Field old_usage{33, 270};
constexpr Field old_last_update{303, 6};
constexpr Field old_primary_word{309, 16};
constexpr Field old_secondary_word{325, 16};
constexpr Field old_alternate_word{341, 16};
constexpr Field old_unused_2{357, 27};
// Volume to alternate word: one run of bytes copied unchanged.
constexpr Field old_carried{16, 341};

constexpr IndexedFileSpec kDiskOld{"DISK-OLD.DAT", 384, Field{0, 5}, std::nullopt};

}  // namespace olvd
