#include "olvd/command_word.h"

#include <algorithm>

#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

// Optimal string alignment distance: insertions, deletions, substitutions
// and swaps of two neighbours, one each.
std::size_t slips(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

bool is_option_with_value(const std::string& a) { return a == "-C" || a == "--encoding"; }

}  // namespace

std::vector<std::string> nearest_commands(const std::string& word, const std::vector<std::string>& commands) {
  // One slip in a short word, two in a longer one.
  const std::size_t allowed = word.size() <= 4 ? 1 : 2;
  std::size_t best = allowed + 1;
  std::vector<std::string> nearest;
  for (const std::string& c : commands) {
    const std::size_t n = slips(word, c);
    if (n < best) nearest.clear();
    if (n <= std::min(best, allowed)) {
      best = n;
      nearest.push_back(c);
    }
  }
  if (nearest.empty() && word.size() >= 2)
    for (const std::string& c : commands)
      if (c.rfind(word, 0) == 0) nearest.push_back(c);
  return nearest;
}

namespace {

// Where the command word stands: the first argument after the global
// options (an option before it that is none of them stands there too);
// the arguments' end when there is none; nothing when help or the version
// is asked for first.
std::optional<std::size_t> word_at(const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == "-h" || a == "--help" || a == "--version") return std::nullopt;
    if (is_option_with_value(a)) {
      ++i;
      continue;
    }
    if (a.rfind("-C", 0) == 0 || a.rfind("--encoding=", 0) == 0) continue;
    return i;
  }
  return arguments.size();
}

}  // namespace

std::optional<std::string> command_word(const std::vector<std::string>& arguments) {
  const std::optional<std::size_t> at = word_at(arguments);
  if (!at || *at == arguments.size()) return std::nullopt;
  return arguments[*at];
}

std::optional<std::string> command_word_fault(const std::vector<std::string>& arguments,
                                              const std::vector<std::string>& commands) {
  const std::optional<std::size_t> at = word_at(arguments);
  if (!at) return std::nullopt;
  if (*at == arguments.size()) {
    std::string all;
    for (const std::string& c : commands) all += (all.empty() ? "" : ", ") + c;
    return "a command is needed: " + all + " (see olvd --help)";
  }
  const std::string& a = arguments[*at];
  if (!a.empty() && a[0] == '-') return "no option '" + printable(a) + "' before the command (see olvd --help)";
  if (std::find(commands.begin(), commands.end(), a) != commands.end()) return std::nullopt;
  std::string said = "no command '" + printable(a) + "'";
  const std::vector<std::string> nearest = nearest_commands(a, commands);
  if (nearest.empty()) return said + " (see olvd --help)";
  said += " (did you mean ";
  for (std::size_t k = 0; k < nearest.size(); ++k)
    said += (k == 0 ? "'" : k + 1 == nearest.size() ? " or '" : ", '") + nearest[k] + "'";
  return said + "?)";
}

}  // namespace olvd::cli
