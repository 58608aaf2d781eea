// Start-up, the main loop, the main menu and the shutdown of OLVDUPDT.
#include "maint/maintenance.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace olvd {

namespace {

// One line of the menu: its text, where it stands, its letter, and the
// operation the letter (or Enter on its line) runs.
struct MenuOption {
  std::string_view text;
  int line;
  char letter;
  void (Maintenance::*operation)();
};

// Drawn in this order; the highlight wraps at position 9, so "(Q)uit" is
// reached only by its letter.
constexpr std::array<MenuOption, 10> kMenu = {{
    {"(A)dd new record", 6, 'A', &Maintenance::add_record},
    {"(D)ate selection", 7, 'D', &Maintenance::select_by_date},
    {"(N)ext record", 8, 'N', &Maintenance::next_record},
    {"(O)ptional Report", 9, 'O', &Maintenance::print_options},
    {"(P)revious record", 10, 'P', &Maintenance::previous_record},
    {"(R)emove record", 11, 'R', &Maintenance::remove_record},
    {"(S)elect records", 12, 'S', &Maintenance::select_by_word},
    {"(U)pdate record", 13, 'U', &Maintenance::change_record},
    {"(V)iew record", 14, 'V', &Maintenance::display_record},
    {"(Q)uit", 15, 'Q', &Maintenance::quit},
}};
constexpr int kMenuColumn = 57;
constexpr int kHighlightWrap = 9;
constexpr int kFirstPosition = 7;  // "(S)elect records"

constexpr std::string_view kClosedConsole =
    "the run ended without Quit (input closed: the terminal went, or Ctrl-C or a signal stopped it); "
    "every finished operation is on disk";

bool is_letter(char c, char capital) { return c == capital || c == capital + ('a' - 'A'); }

std::string centred(std::string_view text, std::size_t width) {
  std::string s((width - text.size()) / 2, ' ');
  s += text;
  s.resize(width, ' ');
  return s;
}

// The name a file that could not be opened is kept under:
// DISK-LIB.DAT.damaged-20261222-141500 (a number after it when taken).
std::string damaged_name(const std::string& path) {
  const std::string stamp = local_time_text("%Y%m%d-%H%M%S");
  std::string name = path + ".damaged-" + stamp;
  struct stat sb {};
  for (int n = 2; ::lstat(name.c_str(), &sb) == 0; ++n)
    name = path + ".damaged-" + stamp + "-" + std::to_string(n);
  return name;
}

}  // namespace

Maintenance::Maintenance(Console& console, std::string_view today_yymmdd) : console_(console) {
  set_up_blank(lib_record);
  set_up_blank(xrf_record);
  xrf_record.put_text(xrf_word, "");
  message_area.put_text(message_ending, " | Press ENTER ");
  // today_date is MMDDYY: month, day, year of the YYMMDD run date.
  today_date = mdy_from_ymd(today_yymmdd);
}

Maintenance::Maintenance(Console& console, std::function<std::string()> today_yymmdd)
    : Maintenance(console, std::string_view("000000")) {
  today_source_ = std::move(today_yymmdd);
}

Maintenance::~Maintenance() = default;

int Maintenance::run() {
  try {
    start_up();
    while (!quit_confirmed) menu_cycle();
    shut_down();
    return 0;
  } catch (const RunEnd& end) {
    if (disk_lib.in_transaction()) disk_lib.rollback();
    return end.status;
  }
}

void Maintenance::end_run(int status, std::string why) {
  ended_at_once_ = why != kClosedConsole;
  error_ = std::move(why);
  throw RunEnd{status};
}

AcceptResult Maintenance::checked(AcceptResult result) {
  if (result.closed()) end_run(1, std::string(kClosedConsole));
  return result;
}

// The screen is complete before either file is opened, so that an open
// failure is reported on the message line of that screen.
void Maintenance::start_up() {
  draw_frame();
  show_labels();
  show_blank_form();
  show_menu();
  open_disk_lib();
  open_disk_xrf();
  open_disk_img();
  take_today();
}

// Today's date comes after both opens: a run that waits at an open message
// over midnight dates its records by the day they are made.
void Maintenance::take_today() {
  if (today_source_) today_date = mdy_from_ymd(today_source_());
}

void Maintenance::open_disk_lib() {
  FileStatus s = disk_lib.open(OpenMode::update);
  if (s.ok()) return;
  const std::string detail = disk_lib.last_error();
  end_if_locked(disk_lib, s);
  report(s, "DISK-LIB open error: N = create a new file");
  if (console_.closed()) end_run(1, std::string(kClosedConsole));
  if (message_answer != 'N')
    end_run(0, "DISK-LIB.DAT could not be opened (status " + std::string(s.code()) + ": " + detail +
                   "); it was not created");
  if (!keep_aside(disk_lib)) end_run(1, error_);
  library_replaced_ = !kept_aside_.empty();
  create_disk_lib();
}

void Maintenance::open_disk_xrf() {
  FileStatus s = disk_xrf.open_in(disk_lib);
  if (s.ok()) {
    advise_rebuild();
    return;
  }
  const std::string detail = disk_xrf.last_error();
  end_if_locked(disk_xrf, s);
  report(s, "DISK-XRF open error: N = create a new file");
  if (console_.closed()) end_run(1, std::string(kClosedConsole));
  if (message_answer != 'N')
    end_run(0, "DISK-XRF.DAT could not be opened (status " + std::string(s.code()) + ": " + detail +
                   "); it was not created");
  if (!keep_aside(disk_xrf)) end_run(1, error_);
  create_disk_xrf();
}

// DISK-IMG, the image records olvd keeps, shares DISK-LIB's connection when
// it is there, so that a removal takes the diskette's image record in the
// same transaction.  A catalogue without it is whole: nothing is created,
// and one that cannot be opened is left to olvd to report.
// DISK-FIL, the file index, likewise, attached only when it is there.
void Maintenance::open_disk_img() {
  struct stat sb {};
  if (::stat(disk_img.path().c_str(), &sb) != 0) return;
  (void)disk_img.open_in(disk_lib);
  if (::stat(std::string(kFileIndexName).c_str(), &sb) == 0) (void)disk_fil.attach(disk_lib);
}

// Nothing a user had is deleted by the creation path: a file that exists
// but failed to open is renamed first, and the message line says where it
// went once the new file is there.
bool Maintenance::keep_aside(const IndexedFile& file) {
  struct stat sb {};
  if (::lstat(file.path().c_str(), &sb) != 0) return true;  // nothing there
  const std::string aside = damaged_name(file.path());
  // A file in use by another program is never moved.  What a crash left
  // beside the file goes back into it before it moves: a journal must not
  // stay behind to be played onto the new file.
  if (std::string why; !wait_while_locked(file.path(), why).ok()) {
    show_message_text("Cannot move " + file.path() + " aside: it is locked by another program");
    error_ = why + "; it was left as it is";
    return false;
  }
  FileStatus settled = settle_before_replacing(file.path());
  if (!settled.ok() || ::rename(file.path().c_str(), aside.c_str()) != 0) {
    const std::string reason = settled.ok() ? std::strerror(errno) : "a journal beside it cannot be rolled back";
    show_message_text("Cannot move " + file.path() + " aside: " + reason);
    error_ = file.path() + " could not be moved aside (" + reason +
             "); no new file was made in its place";
    return false;
  }
  kept_aside_ = aside;
  return true;
}

void Maintenance::create_disk_lib() {
  FileStatus s = disk_lib.open(OpenMode::output);
  being_created_ = &disk_lib;
  if (!s.ok()) {
    report(s, "-invalid record write (920)");
    end_after_failed_write(s, disk_lib);
  }
  set_up_blank(lib_record);
  lib_record.put_digits(lib_number, 9999);
  write_lib();
  being_created_ = nullptr;
  s = disk_lib.close();
  if (s.ok()) s = disk_lib.open(OpenMode::update);
  if (!s.ok()) {
    report(s, "DISK-LIB open error:");
    end_after_failed_write(s, disk_lib);
  }
  show_kept_aside();
}

void Maintenance::create_disk_xrf() {
  FileStatus s = disk_xrf.open(OpenMode::output);
  being_created_ = &disk_xrf;
  if (!s.ok()) {
    report(s, "-invalid XREF write (860)");
    end_after_failed_write(s, disk_xrf);
  }
  set_up_blank(xrf_record);
  xrf_record.put_digits(xrf_number, 9999);
  write_xrf();
  being_created_ = nullptr;
  s = disk_xrf.close();
  if (s.ok()) s = disk_xrf.open_in(disk_lib);
  if (!s.ok()) {
    report(s, "DISK-XRF open error:");
    end_after_failed_write(s, disk_xrf);
  }
  show_kept_aside();
}

void Maintenance::move_back_kept_aside(const IndexedFile& file, std::string& why) {
  if (kept_aside_.empty()) return;
  if (::rename(kept_aside_.c_str(), file.path().c_str()) == 0)
    why += "; the old file was moved back to " + file.path();
  else
    why += "; the old file is kept as " + kept_aside_ + " (" + std::strerror(errno) + ")";
  kept_aside_.clear();
  if (&file == &disk_lib) library_replaced_ = false;
}

// A healthy file that another program keeps locked is not damaged: the
// user hears so before the open error is shown.
// A file that another program keeps locked is healthy and in use: the
// user hears so, the open error follows without the offer of a new file,
// and the run ends with the file as it was.
void Maintenance::end_if_locked(const IndexedFile& file, FileStatus status) {
  if (!locked_by_another_program(file.last_error())) return;
  const std::string name(file.spec().name);
  show_message_text(name + " is locked by another program");
  report(status, name.substr(0, name.find('.')) + " open error:");
  if (console_.closed()) end_run(1, std::string(kClosedConsole));
  end_run(1, file.last_error() + "; it was left as it is");
}

void Maintenance::advise_rebuild() {
  if (!library_replaced_) return;
  library_replaced_ = false;
  show_message_text("DISK-XRF indexes the old library: run OLVDXREF");
}

void Maintenance::show_kept_aside() {
  if (kept_aside_.empty()) return;
  show_message_text("Old file kept as " + kept_aside_);
  kept_aside_.clear();
}

// Closes DISK-LIB and leaves an empty screen; DISK-XRF is released with
// the object.
void Maintenance::shut_down() {
  (void)disk_lib.close();
  console_.show(" ", Show{1, 1, -1, Style::standard, true});
  console_.refresh();
}

// --- The main screen.

// The frame is the same every time: built once, then shown whole.
void Maintenance::draw_frame() {
  static const Screen frame = [] {
    const std::string shade(80, '\xB1');
    const std::string top = "\xC9" + std::string(78, '\xCD') + "\xBB";
    const std::string side = "\xBA" + std::string(78, ' ') + "\xBA";
    const std::string bottom = "\xC8" + std::string(78, '\xCD') + "\xBC";
    Screen f;
    f.put(1, 1, shade, Style::standard);
    f.put(2, 1, top, Style::standard);
    for (int line = 3; line <= 23; ++line) f.put(line, 1, side, Style::standard);
    f.put(24, 1, bottom, Style::standard);
    f.put(1, 31, centred("Quindar", 19), Style::standard);
    f.put(3, 31, centred("Olvenda", 19), Style::standard);
    return f;
  }();
  console_.show_screen(frame);
}

void Maintenance::show_menu() {
  console_.show("-- Menu Options --", Show{5, kMenuColumn});
  for (int position = 1; position <= static_cast<int>(kMenu.size()); ++position)
    menu_option(position, Style::subdued);
  menu_.highlighted = 0;
}

void Maintenance::menu_option(int position, Style style) {
  const MenuOption& option = kMenu[static_cast<std::size_t>(position - 1)];
  console_.show(option.text, Show{option.line, kMenuColumn, 17, style});
}

void Maintenance::show_title(std::string_view title) { console_.show(title, Show{23, 58, 15}); }

void Maintenance::show_prompt(std::string_view prompt, int size) {
  console_.show(prompt, Show{23, 3, size});
}

// --- Menu cycles.

// One cycle starts with the highlight on "(S)elect records" and ends when an
// operation (or Quit) sets done_flag.
void Maintenance::menu_cycle() {
  menu_.position = kFirstPosition;
  done_flag = false;
  if (menu_.highlighted != 0) {
    menu_option(menu_.highlighted, Style::subdued);
    menu_.highlighted = 0;
  }
  while (!done_flag) select_option();
}

void Maintenance::select_option() {
  const MenuOption& option = kMenu[static_cast<std::size_t>(menu_.position - 1)];
  menu_choice = option.letter;
  menu_.entry_field = option.letter;
  menu_option(menu_.position, Style::standard);
  menu_.highlighted = menu_.position;
  const AcceptResult r = checked(console_.accept_letter(menu_.entry_field, Accept{option.line, 58}));
  key_code = r.key_code;
  if (r.exception() && r.key == Key::f3)
    find_text();
  else if (r.exception())
    move_highlight();
  else
    dispatch();
}

// Every function or cursor key puts the option back to plain; Up and Down
// move.
void Maintenance::move_highlight() {
  menu_option(menu_.position, Style::subdued);
  menu_.highlighted = 0;
  if (key_code == KeyCode::up) --menu_.position;
  if (key_code == KeyCode::down) ++menu_.position;
  if (menu_.position < 1) menu_.position = kHighlightWrap;
  if (menu_.position > kHighlightWrap) menu_.position = 1;
}

// A typed letter runs its operation without moving the highlight; Enter
// alone runs the highlighted one.
void Maintenance::dispatch() {
  menu_choice = menu_.entry_field;
  if (menu_choice == ' ') menu_choice = kMenu[static_cast<std::size_t>(menu_.position - 1)].letter;
  for (const MenuOption& option : kMenu) {
    if (is_letter(menu_choice, option.letter)) {
      (this->*option.operation)();
      return;
    }
  }
  if (menu_choice == '/') {  // beyond the ten options: find any text
    find_text();
    return;
  }
  message_area.put_text(message_built, std::string("[") + menu_choice + "] - Invalid OPTION selected");
  show_message();
}

// The print menu replaces the main screen and draws it again when the user
// leaves it (it shows "Report Printed " itself).
void Maintenance::print_options() {
  optional_reports(*this);
  if (console_.closed()) end_run(1, std::string(kClosedConsole));
  done_flag = true;
}

// The cycle ends whatever the answer; only "Y" or Enter alone ends the run.
void Maintenance::quit() {
  done_flag = true;
  show_prompt("Quit (Y/n)?");
  (void)checked(console_.accept_letter(menu_choice, Accept{23, 15, Style::subdued}));
  if (menu_choice == 'Y' || menu_choice == ' ') {
    menu_choice = 'Q';
    quit_confirmed = true;
  }
}

void Maintenance::show_message_text(std::string_view text) {
  message_area.put_text(message_built, text);
  show_message();
}

}  // namespace olvd
