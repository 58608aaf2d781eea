// LibRecord: the 384-byte diskette record of the library file DISK-LIB.
// Primary key lib_number (bytes 0-4, unique); alternate key lib_date_ymd
// (bytes 5-10, duplicates allowed, year-month-day so that key order is date
// order).  Dates carry two-digit years.
#pragma once

#include "catalogue/dates.h"
#include "platform/file_service/file_definition.h"
#include "platform/record.h"

namespace olvd {

using LibRecord = FixedRecord<384>;

constexpr Field lib_number{0, 5};
constexpr Field lib_date_ymd{5, 6};
constexpr Field lib_date{11, 6};        // MMDDYY
constexpr Field lib_date_month{11, 2};
constexpr Field lib_date_day{13, 2};
constexpr Field lib_date_year{15, 2};
constexpr Field lib_volume{17, 6};
constexpr Field lib_location{23, 5};
constexpr Field lib_box{28, 5};
constexpr Field lib_size{33, 1};
constexpr Field lib_usage{34, 270};
constexpr Field lib_usage_1{34, 45};
constexpr Field lib_usage_2{79, 45};
constexpr Field lib_usage_3{124, 45};
constexpr Field lib_usage_4{169, 45};
constexpr Field lib_usage_5{214, 45};
constexpr Field lib_usage_6{259, 45};
constexpr Field lib_last_update{304, 6};  // MMDDYY, zeros: none
constexpr Field lib_primary_word{310, 16};
constexpr Field lib_secondary_word{326, 16};
constexpr Field lib_alternate_word{342, 16};
constexpr Field lib_filler{358, 26};

// Usage line n (1 to 6).
constexpr Field lib_usage_line(int n) {
  return Field{34 + static_cast<std::size_t>(n - 1) * 45, 45};
}

// All 384 bytes blanks, then the number and the three dates zeros.
inline void set_up_blank(LibRecord& r) {
  r.fill(' ');
  r.put_digits(lib_number, 0);
  r.put_digits(lib_date_ymd, 0);
  r.put_digits(lib_date, 0);
  r.put_digits(lib_last_update, 0);
}

// lib_date_ymd := lib_date reordered to year, month, day.
inline void set_date_key(LibRecord& r) {
  r.put_text(lib_date_ymd, ymd_from_mdy(r.get(lib_date)));
}

// The library is built with 64 KiB pages: a find reads the whole file, and
// at the default 4 KiB its 99,999 records are some 11,500 reads of a page.
// Measured on the largest catalogue (page cache warm), a find of a word in
// no record took 35 ms at 4 KiB pages and 25 ms at 64 KiB; a change of one
// record writes one larger page, which a user does not feel.  A library
// built before keeps its page size and opens and works the same.
constexpr IndexedFileSpec kDiskLib{"DISK-LIB.DAT", 384, Field{0, 5}, Field{5, 6}, 65536};

}  // namespace olvd
