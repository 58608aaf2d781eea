/*
 * Keeps a grid of character cells in memory, each a code page 437 byte with its style. Writing
 * clips at the edges, and the reading functions all go through cell(), which answers for places
 * off the grid as well. Lines and columns count from 1.
 */
#include "common/screen.h"

#include "common/console.h"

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
  for (std::size_t i = 0; i < cp437.size(); ++i) {
    const int c = column + static_cast<int>(i);
    if (c > kColumns) break;
    // Text starting left of the screen loses its head: "ABC" at column -1 shows only C, in column
    // 1.
    if (c < 1) continue;
    cells_[index_of(line, c)] = Cell{static_cast<unsigned char>(cp437[i]), style};
  }
}

void Screen::scroll_up() {
  // Top to bottom, so that each line is copied up before it is overwritten.
  for (int line = 1; line < kLines; ++line)
    for (int column = 1; column <= kColumns; ++column)
      cells_[index_of(line, column)] = cells_[index_of(line + 1, column)];
  for (int column = 1; column <= kColumns; ++column) cells_[index_of(kLines, column)] = Cell{};
}

const Cell& Screen::cell(int line, int column) const {
  // Static, so the reference returned for a place off the grid stays valid.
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
