// The command word of an olvd command line, checked before the options are
// parsed: a word that names no command is refused with that word and the
// nearest command when one is close, as "olvd: no command 'exprot' (did you
// mean 'export'?)", rather than with the parser's "A subcommand is
// required".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace olvd::cli {

// The message for the command line `arguments` (without the program name)
// when its first word after the global options (-C DIR, --encoding E) is
// no command of `commands`, when there is none, or when an option before it
// is none of those; nothing when the line has a command, or asks for help
// or the version (the parser answers those, and what follows the command).
std::optional<std::string> command_word_fault(const std::vector<std::string>& arguments,
                                              const std::vector<std::string>& commands);

// The command word of the command line `arguments` (without the program
// name): its first word after the global options; nothing when help or
// the version is asked for before it, or when there is none.
std::optional<std::string> command_word(const std::vector<std::string>& arguments);

// The commands nearest to `word`: those a typing slip or two away (a letter
// wrong, missing, added, or two swapped) or that `word` begins; empty when
// none is close.
std::vector<std::string> nearest_commands(const std::string& word, const std::vector<std::string>& commands);

}  // namespace olvd::cli
