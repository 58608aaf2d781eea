// Query: the one query language of "find any text" ("/" in OLVDUPDT and
// olvd find).  A query is words separated by blanks; a record matches when
// every word matches somewhere in its usage lines, key words, location, box
// or volume.  Case is folded over code page 437 (é matches É); `*` is any
// run of characters and `?` any one, within a word; "two words" is a
// phrase; -word excludes; box: loc: vol: size: key: restrict a word to one
// field, known: to what an identified diskette is known as (see matches()); date:1989..1994 and date:1991 select by four-digit year (a record's
// two-digit year read as POSIX %y reads it), date:none the diskettes with no
// year (00/00/00), which no range of years takes.  Accents are folded too:
// an accented letter matches its plain letter both ways (cafe finds Café).
//
// How a word matches:
//   a word or phrase   anywhere in one of those fields, also inside a longer
//                      word ("dos" finds MS-DOS); a phrase does not run from
//                      one usage line into the next
//   box: loc: vol:     the whole field, its trailing blanks dropped
//   size: key:         (box:B1 is box B1, not B12; box:B1* is both);
//                      key: any one of the three key words whole
//   date:              date:1991, date:1989..1994, date:..1990, date:1995..,
//                      date:none
// `*` and `?` never match a blank, so they stay within a word.  A prefix is
// two letters or more and a colon at the start of a word (so "C:\DOS" is
// text); an unknown one is refused, and a quoted word is always text.
//
// Text is code page 437 throughout (the record's bytes; a query typed in the
// locale's encoding is mapped first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/lib_record.h"

namespace olvd {

// Where a record matched, for showing the text that matched: the field
// (a usage line, a key word, location, box or volume) and the span of the
// match within it.
struct QueryMatch {
  Field field;
  std::size_t begin = 0, length = 0;
};

// What the file index gave for a query's words: per word (in the query's
// order), the diskettes whose file paths it matches, each with the first
// such path (UTF-8).  Empty for a word that looks at no path.
using FileHits = std::vector<std::map<unsigned long, std::string>>;

class Query {
 public:
  // Out of line, where a term is a complete type, so that a query can be
  // held and passed by value anywhere.
  Query();
  ~Query();
  Query(const Query&);
  Query(Query&&) noexcept;
  Query& operator=(const Query&);
  Query& operator=(Query&&) noexcept;

  // A query typed as one line.  Empty, with `error` saying what is wrong and
  // where (an unclosed quote, an unknown prefix), when it cannot be parsed.
  static std::optional<Query> parse(std::string_view text, std::string& error);
  // A query given as command-line arguments: each argument is one word, and
  // an argument that holds blanks is one phrase.
  static std::optional<Query> from_arguments(const std::vector<std::string>& arguments, std::string& error);

  // No words: every record matches.
  bool empty() const;
  // Whether a word can look at what an identified diskette is known as (a
  // word without a prefix, or known:, excluded or not): without one, the
  // known texts need not be read.
  bool looks_at_known_texts() const;
  bool matches(const LibRecord& record) const;
  // The same over a record's bytes (LibRecord::size of them).  known:
  // words match nothing here: see the overload with what a diskette is
  // known as, below.
  bool matches(const char* record) const;
  // The first place a word (not an excluded one) matched; empty when the
  // record does not match or the query has no text word.  Fields are tried
  // in the order usage lines 1 to 6, the three key words, location, box,
  // volume, size.
  std::optional<QueryMatch> first_match(const LibRecord& record) const;
  // The same for a record already known to match, without testing it again.
  std::optional<QueryMatch> where_matched(const LibRecord& record) const;
  // Every span in `field` that a word (not an excluded one) matched, in
  // order and not overlapping, for marking the matched text.
  std::vector<QueryMatch> spans_in(const LibRecord& record, Field field) const;

  // The file index.  A plain word also matches the paths of a diskette's
  // files (anywhere in the path, as in a field); file:NAME matches only
  // them, the whole name of a file or its whole path (file:*.EXE,
  // file:GAMES/*), `*` and `?` there within one name, blanks included.
  // A diskette matches when every word matches its record or one of its
  // files; an excluded word excludes it when it matches either.
  //
  // The words that look at paths, by their place in the query.
  std::vector<std::size_t> path_words() const;
  // The runs of a word's text without wildcards, three characters or more,
  // folded as the file index's trigram table holds them (UTF-8): a path
  // the word matches holds each of them.
  std::vector<std::string> path_pieces(std::size_t word) const;
  // For a file: word of one whole name (no "/", no "?", a "*" at its end
  // only): that name, or its start when `prefix`, folded as the file
  // index's name list holds names (UTF-8).  False for any other word.
  bool name_of_word(std::size_t word, std::string& folded, bool& prefix) const;
  // Whether word `word` matches a path (UTF-8) of the file index.
  bool matches_path(std::size_t word, std::string_view path) const;
  // Whether every word is a file: word, none excluded: the diskettes that
  // match are then among those of every word's hits, and only their
  // records need be read.
  bool only_file_words() const;
  // A record's diskette with the file index's hits (one entry per word).
  bool matches(const char* record, const FileHits& hits) const;
  // Both of the above at once, and for a diskette identified from a hash
  // list, what it is known as (the entry's name, description and
  // publisher, code page 437, already folded by folded_text(): the known
  // texts are folded once when they are read, not at every record tested):
  // a word matches in the record, in what the
  // diskette is known as, or through its files' hits (either may be
  // absent: null, empty).  A word without a prefix also matches in what
  // it is known as, anywhere in it, and known:WORD matches only there, as
  // a word without a prefix does in a field; without that text known:
  // words match nothing.
  bool matches(const char* record, const FileHits* hits, std::string_view known_as) const;
  // For a record that matched with `hits`: the path of the first word that
  // matched only in the diskette's files; null when every word matched the
  // record itself.
  const std::string* matched_path(const LibRecord& record, const FileHits& hits) const;
  // What a row of found diskettes shows: usage line 1, which says what the
  // diskette is, then each field where a word matched that did not match
  // in usage line 1 (each field once, in the order first_match tries
  // them).  `label` names the field as a query does ("line 3", "key",
  // "box"); it is empty for usage line 1.
  struct RowPart {
    Field field;
    std::string_view label;
  };
  std::vector<RowPart> row_parts(const LibRecord& record) const;
  // The row's text as code page 437: usage line 1, then for each other part
  // kRowSeparator, its label, ": " and its text, trailing blanks dropped
  // (`olvd find` and "/" in OLVDUPDT write rows so).  Within `width`
  // columns, usage line 1 gives way (down to kLine1Kept characters) so that
  // what matched elsewhere shows; what is still too long is cut.
  std::string row_text(const LibRecord& record, std::size_t width = std::string::npos) const;
  static constexpr std::size_t kLine1Kept = 20;
  static constexpr std::string_view kRowSeparator = " | ";

  struct Term {  // one parsed word
    enum class Scope : std::uint8_t { anywhere, box, location, volume, size, key, date, file, known };
    Scope scope = Scope::anywhere;
    bool excluded = false;
    std::string pattern;   // case-folded; '*' and '?' are wildcards
    std::string longest;   // the longest run of pattern without wildcards
    bool wild = false;     // pattern holds '*' or '?'
    int from_year = 0, to_year = 0;  // date: the years, both included
    // The quick test of a plain word over the record's own bytes: two of
    // its ASCII bytes (at `probe_at`), each compared after OR-ing `probe_or`
    // (0x20 for a letter, so both cases pass).  `probed`: the word has one.
    bool probed = false;
    std::size_t probe_at[2] = {0, 0};
    unsigned char probe_or[2] = {0, 0}, probe_is[2] = {0, 0};
  };

 private:
  std::vector<Term> terms_;
};

// A code page 437 byte as words are compared: its case and accent folded
// (small letters to capitals, é and É to E, ü to U, æ to Æ, ...); other
// bytes are kept.
unsigned char folded_byte(unsigned char c);
std::string folded_text(std::string_view cp437);

}  // namespace olvd
