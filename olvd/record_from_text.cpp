/*
 * Turns the text columns of an imported row into the fixed-width fields of a library record.
 * put_record_column is the way in: by column index it hands the text to the number, date or size
 * parser and stores what comes back, or lets put_text_field write straight into the record's
 * bytes. A refusal is a false return with `why` worded as the end of a sentence ("is not a
 * number..."), so the caller can put the value or column name in front. wrap_usage_lines stands
 * apart and touches no record; it has to run before the usage columns are put, because
 * put_text_field refuses an overlong line.
 */
#include "olvd/record_from_text.h"

#include <cctype>
#include <cstring>

#include "olvd/record_text.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

// Indexed by column, so the order must match record_columns() and the RecordColumn values: entry 2
// is lib_size for kSizeColumn, entry 12 lib_last_update for kLastUpdateColumn.
constexpr Field kRecordFields[kRecordColumnCount] = {
    lib_number,  lib_date,    lib_size,    lib_location,    lib_box,          lib_volume,
    lib_usage_1, lib_usage_2, lib_usage_3, lib_usage_4,     lib_usage_5,      lib_usage_6,
    lib_last_update, lib_primary_word, lib_secondary_word, lib_alternate_word};

// Compares the char itself, so a code page 437 byte above 127, negative where char is signed, is
// simply no digit; std::isdigit would need a cast first.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An empty text is not digits, so callers can slice first and check after: the empty day in
// "1//91" fails here.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return !s.empty();
}

// Callers have checked that there are only digits, at most four of them, so the cast to int loses
// nothing.
int value_of(std::string_view digits) { return static_cast<int>(parse_digits(digits)); }

void put_two(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

// MMDDYY of a real date (the year in full); false with `why` when two
// digits cannot hold its year.
bool put_date(int year, int month, int day, std::string& mmddyy, std::string& why) {
  int yy = 0;
  // The year is checked before anything is appended, so a refusal leaves `mmddyy` as it was.
  if (!two_digit_year(year, yy)) {
    why = "has a year outside " + std::to_string(kFirstYear) + "-" + std::to_string(kLastYear) +
          ", which a two-digit year cannot hold";
    return false;
  }
  // Appends rather than assigns, so `mmddyy` must come in empty: 1991, 1, 15 gives "011591".
  put_two(mmddyy, month);
  put_two(mmddyy, day);
  put_two(mmddyy, yy);
  return true;
}

// Why year, month and day (the year in full) are no date; empty when
// they are one.
std::string date_fault(int year, int month, int day) {
  if (month < 1 || month > 12) {
    // Month 15 with day 1 gets the hint "is it 1/15?"; month 45 gets none, since 45 is no day
    // either.
    std::string why = "there is no month " + std::to_string(month);
    // A day first, as much of Europe writes it.
    if (day >= 1 && day <= 12 && month <= 31) why += " (dates are month/day/year: is it " + std::to_string(day) +
                                                     "/" + std::to_string(month) + "?)";
    return why;
  }
  if (!real_date(year, month, day)) return "month " + std::to_string(month) + " has no day " + std::to_string(day);
  return {};
}

constexpr const char* kDateForms =
    "a date is ISO (1991-01-15) or month/day/year (01/15/91), and no date is empty or 00/00/00";
constexpr const char* kAsGivenHint = "; olvd import --as-given takes six digits as they are written";

// Returns false so that a parser can refuse in one return statement. `digits` is set only for the
// six-digit forms, the ones --as-given would accept.
bool date_refused(std::string_view why_text, bool digits, std::string& why) {
  why = std::string("is not a date: ") + std::string(why_text);
  if (digits) why += kAsGivenHint;
  return false;
}

// What a size code means, for the message that refuses another.
constexpr const char* kSizeCodes = "1 = 1.2 MB, 2 = 360 KB, 3 = 720 KB, 4 = 1.44 MB (or empty)";

}  // namespace

// `column` must be below kRecordColumnCount; the table is indexed directly.
Field record_field(std::size_t column) { return kRecordFields[column]; }

bool put_text_field(char* at, std::size_t width, std::string_view cp437, std::string& why) {
  std::size_t n = cp437.size();
  while (n > 0 && cp437[n - 1] == ' ') --n;
  // Only what is left without trailing blanks counts: "ABC  " fits a width of 3. The check comes
  // before the first write, so a refused text leaves the field unchanged.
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
    // Digits on both sides of a point, or a point at the end, get their own message: "12.5" and
    // "12." are told about the fraction, ".5" is just not a number.
    const std::size_t point = text.find('.');
    if (point != std::string_view::npos && point > 0 && all_digits(text.substr(0, point)) &&
        (point + 1 == text.size() || all_digits(text.substr(point + 1))))
      why = "has a fraction: a diskette's number is a whole number from 1 to 99999";
    else
      why = text.empty() ? "is missing (a number from 1 to 99999)" : "is not a number from 1 to 99999";
    return false;
  }
  std::string_view digits = text;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // With leading zeros gone, more than five digits is out of range whatever they are; 100000
  // stands in for them, so a very long text is never converted and cannot overflow. "00042" gives
  // 42, while "000" keeps one zero and is refused as 0.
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
  // With no order set, "1991/1/5" is read year first, "5.1.91" day first and "5/1/91" month first.
  if (order == DateOrder::unset)
    order = parts[0].size() == 4 ? DateOrder::ymd : sep == '.' ? DateOrder::dmy : DateOrder::mdy;
  std::string_view y, m, d;
  if (order == DateOrder::ymd) y = parts[0], m = parts[1], d = parts[2];
  else if (order == DateOrder::dmy) d = parts[0], m = parts[1], y = parts[2];
  else m = parts[0], d = parts[1], y = parts[2];
  if (m.size() > 2 || d.size() > 2 || (y.size() != 2 && y.size() != 4)) return false;
  // From here the text counts as a date of this form, so a failure is final and the caller tries
  // no other reading: "31.04.91" is reported as month 4 having no day 31.
  matched = true;
  const int year = y.size() == 4 ? value_of(y) : full_year(value_of(y));
  if (!real_date(year, value_of(m), value_of(d))) {
    why = "is not a date: " + date_fault(year, value_of(m), value_of(d)) + " (read as " +
          std::string(order == DateOrder::ymd ? "year, month, day" : order == DateOrder::dmy ? "day, month, year"
                                                                                              : "month, day, year") +
          "; --date-order tells another order)";
    return false;
  }
  return put_date(year, value_of(m), value_of(d), mmddyy, why);
}

bool parse_date_text(std::string_view text, const DateRules& rules, std::string& mmddyy, std::string& why) {
  // put_date appends, so the result starts empty; it also stays empty when the text is refused.
  mmddyy.clear();
  const DateOrder order = rules.order;
  // Must come before the six-digit form, where month 0 would be refused as no month.
  if (text.empty() || text == "00/00/00" || text == "000000") {
    mmddyy = "000000";
    return true;
  }
  // Blanks, as an export writes a blank stored date: no date, or as given
  // the blanks themselves.
  if (text == "  /  /" || text == "  /  /  ") {
    mmddyy = rules.as_given ? "      " : "000000";
    return true;
  }
  // Six digits as written: mmddyy, or mm/dd/yy as an export writes any
  // stored date.
  const bool month_first = order == DateOrder::unset || order == DateOrder::mdy;
  std::string six;
  // Bare six digits are mmddyy whatever the date order, but the slashed form counts only when
  // months come first; with day first, "01/02/91" is left to parse_ordered_date.
  if (text.size() == 6 && all_digits(text)) six = text;
  else if (month_first && text.size() == 8 && text[2] == '/' && text[5] == '/' && all_digits(text.substr(0, 2)) &&
           all_digits(text.substr(3, 2)) && all_digits(text.substr(6, 2)))
    six = {text[0], text[1], text[3], text[4], text[6], text[7]};
  if (!six.empty()) {
    const std::string fault = date_fault(full_year(value_of(six.substr(4, 2))), value_of(six.substr(0, 2)),
                                         value_of(six.substr(2, 2)));
    // "134591" is refused here for its month 13, with the hint about --as-given; under as_given
    // the same digits are stored unchanged.
    if (!fault.empty() && !rules.as_given) return date_refused(fault, true, why);
    mmddyy = six;
    return true;
  }
  // ISO: yyyy-mm-dd.
  if (text.size() == 10 && text[4] == '-' && text[7] == '-' && all_digits(text.substr(0, 4)) &&
      all_digits(text.substr(5, 2)) && all_digits(text.substr(8, 2))) {
    const int year = value_of(text.substr(0, 4)), month = value_of(text.substr(5, 2)),
              day = value_of(text.substr(8, 2));
    if (const std::string fault = date_fault(year, month, day); !fault.empty()) return date_refused(fault, false, why);
    // A real date can still be refused at this point: the year of 1950-01-15 is outside the span
    // two digits can hold.
    return put_date(year, month, day, mmddyy, why);
  }
  // In the order the user keeps dates (d.m.y, y-m-d, d/m/y and so on).
  if ((order != DateOrder::unset && order != DateOrder::mdy) || text.find_first_of(".-") != std::string_view::npos) {
    bool matched = false;
    const bool ok = parse_ordered_date(text, order, mmddyy, why, matched);
    // A matched text ends here, good or bad; an unmatched one goes on to the month/day/year form
    // below.
    if (matched) return ok;
  }
  // m/d/yy or m/d/yyyy, as a spreadsheet may write a date back.
  const std::size_t s1 = text.find('/');
  const std::size_t s2 = s1 == std::string_view::npos ? s1 : text.find('/', s1 + 1);
  if (s2 != std::string_view::npos) {
    const std::string_view m = text.substr(0, s1), d = text.substr(s1 + 1, s2 - s1 - 1), y = text.substr(s2 + 1);
    // Takes the one-digit parts the fixed eight-character form above cannot: "1/5/91" becomes
    // "010591". A third slash would land in `y` and fail the digit check.
    if (all_digits(m) && all_digits(d) && all_digits(y) && m.size() <= 2 && d.size() <= 2 &&
        (y.size() == 2 || y.size() == 4)) {
      const int year = y.size() == 4 ? value_of(y) : full_year(value_of(y));
      if (const std::string fault = date_fault(year, value_of(m), value_of(d)); !fault.empty())
        return date_refused(fault, false, why);
      return put_date(year, value_of(m), value_of(d), mmddyy, why);
    }
  }
  return date_refused(kDateForms, false, why);
}

bool parse_size_text(std::string_view text, char& code, std::string& why) {
  // A single character is not checked against the four codes, so whatever an exported record held
  // comes back unchanged; empty becomes the blank of an unset size.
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
  // Together with the next step this reduces a unit to its bare letter: "720 KBytes" is
  // "720kbytes" here, then "720kb", then "720k". "1,44 MB" ends as "1.44m".
  for (const char* tail : {"bytes", "byte"})
    if (plain.size() > std::strlen(tail) && plain.compare(plain.size() - std::strlen(tail), std::string::npos, tail) == 0)
      plain.replace(plain.size() - std::strlen(tail), std::string::npos, "b");
  if (plain.size() > 1 && plain.back() == 'b') plain.pop_back();
  // The whole spelling must match, so "1440k" is code 4 but "1440" is refused.
  static const std::pair<const char*, char> kSizes[] = {
      {"1.2m", '1'},  {"1.2", '1'},    {"1200k", '1'}, {"1.25m", '1'}, {"360k", '2'}, {"360", '2'},
      {"720k", '3'},  {"720", '3'},    {"1.44m", '4'}, {"1.4m", '4'},  {"1.44", '4'}, {"1440k", '4'}};
  for (const auto& [spelling, c] : kSizes) {
    if (plain == spelling) {
      code = c;
      return true;
    }
  }
  why = std::string("is not a size: the size is a code, ") + kSizeCodes + "; 1.2M, 360K, 720K and 1.44M are read as theirs";
  return false;
}

bool wrap_usage_lines(std::string (&lines)[6], int& bad_line, std::string& why) {
  // The width of the first usage line stands for all six.
  const std::size_t width = lib_usage_1.length;
  // Goes from the top down so that text pushed onto the next line is measured in its turn; one
  // long line can run on through several empty ones.
  for (int i = 0; i < 6; ++i) {
    std::string& line = lines[i];
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.size() <= width) continue;
    // The last blank that leaves the line at most its width; a word
    // longer than a line is cut at the width.
    std::size_t cut = line.rfind(' ', width);
    // A blank at index `width` itself counts, as it leaves exactly `width` characters before it.
    // If only blanks precede the cut, the line would end up empty, so it is cut at the width
    // instead. `rest` then skips the blanks at the break, so the next line does not start with
    // them.
    std::size_t rest = cut;
    if (cut == std::string::npos || cut == 0 || line.find_first_not_of(' ') >= cut) cut = rest = width;
    while (rest < line.size() && line[rest] == ' ') ++rest;
    // The next line has not been trimmed yet, so one of blanks alone counts as taken; hence lines
    // must come without padding. On refusal this line is still whole, but lines above may already
    // have been wrapped.
    if (i == 5 || !lines[i + 1].empty()) {
      bad_line = i + 1;
      why = i == 5 ? "does not fit in the six usage lines"
                   : "is longer than 45 characters, and usage_" + std::to_string(i + 2) +
                         " is not empty to take the rest";
      return false;
    }
    // The rest is copied out before the line is shortened, or it would be lost.
    lines[i + 1] = line.substr(rest);
    line.resize(cut);
    while (!line.empty() && line.back() == ' ') line.pop_back();
  }
  return true;
}

bool put_record_column(LibRecord& r, std::size_t column, std::string_view cp437, const DateRules& rules,
                       std::string& why) {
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
      // Parsed into a local first, so a refused date leaves the record's field alone.
      std::string mmddyy;
      if (!parse_date_text(cp437, rules, mmddyy, why)) return false;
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
      // Writes in place at the field's offset; the length check in put_text_field keeps it from
      // running into the neighbouring field.
      return put_text_field(r.data() + f.offset, f.length, cp437, why);
  }
}

}  // namespace olvd::cli
