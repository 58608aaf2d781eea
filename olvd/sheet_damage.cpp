#include "olvd/sheet_damage.h"

#include <cmath>
#include <cstdlib>

namespace olvd::cli {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number as a spreadsheet reads one: a sign, digits with a decimal
// point, an exponent.
struct Number {
  long double value = 0;
  bool exponent = false;
  bool leading_zero = false;  // "007", "+5": a form a number loses
  int mantissa_digits = 0;
};

bool number_of(std::string_view s, Number& n) {
  std::size_t i = 0;
  bool plus = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) plus = s[i++] == '+';
  const std::size_t digits_from = i;
  int digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  const bool zero_first = digits > 1 && s[digits_from] == '0';
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  n.mantissa_digits = digits;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    int exponent_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
    n.exponent = true;
  }
  if (i != s.size()) return false;
  n.value = std::strtold(std::string(s).c_str(), nullptr);
  n.leading_zero = zero_first || plus;
  return std::isfinite(n.value);
}

// Whether a number written with `digits` significant digits (in
// scientific notation) is `exact` rounded.
bool same_number(const Number& exact, const Number& shown) {
  if (!shown.exponent) return exact.value == shown.value;
  if (shown.value == 0) return exact.value == 0;
  // Half a unit of the last digit shown.
  const long double magnitude = std::floor(std::log10(std::fabs(shown.value)));
  const long double tolerance = 0.5L * std::pow(10.0L, magnitude - (shown.mantissa_digits - 1));
  return std::fabs(exact.value - shown.value) <= tolerance * (1 + 1e-9L);
}

// Numbers of at most four digits with one of "/", "." or "-" between
// them: how many (0 when the text is not of that form), and whether the
// text ends with its separator ("12.5.").
int date_parts(std::string_view s, bool& ends_with_separator) {
  int parts = 1, digits = 0;
  char sep = 0;
  for (char c : s) {
    if (is_digit(c)) {
      if (++digits > 4) return 0;
      continue;
    }
    if ((c != '/' && c != '.' && c != '-') || digits == 0 || (sep && c != sep)) return 0;
    sep = c;
    ++parts;
    digits = 0;
  }
  ends_with_separator = digits == 0;
  return s.empty() ? 0 : parts;
}

// A date as spreadsheets write one: 2027-03-04 (a time after it), or
// three numbers with "/", "." or "-" between them.
bool is_date_text(std::string_view s) {
  if (s.size() > 10 && (s[10] == 'T' || s[10] == ' ')) s = s.substr(0, 10);
  bool open_end = false;
  return date_parts(s, open_end) == 3 && !open_end;
}

// Two or three numbers so: what a spreadsheet takes for a date (3/4, 1-2,
// 12.5.).  (A date's serial number is taken for one from 1954 to 2119, the
// catalogue's years and more.)
bool looks_like_date(std::string_view s) {
  bool open_end = false;
  const int parts = date_parts(s, open_end);
  return (parts == 2 && !open_end) || (parts == 3 && (!open_end || s.back() == '.'));
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

bool is_error_value(std::string_view t) {
  static constexpr std::string_view kErrors[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",   "#NAME?",
                                                 "#NUM!",  "#N/A",    "#SPILL!", "#CALC!",  "#GETTING_DATA",
                                                 "#FIELD!", "#BLOCKED!", "#UNKNOWN!", "#CONNECT!", "#BUSY!"};
  for (std::string_view e : kErrors)
    if (t == e) return true;
  // Err:501 ... Err:539 and the other three-digit codes of one spreadsheet.
  return t.size() == 7 && t.substr(0, 4) == "Err:" && is_digit(t[4]) && is_digit(t[5]) && is_digit(t[6]);
}

std::string spreadsheet_change(std::string_view on_file, std::string_view given) {
  if (on_file == given) return {};
  if (is_error_value(given)) return "is a spreadsheet's error value where the catalogue has " + quoted(on_file);
  Number old_number, new_number;
  if (number_of(on_file, old_number) && number_of(given, new_number) && same_number(old_number, new_number)) {
    std::string how;
    if (new_number.exponent) how = "the value on file " + quoted(on_file) + " in scientific notation";
    else if (old_number.exponent) how = "the value on file " + quoted(on_file) + " written out as a number";
    else if (old_number.leading_zero)
      how = "the value on file " + quoted(on_file) + " with its leading " +
            (on_file[0] == '+' ? "sign" : "zeros") + " dropped";
    else how = "the value on file " + quoted(on_file) + " written as another number";
    return "is " + how + ", as a spreadsheet turns text into a number";
  }
  if (!on_file.empty() && !is_date_text(on_file) && is_date_text(given))
    return "is a date where the catalogue has " + quoted(on_file) + ", as a spreadsheet turns text into a date";
  if (looks_like_date(on_file) && number_of(given, new_number) && !new_number.exponent &&
      new_number.value >= 20000 && new_number.value < 80000 && std::floor(new_number.value) == new_number.value)
    return "is a date's serial number where the catalogue has " + quoted(on_file) +
           ", as a spreadsheet turns text into a date";
  return {};
}

}  // namespace olvd::cli
