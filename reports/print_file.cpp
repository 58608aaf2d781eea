#include "reports/print_file.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "catalogue/output_guard.h"
#include "platform/stop_signal.h"
#include "platform/text_encoding.h"

extern char** environ;

namespace olvd {

namespace {

constexpr std::size_t kFlushAt = 64 * 1024;

bool plain_ascii(std::string_view s) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F) return false;
  }
  return true;
}

// The line as it goes on paper, without its trailing blanks, appended to
// `out`.
void append_paper_text(std::string& out, std::string_view line, PrintEncoding encoding) {
  const std::size_t from = out.size();
  if (encoding == PrintEncoding::cp437) {
    append_plain_cp437(out, line);
  } else if (plain_ascii(line)) {
    out.append(line);  // the same in UTF-8
  } else {
    out += cp437_to_utf8(line);  // 0x00 becomes a blank, other controls their glyphs
  }
  const std::size_t last = out.find_last_not_of(' ');
  out.resize(last == std::string::npos || last < from ? from : last + 1);
}

}  // namespace

PrinterSetting PrinterSetting::from_environment() {
  PrinterSetting s;
  if (const char* prn = std::getenv("OLVD_PRN"); prn != nullptr && *prn != '\0') s.name = prn;
  if (const char* enc = std::getenv("OLVD_PRN_ENCODING"); enc != nullptr) {
    std::string e(enc);
    for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (e == "cp437" || e == "ibm437" || e == "437") s.encoding = PrintEncoding::cp437;
  }
  return s;
}

PrintFile::PrintFile(PrinterSetting setting) : setting_(std::move(setting)) {}

PrintFile::~PrintFile() { close(); }

void PrintFile::fail(std::string what) {
  if (failure_.empty()) failure_ = std::move(what);
}

void PrintFile::open() {
  close();
  failure_.clear();
  buffer_.clear();
  if (setting_.is_command()) {
    open_command();
  } else {
    open_file();
  }
}

// Opened without waiting, so that a FIFO nobody reads (or a device that is
// off) says so at once instead of hanging the screen; writes then wait as
// usual.
void PrintFile::open_file() {
  // A printer file that is a file of the catalogue takes no line.
  if (const std::string reached = catalogue_file_reached(setting_.name); !reached.empty()) {
    fail("it is the catalogue's " + reached);
    return;
  }
  fd_ = ::open(setting_.name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd_ < 0) {
    fail(errno == ENXIO || errno == EAGAIN ? std::string("printer not ready")
                                           : std::string("cannot open: ") + std::strerror(errno));
    return;
  }
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

// The command runs as "/bin/sh -c command" with the report on its standard
// input and its standard output and error in an unnamed file, so nothing it
// says reaches the screen.  It gets the default action for SIGPIPE back and
// none of this program's files beyond those three.  It runs in a process
// group of its own, so that whatever it starts can be ended with it: the
// group is ended when the command has ended and when a signal ends the run
// (nothing the command started outlives the program).
void PrintFile::open_command() {
  const std::string command = setting_.name.substr(1);
  if (command.find_first_not_of(" \t") == std::string::npos) {
    fail("no command given");
    return;
  }
  command_output_ = std::tmpfile();
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    fail(std::string("cannot start: ") + std::strerror(errno));
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  const int out_fd = command_output_ ? ::fileno(command_output_) : -1;
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attributes,
                               const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipe_fds[0]);
  if (rc != 0) {
    ::close(pipe_fds[1]);
    fail(std::string("cannot start: ") + std::strerror(rc));
    return;
  }
  child_ = pid;
  fd_ = pipe_fds[1];
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigpipe_saved_ = ::sigaction(SIGPIPE, &ignore, &previous_sigpipe_) == 0;
}

void PrintFile::write(std::string_view line, Advance advance) {
  if (fd_ < 0 || failed()) return;
  switch (advance) {
    case Advance::new_page: buffer_ += '\f'; break;
    case Advance::two_lines: buffer_ += '\n'; break;
    case Advance::one_line: break;
  }
  append_paper_text(buffer_, line, setting_.encoding);
  buffer_ += '\n';
  if (buffer_.size() >= kFlushAt) flush();
}

void PrintFile::flush() {
  std::size_t done = 0;
  while (fd_ >= 0 && !failed() && done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      // Ctrl-C and the like end the run: a printer that takes nothing
      // must not hold it.
      if (stop_signal_received()) fail("stopped by a signal");
      continue;
    } else if (n < 0 && errno == EPIPE) {
      fail("stopped reading the report");
    } else {
      fail(std::string("write failed: ") + std::strerror(n < 0 ? errno : EIO));
    }
  }
  buffer_.clear();
}

void PrintFile::close() {
  if (fd_ >= 0) {
    flush();
    if (::close(fd_) != 0 && errno != EINTR) fail(std::string("write failed: ") + std::strerror(errno));
    fd_ = -1;
  }
  buffer_.clear();
  close_command();
}

void PrintFile::close_command() {
  if (child_ > 0) {
    int status = 0;
    pid_t r = wait_for_command(status);
    child_ = -1;
    if (r > 0) {
      std::string message;
      if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        message = "command not found";
      } else if (WIFEXITED(status) && WEXITSTATUS(status) == 126) {
        message = "command cannot be run";
      } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        message = "failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
      } else if (WIFSIGNALED(status)) {
        message = std::string("ended by signal ") + std::to_string(WTERMSIG(status));
      }
      if (!message.empty()) {
        // Its own words tell more than our reading of a broken pipe.
        if (failure_ == "stopped reading the report") failure_.clear();
        const std::string said = command_message();
        fail(said.empty() || message == "command not found" ? message : message + ": " + said);
      }
    }
  }
  if (sigpipe_saved_) {
    ::sigaction(SIGPIPE, &previous_sigpipe_, nullptr);
    sigpipe_saved_ = false;
  }
  if (command_output_ != nullptr) {
    std::fclose(command_output_);
    command_output_ = nullptr;
  }
}

// Waits for the command to end, then ends what it left running in its
// group (the shell, not yet reaped, keeps the group's number from being
// given to anyone else meanwhile).  Once a signal has asked the run to end,
// the group is asked to end, gets a short grace and is then killed (it may
// ignore every other signal); the command is left to itself if even that
// does not end it at once.
pid_t PrintFile::wait_for_command(int& status) {
  const pid_t group = child_;
  // The shell has ended (left unreaped), or could not be waited for.
  auto ended = [&](int flags) {
    siginfo_t info{};
    const int r = ::waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOWAIT | flags);
    return r == 0 ? info.si_pid != 0 : errno != EINTR;
  };
  auto end_group_and_reap = [&] {
    ::kill(-group, SIGKILL);
    return ::waitpid(child_, &status, 0);
  };
  while (!stop_signal_received())
    if (ended(0)) return end_group_and_reap();
  fail("stopped by a signal");
  ::kill(-group, SIGTERM);
  for (int i = 0; i < 20; ++i) {
    if (ended(WNOHANG)) return end_group_and_reap();
    if (i == 10) ::kill(-group, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return 0;  // not ended: not waited for any longer
}

std::string PrintFile::command_message() const {
  if (command_output_ == nullptr) return {};
  std::string line;
  std::rewind(command_output_);
  for (int c; (c = std::fgetc(command_output_)) != EOF && c != '\n' && line.size() < 80;) {
    if (c >= 0x20 && c != 0x7F) line += static_cast<char>(c);
  }
  return line;
}

}  // namespace olvd
