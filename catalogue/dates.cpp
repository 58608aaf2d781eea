/*
 * Checks six-digit dates and turns them into other layouts. iso_date() is the strict path: digits
 * first, then the century, then the calendar through real_date(); is_not_a_date() rests on its
 * empty result. The functions that only reorder or add slashes check no values and pass on the
 * characters they are given.
 */
#include "catalogue/dates.h"

#include <chrono>
#include <ctime>

#include "platform/record.h"

namespace olvd {

namespace {

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

int two_digits_at(std::string_view s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

}  // namespace

bool two_digit_year(int year, int& yy) {
  if (year < kFirstYear || year > kLastYear) return false;
  yy = year % 100;
  return true;
}

bool real_date(int year, int month, int day) {
  // Tested as ints first, since a negative value would wrap in the casts below. ok() then settles
  // the length of the month: February 29 passes in 2000 and fails in 2001.
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  return date.ok();
}

std::string iso_date(std::string_view mmddyy) {
  if (mmddyy.size() != 6 || !all_digits(mmddyy)) return {};
  const int month = two_digits_at(mmddyy, 0), day = two_digits_at(mmddyy, 2);
  const int year = full_year(two_digits_at(mmddyy, 4));
  if (!real_date(year, month, day)) return {};
  std::string text = "0000-00-00";
  format_digits(text.data(), 4, static_cast<unsigned long>(year));
  format_digits(text.data() + 5, 2, static_cast<unsigned long>(month));
  format_digits(text.data() + 8, 2, static_cast<unsigned long>(day));
  return text;
}

bool is_not_a_date(std::string_view mmddyy) {
  return mmddyy != "000000" && mmddyy != "      " && iso_date(mmddyy).empty();
}

std::string slashed_date(std::string_view mmddyy) {
  // The fill leaves the slashes at positions 2 and 5; missing digits become blanks, so "0115"
  // gives "01/15/  ".
  std::string s(8, '/');
  for (std::size_t i = 0; i < 3; ++i) {
    s[i * 3] = i * 2 < mmddyy.size() ? mmddyy[i * 2] : ' ';
    s[i * 3 + 1] = i * 2 + 1 < mmddyy.size() ? mmddyy[i * 2 + 1] : ' ';
  }
  return s;
}

std::string ymd_from_mdy(std::string_view mmddyy) {
  std::string m(mmddyy.substr(0, 6));
  // Short input is padded so the indexing stays in range: "0115" becomes "011500" and gives
  // "000115".
  m.resize(6, '0');
  return {m[4], m[5], m[0], m[1], m[2], m[3]};
}

std::string mdy_from_ymd(std::string_view yymmdd) {
  std::string y(yymmdd.substr(0, 6));
  y.resize(6, '0');
  return {y[2], y[3], y[4], y[5], y[0], y[1]};
}

std::string local_time_text(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  // strftime() returns 0 when the text does not fit, which gives an empty string.
  const std::size_t n = std::strftime(text, sizeof text, format, &local);
  return std::string(text, n);
}

}  // namespace olvd
