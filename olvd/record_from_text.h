// Text columns back to the fields of a diskette record: the reverse of
// record_text.h, for import.  A value that does not fit is refused with the
// reason, never cut or guessed at.
//
//   number        1 to 99999, digits (leading zeros allowed)
//   date,         a real date: ISO (1991-01-15, years 1969-2068, which two
//   last_update   digits hold as POSIX %y reads them), month/day/year
//                 (01/15/91, 1/5/91, 1/5/1991) or mmddyy digits, or with a
//                 date order d/m/y, d.m.y, y-m-d and the like (a dotted
//                 date is d.m.y unless told); or no date: empty, 00/00/00
//                 or 000000.  With as_given, any six digits (mm/dd/yy or
//                 mmddyy) are taken as written, so a date the record form
//                 stored that is no date comes back; anything else
//                 (letters) is refused even then
//   size          one character as the form keeps it, or a size as people
//                 write one: 1.2M, 360K, 720 KB, 1.44 MB, 1,44 MB (codes 1-4)
//   text fields   at most their width in code page 437 characters; the
//                 blanks they end with are the padding and do not count
//
// So every record that export writes comes back byte for byte (with
// as_given when its dates are not all dates).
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
// How a date's text is read.
struct DateRules {
  bool as_given = false;  // six digits that are no date are taken as written
  DateOrder order = DateOrder::unset;
};
// Six MMDDYY bytes from a date's text, or false with `why` naming the fault.
bool parse_date_text(std::string_view text, const DateRules& rules, std::string& mmddyy, std::string& why);

// The size code (1 = 1.2 MB, 2 = 360 KB, 3 = 720 KB, 4 = 1.44 MB) of a size
// as people write one; a single character is kept as it is.  False with
// `why` for another text.
bool parse_size_text(std::string_view cp437, char& code, std::string& why);

// Puts the value of record column `column` into `r`.  The date column sets
// lib_date only: set_date_key() follows once the row is complete.
bool put_record_column(LibRecord& r, std::size_t column, std::string_view cp437, const DateRules& rules,
                       std::string& why);

// The six usage lines (code page 437 text, each without its padding) with
// every line longer than a usage line wrapped at a word boundary (or at
// the line's width, for a word longer than a line) onto the next line,
// which must be empty.  False with the line (1-6) and `why` when the text
// does not fit.
bool wrap_usage_lines(std::string (&lines)[6], int& bad_line, std::string& why);

}  // namespace olvd::cli
