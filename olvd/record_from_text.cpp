/*
 * Turns column text into the fixed-width bytes of a diskette record. A value first becomes code
 * page 437 text in cp437_of_value(); put_record_column() then picks the number, date or plain text
 * rule by column index and writes the result into the record. Each rule checks the value before it
 * stores anything, so a refused value leaves the record as it was and gives its reason in `why`.
 */
#include "olvd/record_from_text.h"

#include "common/text_map.h"
#include "olvd/record_text.h"
#include "olvd/session.h"

namespace olvd::cli {

namespace {

// Indexed by column number, so the order has to be that of record_columns(); a field moved here
// alone would send imported values to the wrong place.
constexpr Field kRecordFields[kRecordColumnCount] = {
    lib_number,  lib_date,    lib_size,    lib_location,    lib_box,          lib_volume,
    lib_usage_1, lib_usage_2, lib_usage_3, lib_usage_4,     lib_usage_5,      lib_usage_6,
    lib_last_update, lib_primary_word, lib_secondary_word, lib_alternate_word};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return !s.empty();
}

// Callers pass one to four digits already checked, so the result fits an int.
int value_of(std::string_view digits) { return static_cast<int>(parse_digits(digits)); }

void put_two(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

// A four-digit year that two digits hold, as two digits.
bool two_digit_year(int year, int& yy) {
  // A window of a hundred years gives each two-digit year one meaning: 1969 becomes 69 and 2068
  // becomes 68, and full_year() turns them back into the same years.
  if (year < 1969 || year > 2068) return false;
  yy = year % 100;
  return true;
}

bool real_date(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Tells UTF-8 from single-byte text by its lead and continuation bytes. A Latin-1 E9 before plain
// letters announces three bytes, but the next byte is no continuation byte, so the answer is
// false.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

const char* const kDateForms = "an ISO date, mm/dd/yy or mmddyy";

}  // namespace

bool put_text_field(char* at, std::size_t width, std::string_view cp437, std::string& why) {
  std::size_t n = cp437.size();
  while (n > 0 && cp437[n - 1] == ' ') --n;
  // Tested before the copy, so a value that is too long touches neither this field nor the next
  // one.
  if (n > width) {
    why = "is longer than " + std::to_string(width) + (width == 1 ? " character" : " characters");
    return false;
  }
  std::copy_n(cp437.data(), n, at);
  std::fill_n(at + n, width - n, ' ');
  return true;
}

bool parse_number_text(std::string_view text, unsigned long& number, std::string& why) {
  if (!all_digits(text)) {
    why = text.empty() ? "is missing (a number from 1 to 99999)" : "is not a number from 1 to 99999";
    return false;
  }
  std::string_view digits = text;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // More than five digits are out of range whatever their value, so 100000 stands for them and a
  // long run of digits is not converted: 00042 gives 42, while 0123456 gives 100000 and is
  // refused.
  number = digits.size() > 5 ? 100000 : parse_digits(digits);
  if (number < 1 || number > 99999) {
    why = "is not a number from 1 to 99999";
    return false;
  }
  return true;
}

bool parse_date_text(std::string_view text, std::string& mmddyy, std::string& why) {
  mmddyy.clear();
  if (text.empty()) {
    mmddyy = "000000";
    return true;
  }
  // The stored text as an export writes it: mm/dd/yy with any bytes at its
  // six places, the blanks at its end dropped.
  if (text.size() >= 6 && text.size() <= 8 && text[2] == '/' && text[5] == '/') {
    std::string padded(text);
    // Puts back the end blanks an export drops: 01/15/9 is padded to eight bytes and gives 01159
    // and a blank.
    padded.resize(8, ' ');
    mmddyy = {padded[0], padded[1], padded[3], padded[4], padded[6], padded[7]};
    return true;
  }
  // Six digits are stored as they are, with no calendar test, so 000000 passes too.
  if (text.size() == 6 && all_digits(text)) {
    mmddyy = text;
    return true;
  }
  // ISO: yyyy-mm-dd, a real date.
  if (text.size() == 10 && text[4] == '-' && text[7] == '-' && all_digits(text.substr(0, 4)) &&
      all_digits(text.substr(5, 2)) && all_digits(text.substr(8, 2))) {
    const int year = value_of(text.substr(0, 4)), month = value_of(text.substr(5, 2)),
              day = value_of(text.substr(8, 2));
    int yy = 0;
    if (!real_date(year, month, day)) {
      why = "is not a date";
      return false;
    }
    if (!two_digit_year(year, yy)) {
      why = "has a year outside 1969-2068, which a two-digit year cannot hold";
      return false;
    }
    // The stored order is month, day, year: 1991-01-15 becomes 011591.
    put_two(mmddyy, month);
    put_two(mmddyy, day);
    put_two(mmddyy, yy);
    return true;
  }
  // m/d/yy or m/d/yyyy, as a spreadsheet may write a date back.
  const std::size_t s1 = text.find('/');
  const std::size_t s2 = s1 == std::string_view::npos ? s1 : text.find('/', s1 + 1);
  if (s2 != std::string_view::npos) {
    const std::string_view m = text.substr(0, s1), d = text.substr(s1 + 1, s2 - s1 - 1), y = text.substr(s2 + 1);
    if (all_digits(m) && all_digits(d) && all_digits(y) && m.size() <= 2 && d.size() <= 2 &&
        (y.size() == 2 || y.size() == 4)) {
      // Only a four-digit year brings the calendar test with it: 2/31/91 gives 023191, but
      // 2/31/1991 is refused. With 1/5/1991 the year is reduced to 91 and the result is 010591.
      int yy = value_of(y);
      if (y.size() == 4) {
        if (!real_date(yy, value_of(m), value_of(d))) {
          why = "is not a date";
          return false;
        }
        if (!two_digit_year(yy, yy)) {
          why = "has a year outside 1969-2068, which a two-digit year cannot hold";
          return false;
        }
      }
      put_two(mmddyy, value_of(m));
      put_two(mmddyy, value_of(d));
      put_two(mmddyy, yy);
      return true;
    }
  }
  why = std::string("is not a date (") + kDateForms + ")";
  return false;
}

// `column` must be below kRecordColumnCount, since it indexes the field table unchecked.
bool put_record_column(LibRecord& r, std::size_t column, std::string_view cp437, std::string& why) {
  const Field f = kRecordFields[column];
  switch (column) {
    case kNumberColumn: {
      unsigned long number = 0;
      if (!parse_number_text(cp437, number, why)) return false;
      r.put_digits(lib_number, number);
      return true;
    }
    case kDateColumn:
    case kLastUpdateColumn: {
      std::string mmddyy;
      if (!parse_date_text(cp437, mmddyy, why)) return false;
      r.put_text(f, mmddyy);
      return true;
    }
    default:
      return put_text_field(r.data() + f.offset, f.length, cp437, why);
  }
}

bool cp437_of_value(std::string_view text, FileText how, std::string& cp437, std::string& why) {
  bool plain = true;  // printable ASCII: the same bytes in every encoding
  for (char c : text) plain = plain && c >= 0x20 && c < 0x7F;
  // Bytes declared as code page 437 are taken unchanged, control characters included; under utf8
  // only printable ASCII skips the mapping.
  if (plain || how == FileText::cp437) {
    cp437.assign(text);
    return true;
  }
  if (valid_utf8(text)) {
    std::size_t bad_at = 0;
    if (cp437_of_text(text, cp437, bad_at)) return true;
    // Widens the span from the first byte to the whole UTF-8 character, so that the message does
    // not quote half of one.
    std::size_t end = bad_at + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    why = "has a character with no code page 437 byte (\"" + printable(text.substr(bad_at, end - bad_at)) +
          "\" at offset " + std::to_string(bad_at) + ")";
    return false;
  }
  return Session::in_text(text, cp437, why);
}

}  // namespace olvd::cli
