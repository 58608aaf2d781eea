// The terminal backend of the interactive program: draws the screen model
// with ncurses and reads keys.  It checks that the terminal is at least
// 80 x 25 (asking the user to enlarge it otherwise), redraws the whole screen
// after a resize, sees Esc within 25 ms, and restores the terminal on every
// end: normal, Ctrl-C, SIGHUP, SIGTERM (signals only set a flag; read_key
// then reports Key::closed).  The program runs on the terminal's own
// screen; at the end it can leave its last screen, or an empty one, on the
// terminal's normal screen.
#pragma once

#include <memory>
#include <string>

#include "platform/console/console.h"
#include "platform/stop_signal.h"  // the flag the signals set

namespace olvd {

class NcursesTerminal : public Terminal {
 public:
  // Null with a reason in `error` when standard input or output is not a
  // terminal, or the terminal cannot be set up.
  static std::unique_ptr<NcursesTerminal> open(std::string& error);
  ~NcursesTerminal() override;  // restores the terminal

  // What the terminal shows once the program has ended: by default what it
  // showed before the program; after leave_empty() nothing; after
  // leave_showing() that screen, as plain lines.
  void leave_empty();
  void leave_showing(const Screen& screen);

  void draw(const Screen& screen, int cursor_line, int cursor_column) override;
  Key read_key() override;
  void beep() override;

 private:
  NcursesTerminal();
  struct State;
  std::unique_ptr<State> state_;
};

// Whether both descriptors are the same terminal (the screen's and the
// error output's), so that writing to one writes over the other.
bool same_terminal(int fd, int other_fd);

}  // namespace olvd
