// FixedRecord: a fixed-length record held as the bytes that are stored, with
// named field views.  There is no parsed copy: a field is read as a view into
// the bytes and written in place.
//
// Two kinds of field: digits (the characters "0" to "9", right-aligned with
// leading zeros) and text (left-aligned, blank-padded).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace olvd {

struct Field {
  std::size_t offset, length;
  constexpr std::size_t end() const { return offset + length; }
};

// Writes `value` into `out` as `out.size()` digits, right-aligned with
// leading zeros; higher digits that do not fit are dropped.
inline void format_digits(char* out, std::size_t width, unsigned long value) {
  for (std::size_t i = width; i-- > 0;) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// The value of a digit field; a byte that is not a digit counts as 0.
inline unsigned long parse_digits(std::string_view s) {
  unsigned long v = 0;
  for (char c : s) v = v * 10 + ((c >= '0' && c <= '9') ? static_cast<unsigned long>(c - '0') : 0);
  return v;
}

template <std::size_t N>
class FixedRecord {
 public:
  static constexpr std::size_t size = N;

  FixedRecord() { bytes_.fill(' '); }

  std::string_view get(Field f) const { return {bytes_.data() + f.offset, f.length}; }
  unsigned long number(Field f) const { return parse_digits(get(f)); }

  // Text: cut to the field or padded with blanks.
  void put_text(Field f, std::string_view s) {
    std::size_t n = std::min(s.size(), f.length);
    std::copy_n(s.data(), n, bytes_.data() + f.offset);
    std::fill_n(bytes_.data() + f.offset + n, f.length - n, ' ');
  }
  // Digits: right-aligned with leading zeros.
  void put_digits(Field f, unsigned long value) {
    format_digits(bytes_.data() + f.offset, f.length, value);
  }
  void fill(char c) { bytes_.fill(c); }

  std::string_view bytes() const { return {bytes_.data(), N}; }
  char* data() { return bytes_.data(); }
  const char* data() const { return bytes_.data(); }
  // Copies exactly N bytes in; a shorter source is blank-padded.
  void assign(std::string_view b) { put_text(Field{0, N}, b); }

  bool operator==(const FixedRecord&) const = default;

 private:
  std::array<char, N> bytes_;
};

// The local time now in a strftime format ("%y%m%d": the run date YYMMDD).
inline std::string local_time_text(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, format, &local);
  return std::string(text, n);
}

// mm/dd/yy from six MMDDYY digits (the stored order, whatever the values).
inline std::string slashed_date(std::string_view mmddyy) {
  std::string s(8, '/');
  for (std::size_t i = 0; i < 3; ++i) {
    s[i * 3] = i * 2 < mmddyy.size() ? mmddyy[i * 2] : ' ';
    s[i * 3 + 1] = i * 2 + 1 < mmddyy.size() ? mmddyy[i * 2 + 1] : ' ';
  }
  return s;
}

// Whether MMDDYY digits say the diskette has no date: 00/00/00, as the
// form and an import leave it.
inline bool no_date(std::string_view mmddyy) { return mmddyy == "000000"; }

// The four-digit year of MMDDYY digits, the two digits read as POSIX %y
// reads them (69-99 are 1969-1999, 00-68 are 2000-2068); -1 when the date
// has no year: no date (above), or a year that is not two digits (blanks).
inline int year_of(std::string_view mmddyy) {
  if (mmddyy.size() != 6 || no_date(mmddyy)) return -1;
  const char y0 = mmddyy[4], y1 = mmddyy[5];
  if (y0 < '0' || y0 > '9' || y1 < '0' || y1 > '9') return -1;
  const int two = (y0 - '0') * 10 + (y1 - '0');
  return two >= 69 ? 1900 + two : 2000 + two;
}

// YYMMDD from MMDDYY: year, then month, then day.
inline std::string ymd_from_mdy(std::string_view mmddyy) {
  std::string m(mmddyy.substr(0, 6));
  m.resize(6, '0');
  return {m[4], m[5], m[0], m[1], m[2], m[3]};
}

// MMDDYY from YYMMDD: month, then day, then year.
inline std::string mdy_from_ymd(std::string_view yymmdd) {
  std::string y(yymmdd.substr(0, 6));
  y.resize(6, '0');
  return {y[2], y[3], y[4], y[5], y[0], y[1]};
}

// A number shown in `width` positions, right-aligned, leading zeros as blanks
// (0 shows as all blanks).
inline std::string zero_suppressed(unsigned long value, std::size_t width) {
  std::string s(width, ' ');
  for (std::size_t i = width; i-- > 0 && value != 0;) {
    s[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return s;
}

}  // namespace olvd
