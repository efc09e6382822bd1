// tests/memory/memory_thread_test.cpp: many threads at once in both modes.
#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "testing/hooks.h"
#include "tests/memory/memory_test_util.h"

namespace kvr::memory::test {
namespace {

constexpr int kThreads = 8;

// Each thread keeps its own live set, checks what it wrote, and now and then has the whole pool
// checked while the others go on.
void churn(uint32_t seed, int steps, bool check, std::atomic<int>* failures) {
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

void run_threads(bool check) {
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

TEST_F(MemoryTest, PooledThreadsKeepThePoolSound) {
  run_threads(true);
  EXPECT_TRUE(pool_sound(true));
  EXPECT_EQ(actual().current, 0u);
  EXPECT_EQ(system_bytes().current, 0u);
  EXPECT_EQ(chunk_count(), 0u);
  EXPECT_EQ(state().lockCreated.load(), 1u);
  EXPECT_GT(actual().peak, 0u);
}

TEST_F(MemoryTest, PassThroughCountersComeOutRight) {
  ASSERT_EQ(KvrMemSetBlockSize(0), 0);
  void* held = Allocate(1000);  // a block that lives across the run keeps its count
  uint32_t base = actual().current;
  run_threads(false);
  EXPECT_EQ(actual().current, base);
  EXPECT_GE(actual().peak, base);
  Deallocate(held);
  EXPECT_EQ(actual().current, 0u);
}

// The pool's lock alone: a plain counter comes out exact, also when holders now and then keep
// it long enough that the others go to sleep on it (and must all be woken again).
TEST(LocalLock, SerialisesSpinnersAndSleepers) {
  platform::LocalLock lock;
  std::uint64_t counter = 0;
  constexpr int kThreadsHere = 8, kRounds = 100000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreadsHere; ++t) {
    threads.emplace_back([&lock, &counter, t] {
      for (int i = 0; i < kRounds; ++i) {
        platform::local_lock_acquire(lock);
        ++counter;
        if ((i + t) % 5000 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        platform::local_lock_release(lock);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, std::uint64_t{kThreadsHere} * kRounds);
  EXPECT_EQ(lock.word.load(), 0u);
}

// A child forked while other threads are inside the pool gets the pool as it was between two
// calls and a lock that nobody holds: it allocates, releases and exits, every time.
#if defined(_WIN32)
TEST_F(MemoryTest, ChildForkedWhileThreadsAllocateCarriesOn) {
  GTEST_SKIP() << "Windows has no fork";
}
#else
TEST_F(MemoryTest, ChildForkedWhileThreadsAllocateCarriesOn) {
  constexpr int kAllocators = 4;
  constexpr int kForks = 300;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kAllocators; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(77 + t);
      void* held[32] = {};
      for (uint32_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        void*& p = held[i % 32];
        if (rng() % 8 == 0 && p != nullptr) {
          void* q = Reallocate(p, 1 + rng() % 4000);
          if (q == nullptr) failures.fetch_add(1);
          p = q;
        } else {
          Deallocate(p);
          p = Allocate(rng() % 64 == 0 ? 120000 : 1 + rng() % 2000);
        }
      }
      for (void* p : held) Deallocate(p);
    });
  }
  int bad = 0;
  for (int round = 0; round < kForks && bad == 0; ++round) {
    pid_t pid = fork();
    if (pid == 0) {
      void* mine[16] = {};
      for (int i = 0; i < 400; ++i) {
        Deallocate(mine[i % 16]);
        mine[i % 16] = Allocate(1 + (i * 97) % 3000);
        if (mine[i % 16] == nullptr) _exit(2);
      }
      for (void* p : mine) Deallocate(p);
      _exit(check_pool(false).ok ? 0 : 3);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pid_t got = 0;
    while ((got = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (got == 0) {  // stalled on a lock it inherited held
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    if (got == 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      bad = 1;
      ADD_FAILURE() << "child " << round << (got == 0 ? " stalled" : " failed") << " (status "
                    << status << ")";
    }
  }
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(pool_sound(true));
}
#endif

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// Overwrites everything after the object's ready word, so that its mutex can no longer be taken.
bool damage_lock_object(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (f == nullptr) return false;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, sizeof(std::uint32_t), SEEK_SET);
  for (long i = sizeof(std::uint32_t); i < size; ++i) std::fputc(0xFF, f);
  return std::fclose(f) == 0 && size > 0;
}

// A thread that took the shared mutex before the process moved to its local lock must release
// the shared one, not the local lock that another thread now holds.
TEST(NamedLockSwitch, HolderOfTheSharedMutexLeavesTheLocalLockAlone) {
  // The thread checker rightly calls the damaged mutex invalid; the other builds run this.
  if (kThreadSanitizer) GTEST_SKIP() << "damages a mutex on purpose";
#if defined(_WIN32)
  GTEST_SKIP() << "damages the POSIX shared-memory object; a Windows mutex cannot be damaged";
#endif
  std::string base = "KvrLockSwitch." + std::to_string(getpid());
  char name[128];
  ASSERT_TRUE(platform::named_lock_name(base.c_str(), name, sizeof name));
  std::string path = std::string("/dev/shm") + name;
  static platform::NamedLock* lock;  // locks live until the process ends
  lock = platform::named_lock_open(base.c_str());
  if (!platform::named_lock_is_shared(lock)) GTEST_SKIP() << "no shared-memory object";

  platform::LockHeld mine = platform::named_lock_acquire(lock);
  EXPECT_EQ(mine, platform::LockHeld::kShared);
  ASSERT_TRUE(damage_lock_object(path));

  std::atomic<bool> second_in{false}, let_go{false}, third_in{false};
  std::thread second([&] {
    platform::LockHeld held = platform::named_lock_acquire(lock);  // fails over to local
    EXPECT_EQ(held, platform::LockHeld::kLocal);
    second_in = true;
    while (!let_go) std::this_thread::yield();
    platform::named_lock_release(lock, held);
  });
  while (!second_in) std::this_thread::yield();
  EXPECT_FALSE(platform::named_lock_is_shared(lock));
  platform::named_lock_release(lock, mine);

  std::thread third([&] {
    platform::LockHeld held = platform::named_lock_acquire(lock);
    third_in = true;
    platform::named_lock_release(lock, held);
  });
  // The second thread still holds the local lock, so the third must wait for it.
  for (int i = 0; i < 50 && !third_in; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(third_in);
  let_go = true;
  second.join();
  third.join();
  EXPECT_TRUE(third_in);
  unlink(path.c_str());
}

}  // namespace
}  // namespace kvr::memory::test
