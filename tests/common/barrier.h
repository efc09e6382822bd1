// tests/common/barrier.h: a reusable thread barrier on a mutex and a condition variable. The
// standard one of the Windows build (libstdc++ over winpthreads) can miss a wake-up and leave a
// thread waiting for good, which hung tests under Wine.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kvr_test {

class Barrier {
 public:
  explicit Barrier(std::size_t count) : count_(count) {}
  Barrier(const Barrier&) = delete;
  Barrier& operator=(const Barrier&) = delete;

  // Returns once `count` threads have arrived in this round; the barrier is then ready again.
  void arrive_and_wait() {
    std::unique_lock<std::mutex> hold(lock_);
    const std::size_t round = round_;
    if (++arrived_ == count_) {
      arrived_ = 0;
      ++round_;
      all_here_.notify_all();
      return;
    }
    all_here_.wait(hold, [&] { return round_ != round; });
  }

 private:
  std::mutex lock_;
  std::condition_variable all_here_;
  const std::size_t count_;
  std::size_t arrived_ = 0;
  std::size_t round_ = 0;
};

}  // namespace kvr_test
