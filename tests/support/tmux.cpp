/*
 * Drives a full-screen program in a detached tmux session and reads its screen back as text. Each
 * session has a tmux server of its own, reached through a unique socket name, so its configuration
 * applies and ending it touches no other. Every action is a separate run of the tmux client; the
 * wait functions capture the pane repeatedly until a condition holds or time runs out. The
 * command's exit status comes through a file in the session's temporary directory, not from tmux.
 */
#include "tests/support/tmux.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace olvd::test {

namespace {

constexpr char kSession[] = "olvd";
constexpr auto kPollInterval = std::chrono::milliseconds(40);

// An unnamed temporary file that a child process writes to.  A file, not a
// pipe: the tmux server that new-session starts keeps the descriptors it
// inherits, so a pipe would never reach its end.
class Capture {
 public:
  Capture() {
    std::string name = (std::filesystem::temp_directory_path() / "olvd-tmux-out-XXXXXX").string();
    fd_ = ::mkstemp(name.data());
    // The file lives on through its descriptors and vanishes when the last one closes, so nothing
    // is left to clean up.
    if (fd_ >= 0) ::unlink(name.c_str());
  }
  ~Capture() {
    if (fd_ >= 0) ::close(fd_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  int fd() const { return fd_; }
  std::string text() const {
    std::string text;
    // The child writes through a duplicate of this descriptor, which shares its offset, so reading
    // has to start by rewinding.
    if (fd_ < 0 || ::lseek(fd_, 0, SEEK_SET) < 0) return text;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  int fd_ = -1;
};

// Runs a program with arguments (no shell); its exit status, its standard
// output in `out` and its standard error in `err` when given.
int run(const std::vector<std::string>& argv, std::string* out, std::string* err) {
  Capture out_file, err_file;
  if (out_file.fd() < 0 || err_file.fd() < 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_file.fd(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_file.fd(), STDERR_FILENO);

  std::vector<char*> args;
  // The pointers refer into argv, which outlives the spawn; the list must end with a null.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (out) *out = out_file.text();
  if (err) *err = err_file.text();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The pid separates processes, the counter separates sessions within one, and the clock part makes
// a clash with a server left by an earlier process of the same pid unlikely.
std::string unique_socket_name() {
  static std::atomic<int> counter{0};
  return "olvd-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
}

// Blank lines are kept, so indexes match screen rows; a final newline adds no extra line. "ab
// \n\nc\n" gives "ab", "" and "c".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // On a line of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // line is erased.
  for (auto& l : lines) l.erase(l.find_last_not_of(' ') + 1);
  return lines;
}

}  // namespace

bool tmux_available() {
  std::string out;
  // Asking for the version needs no server, so this leaves nothing running.
  return run({"tmux", "-V"}, &out, nullptr) == 0;
}

TmuxSession::TmuxSession(const std::string& command) : TmuxSession(command, Options{}) {}

// Failures do not throw: they leave a text in error_ and started_ false, and wait_exit() then
// returns at once without a status.
TmuxSession::TmuxSession(const std::string& command, const Options& options)
    : socket_(unique_socket_name()) {
  std::error_code ec;
  std::string dir = (std::filesystem::temp_directory_path() / "olvd-tmux-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    error_ = "cannot make a directory for the tmux configuration";
    return;
  }
  // Must be set before the command is put together, since status_path() is built from it.
  directory_ = dir;
  // tmux sets the pane's TERM itself, from default-terminal.
  std::string term = options.term;
  std::vector<std::string> environment;
  bool have_locale = false;
  for (const auto& [name, value] : options.environment) {
    if (name == "TERM") {
      term = value;
      continue;
    }
    // An LC_ALL from the caller wins; options.locale is only the fallback.
    have_locale = have_locale || name == "LC_ALL";
    environment.push_back("-e");
    environment.push_back(name + "=" + value);
  }
  if (!have_locale) {
    environment.push_back("-e");
    environment.push_back("LC_ALL=" + options.locale);
  }
  const std::string config = directory_ + "/tmux.conf";
  {
    // The pane stays (and shows its last screen) after the command ends; no
    // status line takes a line of the 25; keys go to the program at once.
    std::ofstream out(config);
    out << "set -g remain-on-exit on\n"
           "set -g remain-on-exit-format ''\n"
           "set -g status off\n"
           "set -g default-shell /bin/sh\n"
           "set -g default-terminal '" << term << "'\n"
           "set -g history-limit 0\n"
           "set -sg escape-time 0\n";
  }
  // -f is an option of tmux itself and has to stand before new-session. The server reads that file
  // only when it starts, which the fresh socket name brings about here.
  std::vector<std::string> args = {"-f", config, "new-session", "-d", "-s", kSession,
                                   "-x", std::to_string(options.width),
                                   "-y", std::to_string(options.height),
                                   "-c", options.working_directory};
  args.insert(args.end(), environment.begin(), environment.end());
  // The shell records the exit status (tmux's own record of it is not
  // always there when the pane has died).  It traps Ctrl-C so that it lives
  // on to do so; the command, in a subshell of its own (which an `exit` ends
  // and which a single program replaces), gets the default handling back.
  args.push_back("trap : INT\n(\n" + command + "\n)\necho $? > '" + status_path() + "'");
  std::string err;
  std::vector<std::string> argv = {"tmux", "-L", socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  if (run(argv, nullptr, &err) != 0) {
    error_ = "tmux new-session failed: " + err;
    return;
  }
  started_ = true;
}

TmuxSession::~TmuxSession() {
  // The server goes first, as the shell in its pane may still write the status file into the
  // directory removed next.
  if (started_) tmux({"kill-server"});
  if (!directory_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
  }
}

int TmuxSession::tmux(const std::vector<std::string>& args, std::string* out) const {
  std::vector<std::string> argv = {"tmux", "-L", socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, out, nullptr);
}

// Returns "" when tmux fails, which callers cannot tell from an empty value.
std::string TmuxSession::pane_format(const std::string& format) const {
  std::string out;
  if (tmux({"display-message", "-p", "-t", kSession, format}, &out) != 0) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

void TmuxSession::type(std::string_view text) {
  if (text.empty()) return;
  // tmux reads an argument that ends in ";" as the end of its command.
  std::string literal(text);
  // Only a final semicolon needs this: "dir;" is sent as "dir\;" and arrives as "dir;".
  if (literal.back() == ';') literal.insert(literal.size() - 1, 1, '\\');
  // -l sends the text as characters rather than key names, and -- lets it begin with a dash.
  tmux({"send-keys", "-t", kSession, "-l", "--", literal});
}

void TmuxSession::press(std::string_view key, int times) {
  // Without -l tmux looks the argument up as a key name, such as Enter or F1.
  for (int i = 0; i < times; ++i) tmux({"send-keys", "-t", kSession, std::string(key)});
}

std::vector<std::string> TmuxSession::lines() const {
  std::string out;
  tmux({"capture-pane", "-p", "-t", kSession}, &out);
  return split_lines(out);
}

// Rows count from 1; a number outside the captured screen gives "".
std::string TmuxSession::line(int number) const {
  const auto all = lines();
  if (number < 1 || number > static_cast<int>(all.size())) return {};
  return all[static_cast<std::size_t>(number - 1)];
}

std::string TmuxSession::screen() const {
  std::string text;
  for (const auto& l : lines()) text += l + "\n";
  return text;
}

std::string TmuxSession::screen_with_attributes() const {
  std::string out;
  tmux({"capture-pane", "-p", "-e", "-t", kSession}, &out);
  return out;
}

// The condition is tested before the clock, so it is tried at least once even with a timeout of 0,
// and once more after the last sleep. With 100 ms and instant captures the tries fall at about 0,
// 40, 80 and 120 ms. When a capture fails, ready gets an empty list, so it must check the size
// before indexing.
bool TmuxSession::wait_until(const std::function<bool(const std::vector<std::string>&)>& ready,
                             std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (ready(lines())) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool TmuxSession::wait_for(std::string_view text, std::chrono::milliseconds timeout) {
  return wait_until(
      [&](const std::vector<std::string>& lines) {
        for (const auto& l : lines)
          if (l.find(text) != std::string::npos) return true;
        return false;
      },
      timeout);
}

bool TmuxSession::wait_for_line(int line, std::string_view text,
                                std::chrono::milliseconds timeout) {
  return wait_until(
      [&](const std::vector<std::string>& lines) {
        return line >= 1 && line <= static_cast<int>(lines.size()) &&
               lines[static_cast<std::size_t>(line - 1)].find(text) != std::string::npos;
      },
      timeout);
}

std::string TmuxSession::status_path() const { return directory_ + "/status"; }

bool TmuxSession::exited() const {
  std::ifstream in(status_path());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The shell creates the file empty before echo fills it. Waiting for the closing newline keeps a
  // half-written status from being read: "" is not finished, "0\n" is.
  return !text.empty() && text.back() == '\n';
}

std::optional<int> TmuxSession::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Gives no value when the session never started or the command is still running at the deadline.
  while (started_) {
    if (exited()) {
      std::ifstream in(status_path());
      int status = -1;
      in >> status;
      return status;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  return std::nullopt;
}

void TmuxSession::resize(int width, int height) {
  tmux({"resize-window", "-t", kSession, "-x", std::to_string(width), "-y", std::to_string(height)});
}

// The pane's own process is the shell that records the status, so the command is looked up as its
// first child in Linux's /proc. When no child is listed the shell's pid is returned, and -1 when
// tmux gives no pid.
int TmuxSession::pid() const {
  const std::string text = pane_format("#{pane_pid}");
  if (text.empty()) return -1;
  const int shell = std::atoi(text.c_str());
  std::ifstream children("/proc/" + text + "/task/" + text + "/children");
  int child = -1;
  if (children >> child) return child;
  return shell;
}

}  // namespace olvd::test
