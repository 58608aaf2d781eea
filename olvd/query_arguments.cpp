/*
 * Builds a Query from a command's typed words, converted to code page 437 first; any failure is
 * told through the session, prefixed with the command's name, and gives no query.
 */
#include "olvd/query_arguments.h"

#include "platform/text_encoding.h"

namespace olvd::cli {

std::optional<Query> query_of_arguments(const Session& session, std::string_view command,
                                        const std::vector<std::string>& words) {
  const std::string said = std::string(command) + ": ";
  std::vector<std::string> cp437_words;
  for (const std::string& w : words) {
    std::string cp437, why;
    // One word that cannot be converted ends it, before any query is built.
    if (!cp437_of_typed_text(w, cp437, why)) {
      session.say(said + why);
      return std::nullopt;
    }
    cp437_words.push_back(std::move(cp437));
  }
  std::string error;
  std::optional<Query> query = Query::from_arguments(cp437_words, error);
  if (!query) session.say(said + printable(error));
  return query;
}

}  // namespace olvd::cli
