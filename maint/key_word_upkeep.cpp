#include "maint/key_word_upkeep.h"

#include <array>
#include <string_view>

#include "catalogue/key_words.h"

namespace olvd {

namespace {

struct KeyWord {
  Field field;
  char type;
  std::string KeyWords::*old;
};

// The order of the upkeep's passes.
constexpr std::array<KeyWord, 3> kPassOrder = {{
    {lib_alternate_word, '3', &KeyWords::alternate},
    {lib_secondary_word, '2', &KeyWords::secondary},
    {lib_primary_word, '1', &KeyWords::primary},
}};

bool among(const std::vector<std::string>& words, std::string_view w) {
  for (const std::string& x : words)
    if (x == w) return true;
  return false;
}

// The words the passes compare: the record's as stored, and the old ones.
class Words {
 public:
  Words(const KeyWords& old_words, const LibRecord& record) : old_(old_words), record_(record) {}

  std::string now(const KeyWord& k) const { return std::string(record_.get(k.field)); }
  const std::string& before(const KeyWord& k) const { return old_.*k.old; }
  bool changed(const KeyWord& k) const { return now(k) != before(k); }

  // A word whose entry the record keeps: one of its present key words, or
  // its primary word even when blank (the blank primary entry).
  bool kept(std::string_view word) const {
    if (word == record_.get(lib_primary_word)) return true;
    return is_present_word(word) &&
           (word == record_.get(lib_secondary_word) || word == record_.get(lib_alternate_word));
  }
  bool old_present(std::string_view word) const {
    return is_present_word(word) && (word == old_.primary || word == old_.secondary || word == old_.alternate);
  }
  bool held_by_unchanged_key(std::string_view word) const {
    for (const KeyWord& k : kPassOrder)
      if (record_.get(k.field) == word && before(k) == word) return true;
    return false;
  }
  int keys_holding(std::string_view word) const {
    int n = 0;
    for (const KeyWord& k : kPassOrder)
      if (is_present_word(word) && record_.get(k.field) == word) ++n;
    return n;
  }
  // The type of the key that holds the word, primary first.
  char holder_type(std::string_view word) const {
    char type = '0';
    for (const KeyWord& k : kPassOrder)
      if (record_.get(k.field) == word) type = k.type;
    return type;
  }

 private:
  const KeyWords& old_;
  const LibRecord& record_;
};

}  // namespace

KeyWords KeyWords::of(const LibRecord& r) {
  return {std::string(r.get(lib_primary_word)), std::string(r.get(lib_secondary_word)),
          std::string(r.get(lib_alternate_word))};
}

std::vector<UpkeepChange> upkeep_changes(const KeyWords& old_words, const LibRecord& record) {
  const Words words(old_words, record);
  std::vector<UpkeepChange> changes;
  // The entry of an old word, unless the record still holds that word.
  const auto drop = [&](const std::string& old_word) {
    if (!words.kept(old_word)) changes.push_back({UpkeepChange::Kind::drop, old_word});
  };

  std::vector<std::string> removed;
  for (const KeyWord& k : kPassOrder) {
    if (!words.changed(k)) continue;
    const std::string& old_word = words.before(k);
    if (words.kept(old_word) || among(removed, old_word)) continue;
    removed.push_back(old_word);
    if (is_present_word(old_word)) changes.push_back({UpkeepChange::Kind::remove, old_word, k.type});
  }

  std::vector<std::string> moved;
  for (const KeyWord& k : kPassOrder) {
    if (!words.changed(k)) continue;
    const std::string& old_word = words.before(k);
    const std::string new_word = words.now(k);
    // A word the record had under another key, now under this one: its
    // entry is there already and is settled below.
    if (is_present_word(new_word) && words.old_present(new_word) && !words.held_by_unchanged_key(new_word) &&
        !among(moved, new_word)) {
      moved.push_back(new_word);
      drop(old_word);
      continue;
    }
    const bool blank_new = !is_present_word(new_word);
    if (blank_new && k.type != '1') continue;
    drop(old_word);
    if (blank_new)  // the blank primary entry, as the rebuild writes it
      changes.push_back({UpkeepChange::Kind::settle, new_word, '1', true});
    else
      changes.push_back({UpkeepChange::Kind::write, new_word, k.type});
  }

  // Words of the record before and after whose entries may carry the type
  // of a key that no longer holds them.
  std::vector<std::string> settled;
  for (const KeyWord& k : kPassOrder) {
    if (!words.changed(k)) continue;
    for (const std::string& w : {words.before(k), words.now(k)}) {
      if (!is_present_word(w) || !words.old_present(w) || words.keys_holding(w) == 0 || among(settled, w))
        continue;
      settled.push_back(w);
      changes.push_back({UpkeepChange::Kind::settle, w, words.holder_type(w), words.keys_holding(w) == 1});
    }
  }
  return changes;
}

}  // namespace olvd
