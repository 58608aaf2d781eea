// The two selection lists: by key word (DISK-XRF from a typed word on, each
// row with its diskette record) and by date (DISK-LIB by its date key from a
// typed date on).  Both show pages of 16 rows with the same page step
// (list_page) and take the answer at its prompt the same way (list_answer),
// each passing its heading and its row step.  The user pages
// on, picks a row by its number to show that record in the form, or goes
// back to the menu.
#include "catalogue/key_words.h"
#include "maint/maintenance.h"

namespace olvd {

namespace {

constexpr int kRowsPerPage = 16;
constexpr int kHeadingWidth = 55;
constexpr int kRowWidth = 77;   // the row as built
constexpr int kRowShown = 76;   // so its last position does not show
constexpr std::string_view kWordHeading = "Key Nmbr  Loc   Box  Size  Vol   Key# Usage";
constexpr std::string_view kDateHeading = "Key Nmbr  Loc   Box  Size  Vol      Date   Usage";

// One row of either list as the user sees it: the row number, the
// diskette number (leading zeros as blanks), location, box, size, volume,
// then the key type letter and 39 characters of usage line 1 (key-word
// list) or the date and 33 characters of it (date list).  Positions count
// from 0 here.
using ListLine = FixedRecord<kRowWidth>;
constexpr Field list_row_number{0, 2};
constexpr Field list_number{3, 5};
constexpr Field list_location{9, 5};
constexpr Field list_box{15, 5};
constexpr Field list_size{23, 1};
constexpr Field list_volume{26, 6};
constexpr Field word_list_key_letter{34, 4};
constexpr Field word_list_usage{38, 39};
constexpr Field date_list_date{34, 8};
constexpr Field date_list_usage{44, 33};

void put_row_start(ListLine& row, int row_number, const LibRecord& r) {
  row.fill(' ');
  row.put_digits(list_row_number, static_cast<unsigned long>(row_number));
  row.put_text(list_number, zero_suppressed(r.number(lib_number), 5));
  row.put_text(list_location, r.get(lib_location));
  row.put_text(list_box, r.get(lib_box));
  row.put_text(list_size, r.get(lib_size));
  row.put_text(list_volume, r.get(lib_volume));
}

}  // namespace

void Maintenance::select_by_word() {
  show_title("Select records");
  show_prompt("Enter NAME key:", 74);
  xrf_record.put_digits(xrf_number, 0);
  browse_by_word = true;
  browse_by_text = false;
  // The last word typed in this run when it is a word; otherwise what the
  // last cross-reference step left, except in the first selection of the
  // run, which offers a blank word.
  if (is_present_word(list_.last_key_word)) {
    xrf_record.put_text(xrf_word, list_.last_key_word);
  } else if (!list_.word_selected) {
    xrf_record.put_text(xrf_word, "");
  }
  list_.word_selected = true;
  std::string word(xrf_record.get(xrf_word));
  (void)checked(console_.accept_text(word, Accept{23, 18, Style::standard, true}));
  xrf_record.put_text(xrf_word, word);
  list_.last_key_word = word;
  start_xrf();
  done_flag = false;
  found_flag = true;
  while (!done_flag) list_page(kWordHeading, &Maintenance::word_list_row);
  show_chosen_row();
}

void Maintenance::select_by_date() {
  show_title("Date selection");
  browse_by_text = false;
  show_prompt("Enter Date (yymmdd):", 74);
  // The last date typed in this run; in the first, the date key of the
  // record in the area.
  if (list_.last_select_date > 0) lib_record.put_digits(lib_date_ymd, list_.last_select_date);
  unsigned long date = lib_record.number(lib_date_ymd);
  (void)checked(console_.accept_number(date, 6, Accept{23, 24, Style::standard, true}));
  lib_record.put_digits(lib_date_ymd, date);
  list_.last_select_date = date;
  start_lib();
  done_flag = false;
  found_flag = true;
  while (!done_flag) list_page(kDateHeading, &Maintenance::date_list_row);
  show_chosen_row();
}

// The main screen again, and the record of the chosen row with DISK-XRF on
// its primary entry; no choice: no record, number zero.
void Maintenance::show_chosen_row() {
  draw_frame();
  show_menu();
  show_labels();
  if (list_.choice < 1 || list_.choice > kRowsPerPage) {
    lib_record.put_digits(lib_number, 0);
    return;
  }
  const unsigned long number = list_.numbers[static_cast<std::size_t>(list_.choice - 1)];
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
void Maintenance::list_page(std::string_view heading, bool (Maintenance::*row_step)()) {
  draw_frame();
  list_.choice = 0;
  list_.row = 0;
  list_.line = 5;
  console_.show(heading, Show{list_.line, 3, kHeadingWidth});
  // A row step returns false at the end of the list; found_flag keeps that
  // for the next page.
  for (list_.count = 1; found_flag && list_.count <= kRowsPerPage; ++list_.count) found_flag = (this->*row_step)();
  console_.show(list_.count > kRowsPerPage ? "Press PG-DN for next page" : "Last Page ENTER for MENU", Show{23, 50});
  show_prompt("Enter KEY or ENTER to Quit:");
  do {
    list_.answer_value = 0;
    const AcceptResult r = checked(console_.accept_number(list_.answer_value, 2, Accept{23, 30}));
    key_code = r.key_code;
    list_answer();
  } while (list_.row_refused);
}

// Enter alone (zero): back to the menu; 1 to 16: that row; Down or Page
// Down: the next page whatever was typed; 17 to 99: the next page.
void Maintenance::list_answer() {
  list_.row_refused = false;
  const bool next_page = key_code == KeyCode::down || key_code == KeyCode::page_down;
  if (!next_page && list_.answer_value >= 1 && list_.answer_value <= kRowsPerPage &&
      static_cast<int>(list_.answer_value) > list_.row) {
    std::string row(2, '0');
    format_digits(row.data(), 2, list_.answer_value);
    message_area.put_text(message_built, "Row " + row + " is not on this page");
    show_message();
    list_.row_refused = true;
    return;
  }
  if (list_.answer_value == 0) done_flag = true;
  if (list_.answer_value >= 1 && list_.answer_value <= kRowsPerPage) {
    list_.choice = static_cast<int>(list_.answer_value);
    done_flag = true;
  }
  if (next_page) done_flag = false;
}

// A row of the key-word list: the entry's diskette, its key type letter
// and the start of its usage line.  A missing record gives the 940 message
// and the row shows the entry's number with the record read before; the
// list goes on to the end of DISK-XRF.
bool Maintenance::word_list_row() {
  if (!read_next_xrf()) return false;
  ++list_.line;
  ++list_.row;
  lib_record.put_text(lib_number, xrf_record.get(xrf_number));
  (void)read_lib();  // a missing record does not end the list
  list_.numbers[static_cast<std::size_t>(list_.row - 1)] = lib_record.number(lib_number);
  switch (xrf_record.get(xrf_key_type)[0]) {
    case '1': list_.key_letter = "P   "; break;
    case '2': list_.key_letter = "S   "; break;
    case '3': list_.key_letter = "A   "; break;
    default: break;  // what the previous row put there
  }
  ListLine row;
  put_row_start(row, list_.row, lib_record);
  row.put_text(word_list_key_letter, list_.key_letter);
  row.put_text(word_list_usage, lib_record.get(lib_usage_1));
  console_.show(row.bytes(), Show{list_.line, 3, kRowShown});
  return true;
}

// A row of the date list, straight from DISK-LIB in date-key order.
bool Maintenance::date_list_row() {
  if (!read_next_lib()) return false;
  ++list_.line;
  ++list_.row;
  list_.numbers[static_cast<std::size_t>(list_.row - 1)] = lib_record.number(lib_number);
  ListLine row;
  put_row_start(row, list_.row, lib_record);
  row.put_text(date_list_date, slashed_date(lib_record.get(lib_date)));
  row.put_text(date_list_usage, lib_record.get(lib_usage_1));
  console_.show(row.bytes(), Show{list_.line, 3, kRowShown});
  return true;
}

}  // namespace olvd
