// The walk every file system reader feeds: the listing for the record, the
// rows of the file index, the digests.  Part of the image reader module.
#include <algorithm>
#include <ctime>

#include "olvd/medium.h"
#include "platform/console/console.h"  // append_utf8
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

// Midnight of 1 January 1980 in local time. The negative tm_isdst leaves it to mktime whether
// daylight saving applies.
std::time_t start_of_1980() {
  std::tm t{};
  t.tm_year = 80;
  t.tm_mon = 0;
  t.tm_mday = 1;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// A character of a name as it is kept: a control character as the glyph
// of its code page 437 byte, a C1 control as the replacement character.
void append_name_char(std::string& out, char32_t c) {
  if (c < 0x20 || c == 0x7F) append_utf8(out, text_char_of(static_cast<unsigned char>(c)));
  else if (c >= 0x80 && c < 0xA0) append_utf8(out, 0xFFFD);
  else append_utf8(out, c);
}

// Each byte is its own code point, so 0xE9 gives U+00E9. No input can fail, which is why
// utf8_name() falls back on it.
void latin1_name(std::string_view bytes, std::string& out) {
  for (char b : bytes) append_name_char(out, static_cast<unsigned char>(b));
}

// Strict decoding: false at the first malformed sequence, with the characters before it already in
// `out`, so the caller has to clear it before trying another encoding.
bool utf8_of_utf8(std::string_view s, std::string& out) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The sequence's length from its lead byte: 0xE2 >> 4 is 0xE, so 3 bytes. A stray continuation
    // byte such as 0x80 matches no pattern and gives 0.
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    // The smallest code point each length may carry, indexed by n. It rejects overlong forms: C0
    // AF decodes to 0x2F, below the 0x80 a two-byte sequence needs. Surrogates and values past
    // 0x10FFFF are refused as well.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
    append_name_char(out, c);
    i += n;
  }
  return true;
}

// Unlike the UTF-8 decoder this goes on past bad input: a lone surrogate becomes U+FFFD and an odd
// last byte is dropped. Either makes the result false, but `out` still holds the name.
bool utf8_of_utf16(std::string_view s, std::string& out) {
  bool whole = s.size() % 2 == 0;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    char32_t c = static_cast<unsigned char>(s[i]) | (static_cast<unsigned char>(s[i + 1]) << 8);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < s.size()) {
      const char32_t low = static_cast<unsigned char>(s[i + 2]) | (static_cast<unsigned char>(s[i + 3]) << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i skips the
        // low half just used.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
      whole = false;
    }
    append_name_char(out, c);
  }
  return whole;
}

}  // namespace

bool utf8_name(std::string_view bytes, NameEncoding encoding, std::string& out) {
  out.clear();
  switch (encoding) {
    case NameEncoding::cp437:
      for (char b : bytes) append_name_char(out, text_char_of(static_cast<unsigned char>(b)));
      return true;
    case NameEncoding::latin1:
      latin1_name(bytes, out);
      return true;
    case NameEncoding::utf16:
      return utf8_of_utf16(bytes, out);
    case NameEncoding::utf8:
      break;
  }
  if (utf8_of_utf8(bytes, out)) return true;
  // The failed attempt may have left the start of the name here.
  out.clear();
  latin1_name(bytes, out);
  return false;
}

// The Medium is held by reference and filled in place, so it must outlive the walk.
MediumWalk::MediumWalk(Medium& medium, std::time_t now) : medium_(medium), now_(now), earliest_(start_of_1980()) {}

void MediumWalk::trouble(const std::string& note) {
  medium_.incomplete = true;
  medium_.notes.push_back(note);
}

void MediumWalk::remark(const std::string& note) { medium_.notes.push_back(note); }

bool MediumWalk::add(const std::string& parent, const WalkEntry& entry, ContentReader* content, std::string& path) {
  // Tested before counting, so entry_count stops at kMaxEntries, and `cut` is set only when a
  // further entry is offered.
  if (medium_.entry_count >= kMaxEntries) {
    medium_.cut = true;
    return false;
  }
  ++medium_.entry_count;
  std::string name;
  const bool decoded = utf8_name(entry.name, entry.encoding, name);
  if (name.empty()) name = "\xEF\xBF\xBD";  // a name of no characters still has its row
  // The slash at a directory's end lets the path serve as `parent` unchanged: "DOCS/" and "A.TXT"
  // join to "DOCS/A.TXT".
  path = parent + name + (entry.directory ? "/" : "");
  if (medium_.entries.size() < kKeptNames) {
    std::string shown = cp437_name(parent + name);
    std::replace(shown.begin(), shown.end(), '/', '\\');
    medium_.entries.push_back({shown, entry.directory});
  }
  FileRow row;
  row.path = path;
  row.mtime = entry.mtime;
  row.attributes = entry.attributes;
  row.note = entry.note;
  if (!decoded) row.note += std::string(row.note.empty() ? "" : "; ") + "the name's bytes are not of its encoding (kept as Latin-1)";
  if (entry.regular) {
    row.size = entry.size;
    ++medium_.file_count;
    medium_.bytes_used += entry.size;
    // A time of 0 (none) falls below earliest_, and one past now_, as from a wrong clock, is
    // passed over, so neither becomes the newest.
    if (entry.modified >= earliest_ && entry.modified <= now_ && entry.modified > medium_.newest)
      medium_.newest = entry.modified;
    if (content) digest(row, entry, *content);
  }
  // The row goes in after digest() has filled it and before the archive members digest() left in
  // members_, so that an archive is followed directly by its contents. Members add rows only, not
  // to entry_count or file_count.
  medium_.files.push_back(std::move(row));
  for (FileRow& m : members_) medium_.files.push_back(std::move(m));
  members_.clear();
  return true;
}

namespace {

// A file's content passed on to the digests and kept, up to a bound, for
// the archive reader.
class KeepingReader : public ContentReader {
 public:
  KeepingReader(ContentReader& inner, std::uint64_t keep) : inner_(inner), keep_(keep) {}
  long long read(char* into, std::size_t size, std::string& why) override {
    const long long n = inner_.read(into, size, why);
    // Once a piece does not fit, too_long_ stays set and kept() gives nothing, since an archive
    // with a gap is of no use. The digests still get every piece.
    if (n > 0 && kept_.size() + static_cast<std::uint64_t>(n) <= keep_) kept_.append(into, static_cast<std::size_t>(n));
    else if (n > 0) too_long_ = true;
    return n;
  }
  std::string_view kept() const { return too_long_ ? std::string_view() : std::string_view(kept_); }

 private:
  ContentReader& inner_;
  std::uint64_t keep_;
  std::string kept_;
  bool too_long_ = false;
};

}  // namespace

// A file larger than the whole medium cannot be what it says: its digests
// are left empty rather than read from wherever its chain leads.
void MediumWalk::digest(FileRow& row, const WalkEntry& entry, ContentReader& content) {
  const auto noted = [&](const std::string& why) { row.note += (row.note.empty() ? "" : "; ") + why; };
  // A medium size of 0 means it is not known, and the test is then left out.
  if (medium_.size > 0 && entry.size > medium_.size) {
    noted("larger than the diskette: not digested");
    return;
  }
  std::uint64_t bytes = 0;
  std::string why;
  const bool may_be_archive = entry.size > 0 && entry.size <= kArchiveBytes;
  // The bound is the size the entry states, so content that runs longer is not kept; a bound of 0
  // keeps nothing.
  KeepingReader keeping(content, may_be_archive ? entry.size : 0);
  if (!digest_content(keeping, row, bytes, why)) {
    // Digests of part of a file would pass for those of the whole.
    row.crc32.clear(), row.md5.clear(), row.sha1.clear(), row.sha256.clear();
    noted("could not be read: " + why);
    trouble(row.path + ": could not be read (" + why + ")");
    return;
  }
  // Here the digests stay, being those of the bytes that were read, but the row says so and the
  // medium counts as incomplete.
  if (bytes != entry.size) {
    noted(std::to_string(bytes) + " bytes read of " + std::to_string(entry.size));
    trouble(row.path + ": " + std::to_string(bytes) + " bytes could be read of its " + std::to_string(entry.size));
    return;
  }
  // The result is not needed: false only means an ordinary file. budget_ is shared by all archives
  // of the walk.
  if (may_be_archive && !keeping.kept().empty())
    list_archive(row.path, keeping.kept(), budget_, members_, medium_.notes);
}

}  // namespace olvd::cli
