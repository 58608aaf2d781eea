// The key-word upkeep of OLVDUPDT as a pure function: from the key words a
// record had when an add or change began and the record as it is stored,
// the changes to its DISK-XRF entries, in the order they are made.
//
// It compares each key word with the word it had (the old words) and,
// key by key in the order alternate, secondary, primary:
//   1. removes the entries of old words the record no longer holds;
//   2. gives each changed key its entry: the entry of the old word goes
//      unless the record still holds that word, and the new word is written
//      (a cleared secondary or alternate word gets none; a cleared primary
//      word gets the blank entry, as the rebuild writes it);
//   3. settles the words that moved from one key to another: their entry
//      stays, with the type of the key that now holds them.
// A word is an entry of the record once, whatever its type, since the key
// of DISK-XRF is word and number; a secondary or alternate word typed equal
// to another key word of the record meets that entry when written (the
// duplicate-key message), and the entry there stays.
#pragma once

#include <string>
#include <vector>

#include "catalogue/lib_record.h"

namespace olvd {

// The three key words of a record, 16 characters each.
struct KeyWords {
  std::string primary = std::string(16, ' ');
  std::string secondary = std::string(16, ' ');
  std::string alternate = std::string(16, ' ');

  static KeyWords of(const LibRecord& r);
};

struct UpkeepChange {
  enum class Kind {
    remove,  // remove the entry; its absence is reported with `type`
    drop,    // remove the entry if it is there, silently
    write,   // write the entry of `type` (a duplicate is reported)
    settle,  // make sure the entry is there; with fix_type, of `type`
  };
  Kind kind;
  std::string word;
  char type = '1';
  bool fix_type = false;
  bool operator==(const UpkeepChange&) const = default;
};

std::vector<UpkeepChange> upkeep_changes(const KeyWords& old_words, const LibRecord& record);

}  // namespace olvd
