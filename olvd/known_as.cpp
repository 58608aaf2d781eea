/*
 * Finds which entries of the published lists a diskette image matches by its digests, and keeps
 * the result in KnwRecord records. EntryIndex::load() reads the list file once through add(),
 * which files each entry under one digest and marks a bit filter; matches() asks the filter before
 * it searches the index. A match then goes to described() for display or through known_record()
 * into a record, whose digests kept_digests() can later read back in place of computing them
 * again.
 */
#include "olvd/known_as.h"

#include <sys/stat.h>

#include <algorithm>

#include "catalogue/img_record.h"
#include "olvd/dfxml.h"
#include "olvd/list_reader.h"
#include "platform/file_service/indexed_file.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

// The size is part of the key because 32 bits alone agree by chance too easily. matches() builds
// the same key by hand in its own buffer, so the two must change together: "c", the CRC, then the
// size in decimal, such as "737280".
std::string crc_key(const std::string& crc, std::uint64_t size) { return "c" + crc + std::to_string(size); }

}  // namespace

bool EntryIndex::load(std::string& why) {
  struct stat sb {};
  // With no list file the index stays empty, which is no failure: matches() then finds nothing.
  if (::stat(kListFileName, &sb) != 0) return true;
  HashLists lists;
  if (!lists.open(kListFileName, false).ok() || !lists.each_entry([&](const ListMatch& m) {
        add(m);
        return true;
      }).ok()) {
    why = lists.last_error();
    return false;
  }
  return true;
}

// The digests are evenly spread bytes: their leading ones are slot
// enough, told apart by kind.
std::size_t EntryIndex::slot(std::string_view digest, char kind) {
  // The kind is mixed in so that an MD5 and a SHA-1 with the same first four bytes usually fall in
  // different slots. A clash costs only a needless search, as the full key decides.
  std::uint32_t v = static_cast<unsigned char>(kind) * 0x9E3779B1u;
  for (std::size_t i = 0; i < 4 && i < digest.size(); ++i) v ^= static_cast<std::uint32_t>(static_cast<unsigned char>(digest[i])) << (8 * i);
  return v & ((std::size_t{1} << kFilterBits) - 1);
}

// An entry is filed under its strongest digest alone: SHA-1, else MD5, else CRC-32 with size. It
// can therefore come up only once in a lookup, however many of its digests agree.
void EntryIndex::add(ListMatch m) {
  if (may_be_.empty()) may_be_.assign((std::size_t{1} << kFilterBits) / 64, 0);
  // The index the entry will have once it is pushed at the end; the push comes last because it
  // moves `m` away, digests included.
  const std::size_t i = entries_.size();
  const auto mark = [&](std::string_view digest, char kind) {
    const std::size_t at = slot(digest, kind);
    // Slot 130 is bit 2 of word 2.
    may_be_[at / 64] |= std::uint64_t{1} << (at % 64);
  };
  if (!m.entry.sha1.empty()) {
    by_digest_.emplace("s" + m.entry.sha1, i);
    mark(m.entry.sha1, 's');
    by_sha1_ = true;
  } else if (!m.entry.md5.empty()) {
    by_digest_.emplace("m" + m.entry.md5, i);
    mark(m.entry.md5, 'm');
    by_md5_ = true;
  } else {
    by_digest_.emplace(crc_key(m.entry.crc32, m.entry.size.value_or(0)), i);
    mark(m.entry.crc32, 'c');
    by_crc32_ = true;
  }
  entries_.push_back(std::move(m));
}

std::vector<const ListMatch*> EntryIndex::matches(const ListDigests& d) const {
  return matches(d.sha1, d.md5, d.crc32, d.bytes);
}

// The pointers returned lead into entries_, so they are good only while the index lives and is not
// added to. SHA-1 matches come first, then MD5, then CRC-32; entries sharing a digest are all
// returned.
std::vector<const ListMatch*> EntryIndex::matches(std::string_view sha1, std::string_view md5, std::string_view crc32,
                                                  std::uint64_t size) const {
  std::vector<const ListMatch*> out;
  if (may_be_.empty()) return out;
  const auto may_be = [&](std::string_view digest, char kind) {
    const std::size_t at = slot(digest, kind);
    // A clear bit proves that no entry has this digest; a set one only that it may be there.
    return (may_be_[at / 64] >> (at % 64) & 1) != 0;
  };
  // The key looked up, its buffer kept between lookups (one per thread).
  thread_local std::string key;
  const auto look = [&] {
    const auto [from, to] = by_digest_.equal_range(key);
    for (auto it = from; it != to; ++it) out.push_back(&entries_[it->second]);
  };
  if (by_sha1_ && !sha1.empty() && may_be(sha1, 's')) {
    key.assign(1, 's').append(sha1);
    look();
  }
  if (by_md5_ && !md5.empty() && may_be(md5, 'm')) {
    key.assign(1, 'm').append(md5);
    look();
  }
  if (by_crc32_ && !crc32.empty() && may_be(crc32, 'c')) {
    key.assign(1, 'c').append(crc32).append(std::to_string(size));
    look();
  }
  return out;
}

// Gives, for example, "list:set part  Title (Publisher, 1992), diskette 1 of 3"; an empty part,
// publisher or year drops out with its punctuation.
std::string described(const ListMatch& m) {
  const ListEntry& e = m.entry;
  std::string text = m.list + ":" + e.set_name + (e.part.empty() ? "" : " " + e.part) + "  " + e.description;
  std::string by = e.publisher;
  if (!e.year.empty()) by += (by.empty() ? "" : ", ") + e.year;
  if (!by.empty()) text += " (" + by + ")";
  text += ", diskette " + std::to_string(e.position) + " of " + std::to_string(e.count);
  return printable(text);
}

KnwRecord known_record(unsigned long number, const std::string& sha256, const ListDigests& d,
                       const ListMatch* match) {
  KnwRecord k;
  set_up_blank_known(k);
  k.put_digits(knw_number, number);
  k.put_text(knw_sha256, sha256);
  k.put_text(knw_crc32, hex_of(d.crc32));
  k.put_text(knw_md5, hex_of(d.md5));
  k.put_text(knw_sha1, hex_of(d.sha1));
  // Without a match the digests are still recorded, and the list fields stay as the blank record
  // has them.
  if (match) put_known_as(k, *match);
  return k;
}

void put_known_as(KnwRecord& k, const ListMatch& match) {
  const ListEntry& e = match.entry;
  k.put_text(knw_list, match.list);
  k.put_text(knw_entry, e.set_name);
  k.put_text(knw_part, e.part);
  // A position or count above 999 is stored as 999.
  k.put_digits(knw_position, std::min(e.position, 999u));
  k.put_digits(knw_count, std::min(e.count, 999u));
  k.put_text(knw_description, cp437_or_question(e.description));
  k.put_text(knw_publisher, cp437_or_question(e.publisher));
  k.put_text(knw_year, cp437_or_question(e.year));
}

bool kept_digests(const KnwRecord& k, const std::string& sha256, std::uint64_t bytes, ListDigests& d) {
  // The digests count only for the same image content. An empty sha256 is refused first, or it
  // would equal the blank field of a record that has none.
  if (sha256.empty() || trimmed(k.get(knw_sha256)) != sha256) return false;
  d.crc32 = raw_of_hex(k.get(knw_crc32), 4);
  d.md5 = raw_of_hex(k.get(knw_md5), 16);
  d.sha1 = raw_of_hex(k.get(knw_sha1), 20);
  d.bytes = bytes;
  return !d.sha1.empty() && !d.md5.empty() && !d.crc32.empty();
}

std::string cp437_or_question(std::string_view utf8) {
  std::string out, one;
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t u = 0;
    const int n = utf8_length(utf8, i, u);
    if (n <= 0) {
      // Bytes that are no character (or one cut short) are one "?", their
      // continuation bytes with them; what follows is read as it is.
      out += '?';
      // Stepping over the first byte at once keeps the loop moving: "A", 0xE2, 0x82, "B" becomes
      // "A?B".
      for (++i; i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80;) ++i;
      continue;
    }
    std::size_t bad = 0;
    if (cp437_of_text(utf8.substr(i, n), one, bad) && one.size() == 1) out += one;
    else out += '?';
    i += static_cast<std::size_t>(n);
  }
  return out;
}

bool make_known_file(std::string& why) {
  struct stat sb {};
  // A file already there is left untouched, whatever it holds; only a missing one is opened for
  // output and closed again, to exist without records.
  if (::stat(kDiskKnw.name.data(), &sb) == 0) return true;
  IndexedFile made(kDiskKnw);
  FileStatus s = made.open(OpenMode::output);
  if (s.ok()) s = made.close();
  if (!s.ok()) {
    why = std::string(kDiskKnw.name) + " could not be made: " + status_words(s, made.last_error());
    return false;
  }
  return true;
}

}  // namespace olvd::cli
