// tests/memory/alone_test.cpp: the pool and the pass-through figures in a process that has one
// thread, then more: the lock is skipped only while no other thread exists. Every case here
// must start with the process's one thread, so none of them starts a thread that outlives it
// but the last, and CTest runs each case in a process of its own.
#if !defined(_WIN32)
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/runtime.h"
#include "platform/thread.h"
#include "testing/hooks.h"
#include "tests/memory/memory_stress.h"
#include "tests/memory/memory_test_util.h"

namespace kvr::memory::test {
namespace {

// What the lock word held when the pool last asked the heap for a chunk: the heap is called
// inside the pool, so this tells whether the pool ran under its lock.
std::atomic<std::uint32_t> g_word_in_pool{99};
void* malloc_seeing_the_lock(std::size_t n) {
  g_word_in_pool.store(state().poolLock.word.load());
  return std::malloc(n);
}
const HeapOps kSeeingHeap{malloc_seeing_the_lock, std::calloc, std::realloc, std::free};

// The own lock's word while the pool holds its lock for real: the shared build takes its named
// lock instead and never this one.
constexpr std::uint32_t kWordHeld = kSharedPoolLock ? 0 : 1;
// And while the process's one thread holds it, marked without an atomic exchange.
constexpr std::uint32_t kWordAlone = kSharedPoolLock ? 0 : platform::kHeldAlone;

// The word that one pooled allocation of a fresh chunk ran under.
std::uint32_t word_seen_by_a_chunk_allocation() {
  set_heap_for_test(&kSeeingHeap);
  g_word_in_pool.store(99);
  void* p = Allocate(150000);  // above the block size: a chunk from the heap of its own
  std::uint32_t seen = g_word_in_pool.load();
  Deallocate(p);
  set_heap_for_test(nullptr);
  return p != nullptr ? seen : 98;
}

// One fixed run of operations; the figures after each step.
std::vector<std::uint32_t> figures_of_a_fixed_run() {
  struct Step {
    int slot;
    std::uint32_t size;  // 0 releases the slot
    bool resize;
  };
  static constexpr Step kSteps[] = {
      {0, 10, false}, {1, 200000, false}, {2, 100, false}, {0, 3000, true}, {1, 0, false},
      {3, 1, false},  {2, 150000, true},  {4, 64, false},  {3, 0, false},   {1, 500, false},
      {2, 0, false},  {4, 2000000, true}, {0, 0, false},   {1, 0, false},   {4, 0, false},
  };
  std::vector<std::uint32_t> out;
  void* live[5] = {};
  for (const Step& step : kSteps) {
    void*& p = live[step.slot];
    if (step.resize) {
      p = Reallocate(p, step.size);
    } else if (step.size == 0) {
      Deallocate(p);
      p = nullptr;
    } else {
      p = Allocate(step.size);
    }
    if (step.size == 3) KvrMemResetLocalBytes();
    Figures a = actual(), y = system_bytes();
    out.insert(out.end(), {a.peak, a.local, a.current, y.peak, y.local, y.current});
  }
  return out;
}

// In a forked child: the pool gives the figures of the parent's run, and takes its lock unless
// the flag says the child is alone.
bool child_pool_follows_the_flag(const std::vector<std::uint32_t>& figures) {
  std::uint32_t expected = platform::process_single_threaded() ? kWordAlone : kWordHeld;
  return word_seen_by_a_chunk_allocation() == expected && figures_of_a_fixed_run() == figures &&
         pool_sound(true);
}

#if defined(_WIN32)
TEST_F(MemoryTest, LockIsSkippedOnlyWhileTheProcessHasOneThread) {
  // No exact flag on Windows: every operation takes the lock, alone or not.
  EXPECT_FALSE(platform::process_single_threaded());
  EXPECT_EQ(word_seen_by_a_chunk_allocation(), kWordHeld);
}
#else
TEST_F(MemoryTest, LockIsSkippedOnlyWhileTheProcessHasOneThread) {
  ASSERT_TRUE(platform::process_single_threaded()) << "this case must start with one thread";
  EXPECT_EQ(word_seen_by_a_chunk_allocation(), kWordAlone);
  std::vector<std::uint32_t> pooled_alone = figures_of_a_fixed_run();
  ASSERT_EQ(KvrMemSetBlockSize(0), 0);
  std::vector<std::uint32_t> heap_alone = figures_of_a_fixed_run();
  ASSERT_TRUE(reset_for_test());

  // A child of a process with one thread has a working pool (the thread checker's fork clears
  // the flag in the child: the child then takes the lock).
  pid_t pid = fork();
  if (pid == 0) _exit(child_pool_follows_the_flag(pooled_alone) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The flag is down before the second thread runs and stays down while it lives.
  std::atomic<bool> seen_inside{true};
  std::atomic<bool> leave{false};
  std::thread second([&] {
    seen_inside.store(platform::process_single_threaded());
    while (!leave.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_FALSE(platform::process_single_threaded());
  EXPECT_EQ(word_seen_by_a_chunk_allocation(), kWordHeld);
  EXPECT_EQ(figures_of_a_fixed_run(), pooled_alone);  // the same figures under the lock
  ASSERT_EQ(KvrMemSetBlockSize(0), 0);
  EXPECT_EQ(figures_of_a_fixed_run(), heap_alone);
  ASSERT_TRUE(reset_for_test());

  // A child of a threaded process has one thread; whatever it makes of the flag, its pool works
  // and the lock it inherited is free.
  pid = fork();
  if (pid == 0) _exit(child_pool_follows_the_flag(pooled_alone) ? 0 : 1);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  leave.store(true);
  second.join();
  EXPECT_FALSE(seen_inside.load());
  // The thread has ended, but nothing tells the pool so: it keeps its lock.
  EXPECT_EQ(word_seen_by_a_chunk_allocation(), kWordHeld);

  // The stress of many threads, on a pool and figures that one thread has used so far.
  run_threads(true);
  EXPECT_TRUE(pool_sound(true));
  EXPECT_EQ(actual().current, 0u);
  EXPECT_EQ(chunk_count(), 0u);
}
#endif

#if !defined(_WIN32)
// A heap that starts a thread the first time the pool calls it, as a signal handler or code
// that the pool's caller hooked into the heap may: the thread's own pooled call must wait until
// the process's first thread has left the pool, though that one found no other thread when it
// went in.
std::atomic<bool> g_started{false};
std::atomic<bool> g_second_done{false};
std::atomic<bool> g_done_while_inside{false};
std::thread g_second;
void* malloc_starting_a_thread(std::size_t n) {
  if (!g_started.exchange(true)) {
    g_second = std::thread([] {
      void* q = Allocate(100);
      g_second_done.store(q != nullptr);
      Deallocate(q);
    });
    // Long enough for the thread to finish a pooled call many times over, were it let in.
    for (int i = 0; i < 200 && !g_second_done.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    g_done_while_inside.store(g_second_done.load());
  }
  return std::malloc(n);
}
const HeapOps kStartingHeap{malloc_starting_a_thread, std::calloc, std::realloc, std::free};

TEST_F(MemoryTest, ThreadStartedInsideThePoolWaitsForTheFirstToLeave) {
  ASSERT_TRUE(platform::process_single_threaded()) << "this case must start with one thread";
  set_heap_for_test(&kStartingHeap);
  void* p = Allocate(150000);  // a chunk of its own from the heap
  ASSERT_TRUE(g_started.load());
  g_second.join();
  set_heap_for_test(nullptr);
  EXPECT_FALSE(g_done_while_inside.load()) << "the second thread ran inside the pool's call";
  EXPECT_TRUE(g_second_done.load());
  Deallocate(p);
  EXPECT_TRUE(pool_sound(true));
  EXPECT_EQ(actual().current, 0u);
}

// A child handler of a fork that was registered before the pool's (which the pool registers at
// its first call) runs while the lock that the fork's hold took is still up: a thread it starts
// that calls the pool sleeps on that lock, and must be woken when the pool's own child handler
// lets the lock go.
std::atomic<bool> g_child_handler_on{false};
std::atomic<bool> g_child_call_done{false};
std::thread* g_child_thread = nullptr;
void start_a_pool_call_in_the_child() noexcept {
  if (!g_child_handler_on.load()) return;
  g_child_thread = new std::thread([] {  // joined once its call is done, else left to _exit
    void* q = Allocate(100);
    g_child_call_done.store(q != nullptr);
    Deallocate(q);
  });
  // Until the thread sleeps on the held lock (bounded: the pool's handler must run in any case).
  for (int i = 0; i < 2000 && state().poolLock.word.load() != 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(MemoryFork, ThreadStartedByAnEarlierChildHandlerGetsThePool) {
  if (kSharedPoolLock) GTEST_SKIP() << "the shared build's pool lock is the named one";
  ASSERT_EQ(state().lockCreated.load(), 0u) << "this case must run before the pool's first call";
  ASSERT_TRUE(platform::at_fork(nullptr, nullptr, start_a_pool_call_in_the_child));
  ASSERT_EQ(KvrMemSetBlockSize(kDefaultBlockSize), kDefaultBlockSize);  // pooled in every build
  Deallocate(Allocate(150000));  // the pool's first call registers its own handlers
  g_child_handler_on.store(true);
  pid_t pid = fork();
  if (pid == 0) {
    for (int i = 0; i < 3000 && !g_child_call_done.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!g_child_call_done.load()) _exit(1);
    g_child_thread->join();
    _exit(0);
  }
  g_child_handler_on.store(false);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
#endif

}  // namespace
}  // namespace kvr::memory::test
