// The one file that speaks ncurses (the wide-character ncursesw API).
//
// The screen model is drawn as Unicode in a UTF-8 locale; elsewhere the box
// and shade characters come from the terminal's line-drawing set and the
// rest as ASCII stand-ins.  Only cells that changed since the last draw are
// drawn, except after a resize, which repaints everything.
#include "platform/console/terminal_ncurses.h"

#include <langinfo.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <map>
#include <string_view>

#include <ncurses.h>

#include "platform/stop_signal.h"
#include "platform/text_encoding.h"

namespace olvd {

namespace {

constexpr int kPollMilliseconds = 50;  // how soon a signal is noticed
constexpr int kEscapeDelay = 20;       // Esc alone is reported after this

bool terminal_open = false;

// True when the keyboard can deliver nothing more (the terminal hung up).
bool input_gone() {
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  if (::poll(&fd, 1, 0) < 0) return false;
  return (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// A code page 437 byte in the terminal's line-drawing set, or as ASCII.
chtype legacy_char(unsigned char c) {
  switch (c) {
    case 0xC4: case 0xCD: return ACS_HLINE;
    case 0xB3: case 0xBA: return ACS_VLINE;
    case 0xDA: case 0xC9: case 0xD5: case 0xD6: return ACS_ULCORNER;
    case 0xBF: case 0xBB: case 0xB7: case 0xB8: return ACS_URCORNER;
    case 0xC0: case 0xC8: case 0xD3: case 0xD4: return ACS_LLCORNER;
    case 0xD9: case 0xBC: case 0xBD: case 0xBE: return ACS_LRCORNER;
    case 0xC3: case 0xCC: case 0xC6: case 0xC7: return ACS_LTEE;
    case 0xB4: case 0xB9: case 0xB5: case 0xB6: return ACS_RTEE;
    case 0xC2: case 0xCB: case 0xD1: case 0xD2: return ACS_TTEE;
    case 0xC1: case 0xCA: case 0xCF: case 0xD0: return ACS_BTEE;
    case 0xC5: case 0xCE: case 0xD7: case 0xD8: return ACS_PLUS;
    case 0xB0: return ACS_BOARD;
    case 0xB1: case 0xB2: return ACS_CKBOARD;
    case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: return ACS_BLOCK;
    case 0xF8: return ACS_DEGREE;
    case 0xF1: return ACS_PLMINUS;
    case 0xF9: case 0xFA: case 0x07: return ACS_BULLET;
    case 0xF2: return ACS_GEQUAL;
    case 0xF3: return ACS_LEQUAL;
    case 0xE3: return ACS_PI;
    case 0x9C: return ACS_STERLING;
    case 0x04: return ACS_DIAMOND;
    case 0x18: return ACS_UARROW;
    case 0x19: return ACS_DARROW;
    case 0x1A: return ACS_RARROW;
    case 0x1B: return ACS_LARROW;
    default: return static_cast<chtype>(static_cast<unsigned char>(cp437_to_ascii(c)));
  }
}

// Whether the terminal description of `term` exists and can place the
// cursor, which drawing the screen needs; `error` says why not.  Asked
// before ncurses is set up, which leaves nothing behind when it fails.
// (At the end of the file: <term.h> defines a macro for every capability.)
bool can_drive(const char* term, std::string& error);

// Keeps the numeric keypad sending digits: the terminal's keypad mode, when
// it switches the keypad to application mode, is set back to numeric.
void numeric_keypad();

// Key codes of our own for the numeric keypad in application mode, above
// every code ncurses hands out, and the characters they stand for.
constexpr int kKeypadCode = 0x7000;
constexpr std::string_view kKeypadCharacters = "0123456789.,-+*/=";

// Codes that a terminal description gives to one of the sequences we also
// know, under a name of its own (TERM=linux calls Shift-Tab "kcbt2"): read
// as the code we know it by.
std::map<int, int>& key_aliases() {
  static std::map<int, int> aliases;
  return aliases;
}

bool map_function_key(wint_t code, Key& key) {
  if (const auto alias = key_aliases().find(static_cast<int>(code)); alias != key_aliases().end())
    code = static_cast<wint_t>(alias->second);
  if (code >= static_cast<wint_t>(kKeypadCode) &&
      code < static_cast<wint_t>(kKeypadCode) + kKeypadCharacters.size()) {
    key = Key::typed(static_cast<unsigned char>(kKeypadCharacters[code - static_cast<wint_t>(kKeypadCode)]));
    return true;
  }
  if (code >= static_cast<wint_t>(KEY_F(1)) && code <= static_cast<wint_t>(KEY_F(12))) {
    key = Key::of(static_cast<Key::Kind>(Key::f1 + (code - static_cast<wint_t>(KEY_F(1)))));
    return true;
  }
  switch (code) {
    case KEY_UP: key = Key::of(Key::up); return true;
    case KEY_DOWN: key = Key::of(Key::down); return true;
    case KEY_LEFT: key = Key::of(Key::left); return true;
    case KEY_RIGHT: key = Key::of(Key::right); return true;
    case KEY_HOME: case KEY_A1: case KEY_FIND: key = Key::of(Key::home); return true;
    case KEY_END: case KEY_C1: case KEY_SELECT: key = Key::of(Key::end); return true;
    case KEY_IC: key = Key::of(Key::insert); return true;
    case KEY_DC: key = Key::of(Key::del); return true;
    case KEY_BACKSPACE: key = Key::of(Key::backspace); return true;
    case KEY_NPAGE: case KEY_C3: key = Key::of(Key::page_down); return true;
    case KEY_PPAGE: case KEY_A3: key = Key::of(Key::page_up); return true;
    case KEY_BTAB: key = Key::of(Key::back_tab); return true;
    case KEY_ENTER: key = Key::of(Key::enter); return true;
    case KEY_RESIZE: key = Key::of(Key::resize); return true;
    default: return false;
  }
}

// Sequences that terminals send for these keys whatever their terminal
// description says (a TERM that does not match the terminal is common, for
// example xterm's inside tmux).  Only sequences the description leaves
// unused are added.
void add_common_key_sequences() {
  struct Sequence {
    const char* text;
    int code;
  };
  static const Sequence sequences[] = {
      {"\x1b[1~", KEY_HOME}, {"\x1b[7~", KEY_HOME}, {"\x1b[H", KEY_HOME},  {"\x1bOH", KEY_HOME},
      {"\x1b[4~", KEY_END},  {"\x1b[8~", KEY_END},  {"\x1b[F", KEY_END},   {"\x1bOF", KEY_END},
      {"\x1b[2~", KEY_IC},   {"\x1b[3~", KEY_DC},   {"\x1b[5~", KEY_PPAGE}, {"\x1b[6~", KEY_NPAGE},
      {"\x1b[Z", KEY_BTAB},  {"\x1b[A", KEY_UP},    {"\x1b[B", KEY_DOWN},  {"\x1b[C", KEY_RIGHT},
      {"\x1b[D", KEY_LEFT},  {"\x1bOA", KEY_UP},    {"\x1bOB", KEY_DOWN},  {"\x1bOC", KEY_RIGHT},
      {"\x1bOD", KEY_LEFT},  {"\x1bOM", KEY_ENTER},
      {"\x1bOP", KEY_F(1)},  {"\x1bOQ", KEY_F(2)},  {"\x1bOR", KEY_F(3)},  {"\x1bOS", KEY_F(4)},
      {"\x1b[11~", KEY_F(1)}, {"\x1b[12~", KEY_F(2)}, {"\x1b[13~", KEY_F(3)}, {"\x1b[14~", KEY_F(4)},
      {"\x1b[15~", KEY_F(5)}, {"\x1b[17~", KEY_F(6)}, {"\x1b[18~", KEY_F(7)}, {"\x1b[19~", KEY_F(8)},
      {"\x1b[20~", KEY_F(9)}, {"\x1b[21~", KEY_F(10)}, {"\x1b[23~", KEY_F(11)}, {"\x1b[24~", KEY_F(12)},
  };
  // A sequence the description leaves unused is defined; one it gives a
  // code of its own is read as ours.
  auto take = [](const char* text, int code) {
    const int known = key_defined(text);
    if (known == 0) {
      define_key(text, code);
    } else if (known > KEY_MAX) {
      key_aliases()[known] = code;
    }
  };
  for (const auto& s : sequences) take(s.text, s.code);
  // The numeric keypad, should the terminal keep it in application mode:
  // its keys give their characters, not Esc and two letters.
  static const char* const keypad[] = {"\x1bOp", "\x1bOq", "\x1bOr", "\x1bOs", "\x1bOt", "\x1bOu",
                                       "\x1bOv", "\x1bOw", "\x1bOx", "\x1bOy", "\x1bOn", "\x1bOl",
                                       "\x1bOm", "\x1bOk", "\x1bOj", "\x1bOo", "\x1bOX"};
  for (std::size_t i = 0; i < std::size(keypad); ++i) take(keypad[i], kKeypadCode + static_cast<int>(i));
}

// After Esc: when more input is already waiting, the Esc began a sequence
// the terminal description does not know (Ctrl and an arrow, say), and the
// whole of it is dropped; otherwise it was Esc alone.  True when dropped.
bool dropped_unknown_sequence() {
  wtimeout(stdscr, 0);
  wint_t ch = 0;
  int r = wget_wch(stdscr, &ch);
  if (r == OK && ch == L'[') {
    // A control sequence: parameter and intermediate bytes, then one final
    // byte from '@' to '~'.
    for (int n = 0; n < 32; ++n) {
      r = wget_wch(stdscr, &ch);
      if (r != OK || (ch >= 0x40 && ch <= 0x7E)) break;
    }
  } else if (r == OK && ch == L'O') {
    (void)wget_wch(stdscr, &ch);  // a single shift: one more byte
  }
  wtimeout(stdscr, kPollMilliseconds);
  return r != ERR;
}

}  // namespace

struct NcursesTerminal::State {
  SCREEN* screen = nullptr;
  bool utf8 = false;
  bool closed = false;
  bool repaint = true;  // the next draw draws every cell
  Screen drawn;         // the model as last drawn
  enum class Leave { as_before, empty, showing } leave = Leave::as_before;
  Screen left;          // shown at the end with Leave::showing
  bool keypad_set = false;
  attr_t standard = A_NORMAL;
  attr_t subdued = A_DIM;
  struct sigaction old_int {}, old_hup {}, old_term {};

  void put_cell(int line, int column, const Cell& cell) const;
  bool wait_until_fits();
};

void NcursesTerminal::State::put_cell(int line, int column, const Cell& cell) const {
  const attr_t attr = cell.style == Style::subdued ? subdued : standard;
  const int y = line - 1, x = column - 1;
  // The window's bottom-right cell is inserted: adding it would move the
  // cursor past the end of the window.
  int rows = 0, columns = 0;
  getmaxyx(stdscr, rows, columns);
  const bool last = y == rows - 1 && x == columns - 1;
  if (utf8) {
    wchar_t text[2] = {static_cast<wchar_t>(cp437_to_unicode(cell.ch)), L'\0'};
    cchar_t wide;
    // The colour pair goes separately: setcchar takes it from its own
    // argument, not from the attributes.
    setcchar(&wide, text, attr & ~A_COLOR, static_cast<short>(PAIR_NUMBER(attr)), nullptr);
    if (last) {
      mvwins_wch(stdscr, y, x, &wide);
    } else {
      mvwadd_wch(stdscr, y, x, &wide);
    }
  } else {
    const chtype ch = legacy_char(cell.ch) | attr;
    if (last) {
      mvwinsch(stdscr, y, x, ch);
    } else {
      mvwaddch(stdscr, y, x, ch);
    }
  }
}

// Shows a plain request to enlarge the terminal until it is 80 x 25 or
// more.  Keys typed meanwhile are dropped.  False when input ended first.
bool NcursesTerminal::State::wait_until_fits() {
  for (;;) {
    int rows = 0, columns = 0;
    getmaxyx(stdscr, rows, columns);
    if (rows >= Screen::kLines && columns >= Screen::kColumns) return true;
    repaint = true;
    werase(stdscr);
    curs_set(0);
    const std::string message = "This program needs a terminal of at least " +
                                std::to_string(Screen::kColumns) + " columns by " +
                                std::to_string(Screen::kLines) +
                                " lines. Please enlarge the window (it is " +
                                std::to_string(columns) + " by " + std::to_string(rows) + " now).";
    mvwaddstr(stdscr, 0, 0, message.c_str());
    wrefresh(stdscr);
    for (;;) {
      if (stop_signal_received()) return false;
      wint_t ch = 0;
      const int r = wget_wch(stdscr, &ch);
      if (r == KEY_CODE_YES && ch == KEY_RESIZE) break;
      if (r == ERR && input_gone()) return false;
    }
  }
}

NcursesTerminal::NcursesTerminal() : state_(std::make_unique<State>()) {}

std::unique_ptr<NcursesTerminal> NcursesTerminal::open(std::string& error) {
  if (!::isatty(STDIN_FILENO)) {
    error = "standard input is not a terminal";
    return nullptr;
  }
  if (!::isatty(STDOUT_FILENO)) {
    error = "standard output is not a terminal";
    return nullptr;
  }
  if (terminal_open) {
    error = "the terminal is already in use";
    return nullptr;
  }
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') {
    error = "TERM is not set, so the terminal type is unknown";
    return nullptr;
  }
  if (!can_drive(term, error)) return nullptr;
  // The user's character set; numbers keep the C form whatever the locale.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) {
    error = std::string("cannot drive a terminal of type \"") + printable(term) + "\"";
    return nullptr;
  }
  set_term(screen);

  std::unique_ptr<NcursesTerminal> terminal(new NcursesTerminal());
  State& s = *terminal->state_;
  s.screen = screen;
  terminal_open = true;
  const char* codeset = nl_langinfo(CODESET);
  s.utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;

  cbreak();  // Ctrl-C still raises SIGINT
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  wtimeout(stdscr, kPollMilliseconds);
  set_escdelay(kEscapeDelay);
  add_common_key_sequences();

  const attr_t available = termattrs();
  if (available & A_DIM) {
    s.standard = A_NORMAL;
    s.subdued = A_DIM;
  } else if (available & A_BOLD) {
    s.standard = A_BOLD;
    s.subdued = A_NORMAL;
  } else if (has_colors() && start_color() == OK) {
    init_pair(1, COLOR_CYAN, COLOR_BLACK);
    s.standard = A_NORMAL;
    s.subdued = static_cast<attr_t>(COLOR_PAIR(1));
  } else {
    s.standard = A_NORMAL;
    s.subdued = A_UNDERLINE;
  }

  // After newterm, which would otherwise have put in handlers of its own.
  clear_stop_request();
  struct sigaction action {};
  action.sa_handler = olvd_request_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a waiting read returns at once
  sigaction(SIGINT, &action, &s.old_int);
  sigaction(SIGHUP, &action, &s.old_hup);
  sigaction(SIGTERM, &action, &s.old_term);
  return terminal;
}

void NcursesTerminal::leave_empty() { state_->leave = State::Leave::empty; }

void NcursesTerminal::leave_showing(const Screen& screen) {
  state_->leave = State::Leave::showing;
  state_->left = screen;
}

namespace {

// The screen model as plain lines for the terminal's normal screen, in
// UTF-8 or, in another locale, with ASCII for the drawing characters; blank
// lines at the bottom are left out, so that on a terminal of 25 lines what
// comes after starts on the first of them without scrolling.
std::string as_plain_lines(const Screen& screen, bool utf8) {
  std::string out, blank_lines;
  for (int line = 1; line <= Screen::kLines; ++line) {
    std::string text = screen.line_text(line);
    text.erase(text.find_last_not_of(' ') + 1);
    if (text.empty()) {
      blank_lines += '\n';
      continue;
    }
    out += blank_lines;
    blank_lines.clear();
    out += utf8 ? cp437_to_utf8(text) : cp437_to_ascii(text);
    out += '\n';
  }
  return out;
}

}  // namespace

NcursesTerminal::~NcursesTerminal() {
  State& s = *state_;
  if (s.screen == nullptr) return;
  endwin();
  delscreen(s.screen);
  sigaction(SIGINT, &s.old_int, nullptr);
  sigaction(SIGHUP, &s.old_hup, nullptr);
  sigaction(SIGTERM, &s.old_term, nullptr);
  terminal_open = false;
  // Back on the normal screen: clear it, then the screen to be left if any.
  // Nothing is written to a terminal that has gone.
  if (s.leave == State::Leave::as_before || input_gone()) return;
  std::string text = "\x1b[H\x1b[2J";
  if (s.leave == State::Leave::showing) text += as_plain_lines(s.left, s.utf8);
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void NcursesTerminal::draw(const Screen& screen, int cursor_line, int cursor_column) {
  State& s = *state_;
  if (s.closed) return;
  if (!s.wait_until_fits()) {
    s.closed = true;
    return;
  }
  const bool all = s.repaint;
  if (all) {
    werase(stdscr);
    clearok(stdscr, TRUE);
  }
  for (int line = 1; line <= Screen::kLines; ++line) {
    for (int column = 1; column <= Screen::kColumns; ++column) {
      const Cell& cell = screen.cell(line, column);
      if (all || cell != s.drawn.cell(line, column)) s.put_cell(line, column, cell);
    }
  }
  s.drawn = screen;
  s.repaint = false;
  if (cursor_line > 0) {
    curs_set(1);
    wmove(stdscr, cursor_line - 1, cursor_column - 1);
  } else {
    curs_set(0);
  }
  wrefresh(stdscr);
  // After the first drawing, which is when ncurses puts the keypad in its
  // mode.
  if (!s.keypad_set) {
    numeric_keypad();
    s.keypad_set = true;
  }
}

Key NcursesTerminal::read_key() {
  State& s = *state_;
  for (;;) {
    if (s.closed || stop_signal_received()) {
      s.closed = true;
      return Key::of(Key::closed);
    }
    wint_t ch = 0;
    const int r = wget_wch(stdscr, &ch);
    if (r == ERR) {
      if (input_gone()) s.closed = true;
      continue;
    }
    if (r == KEY_CODE_YES) {
      Key key;
      if (!map_function_key(ch, key)) continue;
      if (key.kind == Key::resize) s.repaint = true;
      return key;
    }
    switch (ch) {
      case L'\n': case L'\r': return Key::of(Key::enter);
      case L'\t': return Key::of(Key::tab);
      case 27:
        if (dropped_unknown_sequence()) {
          ::beep();
          continue;
        }
        return Key::of(Key::escape);
      case 127: case 8: return Key::of(Key::backspace);
      case 21: return Key::of(Key::clear_field);  // Ctrl-U
      default: break;
    }
    unsigned char byte = 0;
    if (ch >= 0x20 && unicode_to_cp437(static_cast<char32_t>(ch), byte)) return Key::typed(byte);
    ::beep();  // a control character, or one code page 437 does not have
  }
}

void NcursesTerminal::beep() { ::beep(); }

}  // namespace olvd

#include <term.h>

namespace olvd {
namespace {

bool can_drive(const char* term, std::string& error) {
  int setup_error = 0;
  if (setupterm(term, STDOUT_FILENO, &setup_error) != OK) {
    error = std::string("the terminal type \"") + printable(term) + "\" is not known here (no terminfo description)";
    return false;
  }
  const char* place_cursor = tigetstr("cup");
  const bool addressable = place_cursor != nullptr && place_cursor != reinterpret_cast<char*>(-1);
  del_curterm(cur_term);
  if (!addressable) {
    error = std::string("a terminal of type \"") + printable(term) + "\" cannot place the cursor";
    return false;
  }
  return true;
}

void numeric_keypad() {
  const char* transmit = keypad_xmit;
  if (transmit == nullptr || std::strstr(transmit, "\x1b=") == nullptr) return;
  // Straight to the terminal: ncurses has sent all it had.
  std::fflush(stdout);
  (void)!::write(STDOUT_FILENO, "\x1b>", 2);
}

}  // namespace

bool same_terminal(int fd, int other_fd) {
  struct stat a {}, b {};
  return ::isatty(fd) && ::isatty(other_fd) && ::fstat(fd, &a) == 0 && ::fstat(other_fd, &b) == 0 &&
         a.st_rdev == b.st_rdev;
}

}  // namespace olvd
