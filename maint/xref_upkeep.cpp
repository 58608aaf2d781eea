// The cross-reference steps of OLVDUPDT and the upkeep that keeps DISK-XRF
// in step with DISK-LIB after every add and change.
//
// The upkeep compares each key word of the record with the word it had when
// the add or change began (the old words) and removes and writes entries
// for the words that changed, key by key in the order alternate, secondary,
// primary.  It keeps the file true in every case:
//   - a word that moves from one key of the record to another keeps its
//     entry, with the type of the key that now holds it;
//   - a cleared secondary or alternate word leaves no entry (no blank-word
//     entry, no duplicate-key message);
//   - a secondary or alternate word typed equal to another key word of the
//     record gives the duplicate-key message, and the entry there stays.
// A word is an entry of the record once, whatever its type, since the key
// of DISK-XRF is word and number.
#include <array>
#include <vector>

#include "common/key_words.h"
#include "maint/maintenance.h"

namespace olvd {

namespace {

struct KeyWord {
  Field field;
  char type;
};

// The order of the upkeep's passes and of the removal of a record.
constexpr std::array<KeyWord, 3> kPassOrder = {{
    {lib_alternate_word, '3'},
    {lib_secondary_word, '2'},
    {lib_primary_word, '1'},
}};

bool among(const std::vector<std::string>& words, std::string_view w) {
  for (const std::string& x : words)
    if (x == w) return true;
  return false;
}

}  // namespace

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

// The entry of xrf_old_word gives way to one of xrf_new_word, of `type`.
// The old entry is not touched while the record still holds that word under
// another key, and a cleared secondary or alternate word gets no entry.
void Maintenance::replace_xrf_word(char type) {
  if (xrf_new_word == xrf_old_word) return;
  const bool blank_new = !is_present_word(xrf_new_word);
  if (blank_new && type != '1') return;
  drop_old_entry();
  if (blank_new) {  // the blank primary entry, as the rebuild writes it
    settle_entry(xrf_new_word, '1', true);
    return;
  }
  xrf_record.put_text(xrf_number, lib_record.get(lib_number));
  xrf_record.put_text(xrf_word, xrf_new_word);
  xrf_record.put_text(xrf_key_type, std::string(1, type));
  write_xrf();
}

// The record's entry of xrf_old_word, unless the record still holds that
// word: the entry of a word that changed, or a blank-word entry left by a
// cleared word.
void Maintenance::drop_old_entry() {
  if (kept_word(xrf_old_word)) return;
  xrf_record.put_text(xrf_number, lib_record.get(lib_number));
  xrf_record.put_text(xrf_word, xrf_old_word);
  if (read_xrf()) (void)delete_xrf();
}

// The primary key word is the first word of usage line 1; it is never typed.
void Maintenance::set_primary_word() {
  lib_record.put_text(lib_primary_word, first_word(lib_record.get(lib_usage_1)));
}

// --- The upkeep after an add or change: removal pass, writing pass, then
// the entries of words that moved between keys are settled, and DISK-XRF
// is positioned on (old primary word, number).
void Maintenance::update_xrf() {
  std::vector<std::string> removed;
  for (const KeyWord& k : kPassOrder) {
    if (word_of(k.type) == old_word_of(k.type)) continue;
    xrf_old_word = old_word_of(k.type);
    if (kept_word(xrf_old_word) || among(removed, xrf_old_word)) continue;
    removed.push_back(xrf_old_word);
    remove_xrf_word(xrf_old_word, k.type);
  }

  std::vector<std::string> moved;
  for (const KeyWord& k : kPassOrder) {
    if (word_of(k.type) == old_word_of(k.type)) continue;
    xrf_old_word = old_word_of(k.type);
    xrf_new_word = word_of(k.type);
    // A word the record had under another key, now under this one: its
    // entry is there already and is settled below.
    if (is_present_word(xrf_new_word) && old_present_word(xrf_new_word) &&
        !held_by_unchanged_key(xrf_new_word) && !among(moved, xrf_new_word)) {
      moved.push_back(xrf_new_word);
      drop_old_entry();
      continue;
    }
    replace_xrf_word(k.type);
  }

  // Words of the record before and after whose entries may carry the type
  // of a key that no longer holds them.
  std::vector<std::string> settled;
  for (const KeyWord& k : kPassOrder) {
    if (word_of(k.type) == old_word_of(k.type)) continue;
    for (const std::string& w : {old_word_of(k.type), word_of(k.type)}) {
      if (!is_present_word(w) || !old_present_word(w) || keys_holding(w) == 0 || among(settled, w))
        continue;
      settled.push_back(w);
      char type = '0';
      for (const KeyWord& holder : kPassOrder)
        if (lib_record.get(holder.field) == w) type = holder.type;  // the last: primary first
      settle_entry(w, type, keys_holding(w) == 1);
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
  xrf_record.put_text(xrf_word, old_primary_word);
  xrf_record.put_text(xrf_number, lib_record.get(lib_number));
  (void)file_step(disk_xrf.start(xrf_record), "-invalid XREF start (800)", Quiet::on_exception);
}

// --- The words the upkeep compares.

std::string Maintenance::word_of(char type) const {
  for (const KeyWord& k : kPassOrder)
    if (k.type == type) return std::string(lib_record.get(k.field));
  return std::string(16, ' ');
}

const std::string& Maintenance::old_word_of(char type) const {
  return type == '1' ? old_primary_word : type == '2' ? old_secondary_word : old_alternate_word;
}

// A word whose entry the record keeps: one of its present key words, or its
// primary word even when blank (the blank primary entry).
bool Maintenance::kept_word(std::string_view word) const {
  if (word == lib_record.get(lib_primary_word)) return true;
  return is_present_word(word) &&
         (word == lib_record.get(lib_secondary_word) || word == lib_record.get(lib_alternate_word));
}

bool Maintenance::old_present_word(std::string_view word) const {
  return is_present_word(word) &&
         (word == old_primary_word || word == old_secondary_word || word == old_alternate_word);
}

bool Maintenance::held_by_unchanged_key(std::string_view word) const {
  for (const KeyWord& k : kPassOrder)
    if (lib_record.get(k.field) == word && old_word_of(k.type) == word) return true;
  return false;
}

int Maintenance::keys_holding(std::string_view word) const {
  int n = 0;
  for (const KeyWord& k : kPassOrder)
    if (is_present_word(word) && lib_record.get(k.field) == word) ++n;
  return n;
}

}  // namespace olvd
