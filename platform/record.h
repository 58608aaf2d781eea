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

// Record text without its trailing blanks, as it leaves the system (a
// text field is blank-padded on disk).
inline std::string_view without_trailing_blanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}
inline std::string trimmed(std::string_view text) { return std::string(without_trailing_blanks(text)); }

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
