// The cross-reference steps of OLVDUPDT and the upkeep that keeps DISK-XRF
// in step with DISK-LIB after every add and change.
//
// What the upkeep changes is worked out by upkeep_changes()
// (key_word_upkeep.h); update_xrf() makes those changes in order.
#include "catalogue/key_words.h"
#include "maint/key_word_upkeep.h"
#include "maint/maintenance.h"

namespace olvd {

// --- The file steps.

bool Maintenance::start_xrf() {
  return file_step(disk_xrf.start(xrf_record), "-invalid XREF start (800)");
}

bool Maintenance::read_next_xrf() {
  return file_step(disk_xrf.read_next(xrf_record), "-invalid XREF read next", Quiet::on_exception);
}

bool Maintenance::read_previous_xrf() {
  return file_step(disk_xrf.read_previous(xrf_record), "-invalid XREF read previous", Quiet::on_exception);
}

bool Maintenance::read_xrf() {
  return file_step(disk_xrf.read(xrf_record), "-invalid XREF read", Quiet::on_exception);
}

bool Maintenance::delete_xrf() {
  return file_step(disk_xrf.remove(xrf_record), "-invalid XREF delete (850)");
}

// The entry of `word` for this record; nothing for a word that is not
// present.  `type` is shown when the entry is missing.
void Maintenance::remove_xrf_word(std::string_view word, char type) {
  if (!is_present_word(word)) return;
  xrf_record.put_text(xrf_word, word);
  xrf_record.put_text(xrf_number, lib_record.get(lib_number));
  xrf_record.put_text(xrf_key_type, std::string(1, type));
  (void)file_step(disk_xrf.remove(xrf_record),
                  "-Invalid XREF delete (855): " + std::string(word) + " : " + std::string(1, type));
}

// A duplicate is reported and the run goes on; any other failure ends the
// run after its message.
void Maintenance::write_xrf() {
  FileStatus s = disk_xrf.write(xrf_record);
  found_flag = s.ok();
  if (s.ok()) return;
  if (s == FileStatus::duplicate()) {
    message_area.put_text(message_status, "");
    message_area.put_text(message_text, "-Duplicate key: " + std::string(xrf_record.get(xrf_word)) + " : " +
                                            std::string(xrf_record.get(xrf_key_type)));
    show_message();
    return;
  }
  report(s, "-invalid XREF write (860)");
  end_after_failed_write(s, disk_xrf);
}

// The primary key word is the first word of usage line 1; it is never typed.
void Maintenance::set_primary_word() {
  lib_record.put_text(lib_primary_word, first_word(lib_record.get(lib_usage_1)));
}

// --- The upkeep after an add or change: the changes upkeep_changes()
// gives, in order, then DISK-XRF is positioned on (old primary word,
// number).
void Maintenance::update_xrf() {
  for (const UpkeepChange& c : upkeep_changes(form_.old_words, lib_record)) {
    switch (c.kind) {
      case UpkeepChange::Kind::remove:
        remove_xrf_word(c.word, c.type);
        break;
      case UpkeepChange::Kind::drop:
        xrf_record.put_text(xrf_number, lib_record.get(lib_number));
        xrf_record.put_text(xrf_word, c.word);
        if (read_xrf()) (void)delete_xrf();
        break;
      case UpkeepChange::Kind::write:
        xrf_record.put_text(xrf_number, lib_record.get(lib_number));
        xrf_record.put_text(xrf_word, c.word);
        xrf_record.put_text(xrf_key_type, std::string(1, c.type));
        write_xrf();
        break;
      case UpkeepChange::Kind::settle:
        settle_entry(c.word, c.type, c.fix_type);
        break;
    }
  }
  position_xrf();
}

// Makes sure the record's entry of `word` is there; with fix_type, that it
// carries `type`.  Silent but for a failed write.
void Maintenance::settle_entry(std::string_view word, char type, bool fix_type) {
  xrf_record.put_text(xrf_word, word);
  xrf_record.put_text(xrf_number, lib_record.get(lib_number));
  if (read_xrf()) {
    if (!fix_type || xrf_record.get(xrf_key_type)[0] == type) return;
    xrf_record.put_text(xrf_key_type, std::string(1, type));
    FileStatus s = disk_xrf.rewrite(xrf_record);
    if (s.ok()) return;
    report(s, "-invalid XREF write (860)");
    end_after_failed_write(s, disk_xrf);
  }
  xrf_record.put_text(xrf_word, word);
  xrf_record.put_text(xrf_number, lib_record.get(lib_number));
  xrf_record.put_text(xrf_key_type, std::string(1, type));
  write_xrf();
}

// The entry of `word` for this record, when there is one (a blank word of
// a cleared primary word or the placeholder, say); silent when there is
// none.
void Maintenance::remove_entry_silently(std::string_view word) {
  xrf_record.put_text(xrf_word, word);
  xrf_record.put_text(xrf_number, lib_record.get(lib_number));
  FileStatus s = disk_xrf.remove(xrf_record);
  if (s.failed()) report(s, "-invalid XREF delete (850)");
}

// The next READ NEXT returns the first entry not less than (old primary
// word, number): the record's own primary entry when that word stayed.
// Finding none is not a failure of the add or change, so it is silent.
void Maintenance::position_xrf() {
  xrf_record.put_text(xrf_word, form_.old_words.primary);
  xrf_record.put_text(xrf_number, lib_record.get(lib_number));
  (void)file_step(disk_xrf.start(xrf_record), "-invalid XREF start (800)", Quiet::on_exception);
}

}  // namespace olvd
