// bench/memory/memory_bench.cpp: the allocator in pooled and pass-through mode beside glibc
// malloc and beside one process-wide mutex around glibc malloc, on the same workloads:
//   pairs  - Allocate + Deallocate of one size, one thread;
//   churn  - 10^6 random operations over a live set of 10^4 blocks per thread, sizes 8..2048
//            log-uniform, about 5% of them resizes;
//   processes - that churn in 1, 2, 4 and 8 independent processes at once, timed from the first
//            fork to the last exit (each process also fills and empties its live set);
//   line round trip - one cache line passed to another thread and back: the least that handing
//            one operation to another core and its result back can cost on this machine.
// Cases of one thread run on the calling thread: a run filtered to them (threads:1, the pairs)
// measures a process that never started a thread; --after_a_thread measures one that has.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "KavroCommon.h"

namespace {

struct Pooled {
  static constexpr int32_t kBlockSize = 100000;
  static void* alloc(uint32_t n) { return Allocate(n); }
  static void release(void* p) { Deallocate(p); }
  static void* resize(void* p, uint32_t n) { return Reallocate(p, n); }
};

struct PassThrough {
  static constexpr int32_t kBlockSize = 0;
  static void* alloc(uint32_t n) { return Allocate(n); }
  static void release(void* p) { Deallocate(p); }
  static void* resize(void* p, uint32_t n) { return Reallocate(p, n); }
};

struct Glibc {
  static constexpr int32_t kBlockSize = -1;  // leaves the library's mode alone
  static void* alloc(uint32_t n) { return std::malloc(n); }
  static void release(void* p) { std::free(p); }
  static void* resize(void* p, uint32_t n) { return std::realloc(p, n); }
};

// What pass-through mode must ask the heap besides: each block is counted by its usable size,
// read once when it comes and once when it goes.
struct GlibcUsable {
  static constexpr int32_t kBlockSize = -1;
  static void* alloc(uint32_t n) {
    void* p = std::malloc(n);
    benchmark::DoNotOptimize(malloc_usable_size(p));
    return p;
  }
  static void release(void* p) {
    benchmark::DoNotOptimize(malloc_usable_size(p));
    std::free(p);
  }
  static void* resize(void* p, uint32_t n) {
    benchmark::DoNotOptimize(malloc_usable_size(p));
    void* q = std::realloc(p, n);
    benchmark::DoNotOptimize(malloc_usable_size(q));
    return q;
  }
};

// The floor of any design that serialises every allocation on one lock.
std::mutex g_heap_mutex;
struct MutexMalloc {
  static constexpr int32_t kBlockSize = -1;
  static void* alloc(uint32_t n) {
    std::lock_guard<std::mutex> g(g_heap_mutex);
    return std::malloc(n);
  }
  static void release(void* p) {
    std::lock_guard<std::mutex> g(g_heap_mutex);
    std::free(p);
  }
  static void* resize(void* p, uint32_t n) {
    std::lock_guard<std::mutex> g(g_heap_mutex);
    return std::realloc(p, n);
  }
};

template <typename Heap>
void select_mode(benchmark::State& state) {
  if (Heap::kBlockSize >= 0 && state.thread_index() == 0 &&
      KvrMemSetBlockSize(Heap::kBlockSize) != Heap::kBlockSize) {
    state.SkipWithError("blocks still live: the mode cannot change");
  }
}

template <typename Heap>
void BM_Pairs(benchmark::State& state) {
  select_mode<Heap>(state);
  const auto n = static_cast<uint32_t>(state.range(0));
  void* keep = Heap::alloc(64);  // the pool keeps its chunk between pairs, as in real use
  for (auto _ : state) {
    void* p = Heap::alloc(n);
    benchmark::DoNotOptimize(p);
    Heap::release(p);
  }
  Heap::release(keep);
  state.SetItemsProcessed(state.iterations());
}

constexpr int kLive = 10000;
constexpr int kOps = 1000000;

struct Op {
  uint32_t slot;
  uint32_t size;
  bool resize;
};

uint32_t log_uniform(std::mt19937& rng) {
  std::uniform_real_distribution<double> d(std::log(8.0), std::log(2048.0));
  return static_cast<uint32_t>(std::exp(d(rng)));
}

const std::vector<Op>& churn_ops(int thread) {
  static std::vector<Op> ops[16];
  static std::once_flag made[16];
  std::call_once(made[thread], [thread] {
    std::mt19937 rng(12345 + thread);
    ops[thread].reserve(kOps);
    for (int i = 0; i < kOps; ++i) {
      ops[thread].push_back(
          {static_cast<uint32_t>(rng() % kLive), log_uniform(rng), rng() % 100 < 5});
    }
  });
  return ops[thread];
}

template <typename Heap>
void run_ops(const std::vector<Op>& ops, std::vector<void*>& live) {
  for (const Op& op : ops) {
    void*& p = live[op.slot];
    if (op.resize) {
      void* q = Heap::resize(p, op.size);
      if (q != nullptr) p = q;
    } else {
      Heap::release(p);
      p = Heap::alloc(op.size);
    }
    benchmark::DoNotOptimize(p);
  }
}

template <typename Heap>
void BM_Churn(benchmark::State& state) {
  select_mode<Heap>(state);
  const std::vector<Op>& ops = churn_ops(state.thread_index());
  std::mt19937 rng(99 + state.thread_index());
  std::vector<void*> live(kLive);
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& p : live) p = Heap::alloc(log_uniform(rng));
    state.ResumeTiming();
    run_ops<Heap>(ops, live);
    state.PauseTiming();
    for (void* p : live) Heap::release(p);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}

// range(0) processes, each forked with the operations made and the mode set, run the churn
// once and exit; the time runs from the first fork to the last exit.
template <typename Heap>
void BM_Processes(benchmark::State& state) {
  select_mode<Heap>(state);
  const int processes = static_cast<int>(state.range(0));
  for (int i = 0; i < processes; ++i) churn_ops(i);  // made before the clock starts
  for (auto _ : state) {
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        std::mt19937 rng(99 + i);
        std::vector<void*> live(kLive);
        for (auto& p : live) p = Heap::alloc(log_uniform(rng));
        run_ops<Heap>(churn_ops(i), live);
        for (void* p : live) Heap::release(p);
        _exit(0);
      }
      if (pid < 0) state.SkipWithError("fork failed");
      children.push_back(pid);
    }
    for (pid_t pid : children) {
      int status = 0;
      if (pid > 0 &&
          (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        state.SkipWithError("a churn process failed");
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kOps * processes);
}

#define KVR_PAIRS(Heap) BENCHMARK_TEMPLATE(BM_Pairs, Heap)->Arg(16)->Arg(64)->Arg(256)
KVR_PAIRS(Pooled);
KVR_PAIRS(PassThrough);
KVR_PAIRS(Glibc);
KVR_PAIRS(GlibcUsable);
KVR_PAIRS(MutexMalloc);

#define KVR_CHURN(Heap)               \
  BENCHMARK_TEMPLATE(BM_Churn, Heap)  \
      ->Unit(benchmark::kMillisecond) \
      ->Iterations(3)                 \
      ->UseRealTime()                 \
      ->Threads(1)                    \
      ->Threads(4)                    \
      ->Threads(8)
KVR_CHURN(Pooled);
KVR_CHURN(PassThrough);
KVR_CHURN(Glibc);
KVR_CHURN(MutexMalloc);

#define KVR_PROCESSES(Heap)              \
  BENCHMARK_TEMPLATE(BM_Processes, Heap) \
      ->Unit(benchmark::kMillisecond)    \
      ->Iterations(3)                    \
      ->UseRealTime()                    \
      ->ArgName("processes")             \
      ->Arg(1)                           \
      ->Arg(2)                           \
      ->Arg(4)                           \
      ->Arg(8)
KVR_PROCESSES(Pooled);
KVR_PROCESSES(Glibc);

// Two threads take turns at one word, each waiting for the other's write: one iteration is a
// round trip of the line between two cores.
alignas(64) std::atomic<std::uint64_t> g_turn{0};
void BM_LineRoundTrip(benchmark::State& state) {
  const std::uint64_t me = static_cast<std::uint64_t>(state.thread_index());
  if (me == 0) g_turn.store(0);
  std::uint64_t round = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i, ++round) {
      std::uint64_t mine = 2 * round + me;
      while (g_turn.load(std::memory_order_acquire) != mine) {
      }
      g_turn.store(mine + 1, std::memory_order_release);
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_LineRoundTrip)->Threads(2)->UseRealTime()->Iterations(2000);

}  // namespace

// The pool skips its atomic operations while the process has one thread, and takes them for good
// once a second thread has existed: --after_a_thread starts and ends one thread before anything
// runs, so that the single-threaded cases are measured as in a process that has had threads.
// Without it, a run filtered to cases of one thread never starts one (the benchmark runs those on
// the calling thread).
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--after_a_thread") std::thread([] {}).join();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
