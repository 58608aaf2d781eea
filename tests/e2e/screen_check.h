// Checks of a real terminal's screen for end-to-end tests: what a line shows
// from a column on, and whether those cells are dim (SUBDUED) or standard.
//
//   Looks want = {{23, 58, "Add new record "}, {12, 57, "(S)elect records ", Look::standard}};
//   ASSERT_TRUE(settles(tmux, want)) ;   // polls until all hold, or says which do not
//
// A program draws a screen after the keys it has been sent, not when they
// are sent; so a check waits (a few seconds at most) until every item holds
// at once in one capture of the pane, and fails with what each item that
// does not hold showed instead, and the whole screen.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/tmux.h"

namespace olvd::test {

enum class Look { any, standard, subdued };

// `text` (UTF-8, one character a column) shown at `line` from `column`,
// counted from 1; blanks beyond a line's end count as shown.
struct Shows {
  int line;
  int column;
  std::string text;
  Look look = Look::any;
};

using Looks = std::vector<Shows>;

inline Looks operator+(Looks a, const Looks& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline std::size_t characters(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// One capture of a pane with its attributes (tmux capture-pane -e): each
// cell's character and whether it is dim.
class PaneImage {
 public:
  static PaneImage of(const std::string& captured) {
    PaneImage p;
    p.lines_.emplace_back();
    bool dim = false;
    for (std::size_t i = 0; i < captured.size();) {
      const auto c = static_cast<unsigned char>(captured[i]);
      if (c == '\n') {
        p.lines_.emplace_back();
        ++i;
      } else if (c == 0x1B) {
        i = p.escape(captured, i + 1, dim);
      } else {
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        p.lines_.back().push_back(Cell{captured.substr(i, n), dim});
        i += n;
      }
    }
    if (!p.lines_.empty() && p.lines_.back().empty()) p.lines_.pop_back();
    return p;
  }

  std::string text(int line, int column, std::size_t length) const {
    std::string s;
    for (std::size_t k = 0; k < length; ++k) s += cell(line, column + static_cast<int>(k)).ch;
    return s;
  }
  // Whether every one of `length` cells has the look.
  bool looks(int line, int column, std::size_t length, Look look) const {
    for (std::size_t k = 0; k < length; ++k) {
      const bool dim = cell(line, column + static_cast<int>(k)).dim;
      if ((look == Look::subdued && !dim) || (look == Look::standard && dim)) return false;
    }
    return true;
  }
  // The screen as text with line numbers, for failure messages.
  std::string dump() const {
    std::string s;
    for (std::size_t n = 0; n < lines_.size(); ++n) {
      char number[24];
      std::snprintf(number, sizeof number, "%2zu|", n + 1);
      s += number;
      for (const Cell& c : lines_[n]) s += c.ch;
      s += "\n";
    }
    return s;
  }

 private:
  struct Cell {
    std::string ch = " ";
    bool dim = false;
  };

  Cell cell(int line, int column) const {
    if (line < 1 || column < 1 || line > static_cast<int>(lines_.size())) return {};
    const auto& l = lines_[static_cast<std::size_t>(line - 1)];
    if (column > static_cast<int>(l.size())) return {};
    return l[static_cast<std::size_t>(column - 1)];
  }

  // A control sequence after ESC at `i`; SGR sequences set or clear dim.
  // Returns the index after it.
  std::size_t escape(const std::string& s, std::size_t i, bool& dim) const {
    if (i >= s.size() || s[i] != '[') return i + 1;
    std::size_t j = ++i;
    while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) ++j;
    if (j < s.size() && s[j] == 'm') {
      std::vector<int> params;
      int value = 0;
      bool any = false;
      for (std::size_t k = i; k < j; ++k) {
        if (s[k] == ';' || s[k] == ':') {
          params.push_back(any ? value : 0);
          value = 0;
          any = false;
        } else if (s[k] >= '0' && s[k] <= '9') {
          value = value * 10 + (s[k] - '0');
          any = true;
        }
      }
      params.push_back(any ? value : 0);
      for (std::size_t k = 0; k < params.size(); ++k) {
        const int p = params[k];
        if (p == 38 || p == 48 || p == 58) {  // a colour: its own parameters follow
          if (k + 1 < params.size()) k += params[k + 1] == 5 ? 2 : params[k + 1] == 2 ? 4 : 1;
          continue;
        }
        if (p == 0) dim = false;
        if (p == 2) dim = true;
        if (p == 22) dim = false;
      }
    }
    return j + 1;
  }

  std::vector<std::vector<Cell>> lines_;
};

// What does not hold of `want` on `p`, one line each; empty when all hold.
inline std::string mismatches(const PaneImage& p, const Looks& want) {
  std::string why;
  for (const Shows& w : want) {
    const std::size_t n = characters(w.text);
    const std::string got = p.text(w.line, w.column, n);
    const std::string where = "line " + std::to_string(w.line) + ", column " + std::to_string(w.column);
    if (got != w.text) {
      why += where + ": wanted [" + w.text + "]\n" + std::string(where.size(), ' ') + "  shows  [" + got + "]\n";
    } else if (!p.looks(w.line, w.column, n, w.look)) {
      why += where + ": [" + w.text + "] is not " + (w.look == Look::subdued ? "dim" : "standard") + "\n";
    }
  }
  return why;
}

constexpr auto kSettleTimeout = std::chrono::seconds(5);

// Polls the pane until everything in `want` shows at once.
inline ::testing::AssertionResult settles(const TmuxSession& tmux, const Looks& want,
                                          std::chrono::milliseconds timeout = kSettleTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const PaneImage p = PaneImage::of(tmux.screen_with_attributes());
    const std::string why = mismatches(p, want);
    if (why.empty()) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= deadline)
      return ::testing::AssertionFailure() << "the screen did not settle to what was wanted:\n"
                                           << why << "the screen:\n" << p.dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

// The pane as it is now, without waiting (after settles() has synchronised).
inline ::testing::AssertionResult shows_now(const TmuxSession& tmux, const Looks& want) {
  const PaneImage p = PaneImage::of(tmux.screen_with_attributes());
  const std::string why = mismatches(p, want);
  if (why.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << why << "the screen:\n" << p.dump();
}

}  // namespace olvd::test
