// Handoff: things passed from one thread to another, in the order they
// were given, with at most a set number waiting: give() waits while that
// many wait, take() until one does or the giving side is done.  Either
// side may stop it, and then neither waits any more.  The thread of such
// a pair is started by Thread (thread.h).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace olvd {

template <typename T>
class Handoff {
 public:
  explicit Handoff(std::size_t most) : most_(most) {}

  // False, with nothing given, once stopped.
  bool give(T thing) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return stopped_ || waiting_.size() < most_; });
    if (stopped_) return false;
    waiting_.push_back(std::move(thing));
    cv_.notify_all();
    return true;
  }
  // Empty once the giving side is done and nothing waits, or once stopped.
  std::optional<T> take() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return stopped_ || done_ || !waiting_.empty(); });
    if (stopped_ || waiting_.empty()) return std::nullopt;
    T thing = std::move(waiting_.front());
    waiting_.pop_front();
    cv_.notify_all();
    return thing;
  }
  // Nothing more will be given.
  void done() {
    std::lock_guard<std::mutex> lock(m_);
    done_ = true;
    cv_.notify_all();
  }
  void stop() {
    std::lock_guard<std::mutex> lock(m_);
    stopped_ = true;
    cv_.notify_all();
  }

 private:
  const std::size_t most_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<T> waiting_;
  bool done_ = false, stopped_ = false;
};

}  // namespace olvd
