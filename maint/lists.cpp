// The two selection lists: by key word (DISK-XRF from a typed word on, each
// row with its diskette record) and by date (DISK-LIB by its date key from a
// typed date on).  Both run pages of 16 rows through one LIST-PAGE and one
// LIST-ANSWER, each passing its heading and its row step.  The user pages
// on, picks a row by its number to show that record in the form, or goes
// back to the menu.
#include "common/key_words.h"
#include "maint/maintenance.h"

namespace olvd {

namespace {

constexpr int kRowsPerPage = 16;
constexpr int kHeadingWidth = 55;
constexpr int kRowWidth = 77;   // the row as built
constexpr int kRowShown = 76;   // so its last position does not show
constexpr std::string_view kWordHeading = "Key Nmbr  Loc   Box  Size  Vol   Key# Usage";
constexpr std::string_view kDateHeading = "Key Nmbr  Loc   Box  Size  Vol      Date   Usage";

// Positions 1-34, shared by both rows: row number, diskette number (leading
// zeros as blanks), location, box, size, volume.
std::string row_start(int row, const LibRecord& r) {
  std::string s(2, '0');
  format_digits(s.data(), 2, static_cast<unsigned long>(row));
  s += ' ';
  s += zero_suppressed(r.number(lib_number), 5);
  s += ' ';
  s += r.get(lib_location);
  s += ' ';
  s += r.get(lib_box);
  s += "   ";
  s += r.get(lib_size);
  s += "  ";
  s += r.get(lib_volume);
  s += "  ";
  return s;
}

}  // namespace

void Maintenance::select_by_word() {
  show_title("Select records");
  show_prompt("Enter NAME key:", 74);
  xrf_record.put_digits(xrf_number, 0);
  browse_by_word = 'Y';
  // The last word typed in this run, blank in the first selection.
  xrf_record.put_text(xrf_word, last_key_word);
  std::string word(xrf_record.get(xrf_word));
  (void)checked(console_.accept_text(word, Accept{23, 18, Style::standard, true}));
  xrf_record.put_text(xrf_word, word);
  last_key_word = word;
  start_xrf();
  done_flag = ' ';
  found_flag = 'Y';
  while (done_flag != 'Y') list_page(kWordHeading, &Maintenance::word_list_row);
  show_chosen_row();
}

void Maintenance::select_by_date() {
  show_title("Date selection");
  show_prompt("Enter Date (yymmdd):", 74);
  // The last date typed in this run; in the first, the date key of the
  // record in the area.
  if (last_select_date > 0) lib_record.put_digits(lib_date_ymd, last_select_date);
  unsigned long date = lib_record.number(lib_date_ymd);
  (void)checked(console_.accept_number(date, 6, Accept{23, 24, Style::standard, true}));
  lib_record.put_digits(lib_date_ymd, date);
  last_select_date = date;
  start_lib();
  done_flag = ' ';
  found_flag = 'Y';
  while (done_flag != 'Y') list_page(kDateHeading, &Maintenance::date_list_row);
  show_chosen_row();
}

// The main screen again, and the record of the chosen row with DISK-XRF on
// its primary entry; no choice: no record, number zero.
void Maintenance::show_chosen_row() {
  draw_frame();
  show_menu();
  show_labels();
  if (list_choice < 1 || list_choice > kRowsPerPage) {
    lib_record.put_digits(lib_number, 0);
    return;
  }
  const unsigned long number = list_numbers[static_cast<std::size_t>(list_choice - 1)];
  lib_record.put_digits(lib_number, number);
  xrf_record.put_digits(xrf_number, number);
  read_lib();
  xrf_record.put_text(xrf_word, lib_record.get(lib_primary_word));
  read_xrf();
  show_record();
}

// One page: up to 16 rows from where the file stands, the page prompt, the
// answer.  A row number that is not on the page is refused and the same
// page asked again, without reading the files again.
void Maintenance::list_page(std::string_view heading, void (Maintenance::*row_step)()) {
  draw_frame();
  list_choice = 0;
  list_row = 0;
  list_line = 5;
  console_.show(heading, Show{list_line, 3, kHeadingWidth});
  for (list_count = 1; found_flag != 'N' && list_count <= kRowsPerPage; ++list_count) (this->*row_step)();
  console_.show(list_count > kRowsPerPage ? "Press PG-DN for next page" : "Last Page ENTER for MENU", Show{23, 50});
  show_prompt("Enter KEY or ENTER to Quit:");
  do {
    list_answer_value = 0;
    const AcceptResult r = checked(console_.accept_number(list_answer_value, 2, Accept{23, 30}));
    key_code = r.key_code;
    list_answer();
  } while (list_row_refused);
}

// Enter alone (zero): back to the menu; 1 to 16: that row; Down or Page
// Down: the next page whatever was typed; 17 to 99: the next page.
void Maintenance::list_answer() {
  list_row_refused = false;
  const bool next_page = key_code == 9 || key_code == 98;
  if (!next_page && list_answer_value >= 1 && list_answer_value <= kRowsPerPage &&
      static_cast<int>(list_answer_value) > list_row) {
    std::string row(2, '0');
    format_digits(row.data(), 2, list_answer_value);
    message_area.put_text(message_built, "Row " + row + " is not on this page");
    show_message();
    list_row_refused = true;
    return;
  }
  if (list_answer_value == 0) done_flag = 'Y';
  if (list_answer_value >= 1 && list_answer_value <= kRowsPerPage) {
    list_choice = static_cast<int>(list_answer_value);
    done_flag = 'Y';
  }
  if (next_page) done_flag = ' ';
}

// A row of the key-word list: the entry's diskette, its key type letter
// and the start of its usage line.  A missing record gives the 940 message
// and the row shows the entry's number with the record read before; the
// list goes on to the end of DISK-XRF.
void Maintenance::word_list_row() {
  read_next_xrf();
  if (found_flag == 'N') return;
  ++list_line;
  ++list_row;
  lib_record.put_text(lib_number, xrf_record.get(xrf_number));
  read_lib();
  found_flag = 'Y';
  list_numbers[static_cast<std::size_t>(list_row - 1)] = lib_record.number(lib_number);
  switch (xrf_record.get(xrf_key_type)[0]) {
    case '1': list_key_letter = "P   "; break;
    case '2': list_key_letter = "S   "; break;
    case '3': list_key_letter = "A   "; break;
    default: break;  // what the previous row put there
  }
  std::string row = row_start(list_row, lib_record) + list_key_letter;
  row += lib_record.get(lib_usage_1).substr(0, 39);
  row.resize(kRowWidth, ' ');
  console_.show(row, Show{list_line, 3, kRowShown});
}

// A row of the date list, straight from DISK-LIB in date-key order.
void Maintenance::date_list_row() {
  read_next_lib();
  if (found_flag == 'N') return;
  ++list_line;
  ++list_row;
  list_numbers[static_cast<std::size_t>(list_row - 1)] = lib_record.number(lib_number);
  std::string row = row_start(list_row, lib_record) + slashed_date(lib_record.get(lib_date)) + "  ";
  row += lib_record.get(lib_usage_1).substr(0, 33);
  row.resize(kRowWidth, ' ');
  console_.show(row, Show{list_line, 3, kRowShown});
}

}  // namespace olvd
