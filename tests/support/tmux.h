// TmuxSession: one command running in a real terminal, for end-to-end tests.
// The command runs under /bin/sh, in a subshell whose exit status the shell
// keeps, in a detached tmux session of 80 x 25 on a
// tmux server of its own (a private socket), so a test never touches the
// user's tmux.  The test types keys, reads the screen as 25 lines of text,
// waits for text to appear and for the command to end, and can resize the
// window.  The pane stays readable after the command has ended, so the last
// screen of a batch program can be checked.  The destructor ends the server
// and with it the command.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace olvd::test {

class TmuxSession {
 public:
  struct Options {
    std::string working_directory = ".";
    // Added to the command's environment; TERM and LC_ALL are set to these
    // unless given here.
    std::vector<std::pair<std::string, std::string>> environment{};
    std::string term = "xterm-256color";
    std::string locale = "C.UTF-8";
    int width = 80, height = 25;
  };

  explicit TmuxSession(const std::string& command);
  TmuxSession(const std::string& command, const Options& options);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // False, with the reason in error(), when the session could not start.
  bool started() const { return started_; }
  const std::string& error() const { return error_; }

  // Types `text` as it stands (no key names).
  void type(std::string_view text);
  // Presses named keys, as tmux names them: "Enter", "Tab", "BTab", "Up",
  // "Down", "Left", "Right", "Home", "End", "IC", "DC", "BSpace", "NPage",
  // "PPage", "Escape", "F1".."F12", "C-c".
  void press(std::string_view key, int times = 1);

  // The screen as text, one string per line of the pane (25 at 80 x 25),
  // trailing blanks dropped.
  std::vector<std::string> lines() const;
  std::string line(int number) const;  // from 1; "" beyond the screen
  std::string screen() const;          // the lines joined with '\n', for messages
  // The screen with its character attributes as escape sequences.
  std::string screen_with_attributes() const;

  // Polls the screen until `text` shows anywhere on it (or on line `line`).
  bool wait_for(std::string_view text,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool wait_for_line(int line, std::string_view text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool wait_until(const std::function<bool(const std::vector<std::string>&)>& ready,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Whether the command has ended, and its exit status (128 + the signal
  // when a signal ended it, as the shell reports it).
  bool exited() const;
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  void resize(int width, int height);
  // The process id of the program the command's shell is running (the
  // shell's when it runs none), for sending it signals; -1 when unknown.
  int pid() const;

 private:
  // Runs tmux with `args` on this session's server; its exit status, and
  // its standard output in `out` when given.
  int tmux(const std::vector<std::string>& args, std::string* out = nullptr) const;
  std::string pane_format(const std::string& format) const;
  std::string status_path() const;

  std::string socket_;
  std::string directory_;  // holds the server's configuration
  bool started_ = false;
  std::string error_;
};

// Whether tmux can be run here.
bool tmux_available();

}  // namespace olvd::test

// The one way a test that needs tmux meets its absence: it is skipped, with
// the reason.  In a test body or a fixture's SetUp().
#define OLVD_SKIP_WITHOUT_TMUX() \
  if (!::olvd::test::tmux_available()) GTEST_SKIP() << "tmux is not installed"
