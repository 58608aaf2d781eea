// The record form: labels, the blank form, a record shown in it, and the
// field-by-field entry of the add and change operations.  Nothing typed is
// validated; the hints on line 22 are the only guidance.
#include <array>

#include "maint/maintenance.h"

namespace olvd {

namespace {

struct Label {
  std::string_view text;
  int line;
};

constexpr std::array<Label, 10> kLabels = {{
    {" 1) Number:", 5},
    {" 2) Date:", 6},
    {" 3) Size:", 7},
    {" 4) Loc:", 8},
    {" 5) Box:", 9},
    {" 6) Vol:", 10},
    {" 7) Usage:", 11},
    {" 8) Primary:", 19},
    {" 9) Secondary:", 20},
    {"10) Alternate:", 21},
}};

// The fifteen entry fields in entry order.  A hint starts at hint_column;
// fields without one leave the previous hint on the screen.
struct EntryField {
  Field field;
  bool date_part;
  int line, column;
  int hint_column;
  std::string_view hint;
};

constexpr std::array<EntryField, 15> kFields = {{
    {lib_date_month, true, 6, 18, 44, "Date (mm/dd/yy) - Created/Updated"},
    {lib_date_day, true, 6, 21, 0, {}},
    {lib_date_year, true, 6, 24, 0, {}},
    {lib_size, false, 7, 18, 41, "Size: 1=1.2mb,2=360kb,3=720kb,4=1.4mb"},
    {lib_location, false, 8, 18, 65, "Location Code"},
    {lib_box, false, 9, 18, 60, "Box / Container ID"},
    {lib_volume, false, 10, 18, 65, "Volume (2of4)"},
    {lib_usage_1, false, 12, 7, 56, "Usage: MS-DOS ver 3.31"},
    {lib_usage_2, false, 13, 7, 0, {}},
    {lib_usage_3, false, 14, 7, 0, {}},
    {lib_usage_4, false, 15, 7, 0, {}},
    {lib_usage_5, false, 16, 7, 0, {}},
    {lib_usage_6, false, 17, 7, 0, {}},
    {lib_secondary_word, false, 20, 18, 56, "Secondary Retrival Key"},
    {lib_alternate_word, false, 21, 18, 56, "Alternate Retrival Key"},
}};
constexpr int kUsageField = 8;
constexpr int kLastField = 15;

constexpr int kHintLine = 22, kHintColumn = 40, kHintWidth = 38;

const EntryField& entry_field_at(int number) { return kFields[static_cast<std::size_t>(number - 1)]; }

}  // namespace

void Maintenance::show_labels() {
  for (const Label& label : kLabels) console_.show(label.text, Show{label.line, 3, 15, Style::subdued});
  console_.show(" --- Record Ret", Show{18, 3});
  console_.show("rieval Key Words ---", Show{18, 18});
}

// The empty fields; the last-update note is left as it is.
void Maintenance::show_blank_form() {
  const Style dim = Style::subdued;
  console_.show(std::string(5, '_'), Show{5, 18, -1, dim});
  console_.show("__/__/__", Show{6, 18, -1, dim});
  console_.show("_", Show{7, 18, -1, dim});
  console_.show(std::string(5, '_'), Show{8, 18, -1, dim});
  console_.show(std::string(5, '_'), Show{9, 18, -1, dim});
  console_.show(std::string(6, '_'), Show{10, 18, -1, dim});
  for (int line = 12; line <= 17; ++line) console_.show(std::string(45, '_'), Show{line, 7, -1, dim});
  for (int line = 19; line <= 21; ++line) console_.show(std::string(16, '_'), Show{line, 18, -1, dim});
}

void Maintenance::show_record() {
  console_.show(lib_record.get(lib_number), Show{5, 18});
  console_.show(slashed_date(lib_record.get(lib_date)), Show{6, 18});
  console_.show(lib_record.get(lib_size), Show{7, 18});
  console_.show(lib_record.get(lib_location), Show{8, 18});
  console_.show(lib_record.get(lib_box), Show{9, 18});
  console_.show(lib_record.get(lib_volume), Show{10, 18});
  for (int n = 1; n <= 6; ++n) console_.show(lib_record.get(lib_usage_line(n)), Show{11 + n, 7});
  console_.show(lib_record.get(lib_primary_word), Show{19, 18});
  console_.show(lib_record.get(lib_secondary_word), Show{20, 18});
  console_.show(lib_record.get(lib_alternate_word), Show{21, 18});
  if (lib_record.number(lib_last_update) > 0)
    console_.show("Last Updated on " + slashed_date(lib_record.get(lib_last_update)),
                  Show{21, 54, 24, Style::subdued});
  else
    console_.show(" ", Show{21, 54, 24});
}

// Fields from the first until a finish key; the hint line is cleared after.
void Maintenance::enter_record() {
  form_.field_number = 1;
  done_flag = false;
  while (!done_flag) enter_field();
  console_.show(" ", Show{kHintLine, kHintColumn, kHintWidth});
}

// Each field starts with its current value (Enter alone keeps it).  A
// closed console ends the run here, before anything is written.
void Maintenance::enter_field() {
  const EntryField& f = entry_field_at(form_.field_number);
  form_.entry.assign(lib_record.get(f.field));
  if (!f.hint.empty()) show_hint(f.hint_column, f.hint);
  const Accept at{f.line, f.column, Style::standard, true};
  AcceptResult r;
  if (f.date_part) {
    unsigned long value = parse_digits(form_.entry);
    r = checked(console_.accept_number(value, 2, at));
    format_digits(form_.entry.data(), 2, value);
  } else {
    r = checked(console_.accept_text(form_.entry, at));
  }
  key_code = r.key_code;
  check_field();
}

void Maintenance::check_field() {
  const EntryField& f = entry_field_at(form_.field_number);
  lib_record.put_text(f.field, form_.entry);
  if (f.date_part) {
    console_.show(slashed_date(lib_record.get(lib_date)), Show{6, 18});
  } else if (form_.field_number == kUsageField) {
    set_primary_word();
    console_.show(lib_record.get(lib_usage_1), Show{12, 7});
    console_.show(lib_record.get(lib_primary_word), Show{19, 18});
  } else {
    console_.show(lib_record.get(f.field), Show{f.line, f.column});
  }
  if (key_code == KeyCode::up) --form_.field_number;
  if (key_code == KeyCode::down) ++form_.field_number;
  if (key_code == KeyCode::home) form_.field_number = 1;
  if (key_code == KeyCode::enter) ++form_.field_number;
  if (form_.field_number < 1) form_.field_number = kLastField;
  if (form_.field_number > kLastField) form_.field_number = 1;
  if (key_code == KeyCode::f10 || key_code == KeyCode::escape) done_flag = true;
}

// A hint is a 38-column item from column 40, blanks before it, so that it
// covers the previous one completely.
void Maintenance::show_hint(int column, std::string_view hint) {
  std::string item(static_cast<std::size_t>(column - kHintColumn), ' ');
  item += hint;
  console_.show(item, Show{kHintLine, kHintColumn, kHintWidth});
}

}  // namespace olvd
