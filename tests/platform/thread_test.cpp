// The one way a thread is started: the job on a thread of its own with
// every signal blocked, or on the calling thread when none can be made
// (the test seam), and what it threw handed to the caller at join().
#include "platform/thread.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/support/temp_dir.h"

namespace olvd {
namespace {

struct Seen {
  std::thread::id on;
  bool interrupt_blocked = false;
};

Seen seen_here() {
  Seen s{std::this_thread::get_id()};
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  s.interrupt_blocked = sigismember(&mask, SIGINT) == 1;
  return s;
}

TEST(Thread, AJobRunsOnAThreadOfItsOwnWithSignalsBlocked) {
  Seen seen;
  Thread t;
  t.run([&] { seen = seen_here(); });
  t.join();
  EXPECT_NE(seen.on, std::this_thread::get_id());
  EXPECT_TRUE(seen.interrupt_blocked);
  EXPECT_FALSE(seen_here().interrupt_blocked) << "the caller's signals are as they were";

  Thread started;
  ASSERT_TRUE(started.start([&] { seen = seen_here(); }));
  EXPECT_TRUE(started.running());
  started.join();
  EXPECT_NE(seen.on, std::this_thread::get_id());
}

TEST(Thread, WhereNoThreadCanBeMadeTheJobRunsHere) {
  test::TempDir dir;
  const std::string log = dir.file("refused.txt");
  ASSERT_EQ(::setenv("OLVD_TEST_REFUSE_THREADS", log.c_str(), 1), 0);
  bool ran = false;
  Thread refused;
  EXPECT_FALSE(refused.start([&] { ran = true; }));
  EXPECT_FALSE(ran) << "start() leaves the work to its caller";
  EXPECT_FALSE(refused.running());
  Seen seen;
  Thread here;
  here.run([&] { seen = seen_here(); });
  EXPECT_EQ(seen.on, std::this_thread::get_id()) << "done before run() returned";
  here.join();
  ::unsetenv("OLVD_TEST_REFUSE_THREADS");
  EXPECT_EQ(test::read_file(log), "thread refused\nthread refused\n");
}

TEST(Thread, WhatAJobThrowsComesOutOfJoin) {
  Thread t;
  t.run([] { throw std::runtime_error("out of room"); });
  try {
    t.join();
    FAIL() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "out of room");
  }
  EXPECT_NO_THROW(t.join()) << "once";
}

}  // namespace
}  // namespace olvd
