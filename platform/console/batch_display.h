// BatchDisplay: the output of the batch programs (rebuild, conversion).
// Items are shown as on the console (Show): on a terminal they are drawn at
// their line and column with control sequences and left there when the
// program ends; when the output is not a terminal they are written as plain
// text without control sequences: an item without a line number starts a new
// output line, an item at a new line number starts a new output line, the
// clear-screen option writes nothing, and trailing blanks are dropped (a
// line left empty is not written).
//
// Text is code page 437.  Plain output is UTF-8; a terminal gets UTF-8 when
// its locale is UTF-8 and legible ASCII otherwise.  No control byte of the
// text ever reaches the output: bytes 0x00-0x1F are written as their glyphs.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/console/console.h"

namespace olvd {

class BatchDisplay {
 public:
  // `out` is written through; terminal mode when it is a terminal (or when
  // forced, for tests).
  enum class Mode { automatic, terminal, plain };
  explicit BatchDisplay(std::FILE* out = stdout, Mode mode = Mode::automatic);
  ~BatchDisplay();  // ends the last line; on a terminal puts the cursor below the output

  void show(std::string_view cp437_text, const Show& at);
  void show_number(unsigned long value, int digits, const Show& at);
  // Ends the line built so far: as plain text it is written out now, not
  // when the next line begins.  (On a terminal every item shows at once.)
  void end_of_line();
  void finish();
  bool terminal_mode() const { return terminal_; }

 private:
  void end_line();
  std::string encoded(std::string_view cp437) const;
  void show_on_terminal(const std::string& text, const Show& at, int width);
  void show_plain(const std::string& text, const Show& at, int width);

  std::FILE* out_;
  bool terminal_;
  bool utf8_;
  std::string pending_;  // plain mode: the line being built
  bool have_line_ = false;
  // terminal: line_ is the cursor's line (0 while unknown), lowest_line_ the
  // lowest known line written.  plain: last_line_ is the line number of the
  // pending line (0 for an item without one).
  int line_ = 0, last_line_ = 0, column_ = 1, lowest_line_ = 0;
  bool finished_ = false;
};

}  // namespace olvd
