// Dates of the catalogue.  A diskette's date and its last update are kept
// as six digits MMDDYY, and the date key as YYMMDD; "000000" is no date (as
// the form and an import leave it).  A two-digit year is read as POSIX %y
// reads it: 69-99 are 1969-1999, 00-68 are 2000-2068, so the years that
// two digits hold are kFirstYear to kLastYear.  Whether a day is in the
// calendar (the leap years among it) is <chrono>'s to say.
//
// Pure functions of their arguments, but for local_time_text(), which
// reads the clock and the time zone.
#pragma once

#include <string>
#include <string_view>

namespace olvd {

// The first and last year two digits hold; 69 is the pivot.
constexpr int kFirstYear = 1969;
constexpr int kLastYear = 2068;

// A four-digit year for a two-digit one (0-99).
constexpr int full_year(int two_digit_year) {
  return two_digit_year >= kFirstYear % 100 ? 1900 + two_digit_year : 2000 + two_digit_year;
}
// The two digits of a four-digit year; false when two digits cannot hold it.
bool two_digit_year(int year, int& yy);

// Whether year, month and day name a day of the calendar.
bool real_date(int year, int month, int day);

// Whether MMDDYY digits say the diskette has no date: 00/00/00.
inline bool no_date(std::string_view mmddyy) { return mmddyy == "000000"; }

// The four-digit year of MMDDYY digits; -1 when the date has no year: no
// date (above), or a year that is not two digits (blanks).
inline int year_of(std::string_view mmddyy) {
  if (mmddyy.size() != 6 || no_date(mmddyy)) return -1;
  const char y0 = mmddyy[4], y1 = mmddyy[5];
  if (y0 < '0' || y0 > '9' || y1 < '0' || y1 > '9') return -1;
  return full_year((y0 - '0') * 10 + (y1 - '0'));
}

// "1991-01-15" for MMDDYY digits of a real date; empty otherwise.
std::string iso_date(std::string_view mmddyy);

// Whether stored MMDDYY bytes are neither a real date nor no date (000000,
// or blanks as a conversion may leave): what the record form, which
// validates nothing, may keep.
bool is_not_a_date(std::string_view mmddyy);

// mm/dd/yy from six MMDDYY digits (the stored order, whatever the values).
std::string slashed_date(std::string_view mmddyy);

// YYMMDD from MMDDYY: year, then month, then day.
std::string ymd_from_mdy(std::string_view mmddyy);
// MMDDYY from YYMMDD: month, then day, then year.
std::string mdy_from_ymd(std::string_view yymmdd);

// The local time now in a strftime format ("%y%m%d": the run date YYMMDD).
std::string local_time_text(const char* format);

}  // namespace olvd
