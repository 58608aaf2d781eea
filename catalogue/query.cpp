// The query language: parsing a query into terms, and matching the terms
// against a record's case-folded bytes.
#include "catalogue/query.h"

#include "catalogue/file_names.h"

#include <string.h>  // memmem
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/text_encoding.h"

namespace olvd {

namespace {

using Term = Query::Term;
using Scope = Term::Scope;

// Small letter -> capital, and an accented letter -> its plain capital,
// over code page 437: é, É, è, ê and ë are all E, so a word typed with or
// without its accents finds the text either way.  Letters with no plain
// form in one byte (æ Æ, the Greek pairs) fold only their case; ß, ƒ and
// the Greek letters with one form stay as they are.
constexpr std::array<unsigned char, 256> kFold = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = static_cast<unsigned char>(c);
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = static_cast<unsigned char>(c - 'a' + 'A');
  constexpr std::pair<unsigned char, unsigned char> kPairs[] = {
      {0x80, 'C'}, {0x87, 'C'},                                          // Ç ç
      {0x81, 'U'}, {0x96, 'U'}, {0x97, 'U'}, {0x9A, 'U'}, {0xA3, 'U'},  // ü û ù Ü ú
      {0x82, 'E'}, {0x88, 'E'}, {0x89, 'E'}, {0x8A, 'E'}, {0x90, 'E'},  // é ê ë è É
      {0x83, 'A'}, {0x84, 'A'}, {0x85, 'A'}, {0x86, 'A'}, {0x8E, 'A'},  // â ä à å Ä
      {0x8F, 'A'}, {0xA0, 'A'},                                          // Å á
      {0x8B, 'I'}, {0x8C, 'I'}, {0x8D, 'I'}, {0xA1, 'I'},               // ï î ì í
      {0x93, 'O'}, {0x94, 'O'}, {0x95, 'O'}, {0x99, 'O'}, {0xA2, 'O'},  // ô ö ò Ö ó
      {0x98, 'Y'},                                                       // ÿ
      {0xA4, 'N'}, {0xA5, 'N'},                                          // ñ Ñ
      {0x91, 0x92},                                                      // æ Æ
      {0xE5, 0xE4},                                                      // σ Σ
      {0xED, 0xE8},                                                      // φ Φ
  };
  for (const auto& [from, to] : kPairs) t[from] = to;
  return t;
}();

// The plain capitals that some accented letter folds to: a record byte
// that is not the letter itself may match one of them, so the probe, which
// looks at the record's own bytes, never picks them.
constexpr std::array<bool, 256> kHasAccentedForms = [] {
  std::array<bool, 256> t{};
  for (int c = 0x80; c < 256; ++c)
    if (kFold[static_cast<std::size_t>(c)] < 0x80) t[kFold[static_cast<std::size_t>(c)]] = true;
  return t;
}();

// The searched part of a record (volume to the last key word), folded once
// per record.  The ASCII pass is written so that the compiler vectorises
// it; bytes from 0x80 up, rare in record text, are mended after it.
constexpr std::size_t kSearchedBegin = lib_volume.offset;
constexpr std::size_t kSearchedEnd = lib_alternate_word.end();

class FoldedRecord {
 public:
  FoldedRecord() = default;  // nothing folded yet
  explicit FoldedRecord(const LibRecord& r) { fold(r.data()); }
  void fold(const char* record) {
    const auto* in = reinterpret_cast<const unsigned char*>(record);
    unsigned char high = 0;
    for (std::size_t i = kSearchedBegin; i < kSearchedEnd; ++i) {
      const unsigned char c = in[i];
      high |= c;
      bytes_[i] = static_cast<char>(static_cast<unsigned char>(c - 'a') < 26 ? c - ('a' - 'A') : c);
    }
    if (high & 0x80)
      for (std::size_t i = kSearchedBegin; i < kSearchedEnd; ++i)
        if (in[i] & 0x80) bytes_[i] = static_cast<char>(kFold[in[i]]);
  }
  std::string_view field(Field f) const { return {bytes_.data() + f.offset, f.length}; }
  std::string_view searched() const { return {bytes_.data() + kSearchedBegin, kSearchedEnd - kSearchedBegin}; }

 private:
  std::array<char, LibRecord::size> bytes_;
};

bool holds(std::string_view text, std::string_view literal) {
  return literal.empty() || ::memmem(text.data(), text.size(), literal.data(), literal.size()) != nullptr;
}

// The end of the longest match of a wildcard pattern that starts at `start`
// in `text`, or npos.  The pattern is run as a set of states (how much of
// it has matched), so no pattern takes more than length x length steps.
// `*` and `?` take no blank.
std::size_t glob_end(std::string_view pattern, std::string_view text, std::size_t start, std::vector<char>& cur,
                     std::vector<char>& next) {
  const std::size_t m = pattern.size();
  cur.assign(m + 1, 0);
  auto close = [&](std::vector<char>& s) {
    for (std::size_t j = 0; j < m; ++j)
      if (s[j] && pattern[j] == '*') s[j + 1] = 1;
  };
  cur[0] = 1;
  close(cur);
  std::size_t best = cur[m] ? start : std::string_view::npos;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    next.assign(m + 1, 0);
    bool any = false;
    for (std::size_t j = 0; j < m; ++j) {
      if (!cur[j]) continue;
      const char p = pattern[j];
      if (p == '*') {
        if (c != ' ') next[j] = 1;
      } else if (p == '?' ? c != ' ' : p == c) {
        next[j + 1] = 1;
      } else {
        continue;
      }
      any = any || next[j] || next[j + 1];
    }
    if (!any) break;
    close(next);
    if (next[m]) best = i + 1;
    cur.swap(next);
  }
  return best;
}

// The leftmost, then longest, match of the term's pattern in `text` at or
// after `from`.
bool find_span(const Term& t, std::string_view text, std::size_t from, std::size_t& begin, std::size_t& length) {
  if (from > text.size()) return false;
  if (!t.wild) {
    if (t.pattern.empty()) return false;
    const void* hit = ::memmem(text.data() + from, text.size() - from, t.pattern.data(), t.pattern.size());
    if (!hit) return false;
    begin = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    length = t.pattern.size();
    return true;
  }
  if (!holds(text.substr(from), t.longest)) return false;
  std::vector<char> cur, next;
  for (std::size_t s = from; s <= text.size(); ++s) {
    const std::size_t end = glob_end(t.pattern, text, s, cur, next);
    if (end != std::string_view::npos) {
      begin = s;
      length = end - s;
      return true;
    }
  }
  return false;
}

// The whole of a field, trailing blanks dropped.
bool whole_match(const Term& t, std::string_view text) {
  text = without_trailing_blanks(text);
  if (!t.wild) return text == t.pattern;
  std::vector<char> cur, next;
  return glob_end(t.pattern, text, 0, cur, next) == text.size();
}

// The fields a word without a prefix is looked for in, in the order the
// text that matched is chosen from.
constexpr std::array<Field, 12> kAnywhere = {lib_usage_1,        lib_usage_2,   lib_usage_3,       lib_usage_4,
                                             lib_usage_5,        lib_usage_6,   lib_primary_word,  lib_secondary_word,
                                             lib_alternate_word, lib_location,  lib_box,           lib_volume};
constexpr std::array<Field, 3> kKeyWords = {lib_primary_word, lib_secondary_word, lib_alternate_word};

bool same(Field a, Field b) { return a.offset == b.offset && a.length == b.length; }
bool is_key_word(Field f) {
  return std::any_of(kKeyWords.begin(), kKeyWords.end(), [f](Field k) { return same(k, f); });
}

// The field a prefix restricts a word to; key: is any of the three words.
Field scope_field(Scope s) {
  switch (s) {
    case Scope::box: return lib_box;
    case Scope::location: return lib_location;
    case Scope::volume: return lib_volume;
    case Scope::size: return lib_size;
    default: return Field{0, 0};
  }
}

// Whether a term can match in `f` at all.
bool applies_to(const Term& t, Field f) {
  switch (t.scope) {
    case Scope::anywhere:
      return std::any_of(kAnywhere.begin(), kAnywhere.end(), [f](Field a) { return same(a, f); });
    case Scope::key: return is_key_word(f);
    case Scope::date: return false;
    case Scope::file: return false;
    default: return same(scope_field(t.scope), f);
  }
}

int record_year(const char* record) { return year_of(std::string_view(record + lib_date.offset, lib_date.length)); }

// For each byte of the searched part, the end of the field it lies in when
// a word without a prefix may match there; 0 for size and the last update.
constexpr std::array<std::uint16_t, LibRecord::size> kFieldEnd = [] {
  std::array<std::uint16_t, LibRecord::size> t{};
  for (Field f : kAnywhere)
    for (std::size_t i = f.offset; i < f.end(); ++i) t[i] = static_cast<std::uint16_t>(f.end());
  return t;
}();

// A plain word anywhere, on the record's own bytes: the probe picks the
// places where two of the word's bytes are in place, sixteen places at a
// time, and only those are compared in full, case folded.  Most records
// have no such place at all.  Measured on the largest catalogue (99,999
// diskettes in a library of 64 KiB pages, page cache warm, a word in no
// record), olvd find takes 23.5 ms with the probe and 37 ms with the plain
// search of the folded record in its place, over a third of its time; "/"
// in the maintenance program 16.5 ms against 29 ms.  Thirty-two places at a
// time (AVX2) made no difference a user could feel, and was dropped.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

// The places of a probe's result that hold 0xff, one bit each.
template <typename Hit>
std::uint32_t lanes_of(const Hit& hit) {
  static_assert(sizeof hit == 16);
#if defined(__SSE2__)
  __m128i v;
  std::memcpy(&v, &hit, sizeof v);
  return static_cast<std::uint32_t>(_mm_movemask_epi8(v));
#else
  std::uint32_t places = 0;
  for (int j = 0; j < 16; ++j)
    if (hit[j]) places |= 1u << j;
  return places;
#endif
}

// Whether the word starts at one of `places` (a bit each) from `k` on.
bool at_one_of(const Term& t, const unsigned char* rec, std::size_t k, std::uint32_t places) {
  const std::size_t m = t.pattern.size(), last = kSearchedEnd - m;
  for (; places != 0; places &= places - 1) {
    const std::size_t at = k + static_cast<std::size_t>(__builtin_ctz(places));
    if (at > last) break;
    if (kFieldEnd[at] == 0 || at + m > kFieldEnd[at]) continue;
    std::size_t i = 0;
    while (i < m && kFold[rec[at + i]] == static_cast<unsigned char>(t.pattern[i])) ++i;
    if (i == m) return true;
  }
  return false;
}

// The places from `k` on, as many as Bytes holds, where both of the
// probe's bytes are (after `lanes` makes a bit of each).
template <typename Bytes, typename Lanes>
inline __attribute__((always_inline)) std::uint32_t probe_hits(const Term& t, const unsigned char* rec, std::size_t k,
                                                               Lanes lanes) {
  const Bytes or0 = Bytes{} | t.probe_or[0], is0 = Bytes{} | t.probe_is[0];
  const Bytes or1 = Bytes{} | t.probe_or[1], is1 = Bytes{} | t.probe_is[1];
  Bytes a, b;
  std::memcpy(&a, rec + k + t.probe_at[0], sizeof a);
  std::memcpy(&b, rec + k + t.probe_at[1], sizeof b);
  return lanes(((a | or0) == is0) & ((b | or1) == is1));
}

// Sixteen places at a time from `k`.  Sixteen bytes from any place up to
// the last a match may start at stay within the record.
bool probe_from(const Term& t, const unsigned char* rec, std::size_t k) {
  static_assert(kSearchedEnd + 16 <= LibRecord::size);
  const std::size_t last = kSearchedEnd - t.pattern.size();
  for (; k <= last; k += 16) {
    const std::uint32_t places = probe_hits<Bytes16>(t, rec, k, [](const auto& hit) { return lanes_of(hit); });
    if (places != 0 && at_one_of(t, rec, k, places)) return true;
  }
  return false;
}

bool probe_anywhere(const Term& t, const char* record) {
  return probe_from(t, reinterpret_cast<const unsigned char*>(record), kSearchedBegin);
}

bool term_matches(const Term& t, const char* r, FoldedRecord& f, bool& folded) {
  if (t.scope == Scope::anywhere && t.probed) return probe_anywhere(t, r);
  if (t.scope == Scope::date) {
    const int year = record_year(r);
    return year >= t.from_year && year <= t.to_year;
  }
  if (t.scope == Scope::file) return false;  // only a diskette's files hold it
  if (!folded) f.fold(r);
  folded = true;
  std::size_t b = 0, n = 0;
  switch (t.scope) {
    case Scope::anywhere:
      if (!holds(f.searched(), t.wild ? std::string_view(t.longest) : std::string_view(t.pattern))) return false;
      return std::any_of(kAnywhere.begin(), kAnywhere.end(),
                         [&](Field a) { return find_span(t, f.field(a), 0, b, n); });
    case Scope::key:
      return std::any_of(kKeyWords.begin(), kKeyWords.end(), [&](Field k) { return whole_match(t, f.field(k)); });
    case Scope::known: return false;  // not in the record: see Query::matches(record, hits, known_as)
    default: return whole_match(t, f.field(scope_field(t.scope)));
  }
}

// Spans of one term in one field (folded text).
void term_spans(const Term& t, std::string_view text, Field field, std::vector<QueryMatch>& out) {
  if (t.scope == Scope::anywhere) {
    std::size_t from = 0, b = 0, n = 0;
    while (find_span(t, text, from, b, n)) {
      out.push_back(QueryMatch{field, b, n});
      from = b + std::max<std::size_t>(n, 1);
    }
  } else if (whole_match(t, text)) {
    out.push_back(QueryMatch{field, 0, without_trailing_blanks(text).size()});
  }
}

// --- Parsing.

struct Prefix {
  std::string_view name;
  Scope scope;
};
constexpr Prefix kPrefixes[] = {{"box", Scope::box},   {"loc", Scope::location}, {"vol", Scope::volume},
                                {"size", Scope::size}, {"key", Scope::key},      {"date", Scope::date},
                                {"file", Scope::file},
                                {"known", Scope::known}};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where a fault lies, in the words of the message: a column of the typed
// line, or a character of one command-line argument.
struct Place {
  int argument = 0;  // 0: a typed line
  std::string where(std::size_t offset) const {
    if (argument == 0) return " at column " + std::to_string(offset + 1);
    return " in argument " + std::to_string(argument) + " at character " + std::to_string(offset + 1);
  }
};

bool four_digits(std::string_view s, int& year) {
  if (s.size() != 4) return false;
  year = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    year = year * 10 + (c - '0');
  }
  return true;
}

// date:1991, date:1989..1994, date:..1990, date:1995.., and date:none (no
// year at all: the record's year is -1 then).
bool parse_years(std::string_view s, Term& t) {
  std::string none(s);
  for (char& c : none) c = static_cast<char>(kFold[static_cast<unsigned char>(c)]);
  if (none == "NONE") {
    t.from_year = t.to_year = -1;
    return true;
  }
  const std::size_t dots = s.find("..");
  if (dots == std::string_view::npos) {
    if (!four_digits(s, t.from_year)) return false;
    t.to_year = t.from_year;
    return true;
  }
  const std::string_view from = s.substr(0, dots), to = s.substr(dots + 2);
  if (from.empty() && to.empty()) return false;
  t.from_year = 0;
  t.to_year = 9999;
  if (!from.empty() && !four_digits(from, t.from_year)) return false;
  if (!to.empty() && !four_digits(to, t.to_year)) return false;
  return true;
}

void set_pattern(Term& t, std::string_view text) {
  t.pattern.clear();
  for (char c : text) {
    if (c == '*' && !t.pattern.empty() && t.pattern.back() == '*') continue;  // ** is *
    t.pattern += static_cast<char>(kFold[static_cast<unsigned char>(c)]);
  }
  t.wild = t.pattern.find_first_of("*?") != std::string::npos;
  // The probe: the first and the last ASCII byte of a plain word that only
  // its two cases can match.
  t.probed = false;
  if (!t.wild && !t.pattern.empty()) {
    std::size_t found = 0;
    for (std::size_t i = 0; i < t.pattern.size(); ++i) {
      const auto c = static_cast<unsigned char>(t.pattern[i]);
      if (c >= 0x80 || kHasAccentedForms[c]) continue;
      const std::size_t slot = found == 0 ? 0 : 1;
      t.probe_at[slot] = i;
      const bool letter = c >= 'A' && c <= 'Z';
      t.probe_or[slot] = letter ? 0x20 : 0x00;
      t.probe_is[slot] = letter ? static_cast<unsigned char>(c | 0x20) : c;
      if (found++ == 0) {
        t.probe_at[1] = t.probe_at[0];
        t.probe_or[1] = t.probe_or[0];
        t.probe_is[1] = t.probe_is[0];
      }
    }
    t.probed = found > 0;
  }
  t.longest.clear();
  std::size_t run = 0;
  for (std::size_t i = 0; i <= t.pattern.size(); ++i) {
    if (i == t.pattern.size() || t.pattern[i] == '*' || t.pattern[i] == '?') {
      if (i - run > t.longest.size()) t.longest = t.pattern.substr(run, i - run);
      run = i + 1;
    }
  }
}

// One word of the query: `word` is its text, starting at `offset` of what
// the user gave.  In a typed line a word ends at a blank; an argument is
// one word whatever it holds.
bool parse_word(std::string_view word, std::size_t offset, const Place& place, Term& t, std::string& error) {
  std::size_t p = 0;
  auto nothing_after = [&](std::string_view what) {
    error = "nothing after \"" + std::string(what) + "\"" + place.where(offset + p - what.size());
    return false;
  };
  if (word[p] == '-') {
    t.excluded = true;
    ++p;
    if (p == word.size()) return nothing_after("-");
  }
  std::size_t letters = p;
  while (letters < word.size() && is_ascii_letter(word[letters])) ++letters;
  if (letters - p >= 2 && letters < word.size() && word[letters] == ':') {
    std::string name(word.substr(p, letters - p));
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    const auto known = std::find_if(std::begin(kPrefixes), std::end(kPrefixes),
                                    [&](const Prefix& x) { return x.name == name; });
    if (known == std::end(kPrefixes)) {
      error = "unknown prefix \"" + std::string(word.substr(p, std::min<std::size_t>(letters - p, 12))) + ":\"" +
              place.where(offset + p);
      return false;
    }
    t.scope = known->scope;
    const std::size_t prefix_at = p;
    p = letters + 1;
    if (p == word.size()) {
      error = "nothing after \"" + name + ":\"" + place.where(offset + prefix_at);
      return false;
    }
  }
  std::string_view text = word.substr(p);
  if (word[p] == '"') {
    const std::size_t close = word.find('"', p + 1);
    if (close == std::string_view::npos) {
      error = "unclosed quote" + place.where(offset + p);
      return false;
    }
    if (close + 1 != word.size()) {
      error = "text right after the closing quote" + place.where(offset + close + 1);
      return false;
    }
    text = word.substr(p + 1, close - p - 1);
    if (without_trailing_blanks(text).empty()) {
      error = "an empty phrase" + place.where(offset + p);
      return false;
    }
    if (t.scope == Scope::date) text = {};  // a year is not quoted
  }
  if (t.scope == Scope::date) {
    if (!parse_years(text, t)) {
      error = "date: wants 1991, 1989..1994 or none" + place.where(offset + p);
      return false;
    }
    if (t.from_year > t.to_year) {
      error = "the years run backwards" + place.where(offset + p);
      return false;
    }
    return true;
  }
  set_pattern(t, text);
  return true;
}

}  // namespace

Query::Query() = default;
Query::~Query() = default;
Query::Query(const Query&) = default;
Query::Query(Query&&) noexcept = default;
Query& Query::operator=(const Query&) = default;
Query& Query::operator=(Query&&) noexcept = default;

std::optional<Query> Query::parse(std::string_view text, std::string& error) {
  Query q;
  const Place place{};
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    // A word runs to the next blank; a quote at its start (after - and a
    // prefix) runs to the closing quote, blanks and all.
    std::size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != '"') ++end;
    if (end < text.size() && text[end] == '"') {
      const bool opens = end == i || text.substr(i, end - i) == "-" ||
                         (text[end - 1] == ':' && end - i >= 3);
      if (opens) {
        const std::size_t close = text.find('"', end + 1);
        end = close == std::string_view::npos ? text.size() : close + 1;
      }
      while (end < text.size() && text[end] != ' ') ++end;
    }
    Term t;
    if (!parse_word(text.substr(i, end - i), i, place, t, error)) return std::nullopt;
    q.terms_.push_back(std::move(t));
    i = end;
  }
  return q;
}

std::optional<Query> Query::from_arguments(const std::vector<std::string>& arguments, std::string& error) {
  Query q;
  for (std::size_t a = 0; a < arguments.size(); ++a) {
    const std::string_view word = without_trailing_blanks(arguments[a]);
    std::size_t start = 0;
    while (start < word.size() && word[start] == ' ') ++start;
    if (start == word.size()) continue;  // an empty argument adds no word
    Term t;
    if (!parse_word(word.substr(start), start, Place{static_cast<int>(a + 1)}, t, error)) return std::nullopt;
    q.terms_.push_back(std::move(t));
  }
  return q;
}

bool Query::empty() const { return terms_.empty(); }

bool Query::looks_at_known_texts() const {
  return std::any_of(terms_.begin(), terms_.end(),
                     [](const Term& t) { return t.scope == Scope::anywhere || t.scope == Scope::known; });
}

bool Query::matches(const LibRecord& record) const { return matches(record.data()); }

bool Query::matches(const char* record) const {
  if (terms_.empty()) return true;
  FoldedRecord f;  // folded when a term needs it
  bool folded = false;
  for (const Term& t : terms_)
    if (term_matches(t, record, f, folded) == t.excluded) return false;
  return true;
}

bool Query::matches(const char* record, const FileHits* hits, std::string_view known) const {
  if (terms_.empty()) return true;
  FoldedRecord f;
  bool folded = false;
  std::optional<unsigned long> number;  // read when a word's file hits are looked at
  for (std::size_t i = 0; i < terms_.size(); ++i) {
    const Term& t = terms_[i];
    std::size_t b = 0, n = 0;
    bool m = false;
    if (!known.empty() && (t.scope == Scope::known || t.scope == Scope::anywhere)) m = find_span(t, known, 0, b, n);
    if (!m && t.scope != Scope::known) m = term_matches(t, record, f, folded);
    if (!m && hits && i < hits->size() && !(*hits)[i].empty()) {
      if (!number) number = parse_digits(std::string_view(record + lib_number.offset, lib_number.length));
      m = (*hits)[i].count(*number) > 0;
    }
    if (m == t.excluded) return false;
  }
  return true;
}

std::optional<QueryMatch> Query::first_match(const LibRecord& record) const {
  if (!matches(record)) return std::nullopt;
  return where_matched(record);
}

std::optional<QueryMatch> Query::where_matched(const LibRecord& record) const {
  const FoldedRecord folded(record);
  // The leftmost (then longest) match of any word in one field.
  auto first_in = [&](Field f) {
    std::optional<QueryMatch> best;
    const std::string_view text = folded.field(f);
    for (const Term& t : terms_) {
      if (t.excluded || !applies_to(t, f)) continue;
      std::size_t b = 0, n = 0;
      if (t.scope == Scope::anywhere) {
        if (!find_span(t, text, 0, b, n)) continue;
      } else if (whole_match(t, text)) {
        n = without_trailing_blanks(text).size();
      } else {
        continue;
      }
      if (!best || b < best->begin || (b == best->begin && n > best->length)) best = QueryMatch{f, b, n};
    }
    return best;
  };
  for (Field f : kAnywhere)
    if (const auto m = first_in(f)) return m;
  return first_in(lib_size);
}

std::vector<QueryMatch> Query::spans_in(const LibRecord& record, Field field) const {
  std::vector<QueryMatch> spans;
  const FoldedRecord folded(record);
  const std::string_view text = field.offset >= kSearchedBegin && field.end() <= kSearchedEnd
                                    ? folded.field(field)
                                    : std::string_view{};
  for (const Term& t : terms_)
    if (!t.excluded && applies_to(t, field)) term_spans(t, text, field, spans);
  std::sort(spans.begin(), spans.end(), [](const QueryMatch& a, const QueryMatch& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.length > b.length;
  });
  // Overlapping spans become one.
  std::vector<QueryMatch> merged;
  for (const QueryMatch& s : spans) {
    if (!merged.empty() && s.begin <= merged.back().begin + merged.back().length) {
      QueryMatch& m = merged.back();
      m.length = std::max(m.begin + m.length, s.begin + s.length) - m.begin;
    } else {
      merged.push_back(s);
    }
  }
  return merged;
}

std::vector<std::size_t> Query::path_words() const {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < terms_.size(); ++i)
    if (terms_[i].scope == Scope::anywhere || terms_[i].scope == Scope::file) out.push_back(i);
  return out;
}

std::vector<std::string> Query::path_pieces(std::size_t word) const {
  std::vector<std::string> out;
  const std::string& p = terms_[word].pattern;
  std::size_t run = 0;
  for (std::size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '*' || p[i] == '?') {
      if (i - run >= 3) out.push_back(folded_piece(p.substr(run, i - run)));
      run = i + 1;
    }
  }
  return out;
}

bool Query::name_of_word(std::size_t word, std::string& folded, bool& prefix) const {
  const Term& t = terms_[word];
  if (t.scope != Scope::file) return false;
  std::string_view name = t.pattern;
  prefix = name.ends_with('*');
  if (prefix) name.remove_suffix(1);
  if (name.empty() || name.find_first_of("*?/") != std::string_view::npos) return false;
  folded = folded_piece(name);
  return true;
}

namespace {

// A name pattern over a whole name: `*` any run and `?` any one character
// within one name (never "/"), blanks included.
bool name_glob(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, back = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      back = t;
    } else if (p < pattern.size() && text[t] != '/' && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '/' && text[t] == '/') {
      ++p, ++t;
    } else if (star != std::string_view::npos && text[back] != '/') {
      p = star + 1;
      t = ++back;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

namespace {

// Whether a term matches a field's folded text.
bool term_matches_text(const Term& t, std::string_view text) {
  std::size_t b = 0, n = 0;
  return t.scope == Scope::anywhere ? find_span(t, text, 0, b, n) : whole_match(t, text);
}

// The fields a row may show, in the order first_match tries them.
constexpr std::array<Field, 13> kShown = {lib_usage_1,        lib_usage_2,        lib_usage_3,  lib_usage_4,
                                          lib_usage_5,        lib_usage_6,        lib_primary_word,
                                          lib_secondary_word, lib_alternate_word, lib_location, lib_box,
                                          lib_volume,         lib_size};

std::string_view label_of(Field f) {
  static constexpr std::string_view kLines[] = {"line 1", "line 2", "line 3", "line 4", "line 5", "line 6"};
  for (int n = 1; n <= 6; ++n)
    if (same(f, lib_usage_line(n))) return kLines[n - 1];
  if (is_key_word(f)) return "key";
  if (same(f, lib_location)) return "loc";
  if (same(f, lib_box)) return "box";
  if (same(f, lib_volume)) return "vol";
  return "size";
}

}  // namespace

bool Query::matches_path(std::size_t word, std::string_view path) const {
  const Term& t = terms_[word];
  if (path.ends_with('/')) path.remove_suffix(1);
  // Folded into a buffer of the thread's own: millions of paths may pass.
  thread_local std::string folded;
  folded_cp437_of_name(path, folded);
  if (t.scope == Scope::anywhere) {
    std::size_t b = 0, n = 0;
    return find_span(t, folded, 0, b, n);
  }
  const std::size_t slash = folded.rfind('/');
  const std::string_view name = slash == std::string::npos ? std::string_view(folded)
                                                           : std::string_view(folded).substr(slash + 1);
  return name_glob(t.pattern, name) || name_glob(t.pattern, folded);
}

bool Query::only_file_words() const {
  if (terms_.empty()) return false;
  for (const Term& t : terms_)
    if (t.scope != Scope::file || t.excluded) return false;
  return true;
}

bool Query::matches(const char* record, const FileHits& hits) const { return matches(record, &hits, {}); }

const std::string* Query::matched_path(const LibRecord& record, const FileHits& hits) const {
  FoldedRecord f;
  bool folded = false;
  const unsigned long number = record.number(lib_number);
  for (std::size_t i = 0; i < terms_.size() && i < hits.size(); ++i) {
    const Term& t = terms_[i];
    if (t.excluded || hits[i].empty()) continue;
    const auto hit = hits[i].find(number);
    if (hit != hits[i].end() && !term_matches(t, record.data(), f, folded)) return &hit->second;
  }
  return nullptr;
}

std::vector<Query::RowPart> Query::row_parts(const LibRecord& record) const {
  const FoldedRecord folded(record);
  std::array<bool, kShown.size()> shown{};
  shown[0] = true;  // usage line 1, always
  for (const Term& t : terms_) {
    if (t.excluded || t.scope == Scope::date) continue;
    auto matched_in = [&](Field f) { return applies_to(t, f) && term_matches_text(t, folded.field(f)); };
    const auto first = std::find_if(kShown.begin(), kShown.end(), matched_in);
    if (first != kShown.end()) shown[static_cast<std::size_t>(first - kShown.begin())] = true;
  }
  std::vector<RowPart> parts{{lib_usage_1, {}}};
  for (std::size_t i = 1; i < kShown.size(); ++i)
    if (shown[i]) parts.push_back(RowPart{kShown[i], label_of(kShown[i])});
  return parts;
}

std::string Query::row_text(const LibRecord& record, std::size_t width) const {
  std::string line_1, elsewhere;
  for (const RowPart& p : row_parts(record)) {
    const std::string_view text = without_trailing_blanks(record.get(p.field));
    if (p.label.empty()) {
      line_1 = text;
      continue;
    }
    elsewhere.append(kRowSeparator).append(p.label).append(": ").append(text);
  }
  if (line_1.empty() && !elsewhere.empty()) elsewhere.erase(0, kRowSeparator.size());
  if (width != std::string::npos && line_1.size() + elsewhere.size() > width)
  {
    line_1.resize(std::max(std::min(line_1.size(), kLine1Kept), width > elsewhere.size() ? width - elsewhere.size() : 0));
    line_1 = without_trailing_blanks(line_1);
  }
  std::string text = line_1 + elsewhere;
  if (text.size() > width) text.resize(width);
  return text;
}

unsigned char folded_byte(unsigned char c) { return kFold[c]; }

std::string folded_text(std::string_view cp437) {
  std::string s(cp437);
  for (char& c : s) c = static_cast<char>(kFold[static_cast<unsigned char>(c)]);
  return s;
}

}  // namespace olvd
