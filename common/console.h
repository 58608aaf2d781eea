// Console: shows items and accepts fields on the 25 x 80 screen model, and
// reads keys through a Terminal (the ncurses one, or the scripted one of the
// tests).  Nothing is thrown; an accept that meets the end of input (terminal
// closed, Ctrl-C, SIGHUP, SIGTERM, script exhausted) returns
// Ending::closed and every later accept does the same at once.
//
// Show: an item at (line, column).  Column 0 continues right after the
// previous item; line 0 with column 1 starts the line after the previous
// output.  With a size, exactly that many columns are written (cut or padded
// with blanks).  clear_screen clears the screen first.
//
// Accept: a text field of value.size() columns, a number of n digits, or a
// one-letter answer.  Pre-filled fields start with their current content and
// Enter alone keeps it; otherwise the field starts empty and an empty entry
// gives blanks or zero.  The field is drawn in the accept's style; empty
// positions show the prompt character when one is given.
//
// Editing: the cursor starts at the first position, in overtype; Left and
// Right move it, Backspace and Delete remove a character, Insert switches to
// insert and back, End goes after the last character.  A numeric field takes
// digits only; the first digit typed replaces the shown value and the digits
// come back right-aligned with leading zeros.  A one-letter answer completes
// as soon as a character is typed; Enter alone gives a blank.  A character
// that cannot be typed is refused with a beep.
//
// F1, while a field waits, draws a help box; any key closes it and the screen
// is exactly as before.  The caller sees nothing of it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "common/keys.h"
#include "common/screen.h"

namespace olvd {

// A terminal backend: draws the model and delivers keys.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // Brings the terminal in line with the model; only changed cells need be
  // drawn.  The cursor is shown at (line, column) when line > 0.
  virtual void draw(const Screen& screen, int cursor_line, int cursor_column) = 0;
  // Waits for the next key.  Key::closed once input has ended, for ever after.
  virtual Key read_key() = 0;
  virtual void beep() {}
};

struct Show {
  int line = 0;
  int column = 1;
  int size = -1;  // -1: the item's own width
  Style style = Style::standard;
  bool clear_screen = false;
};

struct Accept {
  int line = 0;
  int column = 0;
  Style style = Style::standard;
  bool prefilled = false;
  char prompt = '\0';  // shown in empty positions; '\0' for none
};

enum class Ending : std::uint8_t { completed, function_key, closed };

struct [[nodiscard]] AcceptResult {
  Ending ending = Ending::completed;
  std::uint16_t key_code = 2;  // the code of the key that ended the accept
  bool exception() const { return ending == Ending::function_key; }
  bool closed() const { return ending == Ending::closed; }
};

class Console {
 public:
  explicit Console(Terminal& terminal);

  void show(std::string_view cp437_text, const Show& at);
  // n digits with leading zeros.
  void show_number(unsigned long value, int digits, const Show& at);

  // value.size() is the field width; on return value holds exactly that many
  // bytes.  Unchanged when the accept ended closed.
  AcceptResult accept_text(std::string& value, const Accept& at);
  AcceptResult accept_number(unsigned long& value, int digits, const Accept& at);
  AcceptResult accept_letter(char& answer, const Accept& at);

  // Draws the model now (batch-style callers; accepts draw by themselves).
  void refresh();
  bool closed() const { return closed_; }

  Screen& screen() { return screen_; }
  const Screen& screen() const { return screen_; }

 private:
  Key next_key(int cursor_line, int cursor_column);
  void show_help();

  Terminal& terminal_;
  Screen screen_;
  int last_line_ = 1, next_column_ = 1;  // where the next item continues
  bool closed_ = false;
};

// The scripted terminal of the tests: hands out the keys it was given, then
// Key::closed.  It records every draw, so a test can look at the screen the
// user saw when a key was read.
class ScriptedTerminal : public Terminal {
 public:
  ScriptedTerminal() = default;
  // Each byte of `text` as a typed character ('\n' as Enter).
  ScriptedTerminal& type(std::string_view text);
  ScriptedTerminal& press(Key::Kind kind, int times = 1);
  ScriptedTerminal& press(Key key);

  void draw(const Screen& screen, int cursor_line, int cursor_column) override;
  Key read_key() override;
  void beep() override { ++beeps_; }

  std::size_t keys_left() const { return keys_.size(); }
  int beeps() const { return beeps_; }
  int draws() const { return draws_; }
  // The screen as drawn when the most recent key was read.
  const Screen& seen() const { return seen_; }
  int cursor_line() const { return cursor_line_; }
  int cursor_column() const { return cursor_column_; }

 private:
  std::deque<Key> keys_;
  Screen seen_;
  int cursor_line_ = 0, cursor_column_ = 0;
  int beeps_ = 0, draws_ = 0;
};

// Code page 437 <-> Unicode.
char32_t cp437_to_unicode(unsigned char c);
// The code page 437 byte for a Unicode character; false when there is none.
bool unicode_to_cp437(char32_t u, unsigned char& out);
std::string cp437_to_utf8(std::string_view cp437);

}  // namespace olvd
