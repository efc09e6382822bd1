// tests/memory/memory_stress.h: many threads allocating, resizing and releasing at once, each
// checking its own blocks, for the cases that run the pool under threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "tests/memory/memory_test_util.h"

namespace kvr::memory::test {

inline constexpr int kThreads = 8;

// Each thread keeps its own live set, checks what it wrote, and now and then has the whole pool
// checked while the others go on.
inline void churn(uint32_t seed, int steps, bool check, std::atomic<int>* failures) {
  struct Live {
    void* p;
    uint32_t n;
    uint32_t tag;
  };
  std::mt19937 rng(seed);
  std::vector<Live> live;
  for (int step = 0; step < steps; ++step) {
    uint32_t op = rng() % 100;
    if (live.empty() || (op < 50 && live.size() < 200)) {
      uint32_t n = rng() % 100 < 2 ? 100000 + rng() % 50000 : rng() % 2000;
      void* p = Allocate(n);
      if (p == nullptr) {
        failures->fetch_add(1);
        return;
      }
      fill(p, n, seed + step);
      live.push_back({p, n, seed + static_cast<uint32_t>(step)});
    } else if (op < 90) {
      std::size_t i = rng() % live.size();
      if (!intact(live[i].p, live[i].n, live[i].tag)) failures->fetch_add(1);
      Deallocate(live[i].p);
      live[i] = live.back();
      live.pop_back();
    } else {
      Live& b = live[rng() % live.size()];
      // A block alone in its chunk grows through the heap's resize while the others go on.
      uint32_t n =
          b.n >= 100000 ? std::min<uint32_t>(b.n + rng() % 100000, 1500000u) : 1 + rng() % 3000;
      void* q = Reallocate(b.p, n);
      if (q == nullptr || !intact(q, std::min(n, b.n), b.tag)) failures->fetch_add(1);
      if (q == nullptr) return;
      fill(q, n, b.tag);
      b.p = q;
      b.n = n;
    }
    if (check && step % 200 == 0 && !check_pool(false).ok) failures->fetch_add(1);
  }
  for (const Live& b : live) Deallocate(b.p);
}

inline void run_threads(bool check) {
  std::atomic<int> failures{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();  // first calls land together
      churn(1000 + t, 3000, check, &failures);
    });
  }
  go.store(true);
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace kvr::memory::test
