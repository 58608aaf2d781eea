// The one place a thread is made: signals blocked while it is created (the
// new thread takes the mask it was made under), the test seam honoured.
#include "platform/thread.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>

namespace olvd {

namespace {

// The test seam: true (and the refusal written down) when threads are to
// be refused.
bool refused_for_test() {
  const char* log = std::getenv("OLVD_TEST_REFUSE_THREADS");
  if (log == nullptr || *log == '\0') return false;
  if (std::FILE* f = std::fopen(log, "a")) {
    std::fputs("thread refused\n", f);
    std::fclose(f);
  }
  return true;
}

}  // namespace

Thread::~Thread() {
  if (thread_.joinable()) thread_.join();
}

bool Thread::start(std::function<void()> job) {
  if (thread_.joinable()) join();
  thrown_ = nullptr;
  if (refused_for_test()) return false;
  // Kept here too, so that the job is still there to be run by the caller
  // when the thread cannot be made.
  auto kept = std::make_shared<std::function<void()>>(std::move(job));
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    thread_ = std::thread([this, kept] {
      try {
        (*kept)();
      } catch (...) {
        thrown_ = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread: the caller does the work.
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return thread_.joinable();
}

void Thread::run(std::function<void()> job) {
  // start() leaves the job in `job` when it made no thread.
  auto kept = std::make_shared<std::function<void()>>(std::move(job));
  if (!start([kept] { (*kept)(); })) (*kept)();
}

void Thread::join() {
  if (thread_.joinable()) thread_.join();
  if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
}

}  // namespace olvd
