// Text columns back to the fields of a diskette record: the reverse of
// record_text.h, for import.  A value that does not fit is refused with the
// reason, never cut or guessed at.
//
//   number        1 to 99999, digits (leading zeros allowed)
//   date,         an ISO date (1991-01-15, years 1969-2068, which two digits
//   last_update   hold as POSIX %y reads them), mm/dd/yy as an export
//                 writes the stored text (any bytes at the six places, a
//                 missing end blank), m/d/yy or m/d/yyyy, or mmddyy digits;
//                 blank is zeros (none)
//                 ; with a date order, d/m/y, d.m.y, y-m-d and the like,
//                 a real date (a dotted date is d.m.y unless told)
//   size          one character as the form keeps it, or a size as people
//                 write one: 1.2M, 360K, 720 KB, 1.44 MB, 1,44 MB (codes 1-4)
//   text fields   at most their width in code page 437 characters; the
//                 blanks they end with are the padding and do not count
//
// So every record that export writes comes back byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "catalogue/lib_record.h"

namespace olvd::cli {

// Column indices of record_columns().
enum RecordColumn : std::size_t {
  kNumberColumn = 0,
  kDateColumn = 1,
  kSizeColumn = 2,
  kUsage1Column = 6,
  kLastUpdateColumn = 12,
  kPrimaryWordColumn = 13,
  kRecordColumnCount = 16,
};

// The field of record column `column`.
Field record_field(std::size_t column);

// Text of `width` bytes at `at`, blank-padded; trailing blanks of `cp437`
// are dropped first.  False with `why` when it is longer.
bool put_text_field(char* at, std::size_t width, std::string_view cp437, std::string& why);

bool parse_number_text(std::string_view text, unsigned long& number, std::string& why);

// The order of day, month and year in a date written with "/", "." or
// "-" (an ISO date, four digits first, is always year-month-day).  unset:
// month first, but a dotted date day first.
enum class DateOrder { unset, mdy, dmy, ymd };
// Six MMDDYY bytes from a date's text, or false with `why`.
bool parse_date_text(std::string_view cp437, std::string& mmddyy, std::string& why,
                     DateOrder order = DateOrder::unset);

// The size code (1 = 1.2 MB, 2 = 360 KB, 3 = 720 KB, 4 = 1.44 MB) of a size
// as people write one; a single character is kept as it is.  False with
// `why` for another text.
bool parse_size_text(std::string_view cp437, char& code, std::string& why);

// Puts the value of record column `column` into `r`.  The date column sets
// lib_date only: set_date_key() follows once the row is complete.
bool put_record_column(LibRecord& r, std::size_t column, std::string_view cp437, std::string& why,
                       DateOrder order = DateOrder::unset);

// The six usage lines (code page 437 text, each without its padding) with
// every line longer than a usage line wrapped at a word boundary (or at
// the line's width, for a word longer than a line) onto the next line,
// which must be empty.  False with the line (1-6) and `why` when the text
// does not fit.
bool wrap_usage_lines(std::string (&lines)[6], int& bad_line, std::string& why);

// How the text of an imported file is read.
enum class FileText {
  utf8,   // UTF-8; a value that is not UTF-8 is read as cp437_of_typed_text
          // reads text of a single-byte locale (Latin-1)
  cp437,  // the record bytes themselves (an export with --encoding cp437)
};
// One value of the file as code page 437.  False with `why` when a
// character has no byte there.
bool cp437_of_value(std::string_view text, FileText how, std::string& cp437, std::string& why);

}  // namespace olvd::cli
