/*
 * Keeps the cells in one array, line after line, and clips at the edges instead of failing. Writes
 * drop whatever falls outside, and reads outside give a blank standard cell. The text readers go
 * through cell(), so they follow the same rule.
 */
#include "platform/console/screen.h"

#include "platform/text_encoding.h"

namespace olvd {

namespace {

bool inside(int line, int column) {
  return line >= 1 && line <= Screen::kLines && column >= 1 && column <= Screen::kColumns;
}

std::size_t index_of(int line, int column) {
  return static_cast<std::size_t>((line - 1) * Screen::kColumns + (column - 1));
}

}  // namespace

Screen::Screen() { clear(); }

void Screen::clear() { cells_.fill(Cell{}); }

void Screen::put(int line, int column, std::string_view cp437, Style style) {
  if (line < 1 || line > kLines) return;
  if (column < 1) {
    // Text starting at column -1 loses its first two bytes, and the third lands in column 1.
    const auto skip = static_cast<std::size_t>(1 - column);
    if (skip >= cp437.size()) return;
    cp437.remove_prefix(skip);
    column = 1;
  }
  const auto room = static_cast<std::size_t>(kColumns - column + 1);
  if (column > kColumns) return;
  Cell* out = &cells_[index_of(line, column)];
  const std::size_t n = cp437.size() < room ? cp437.size() : room;
  for (std::size_t i = 0; i < n; ++i) out[i] = Cell{static_cast<unsigned char>(cp437[i]), style};
}

void Screen::fill(int line, int column, int count, unsigned char ch, Style style) {
  if (line < 1 || line > kLines) return;
  if (column < 1) {
    count -= 1 - column;
    column = 1;
  }
  if (column > kColumns || count <= 0) return;
  const int n = count < kColumns - column + 1 ? count : kColumns - column + 1;
  Cell* out = &cells_[index_of(line, column)];
  for (int i = 0; i < n; ++i) out[i] = Cell{ch, style};
}

void Screen::scroll_up() {
  // Top to bottom, so each line is copied up before it is overwritten itself.
  for (int line = 1; line < kLines; ++line)
    for (int column = 1; column <= kColumns; ++column)
      cells_[index_of(line, column)] = cells_[index_of(line + 1, column)];
  for (int column = 1; column <= kColumns; ++column) cells_[index_of(kLines, column)] = Cell{};
}

const Cell& Screen::cell(int line, int column) const {
  // Static, because a reference to it is returned.
  static const Cell blank{};
  return inside(line, column) ? cells_[index_of(line, column)] : blank;
}

std::string Screen::text_at(int line, int column, int length) const {
  std::string text;
  for (int i = 0; i < length; ++i) text += static_cast<char>(cell(line, column + i).ch);
  return text;
}

std::string Screen::line_text(int line) const { return text_at(line, 1, kColumns); }

Style Screen::style_at(int line, int column) const { return cell(line, column).style; }

std::string Screen::dump() const {
  std::string out;
  for (int line = 1; line <= kLines; ++line) {
    std::string text = line_text(line);
    // On an all-blank line the search gives npos, and npos + 1 wraps to 0, so the whole line is
    // erased.
    text.erase(text.find_last_not_of(' ') + 1);
    out += cp437_to_utf8(text);
    out += '\n';
  }
  return out;
}

}  // namespace olvd
