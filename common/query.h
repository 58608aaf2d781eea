// Query: the one query language of "find any text" ("/" in OLVDUPDT and
// olvd find).  A query is words separated by blanks; a record matches when
// every word matches somewhere in its usage lines, key words, location, box
// or volume.  Case is folded over code page 437 (é matches É); `*` is any
// run of characters and `?` any one, within a word; "two words" is a
// phrase; -word excludes; box: loc: vol: size: key: restrict a word to one
// field; date:1989..1994 and date:1991 select by four-digit year (a record's
// two-digit year read as POSIX %y reads it).
//
// Text is code page 437 throughout (the record's bytes; a query typed in the
// locale's encoding is mapped first).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/lib_record.h"

namespace olvd {

// Where a record matched, for showing the text that matched: the field
// (a usage line, a key word, location, box or volume) and the span of the
// match within it.
struct QueryMatch {
  Field field;
  std::size_t begin = 0, length = 0;
};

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
  bool matches(const LibRecord& record) const;
  // The first place a word (not an excluded one) matched; empty when the
  // record does not match or the query has no text word.
  std::optional<QueryMatch> first_match(const LibRecord& record) const;

  struct Term;  // one parsed word

 private:
  std::vector<Term> terms_;
};

}  // namespace olvd
