// Screen: the 25 x 80 model of the console.  Each cell holds a code page 437
// byte and a style.  Programs change only this model (through Console); a
// terminal backend draws it, so every screen can be checked in a test without
// a terminal.  Lines and columns count from 1.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace olvd {

enum class Style : std::uint8_t { standard, subdued };

struct Cell {
  unsigned char ch = ' ';
  Style style = Style::standard;
  bool operator==(const Cell&) const = default;
};

class Screen {
 public:
  static constexpr int kLines = 25;
  static constexpr int kColumns = 80;

  Screen();
  void clear();
  // Moves every line up by one and blanks line 25 (output past the bottom).
  void scroll_up();
  // Writes bytes from (line, column) on; what passes column 80 is dropped.
  void put(int line, int column, std::string_view cp437, Style style);
  // `count` cells of `ch` from (line, column) on, cut at column 80.
  void fill(int line, int column, int count, unsigned char ch, Style style);

  const Cell& cell(int line, int column) const;
  // The code page 437 bytes of `length` cells from (line, column).
  std::string text_at(int line, int column, int length) const;
  std::string line_text(int line) const;  // all 80 columns
  Style style_at(int line, int column) const;
  // The whole screen as 25 lines of UTF-8 text, trailing blanks dropped,
  // for failure messages.
  std::string dump() const;

  bool operator==(const Screen&) const = default;

 private:
  std::array<Cell, kLines * kColumns> cells_{};
};

}  // namespace olvd
