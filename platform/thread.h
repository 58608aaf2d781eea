// Thread: the one way this system starts a thread.  A job runs on a thread
// of its own with every signal blocked in it, so that signals reach the
// program's own thread, whose handlers only set the flag its key loop
// reads.  When no thread can be made (the system's or a container's limit
// on threads, or the test seam below), nothing fails: run() does the job
// on the calling thread before it returns, and start() says so, for a
// caller that then does the work its own way (a reader ahead of its
// consumer reads as it is asked instead).
//
// A Thread belongs to the thread that made it: start(), run() and join()
// are called from there only.  The job shares with its caller whatever it
// was given; join() is where the caller may look at it again.
//
// Test seam: with OLVD_TEST_REFUSE_THREADS set to a file's path in the
// environment, no thread is made, as if the system refused every one, and
// each refusal appends a line to that file, so that a test can tell that
// the work went through the path without threads.
#pragma once

#include <exception>
#include <functional>
#include <thread>

namespace olvd {

class Thread {
 public:
  Thread() = default;
  ~Thread();  // waits for the job (what it threw is then dropped)
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts `job` on a thread of its own.  False when none could be made:
  // the job was not run, and the caller does the work itself.
  [[nodiscard]] bool start(std::function<void()> job);
  // Starts `job` on a thread of its own, or runs it here when none can be
  // made.
  void run(std::function<void()> job);
  // Waits for the job; what it threw is thrown here.
  void join();
  bool running() const { return thread_.joinable(); }

 private:
  std::thread thread_;
  std::exception_ptr thrown_;
};

}  // namespace olvd
