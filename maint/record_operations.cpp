// Add, change, display and remove: the operations on one diskette record.
// Each works on the one record area, which afterwards holds the record
// added, changed, shown or removed.  Add, change and remove reach the disk
// as one transaction over both files, begun only once the user has entered
// everything: a run that ends during the entry writes nothing.
#include <array>
#include <vector>

#include "catalogue/key_words.h"
#include "maint/maintenance.h"

namespace olvd {

// The diskette number is entered where the form shows it.
void Maintenance::accept_number_field(char prompt) {
  unsigned long number = 0;
  (void)checked(console_.accept_number(number, 5, Accept{5, 18, Style::standard, false, prompt}));
  lib_record.put_digits(lib_number, number);
}

// Reads the record of the number in the area without a message when it is
// not on file.  A disk or database failure is not "not on file": it is
// reported, and the caller stops.
Maintenance::LookUp Maintenance::look_up_lib() {
  FileStatus s = disk_lib.read(lib_record);
  if (file_step(s, "-invalid OLVD read (940)", Quiet::on_exception)) return LookUp::found;
  return s.failed() ? LookUp::failed : LookUp::not_on_file;
}

void Maintenance::add_record() {
  show_title("Add new record");
  set_up_blank(lib_record);
  lib_record.put_text(lib_date, today_date);
  show_labels();
  show_blank_form();
  accept_number_field('\0');
  const LookUp found = look_up_lib();
  if (found == LookUp::found) {
    message_area.put_text(message_built, std::string(lib_record.get(lib_number)) + " - is a duplicate number");
    show_message();
    show_blank_form();
    return;
  }
  if (found == LookUp::failed) {
    show_blank_form();
    return;
  }
  done_flag = false;
  lib_record.put_text(lib_date, today_date);
  form_.field_number = 1;
  form_.old_words = KeyWords{};
  show_record();
  enter_record();
  lib_record.put_text(lib_last_update, today_date);
  set_date_key(lib_record);
  if (!begin_operation()) return;
  write_lib();
  update_xrf();
  (void)commit_operation();
}

void Maintenance::change_record() {
  show_title("Change record");
  show_prompt("This record (Y/n)?");
  (void)checked(console_.accept_letter(menu_choice, Accept{23, 21}));
  if (!((menu_choice == 'Y' || menu_choice == ' ') && lib_record.number(lib_number) > 0)) {
    show_blank_form();
    accept_number_field('_');
  }
  const bool found = read_lib();
  show_record();
  if (!found) return;
  form_.field_number = 1;
  done_flag = false;
  form_.old_words = KeyWords::of(lib_record);
  enter_record();
  lib_record.put_text(lib_last_update, today_date);
  set_date_key(lib_record);
  if (!begin_operation()) return;
  // Entries only for words that were stored.
  if (rewrite_lib()) update_xrf();
  (void)commit_operation();
}

void Maintenance::display_record() {
  show_title("Display record");
  browse_by_word = false;
  browse_by_text = false;
  show_blank_form();
  accept_number_field('\0');
  const LookUp found = look_up_lib();
  if (found == LookUp::found) {
    show_record();
    return;
  }
  if (found == LookUp::not_on_file) {
    message_area.put_text(message_built, std::string(lib_record.get(lib_number)) + " - is a not on file");
    show_message();
  }
  show_blank_form();
}

// Removes the record on the screen.  The library record goes first; its
// entries are taken away only when that delete succeeded, so a failure
// never leaves a record without its entries.
void Maintenance::remove_record() {
  show_title("Remove record");
  read_lib();
  show_record();
  show_prompt("Delete this record (Y/n)?");
  (void)checked(console_.accept_letter(menu_choice, Accept{23, 29}));
  if (menu_choice == 'n' || menu_choice == 'N') return;
  if (!begin_operation()) return;
  const bool deleted = delete_lib();
  if (deleted) remove_entries();
  if (deleted) remove_image();
  if (!commit_operation() || !deleted) return;
  show_blank_form();
  show_title("Record removed");
  console_.show(" ", Show{23, 3, 46});
}

// The entries of the alternate, secondary and primary words, then the
// primary entry as the rebuild writes it and a blank-word entry: no entry
// of its number is left.
void Maintenance::remove_entries() {
  std::vector<std::string> done;
  const std::array<std::pair<Field, char>, 3> keys = {{
      {lib_alternate_word, '3'}, {lib_secondary_word, '2'}, {lib_primary_word, '1'}}};
  for (const auto& [field, type] : keys) {
    const std::string word(lib_record.get(field));
    bool seen = false;
    for (const std::string& w : done) seen = seen || w == word;
    if (seen) continue;  // one entry for a word under two keys
    if (is_present_word(word)) done.push_back(word);
    remove_xrf_word(word, type);  // nothing for a word that is not present
  }
  // The primary entry is written for the first word of usage line 1 even
  // when that word is blank or not a word, or (for a converted record) not
  // the stored primary word: it goes too.
  const std::string first(first_word(lib_record.get(lib_usage_1)));
  for (const std::string& word : {first, std::string(16, ' ')}) {
    bool seen = false;
    for (const std::string& w : done) seen = seen || w == word;
    if (!seen) remove_entry_silently(word);
    done.push_back(word);  // a blank first word is removed once
  }
}

// The diskette's image record, when there is an image file, and its rows
// of the file index, when there is one.
void Maintenance::remove_image() {
  if (disk_img.is_open()) {
    ImgRecord image;
    set_up_blank(image);
    image.put_text(img_number, lib_record.get(lib_number));
    FileStatus s = disk_img.remove(image);
    if (!s.ok() && s != "23") report(s, "-invalid IMG delete");
  }
  if (disk_fil.attached()) {
    FileStatus s = disk_fil.remove_rows(lib_record.number(lib_number));
    if (!s.ok()) report(s, "-invalid FIL delete");
  }
}

}  // namespace olvd
