#include "olvd/record_from_text.h"

#include <cctype>
#include <cstring>

#include "olvd/record_text.h"
#include "olvd/session.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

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

int value_of(std::string_view digits) { return static_cast<int>(parse_digits(digits)); }

void put_two(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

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

// MMDDYY of a real date whose year two digits hold; false with `why`
// (`not_a_date` when it is no date at all).
bool put_real_date(int year, int month, int day, std::string& mmddyy, std::string& why, const std::string& not_a_date) {
  int yy = 0;
  if (!real_date(year, month, day)) {
    why = not_a_date;
    return false;
  }
  if (!two_digit_year(year, yy)) {
    why = "has a year outside " + std::to_string(kFirstYear) + "-" + std::to_string(kLastYear) +
          ", which a two-digit year cannot hold";
    return false;
  }
  put_two(mmddyy, month);
  put_two(mmddyy, day);
  put_two(mmddyy, yy);
  return true;
}

}  // namespace

Field record_field(std::size_t column) { return kRecordFields[column]; }

bool put_text_field(char* at, std::size_t width, std::string_view cp437, std::string& why) {
  std::size_t n = cp437.size();
  while (n > 0 && cp437[n - 1] == ' ') --n;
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
  number = digits.size() > 5 ? 100000 : parse_digits(digits);
  if (number < 1 || number > 99999) {
    why = "is not a number from 1 to 99999";
    return false;
  }
  return true;
}

// d m y in the order given, with one separator of "/", "." or "-": a real
// date; false with `why` when it is not one, or `matched` false when the
// text is not of that form.
bool parse_ordered_date(std::string_view text, DateOrder order, std::string& mmddyy, std::string& why,
                        bool& matched) {
  matched = false;
  const std::size_t s1 = text.find_first_of("/.-");
  if (s1 == std::string_view::npos) return false;
  const char sep = text[s1];
  const std::size_t s2 = text.find(sep, s1 + 1);
  if (s2 == std::string_view::npos || text.find(sep, s2 + 1) != std::string_view::npos) return false;
  std::string_view parts[3] = {text.substr(0, s1), text.substr(s1 + 1, s2 - s1 - 1), text.substr(s2 + 1)};
  for (std::string_view p : parts)
    if (!all_digits(p) || p.size() > 4) return false;
  if (order == DateOrder::unset)
    order = parts[0].size() == 4 ? DateOrder::ymd : sep == '.' ? DateOrder::dmy : DateOrder::mdy;
  std::string_view y, m, d;
  if (order == DateOrder::ymd) y = parts[0], m = parts[1], d = parts[2];
  else if (order == DateOrder::dmy) d = parts[0], m = parts[1], y = parts[2];
  else m = parts[0], d = parts[1], y = parts[2];
  if (m.size() > 2 || d.size() > 2 || (y.size() != 2 && y.size() != 4)) return false;
  matched = true;
  const int year = y.size() == 4 ? value_of(y) : full_year(value_of(y));
  return put_real_date(year, value_of(m), value_of(d), mmddyy, why,
                       "is not a date (read as " +
                           std::string(order == DateOrder::ymd   ? "year, month, day"
                                       : order == DateOrder::dmy ? "day, month, year"
                                                                 : "month, day, year") +
                           "; --date-order tells another order)");
}

bool parse_date_text(std::string_view text, std::string& mmddyy, std::string& why, DateOrder order) {
  mmddyy.clear();
  if (text.empty()) {
    mmddyy = "000000";
    return true;
  }
  // The stored text as an export writes it: mm/dd/yy with any bytes at its
  // six places, the blanks at its end dropped.
  const bool month_first = order == DateOrder::unset || order == DateOrder::mdy;
  if (month_first && text.size() >= 6 && text.size() <= 8 && text[2] == '/' && text[5] == '/') {
    std::string padded(text);
    padded.resize(8, ' ');
    mmddyy = {padded[0], padded[1], padded[3], padded[4], padded[6], padded[7]};
    return true;
  }
  if (text.size() == 6 && all_digits(text)) {
    mmddyy = text;
    return true;
  }
  // ISO: yyyy-mm-dd, a real date.
  if (text.size() == 10 && text[4] == '-' && text[7] == '-' && all_digits(text.substr(0, 4)) &&
      all_digits(text.substr(5, 2)) && all_digits(text.substr(8, 2))) {
    return put_real_date(value_of(text.substr(0, 4)), value_of(text.substr(5, 2)), value_of(text.substr(8, 2)),
                         mmddyy, why, "is not a date");
  }
  // In the order the user keeps dates (d.m.y, y-m-d, d/m/y and so on).
  if ((order != DateOrder::unset && order != DateOrder::mdy) || text.find_first_of(".-") != std::string_view::npos) {
    bool matched = false;
    const bool ok = parse_ordered_date(text, order, mmddyy, why, matched);
    if (matched) return ok;
  }
  // m/d/yy or m/d/yyyy, as a spreadsheet may write a date back.
  const std::size_t s1 = text.find('/');
  const std::size_t s2 = s1 == std::string_view::npos ? s1 : text.find('/', s1 + 1);
  if (s2 != std::string_view::npos) {
    const std::string_view m = text.substr(0, s1), d = text.substr(s1 + 1, s2 - s1 - 1), y = text.substr(s2 + 1);
    if (all_digits(m) && all_digits(d) && all_digits(y) && m.size() <= 2 && d.size() <= 2 &&
        (y.size() == 2 || y.size() == 4)) {
      if (y.size() == 4) return put_real_date(value_of(y), value_of(m), value_of(d), mmddyy, why, "is not a date");
      const int yy = value_of(y);
      put_two(mmddyy, value_of(m));
      put_two(mmddyy, value_of(d));
      put_two(mmddyy, yy);
      return true;
    }
  }
  why = std::string("is not a date (") + kDateForms + ")";
  return false;
}

bool parse_size_text(std::string_view text, char& code, std::string& why) {
  if (text.size() <= 1) {
    code = text.empty() ? ' ' : text[0];
    return true;
  }
  // Lowered, blanks dropped, a decimal comma as a point, "bytes" as "b".
  std::string plain;
  for (char c : text) {
    if (c == ' ') continue;
    plain += c == ',' ? '.' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (const char* tail : {"bytes", "byte"})
    if (plain.size() > std::strlen(tail) && plain.compare(plain.size() - std::strlen(tail), std::string::npos, tail) == 0)
      plain.replace(plain.size() - std::strlen(tail), std::string::npos, "b");
  if (plain.size() > 1 && plain.back() == 'b') plain.pop_back();
  static const std::pair<const char*, char> kSizes[] = {
      {"1.2m", '1'},  {"1.2", '1'},    {"1200k", '1'}, {"1.25m", '1'}, {"360k", '2'}, {"360", '2'},
      {"720k", '3'},  {"720", '3'},    {"1.44m", '4'}, {"1.4m", '4'},  {"1.44", '4'}, {"1440k", '4'}};
  for (const auto& [spelling, c] : kSizes) {
    if (plain == spelling) {
      code = c;
      return true;
    }
  }
  why = "is not a size (1, 2, 3 or 4, or 1.2M, 360K, 720K, 1.44M)";
  return false;
}

bool wrap_usage_lines(std::string (&lines)[6], int& bad_line, std::string& why) {
  const std::size_t width = lib_usage_1.length;
  for (int i = 0; i < 6; ++i) {
    std::string& line = lines[i];
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.size() <= width) continue;
    // The last blank that leaves the line at most its width; a word
    // longer than a line is cut at the width.
    std::size_t cut = line.rfind(' ', width);
    std::size_t rest = cut;
    if (cut == std::string::npos || cut == 0 || line.find_first_not_of(' ') >= cut) cut = rest = width;
    while (rest < line.size() && line[rest] == ' ') ++rest;
    if (i == 5 || !lines[i + 1].empty()) {
      bad_line = i + 1;
      why = i == 5 ? "does not fit in the six usage lines"
                   : "is longer than 45 characters, and usage_" + std::to_string(i + 2) +
                         " is not empty to take the rest";
      return false;
    }
    lines[i + 1] = line.substr(rest);
    line.resize(cut);
    while (!line.empty() && line.back() == ' ') line.pop_back();
  }
  return true;
}

bool put_record_column(LibRecord& r, std::size_t column, std::string_view cp437, std::string& why,
                       DateOrder order) {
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
      if (!parse_date_text(cp437, mmddyy, why, order)) return false;
      r.put_text(f, mmddyy);
      return true;
    }
    case kSizeColumn: {
      char code = ' ';
      if (!parse_size_text(cp437, code, why)) return false;
      r.put_text(f, std::string_view(&code, 1));
      return true;
    }
    default:
      return put_text_field(r.data() + f.offset, f.length, cp437, why);
  }
}

bool cp437_of_value(std::string_view text, FileText how, std::string& cp437, std::string& why) {
  bool plain = true;  // printable ASCII: the same bytes in every encoding
  for (char c : text) plain = plain && c >= 0x20 && c < 0x7F;
  if (plain || how == FileText::cp437) {
    cp437.assign(text);
    return true;
  }
  if (valid_utf8(text)) {
    std::size_t bad_at = 0;
    if (cp437_of_text(text, cp437, bad_at)) return true;
    std::size_t end = bad_at + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    why = "has a character with no code page 437 byte (\"" + printable(text.substr(bad_at, end - bad_at)) +
          "\" at offset " + std::to_string(bad_at) + ")";
    return false;
  }
  return cp437_of_typed_text(text, cp437, why);
}

}  // namespace olvd::cli
