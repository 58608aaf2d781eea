#include "catalogue/key_words.h"

namespace olvd {

std::string first_word(std::string_view usage_line) {
  std::string word(kWordLength, ' ');
  for (std::size_t i = 0; i < kWordLength && i < usage_line.size(); ++i) {
    if (usage_line[i] == ' ') break;
    word[i] = usage_line[i];
  }
  return word;
}

bool is_present_word(std::string_view word) {
  for (char c : word) {
    if (c == ' ') continue;
    // The cast keeps bytes from 0x80 up above the space where char is signed.
    return static_cast<unsigned char>(c) > 0x20;
  }
  return false;
}

std::vector<XrfRecord> entries_of(const LibRecord& r) {
  std::vector<XrfRecord> out;
  entries_of(r, out);
  return out;
}

void entries_of(const LibRecord& r, std::vector<XrfRecord>& out) {
  out.clear();
  auto add = [&](std::string_view word, char type) {
    XrfRecord e;
    e.put_text(xrf_word, word);
    e.put_text(xrf_number, r.get(lib_number));
    e.put_text(xrf_key_type, std::string_view(&type, 1));
    out.push_back(e);
  };
  add(first_word(r.get(lib_usage_1)), '1');
  if (is_present_word(r.get(lib_secondary_word))) add(r.get(lib_secondary_word), '2');
  if (is_present_word(r.get(lib_alternate_word))) add(r.get(lib_alternate_word), '3');
}

}  // namespace olvd
