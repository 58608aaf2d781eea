/*
 * Keeps a screen in memory, puts items on it and runs the entry fields of a full-screen dialogue.
 * Showing an item changes only screen_; the terminal gets it at refresh() or when next_key() draws
 * before waiting for a key. Items and fields take their position from place(), which remembers
 * where the last one ended. Text and number entry share edit_field(), which works on a FieldEdit
 * until a key ends the entry. Once the terminal has closed, closed_ stays set and later accepts
 * return at once.
 */
#include "platform/console/console.h"

#include <algorithm>
#include <array>

#include "platform/record.h"
#include "platform/text_encoding.h"

namespace olvd {

namespace {

// `value` as `digits` digits with leading zeros, as a record field holds it.
std::string digits_text(unsigned long value, int digits) {
  std::string text(static_cast<std::size_t>(std::max(digits, 0)), '0');
  format_digits(text.data(), text.size(), value);
  return text;
}

std::string fitted(std::string_view text, int size) {
  const auto n = static_cast<std::size_t>(std::max(size, 0));
  std::string s(text.substr(0, n));
  s.resize(n, ' ');
  return s;
}

// A typed character is its code page 437 byte, glyphs below the space
// (such as "§", 0x15) included; only the null byte is never typed.  (The
// terminal sends no control character here: Ctrl and a letter is refused
// before it becomes a typed key.)
bool typeable(unsigned char c) { return c != 0x00; }

// The typed characters of one field, the cursor in it and the insert switch.
// Positions after the content are empty; typing past the content fills the
// gap with blanks.
class FieldEdit {
 public:
  FieldEdit(std::size_t width, std::string content) : width_(width), content_(std::move(content)) {
    if (content_.size() > width_) content_.resize(width_);
  }

  // False when the field has no room for it.
  bool type(char c) {
    // The cursor may stand one past the last position, after a full field or Key::right, and
    // nothing can be typed there.
    if (cursor_ >= width_) return false;
    // Inserting into a full field pushes a blank off its end but never a character. In a width of
    // 5, x typed at position 1 turns "abcd " into "axbcd", while "abcde" refuses it.
    if (insert_) {
      if (content_.size() < cursor_) content_.resize(cursor_, ' ');
      if (content_.size() >= width_) {
        if (content_.back() != ' ') return false;
        content_.pop_back();
      }
      content_.insert(cursor_, 1, c);
    } else {
      // Past the content the gap becomes blanks: x typed at position 4 after "ab" gives "ab  x".
      if (content_.size() <= cursor_) content_.resize(cursor_ + 1, ' ');
      content_[cursor_] = c;
    }
    ++cursor_;
    return true;
  }

  void edit(Key::Kind kind) {
    switch (kind) {
      case Key::left:
        if (cursor_ > 0) --cursor_;
        break;
      case Key::right:
        if (cursor_ < width_) ++cursor_;
        break;
      case Key::backspace:
        if (cursor_ == 0) break;
        --cursor_;
        // Past the content there is nothing to erase, so backspace only moves the cursor.
        if (cursor_ < content_.size()) content_.erase(cursor_, 1);
        break;
      case Key::del:
        if (cursor_ < content_.size()) content_.erase(cursor_, 1);
        break;
      case Key::insert:
        insert_ = !insert_;
        break;
      case Key::end:
        cursor_ = without_trailing_blanks(content_).size();
        break;
      case Key::clear_field:
        clear();
        break;
      default:
        break;
    }
  }

  void clear() {
    content_.clear();
    cursor_ = 0;
  }

  std::string shown(char prompt) const {
    std::string s = content_;
    // The prompt fills only the positions after the content, so typed blanks still look like
    // blanks.
    s.resize(width_, prompt != '\0' ? prompt : ' ');
    return s;
  }
  const std::string& content() const { return content_; }
  std::size_t cursor() const { return cursor_; }

 private:
  std::size_t width_;
  std::string content_;
  std::size_t cursor_ = 0;
  bool insert_ = false;
};

// The help box: the keys in plain words.
constexpr std::array<std::string_view, 14> kHelpLines = {
    "Enter              take the entry and go on",
    "Tab                next field",
    "Up / Down          previous / next field or option",
    "Home               first field",
    "F10 or Esc         end an entry and store it",
    "Page Down          next page of a list",
    "Left / Right       move in the field",
    "Backspace, Delete  remove a character",
    "Insert             switch insert / overtype",
    "End                after the last character",
    "F1                 this help",
    "/ or F3            find any text (at the menu)",
    "Ctrl-U             clear the field",
    "Press any key to go back",
};
constexpr int kHelpLine = 5;     // top border
constexpr int kHelpColumn = 13;  // left border
constexpr int kHelpInner = 54;   // columns between the borders

}  // namespace

Console::Console(Terminal& terminal) : terminal_(terminal) {}

Console::Place Console::place(int line, int column, int width) {
  Place p{line, column};
  if (column <= 0) {
    p.line = line > 0 ? line : std::max(last_line_, 1);
    p.column = next_column_;
  } else if (line <= 0) {
    p.line = last_line_ + 1;
    if (p.line > Screen::kLines) {
      screen_.scroll_up();
      p.line = Screen::kLines;
    }
  }
  last_line_ = p.line;
  next_column_ = p.column + width;
  return p;
}

void Console::show(std::string_view cp437_text, const Show& at) {
  if (at.clear_screen) {
    screen_.clear();
    last_line_ = 0;
    next_column_ = 1;
  }
  const int width = at.size >= 0 ? at.size : static_cast<int>(cp437_text.size());
  const Place p = place(at.line, at.column, width);
  // The item cut or padded with blanks to its width, written in place.
  const std::string_view shown = cp437_text.substr(0, static_cast<std::size_t>(width));
  screen_.put(p.line, p.column, shown, at.style);
  screen_.fill(p.line, p.column + static_cast<int>(shown.size()), width - static_cast<int>(shown.size()), ' ',
               at.style);
}

void Console::show_screen(const Screen& prepared) {
  screen_ = prepared;
  last_line_ = 0;
  next_column_ = 1;
}

void Console::show_number(unsigned long value, int digits, const Show& at) {
  show(digits_text(value, digits), at);
}

void Console::refresh() { terminal_.draw(screen_, 0, 0); }

AcceptResult Console::closed_result() {
  closed_ = true;
  return AcceptResult{Ending::closed, KeyCode::other_function};
}

// The size of `value` on entry is the width of the field, and the result is padded or cut back to
// it. When the terminal closes, `value` is left as it was.
AcceptResult Console::accept_text(std::string& value, const Accept& at) {
  if (closed_) return closed_result();
  const int width = static_cast<int>(value.size());
  const Place p = place(at.line, at.column, width);
  std::string content = at.prefilled ? trimmed(value) : std::string{};
  const AcceptResult result = edit_field(p, width, content, at, false, at.prefilled && at.offered);
  if (result.closed()) return result;
  value = fitted(content, width);
  screen_.put(p.line, p.column, value, at.style);
  return result;
}

AcceptResult Console::accept_number(unsigned long& value, int digits, const Accept& at) {
  if (closed_) return closed_result();
  // Nineteen digits at most, since any number of that length fits a 64-bit unsigned long and one
  // of twenty may not.
  digits = std::clamp(digits, 0, 19);
  const Place p = place(at.line, at.column, digits);
  std::string content = at.prefilled ? digits_text(value, digits) : std::string{};
  const AcceptResult result = edit_field(p, digits, content, at, true, at.prefilled);
  if (result.closed()) return result;
  // The digits typed, wherever they stand in the field.
  std::erase_if(content, [](char c) { return c < '0' || c > '9'; });
  // Moving the cursor before typing leaves blanks in the content: " 42" in a field of five is
  // taken as 42 and shown again as "00042".
  value = parse_digits(content);
  screen_.put(p.line, p.column, digits_text(value, digits), at.style);
  return result;
}

AcceptResult Console::accept_letter(char& answer, const Accept& at) {
  if (closed_) return closed_result();
  const Place p = place(at.line, at.column, 1);
  // With neither a prefilled answer nor a prompt the screen is left alone, and the typed letter is
  // not echoed either.
  const bool drawn = at.prefilled || at.prompt != '\0';
  if (drawn) screen_.put(p.line, p.column, std::string(1, at.prefilled ? answer : at.prompt), at.style);
  // What Enter or a function key returns: the prefilled answer, or a blank. A typed letter ends
  // the entry by itself, without Enter.
  const char untyped = at.prefilled ? answer : ' ';
  for (;;) {
    const Key key = next_key(p.line, std::min(p.column, Screen::kColumns));
    AcceptResult result;
    if (key.kind == Key::closed) return closed_result();
    if (key.kind == Key::character) {
      if (!typeable(key.ch)) {
        terminal_.beep();
        continue;
      }
      answer = static_cast<char>(key.ch);
      result = AcceptResult{Ending::completed, KeyCode::enter};
    } else if (key.kind == Key::enter) {
      answer = untyped;
      result = AcceptResult{Ending::completed, KeyCode::enter};
    } else if (const std::optional<KeyCode> code = key_code_of(key)) {
      answer = untyped;
      result = AcceptResult{Ending::function_key, *code, key.kind};
    } else {
      continue;  // nothing to edit in one letter
    }
    if (drawn) screen_.put(p.line, p.column, std::string(1, answer), at.style);
    return result;
  }
}

// `content` is written back only when Enter or a function key ends the entry, so a closed terminal
// leaves it untouched. With `replace` set, the first accepted character clears what the field
// offers: 7 typed over "00042" leaves "7".
AcceptResult Console::edit_field(Place p, int width, std::string& content, const Accept& at,
                                 bool digits_only, bool replace) {
  FieldEdit field(static_cast<std::size_t>(width), content);
  for (;;) {
    screen_.put(p.line, p.column, field.shown(at.prompt), at.style);
    // After the last position of a field at the right edge the cursor would be off the screen, so
    // it is held at the last column.
    const int cursor_column =
        std::min(p.column + static_cast<int>(field.cursor()), Screen::kColumns);
    const Key key = next_key(p.line, cursor_column);
    if (key.kind == Key::closed) return closed_result();
    if (key.kind == Key::enter) {
      content = field.content();
      return AcceptResult{Ending::completed, KeyCode::enter};
    }
    if (const std::optional<KeyCode> code = key_code_of(key)) {
      content = field.content();
      return AcceptResult{Ending::function_key, *code, key.kind};
    }
    if (key.kind != Key::character) {
      // An editing key means that the offered content is to be changed, not replaced, so it stays
      // for the characters that follow.
      replace = false;
      field.edit(key.kind);
      continue;
    }
    const bool digit = key.ch >= '0' && key.ch <= '9';
    // Refused before the replace step, so that a wrong key does not wipe the offered content.
    if (!typeable(key.ch) || (digits_only && !digit)) {
      terminal_.beep();
      continue;
    }
    if (replace) {
      field.clear();
      replace = false;
    }
    if (!field.type(static_cast<char>(key.ch))) terminal_.beep();
  }
}

// Deals with resizing and F1 itself, so callers never see those keys. Every pass draws the screen
// first, which brings out what show() has put there and removes the help box after its return.
Key Console::next_key(int cursor_line, int cursor_column) {
  for (;;) {
    terminal_.draw(screen_, cursor_line, cursor_column);
    const Key key = terminal_.read_key();
    if (key.kind == Key::resize) continue;  // drawn again, whole
    if (key.kind == Key::f1) {
      show_help();
      if (closed_) return Key::of(Key::closed);
      continue;
    }
    if (key.kind == Key::closed) closed_ = true;
    return key;
  }
}

void Console::show_help() {
  const Screen before = screen_;
  const int last = kHelpLine + static_cast<int>(kHelpLines.size()) + 3;
  const std::string across(static_cast<std::size_t>(kHelpInner), '\xCD');
  std::string top = "\xC9" + across + "\xBB";
  constexpr std::string_view title = " Keys ";
  top.replace(1 + (kHelpInner - title.size()) / 2, title.size(), title);
  screen_.put(kHelpLine, kHelpColumn, top, Style::standard);
  for (int line = kHelpLine + 1; line < last; ++line) {
    // On the first blank line this wraps to a huge index, which is why the line is tested before
    // kHelpLines is read.
    const auto i = static_cast<std::size_t>(line - kHelpLine - 2);
    const std::string_view text =
        line > kHelpLine + 1 && i < kHelpLines.size() ? kHelpLines[i] : std::string_view{};
    std::string row(1, '\xBA');
    row.append(fitted(std::string("  ").append(text), kHelpInner)).push_back('\xBA');
    screen_.put(line, kHelpColumn, row, Style::standard);
  }
  screen_.put(last, kHelpColumn, "\xC8" + across + "\xBC", Style::standard);
  for (;;) {
    terminal_.draw(screen_, 0, 0);
    const Key key = terminal_.read_key();
    if (key.kind == Key::resize) continue;
    if (key.kind == Key::closed) closed_ = true;
    break;
  }
  // Restored even when the terminal closed, so the help box never stays in screen_.
  screen_ = before;
}

}  // namespace olvd
