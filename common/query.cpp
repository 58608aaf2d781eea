// Stand-in until the query language is built: only the empty query.
#include "common/query.h"

namespace olvd {

// Must stand before the members below: copying or destroying the vector of terms needs the
// complete type, even one without fields.
struct Query::Term {};

Query::Query() = default;
Query::~Query() = default;
Query::Query(const Query&) = default;
Query::Query(Query&&) noexcept = default;
Query& Query::operator=(const Query&) = default;
Query& Query::operator=(Query&&) noexcept = default;

// Empty text or blanks alone give a query without terms; any other character, a tab included, is
// refused. `error` is written only on refusal.
std::optional<Query> Query::parse(std::string_view text, std::string& error) {
  for (char c : text)
    if (c != ' ') {
      error = "queries are not built yet";
      return std::nullopt;
    }
  return Query{};
}

// Goes by the count alone, so a single blank argument is refused too.
std::optional<Query> Query::from_arguments(const std::vector<std::string>& arguments, std::string& error) {
  if (!arguments.empty()) {
    error = "queries are not built yet";
    return std::nullopt;
  }
  return Query{};
}

bool Query::empty() const { return terms_.empty(); }
bool Query::matches(const LibRecord&) const { return true; }
std::optional<QueryMatch> Query::first_match(const LibRecord&) const { return std::nullopt; }

}  // namespace olvd
