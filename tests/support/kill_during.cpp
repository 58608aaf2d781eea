/*
 * Forks a child, has SIGKILL end it at a chosen point and turns its wait status into a
 * KillOutcome. In kill_during() the parent polls and sends the signal; in kill_at_step() the child
 * counts its own steps through a hook and signals itself.
 */
#include "tests/support/kill_during.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/file_service/file_set.h"

namespace olvd::test {

namespace {

int steps_left = 0;
void count_step() {
  // With n = 2 the first call leaves 1 and the second kills, before that step is done.
  if (--steps_left == 0) ::raise(SIGKILL);
}

// What became of a child that `status` tells of.
KillOutcome outcome_of(int status) {
  KillOutcome out;
  out.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  // Another signal is reported as the shell does: SIGSEGV (11) gives 139.
  if (!out.killed) out.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

}  // namespace

KillOutcome kill_during(const std::string& program, const std::function<bool()>& progressed) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (!std::freopen("/dev/null", "w", stdout)) ::_exit(126);
    const std::string name = program.substr(program.rfind('/') + 1);
    ::execl(program.c_str(), name.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  KillOutcome out;
  if (child < 0) {
    out.exit_status = 127;
    return out;
  }
  int status = 0;
  for (;;) {
    // Asked before progressed(), so a program that has already ended is reported with its own
    // status.
    if (::waitpid(child, &status, WNOHANG) == child) {
      out.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return out;
    }
    if (progressed()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  // The child may end just before the kill; its status then shows a normal exit, and `killed`
  // stays false.
  return outcome_of(status);
}

KillOutcome kill_at_step(int n, const std::function<int()>& work) {
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = ::fork();
  if (child < 0) return KillOutcome{false, 127};
  if (child == 0) {
    // Set after the fork, so the parent's counter and hook stay untouched.
    steps_left = n;
    replacement_step_hook = count_step;
    ::_exit(work());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return outcome_of(status);
}

long long file_size(const std::string& path) {
  struct stat sb {};
  return ::stat(path.c_str(), &sb) == 0 ? static_cast<long long>(sb.st_size) : -1;
}

}  // namespace olvd::test
