// The query of a subcommand's arguments (find, export, stats): each
// argument one word, typed in the locale's encoding and mapped to code page
// 437 first.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/query.h"
#include "olvd/session.h"

namespace olvd::cli {

// Empty, after saying "<command>: <what is wrong>", when a word has a
// character without a code page 437 byte or the query cannot be parsed.
std::optional<Query> query_of_arguments(const Session& session, std::string_view command,
                                        const std::vector<std::string>& words);

}  // namespace olvd::cli
