// Console: shows items and accepts fields on the 25 x 80 screen model, and
// reads keys through a Terminal (the ncurses one, or the scripted one of the
// tests).  Nothing is thrown; an accept that meets the end of input (terminal
// closed, Ctrl-C, SIGHUP, SIGTERM, script exhausted) returns
// Ending::closed and every later accept does the same at once.
//
// Show: an item at (line, column).  Column 0 continues right after the
// previous item (on the previous item's line when line is 0); line 0 with a
// column starts the line after the previous output, at that column (the
// screen moves up a line when that would pass line 25).  With a size,
// exactly that many columns are written (cut or padded with blanks); what
// passes column 80 is dropped.  clear_screen clears the screen first.  A
// show changes the model only: it reaches the terminal at the next accept or
// refresh().
//
// Accept: a text field of value.size() columns, a number of n digits, or a
// one-letter answer.  Pre-filled fields start with their current content and
// Enter alone keeps it; otherwise the field starts empty and an empty entry
// gives blanks or zero.  The field is drawn in the accept's style; empty
// positions show the prompt character when one is given.  When the accept
// ends (other than closed) the field shows the value it gives back: the text
// blank-padded, the number with its leading zeros.  A one-letter answer that
// is not pre-filled and has no prompt character leaves its cell as it is (the
// cursor waits on it, as on a menu letter), and it is left so afterwards.
// Accepts take their position like shows, and the next item continues
// after the field.
//
// Editing: the cursor starts at the first position, in overtype; Left and
// Right move it, Backspace and Delete remove a character, Insert switches to
// insert and back, End goes after the last character, Ctrl-U empties the
// field.  An offered text (Accept::offered) is replaced by the first
// character typed, as a number is.  A numeric field takes
// digits only; the first digit typed replaces the shown value (an editing key
// pressed first edits the shown value instead) and the digits come back
// right-aligned with leading zeros, so 7 typed in two digits gives 07.  A
// one-letter answer completes as soon as a character is typed; Enter alone
// gives a blank (or keeps a pre-filled answer).  A character that cannot be
// typed (a control character, a non-digit in a number, one more than the
// field holds) is refused with a beep.
//
// Endings: Enter, and a character typed on a one-letter answer, complete the
// accept with key code 2.  Tab, Shift-Tab, Up, Down, Home, Page Up, Page
// Down, Esc and F2-F12 end it as a function key with their code (keys.h);
// the value typed so far is given back either way.  Ending::closed leaves
// the value as it was, with key code 0.
//
// F1, while a field waits, draws a help box; any key closes it and the screen
// is exactly as before.  The caller sees nothing of it.  A resize redraws the
// whole screen and the accept goes on.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/keys.h"
#include "platform/console/screen.h"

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
  // A pre-filled text is offered: the first character typed replaces it
  // (Right, End or another editing key first keeps it for editing).
  bool offered = false;
};

enum class Ending : std::uint8_t { completed, function_key, closed };

struct [[nodiscard]] AcceptResult {
  Ending ending = Ending::completed;
  KeyCode key_code = KeyCode::enter;  // the code of the key that ended the accept
  Key::Kind key = Key::enter;  // that key itself, for a function key (F3 and F2 share code 0)
  bool exception() const { return ending == Ending::function_key; }
  bool closed() const { return ending == Ending::closed; }
};

class Console {
 public:
  explicit Console(Terminal& terminal);

  void show(std::string_view cp437_text, const Show& at);
  // n digits with leading zeros.
  void show_number(unsigned long value, int digits, const Show& at);
  // The whole screen replaced by a prepared one, as a clear followed by its
  // items would leave it (an item without a line of its own then starts at
  // line 1).  For screens drawn again and again, such as a frame.
  void show_screen(const Screen& prepared);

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
  struct Place { int line, column; };
  // Where an item at (line, column) goes; the next item continues after
  // `width` columns from there.
  Place place(int line, int column, int width);
  // Edits `content` (the typed characters, at most `width`) in a field at
  // `p` until a key ends the accept.  `digits_only`: a number; `replace`: the
  // first digit typed replaces the content.
  AcceptResult edit_field(Place p, int width, std::string& content, const Accept& at,
                          bool digits_only, bool replace);
  Key next_key(int cursor_line, int cursor_column);
  void show_help();
  AcceptResult closed_result();

  Terminal& terminal_;
  Screen screen_;
  int last_line_ = 0, next_column_ = 1;  // where the next item continues; line 0: none yet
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
  // The cursor of the most recent draw.
  int cursor_line() const { return cursor_line_; }
  int cursor_column() const { return cursor_column_; }
  // The screen as drawn when key number `i` (from 0) was read.
  std::size_t keys_read() const { return history_.size(); }
  const Screen& seen_at(std::size_t i) const { return history_.at(i); }

 private:
  std::deque<Key> keys_;
  Screen drawn_, seen_;
  std::vector<Screen> history_;
  int cursor_line_ = 0, cursor_column_ = 0;
  int beeps_ = 0, draws_ = 0;
};

}  // namespace olvd
