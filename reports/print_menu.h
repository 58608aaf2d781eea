// The print-options menu of the maintenance program ("(O)ptional Report").
// It replaces the main screen by a menu of four print options, prints any
// number of reports through OLVDRPTS, and rebuilds the main screen when the
// user quits it.
#pragma once

#include <string_view>

#include "platform/console/console.h"

namespace olvd {

// The steps of the maintenance program's main screen that the print menu
// runs: the maintenance program implements them.
class MainScreen {
 public:
  virtual ~MainScreen() = default;
  virtual Console& console() = 0;
  virtual void draw_frame() = 0;
  virtual void show_menu() = 0;
  virtual void show_labels() = 0;
  virtual void show_blank_form() = 0;
  // Puts `text` (blank-padded) into positions 1-58 of the message area and
  // shows it on the message line (line 25) until the user answers.
  virtual void show_message_text(std::string_view text) = 0;
};

// Runs the print menu until the user quits it (or the console closes: the
// caller then sees console().closed()).
void optional_reports(MainScreen& main);

}  // namespace olvd
