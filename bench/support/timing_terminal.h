// The terminal of the benchmarks that time OLVDUPDT's own work: it hands
// over scripted keys and keeps only the last screen drawn, as a real
// terminal keeps its picture, with the CPU clock when each key is asked for
// and when it is handed over, so the program's work on key i is
// asked[i + 1] - given[i].  (The tests' scripted terminal also keeps a copy
// of every screen for the tests to look at; that copying, and the cache it
// sweeps, are no part of the program, so it is not used here.)
#pragma once

#include <time.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

#include "platform/console/console.h"

namespace olvd::bench {

// The CPU time of this process, in seconds.
inline double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

class TimingTerminal : public Terminal {
 public:
  void draw(const Screen& screen, int, int) override { drawn_ = screen; }
  Key read_key() override {
    asked.push_back(cpu_now());
    if (const auto hook = at_prompt_.find(given.size()); hook != at_prompt_.end()) hook->second();
    Key k = Key::of(Key::closed);
    if (!keys_.empty()) {
      k = keys_.front();
      keys_.pop_front();
    }
    given.push_back(cpu_now());
    return k;
  }
  void type(std::string_view text) {
    for (char c : text) keys_.push_back(Key::typed(static_cast<unsigned char>(c)));
  }
  void press(Key::Kind kind, int times = 1) {
    for (int i = 0; i < times; ++i) keys_.push_back(Key::of(kind));
  }
  std::size_t keys_left() const { return keys_.size(); }
  // Runs `work` when key number `key` (from 0) is asked for, outside the
  // timings.
  void at_prompt(std::size_t key, std::function<void()> work) { at_prompt_[key] = std::move(work); }

  std::vector<double> asked, given;

 private:
  std::map<std::size_t, std::function<void()>> at_prompt_;
  std::deque<Key> keys_;
  Screen drawn_;
};

}  // namespace olvd::bench
