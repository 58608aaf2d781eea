/*
 * Turns positioned items into output for a terminal or a plain stream, a choice fixed at
 * construction. On a terminal each item is written and flushed at once, with the cursor position
 * tracked in line_ and column_. In plain mode items are laid into pending_, which end_line()
 * writes when an item belongs to another line. finish() closes the output once, and later items
 * are ignored.
 */
#include "platform/console/batch_display.h"
#include "platform/text_encoding.h"

#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstring>

namespace olvd {

namespace {

// Whether the user's locale writes UTF-8, leaving the program's locale as
// it was.
bool locale_is_utf8() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  // Copied, because the next setlocale() call may overwrite the string it returned.
  const std::string saved = current ? current : "C";
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

std::string item_text(std::string_view text, int size) {
  std::string s(text.substr(0, size >= 0 ? static_cast<std::size_t>(size) : text.size()));
  if (size >= 0) s.resize(static_cast<std::size_t>(size), ' ');
  return s;
}

}  // namespace

BatchDisplay::BatchDisplay(std::FILE* out, Mode mode)
    : out_(out),
      terminal_(mode == Mode::terminal || (mode == Mode::automatic && ::isatty(::fileno(out)))),
      utf8_(!terminal_ || locale_is_utf8()) {}

BatchDisplay::~BatchDisplay() { finish(); }

std::string BatchDisplay::encoded(std::string_view cp437) const {
  return utf8_ ? cp437_to_utf8(cp437) : cp437_to_ascii(cp437);
}

void BatchDisplay::show(std::string_view cp437_text, const Show& at) {
  if (finished_) return;
  const std::string text = item_text(cp437_text, at.size);
  const int width = static_cast<int>(text.size());
  if (terminal_) {
    show_on_terminal(text, at, width);
  } else {
    show_plain(text, at, width);
  }
}

void BatchDisplay::show_on_terminal(const std::string& text, const Show& at, int width) {
  if (at.clear_screen) {
    std::fputs("\x1b[H\x1b[2J", out_);
    have_line_ = false;
    line_ = 1;
    lowest_line_ = 0;
    column_ = 1;
  }
  // Column 0 on the cursor's own line needs no move, as the cursor already stands after the
  // previous item. Column 0 on another line keeps the running column_.
  if (at.line > 0 && !(at.column <= 0 && at.line == line_ && have_line_)) {
    line_ = at.line;
    if (at.column > 0) column_ = at.column;
    std::fprintf(out_, "\x1b[%d;%dH", line_, column_);
    lowest_line_ = std::max(lowest_line_, line_);
  } else if (at.column > 0) {
    // The line after the previous output.
    if (have_line_) {
      std::fputs("\r\n", out_);
      // At the bottom the line feed scrolls the terminal, so the number stays at the last line. An
      // unknown line (0) stays unknown.
      if (line_ > 0) line_ = std::min(line_ + 1, Screen::kLines);
    }
    column_ = at.column;
    if (column_ > 1) std::fprintf(out_, "\x1b[%dG", column_);
    if (line_ > 0) lowest_line_ = std::max(lowest_line_, line_);
  }
  // Column 0 on no line: the cursor is already right after the previous item.
  std::fputs(encoded(text).c_str(), out_);
  column_ += width;
  have_line_ = true;
  std::fflush(out_);
}

void BatchDisplay::show_plain(const std::string& text, const Show& at, int width) {
  if (at.clear_screen) {
    end_line();
    last_line_ = 0;
    column_ = 1;
  }
  const bool same_line = have_line_ && (at.line > 0 ? at.line == last_line_ : at.column <= 0);
  if (!same_line) end_line();
  if (at.column > 0) column_ = at.column;
  if (at.line > 0) last_line_ = at.line;
  else if (!same_line) last_line_ = 0;
  have_line_ = true;
  const auto start = static_cast<std::size_t>(std::max(column_, 1) - 1);
  // Items may come in any order across the line, so the gap is filled with blanks: "ab" at column
  // 5 of an empty line gives start 4 and a length of 6.
  if (pending_.size() < start + text.size()) pending_.resize(start + text.size(), ' ');
  pending_.replace(start, text.size(), text);
  column_ += width;
}

void BatchDisplay::show_number(unsigned long value, int digits, const Show& at) {
  std::string text(static_cast<std::size_t>(std::max(digits, 0)), '0');
  // Fills from the right, and digits that do not fit are lost at the left: with four digits 42
  // becomes "0042" and 12345 becomes "2345".
  for (std::size_t i = text.size(); i-- > 0 && value > 0; value /= 10)
    text[i] = static_cast<char>('0' + value % 10);
  show(text, at);
}

void BatchDisplay::end_of_line() {
  if (!terminal_ && !finished_) end_line();
}

void BatchDisplay::end_line() {
  if (!have_line_) return;
  have_line_ = false;
  // On a line of blanks find_last_not_of() gives npos, and npos + 1 wraps to 0, so the whole line
  // is erased.
  pending_.erase(pending_.find_last_not_of(' ') + 1);
  if (!pending_.empty()) {
    std::fputs(encoded(pending_).c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }
  pending_.clear();
}

void BatchDisplay::finish() {
  if (finished_) return;
  finished_ = true;
  if (!terminal_) {
    end_line();
    std::fflush(out_);
    return;
  }
  if (lowest_line_ > 0) {
    // The last item may stand above earlier ones, so the cursor first goes to the lowest line
    // written.
    std::fprintf(out_, "\x1b[%d;1H\r\n", lowest_line_);
  } else if (have_line_) {
    std::fputs("\r\n", out_);
  }
  std::fflush(out_);
}

}  // namespace olvd
