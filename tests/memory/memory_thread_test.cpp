// tests/memory/memory_thread_test.cpp: many threads at once in both modes.
#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "platform/pages.h"
#include "testing/hooks.h"
#include "tests/common/sanitizers.h"
#include "tests/memory/memory_stress.h"
#include "tests/memory/memory_test_util.h"

namespace kvr::memory::test {
namespace {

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

// Blocks made on one thread are checked, resized and released on others: each thread hands what
// it holds to the next one round a ring. Every block keeps its contents through every hand, and
// with the threads stopped and some blocks still live the figures are those of a serial run.
TEST_F(MemoryTest, BlocksPassedBetweenThreadsKeepContentsAndFigures) {
  struct Passed {
    void* p;
    uint32_t n;
    uint32_t tag;
  };
  struct Mailbox {
    std::mutex m;
    std::deque<Passed> blocks;
  };
  constexpr int kRing = 6, kSteps = 6000;
  Mailbox boxes[kRing];
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kRing; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(500 + t);
      Mailbox& mine = boxes[t];
      Mailbox& next = boxes[(t + 1) % kRing];
      for (int step = 0; step < kSteps; ++step) {
        Passed b{nullptr, 0, 0};
        {
          std::lock_guard<std::mutex> g(mine.m);
          if (!mine.blocks.empty() && rng() % 3 != 0) {
            b = mine.blocks.front();
            mine.blocks.pop_front();
          }
        }
        if (b.p == nullptr) {
          b.n = rng() % 50 == 0 ? 110000 + rng() % 20000 : 1 + rng() % 1500;
          b.tag = static_cast<uint32_t>(t * kSteps + step);
          b.p = Allocate(b.n);
          if (b.p == nullptr) {
            failures.fetch_add(1);
            return;
          }
          fill(b.p, b.n, b.tag);
        } else if (!intact(b.p, b.n, b.tag)) {
          failures.fetch_add(1);
        }
        uint32_t what = rng() % 4;
        if (what == 0) {
          Deallocate(b.p);
          continue;
        }
        if (what == 1) {
          uint32_t n = 1 + rng() % 3000;
          void* q = Reallocate(b.p, n);
          if (q == nullptr || !intact(q, std::min(n, b.n), b.tag)) failures.fetch_add(1);
          if (q == nullptr) return;
          b.p = q;
          b.n = n;
          fill(b.p, b.n, b.tag);
        }
        std::lock_guard<std::mutex> g(next.m);
        next.blocks.push_back(b);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Every live block is in a mailbox; the pool's figure of bytes in use is exactly theirs.
  std::size_t live = 0;
  for (Mailbox& box : boxes) live += box.blocks.size();
  EXPECT_GT(live, 0u);
  EXPECT_TRUE(pool_sound(true));
  CheckReport r = check_pool(true);
  EXPECT_EQ(r.used_blocks, live);
  EXPECT_EQ(r.systemBytes, system_bytes().current);
  EXPECT_LE(actual().current, actual().peak);
  for (Mailbox& box : boxes) {
    for (const Passed& b : box.blocks) {
      EXPECT_TRUE(intact(b.p, b.n, b.tag));
      Deallocate(b.p);
    }
  }
  EXPECT_TRUE(pool_sound(true));
  EXPECT_EQ(actual().current, 0u);
  EXPECT_EQ(system_bytes().current, 0u);
  EXPECT_EQ(chunk_count(), 0u);
}

#if !defined(_WIN32)
// What the signal test needs from its handler and from the page resize that holds the pool.
struct HeldWaiter {
  int pipe_fds[2] = {-1, -1};
  std::atomic<bool> in_handler{false};
  std::atomic<bool> resizing{false};
  std::atomic<bool> let_resize{false};
};
HeldWaiter* g_held = nullptr;

void block_on_pipe(int) {
  g_held->in_handler.store(true);
  char c;
  while (read(g_held->pipe_fds[0], &c, 1) < 0 && errno == EINTR) {
  }
}

// The system's resize of a lone chunk runs with the pool held: this one waits to be let go.
void* slow_remap(void* p, std::size_t old_size, std::size_t new_size) {
  g_held->resizing.store(true);
  while (!g_held->let_resize.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return platform::pages_remap(p, old_size, new_size);
}

// A thread waiting for the pool is caught by a signal whose handler blocks for a second. The
// other threads allocate and release while it is still in the handler; it carries on with its
// block once the handler returns.
TEST_F(MemoryTest, WaiterHeldInASignalHandlerStopsNobody) {
  HeldWaiter held;
  ASSERT_EQ(pipe(held.pipe_fds), 0);
  g_held = &held;
  struct sigaction sa {};
  struct sigaction old {};
  sa.sa_handler = block_on_pipe;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  static const HeapOps kSlowRemap{std::malloc, std::calloc, std::realloc, std::free,
                                  nullptr,     slow_remap,  nullptr};
  set_heap_for_test(&kSlowRemap);

  void* big = Allocate(3u << 20);  // a chunk of its own, mapped, resized in place below
  ASSERT_NE(big, nullptr);
  std::thread holder([&] { big = Reallocate(big, 4u << 20); });
  while (!held.resizing.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  void* waited = nullptr;
  std::thread waiter([&] {
    waited = Allocate(100);
    if (waited != nullptr) fill(waited, 100, 9);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // it waits for the pool now
  pthread_kill(waiter.native_handle(), SIGUSR1);
  for (int i = 0; i < 200 && !held.in_handler.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  held.let_resize.store(true);
  holder.join();

  std::atomic<int> done{0};
  std::vector<std::thread> others;
  for (int t = 0; t < 4; ++t) {
    others.emplace_back([&done] {
      for (int i = 0; i < 2000; ++i) Deallocate(Allocate(1 + i % 700));
      done.fetch_add(1);
    });
  }
  for (auto& th : others) th.join();
  EXPECT_EQ(done.load(), 4);
  // Still held in its handler, unless the signal reached it only after its call returned.
  bool caught_waiting = held.in_handler.load();
  ASSERT_EQ(write(held.pipe_fds[1], "x", 1), 1);
  waiter.join();
  ASSERT_NE(waited, nullptr);
  EXPECT_TRUE(intact(waited, 100, 9));
  Deallocate(waited);
  Deallocate(big);
  set_heap_for_test(nullptr);
  sigaction(SIGUSR1, &old, nullptr);
  close(held.pipe_fds[0]);
  close(held.pipe_fds[1]);
  g_held = nullptr;
  EXPECT_TRUE(pool_sound(true));
  EXPECT_EQ(actual().current, 0u);
  if (!caught_waiting) std::printf("the signal reached the waiter after its call\n");
}
#endif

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
  if (::kvr::test::kThreadSanitizer) GTEST_SKIP() << "damages a mutex on purpose";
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
