// The print-options menu: four options on a cleared frame, a highlight moved
// with Up and Down (wrapping round), a letter typed on the highlighted line,
// Enter alone for the highlighted option.  Each report letter runs OLVDRPTS
// and the menu stays up for the next; Quit rebuilds the main screen.

#include "reports/print_menu.h"

#include <array>
#include <cstdint>
#include <string>

#include "reports/report_run.h"

namespace olvd {

namespace {

constexpr int kMenuColumn = 30;
constexpr int kTitleLine = 23, kTitleColumn = 58, kTitleSize = 15;

class PrintMenu {
 public:
  // One line of the menu: its label (17 columns), where it stands, its
  // letter and what the letter (or Enter on its line) does.
  struct Entry {
    std::string_view label;
    int line;
    char letter;
    void (PrintMenu::*action)();
  };
  static const std::array<Entry, 4> kPrintMenuTable;

  explicit PrintMenu(MainScreen& main) : main_(main), console_(main.console()) {}

  void run() {
    main_.draw_frame();
    show_title("Optional Reports");
    show_print_menu();
    print_menu_index_ = 1;
    done_flag_ = false;
    while (!done_flag_) {
      if (!print_menu_pass()) return;  // the console has closed
    }
    rebuild_main_screen();
  }

 private:
  const Entry& entry() const { return kPrintMenuTable[print_menu_index_ - 1]; }

  void show_title(std::string_view title) {
    console_.show(title, Show{kTitleLine, kTitleColumn, kTitleSize});
  }

  void show_print_menu() {
    console_.show("-- Print Options --",
                  Show{kPrintMenuTable[0].line - 1, kMenuColumn, -1, Style::subdued});
    for (const Entry& e : kPrintMenuTable) show_label(e, Style::subdued);
  }

  void show_label(const Entry& e, Style style) {
    console_.show(e.label, Show{e.line, kMenuColumn, -1, style});
  }

  // One pass; false when the console closed under it.
  bool print_menu_pass() {
    print_choice_ = entry().letter;
    show_label(entry(), Style::standard);
    const AcceptResult r =
        console_.accept_letter(print_choice_, Accept{entry().line, kMenuColumn + 1});
    if (r.closed()) return false;
    key_code_ = r.key_code;
    if (r.exception()) {
      move_highlight();
      return true;
    }
    if (print_choice_ == ' ') print_choice_ = entry().letter;
    const Entry* chosen = nullptr;
    for (const Entry& e : kPrintMenuTable)
      if (print_choice_ == e.letter || print_choice_ == e.letter + ('a' - 'A')) chosen = &e;
    if (chosen)
      (this->*chosen->action)();
    else
      main_.show_message_text("Invalid OPTION selected");
    return !console_.closed();
  }

  void quit_menu() { done_flag_ = true; }

  void move_highlight() {
    show_label(entry(), Style::subdued);
    if (key_code_ == KeyCode::up) --print_menu_index_;
    if (key_code_ == KeyCode::down) ++print_menu_index_;
    const int count = static_cast<int>(kPrintMenuTable.size());
    if (print_menu_index_ < 1) print_menu_index_ = count;
    if (print_menu_index_ > count) print_menu_index_ = 1;
  }

  // The report runs to its end; a report the printer did not take is told
  // on the message line before the menu goes on.
  void print_report() {
    ReportOutcome outcome;
    olvdrpts(print_choice_, console_, outcome);
    if (!outcome.ok()) main_.show_message_text(outcome.failure);
  }

  void rebuild_main_screen() {
    main_.draw_frame();
    main_.show_menu();
    main_.show_labels();
    main_.show_blank_form();
    show_title("Report Printed ");
  }

  MainScreen& main_;
  Console& console_;
  int print_menu_index_ = 1;
  char print_choice_ = ' ';
  bool done_flag_ = false;
  KeyCode key_code_ = KeyCode::other_function;
};

const std::array<PrintMenu::Entry, 4> PrintMenu::kPrintMenuTable{{
    {"(U)sage Report   ", 6, 'U', &PrintMenu::print_report},
    {"(N)umber Report  ", 7, 'N', &PrintMenu::print_report},
    {"(B)ox Report     ", 8, 'B', &PrintMenu::print_report},
    {"(Q)uit           ", 9, 'Q', &PrintMenu::quit_menu},
}};

}  // namespace

void optional_reports(MainScreen& main) { PrintMenu(main).run(); }

}  // namespace olvd
