// bench/context/context_bench.cpp: the thread's common record lookup beside a plain thread_local
// read, with 1 and with 64 live threads' registrations in the list (the others' ahead of its own).
#include "KavroCommon.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

thread_local void* t_plain = nullptr;

// Threads that each hold a common record (and a registration of another key) until stopped.
class ParkedThreads {
 public:
  explicit ParkedThreads(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        GetGlobalCommonPtr();
        static int value;
        KvrTlsSetValue(7, &value);
        std::unique_lock<std::mutex> lock(mutex_);
        ++ready_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return stop_; });
      });
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ready_ == count; });
  }
  ~ParkedThreads() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int ready_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// The calling thread's record, registered after `others` threads registered theirs (two keys
// each, so a walk passes 2 x others nodes before it reaches the thread's own).
void register_behind(int others, std::unique_ptr<ParkedThreads>& parked) {
  if (GlobalCommon* record = static_cast<GlobalCommon*>(KvrTlsGetValue(3))) {
    record->useCount = 1;
    DeleteCommonTlsValue();
  }
  parked = std::make_unique<ParkedThreads>(others);
  GetGlobalCommonPtr();
}

void BM_GetGlobalCommonPtr(benchmark::State& state) {
  std::unique_ptr<ParkedThreads> parked;
  register_behind(static_cast<int>(state.range(0)) - 1, parked);
  for (auto _ : state) benchmark::DoNotOptimize(GetGlobalCommonPtr());
}
BENCHMARK(BM_GetGlobalCommonPtr)->ArgName("live_threads")->Arg(1)->Arg(64);

// A key the thread never set: a full walk of the list under the lock, as every lookup would be
// without the remembered slot.
void BM_UncachedKeyLookup(benchmark::State& state) {
  std::unique_ptr<ParkedThreads> parked;
  register_behind(static_cast<int>(state.range(0)) - 1, parked);
  for (auto _ : state) benchmark::DoNotOptimize(KvrTlsGetValue(9));
}
BENCHMARK(BM_UncachedKeyLookup)->ArgName("live_threads")->Arg(1)->Arg(64);

// A registration and its removal: the registry lock taken (and taken again inside), a slot
// taken and given back, a node made and freed.
void BM_SetValueAndFree(benchmark::State& state) {
  std::unique_ptr<ParkedThreads> parked;
  register_behind(static_cast<int>(state.range(0)) - 1, parked);
  static int value;
  for (auto _ : state) {
    benchmark::DoNotOptimize(KvrTlsSetValue(9, &value));
    benchmark::DoNotOptimize(KvrTlsFree(9));
  }
}
BENCHMARK(BM_SetValueAndFree)->ArgName("live_threads")->Arg(1)->Arg(64);

void BM_ThreadLocalRead(benchmark::State& state) {
  static int value;
  t_plain = &value;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t_plain);
    void* read = t_plain;
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ThreadLocalRead);

}  // namespace

BENCHMARK_MAIN();
