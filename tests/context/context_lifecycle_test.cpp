// tests/context/context_lifecycle_test.cpp: thread context over a process's whole life: unload
// with a live worker, fork from a thread and around other threads, records kept past a join.
#include "KavroCommon.h"
#include "context/context_test_util.h"
#include "platform/thread.h"
#include "tests/common/child_process.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/emulator.h"
#include "tests/common/sanitizers.h"

#ifdef KVR_TEST_TSAN
// The fork cases start threads in a child of a process with threads, which the thread sanitizer
// refuses by default.
extern "C" const char* __tsan_default_options() {
  return "die_after_fork=0";
}
#endif

namespace {

using kvr_test::live_bytes;
using kvr_test::wait_bounded;

constexpr int kSkipped = 77;  // a case's exit code when the machine cannot run it
constexpr uint32_t kNone = 0xFFFFFFFFu;

char g_greeting[] = "hello";
KvrMemFileMapping g_map[] = {{KVR_MF_STATIC, 5, "kvr_lifecycle_greeting.txt", g_greeting},
                             {0, 0, nullptr, nullptr}};

// Forks; the child runs fn and leaves with its result. Gives the child's exit code as
// wait_bounded does.
template <typename Fn>
int in_child(Fn fn, int seconds = 120) {
  const pid_t child = fork();
  if (child == -1) return -1;
  if (child == 0) _exit(fn());
  return wait_bounded(child, seconds);
}

// What a thread that never registered anything must see, also when its kernel id once belonged
// to a thread with registrations: 0, else the number of the first check that failed.
int starts_empty(uint32_t other_key) {
  if (KvrTlsGetValue(3) != nullptr || KvrTlsGetValue(3) != nullptr) return 1;  // two reads agree
  if (KvrGetTlsIndex(3) != kNone || KvrTlsGetValue(other_key) != nullptr) return 2;
  if (KvrTlsFree(other_key) != 0) return 3;
  GlobalCommon* record = GetGlobalCommonPtr();
  if (record == nullptr) return 4;
  if (record->memFileCount != 0 || record->memFileMap != nullptr || record->errorList != nullptr ||
      record->audioOut != nullptr || record->useCount != 0)
    return 5;
  if (GetGlobalCommonPtr() != record || KvrTlsGetValue(3) != record) return 6;
  if (MemFile* f = MemFileOpen(g_map[0].name, "rb")) {  // no map here, and no such disk file
    MemFileClose(f);
    return 7;
  }
  return 0;
}

// Releases a record that outlived its thread, with its reports, as its owner finally would.
void release_kept(GlobalCommon* record) {
  for (ErrorEntry* entry = record->errorList; entry != nullptr;) {
    ErrorEntry* older = entry->next;
    Deallocate(entry->text);
    Deallocate(entry);
    entry = older;
  }
  Deallocate(record);
}

// Threads that register a record (with a report and a map) and a value under `key`, then stay
// alive until released.
class ParkedThreads {
 public:
  ParkedThreads(int count, int32_t key) : ready_(count + 1), release_(count + 1), ids_(count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, i, key] {
        ids_[i] = kvr::platform::current_thread_id();
        KvrMemFileRegister(g_map);
        ErrorSet(-3, "held by a parked thread");
        KvrTlsSetValue(key, &ids_[i]);
        ready_.arrive_and_wait();
        release_.arrive_and_wait();
      });
    }
    ready_.arrive_and_wait();
  }
  ~ParkedThreads() { end(); }
  void end() {
    if (threads_.empty()) return;
    release_.arrive_and_wait();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }
  const std::vector<uint32_t>& ids() const { return ids_; }

 private:
  std::barrier<> ready_;
  std::barrier<> release_;
  std::vector<uint32_t> ids_;
  std::vector<std::thread> threads_;
};

// A program dlopens the shared library, uses it on a worker, dlcloses it while the worker runs
// and lets the worker end: the worker's thread-exit step must still find its code.
int unload_with_a_live_worker() {
  void* lib = dlopen(KVR_TEST_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return 10;
  using GetCommon = GlobalCommon* (*)();
  using SetError = ErrorEntry* (*)(int32_t, const char*);
  using SetValue = int32_t (*)(int32_t, void*);
  auto get_common = reinterpret_cast<GetCommon>(dlsym(lib, "GetGlobalCommonPtr"));
  auto set_error = reinterpret_cast<SetError>(dlsym(lib, "ErrorSet"));
  auto set_value = reinterpret_cast<SetValue>(dlsym(lib, "KvrTlsSetValue"));
  if (get_common == nullptr || set_error == nullptr || set_value == nullptr) return 11;
  std::barrier<> used(2);
  std::barrier<> closed(2);
  std::atomic<int> result{0};
  std::thread worker([&] {
    static int value;
    if (get_common() == nullptr || set_error(-2, "from the worker") != nullptr ||
        set_value(2101, &value) == 0)
      result = 12;
    used.arrive_and_wait();
    closed.arrive_and_wait();
  });  // ends after the dlclose, running the library's exit step
  used.arrive_and_wait();
  if (dlclose(lib) != 0) result = 13;
  closed.arrive_and_wait();
  worker.join();
  if (result != 0) return result;
  void* again = dlopen(KVR_TEST_SHARED_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  if (again == nullptr) return 14;  // it stayed loaded
  dlclose(again);
  return 0;
}

// A thread with a value, a record, a registered map and a report forks: the child's thread sees
// all of them, and so does the parent's thread afterwards.
int fork_from_a_thread_with_registrations() {
  std::atomic<int> result{0};
  std::thread forker([&] {
    static int value;
    KvrMemFileRegister(g_map);
    ErrorSet(-7, "before the fork");
    if (KvrTlsSetValue(2102, &value) == 0) {
      result = 20;
      return;
    }
    GlobalCommon* record = GetGlobalCommonPtr();
    const int child = in_child([record] {
      if (KvrTlsGetValue(2102) != &value || KvrTlsGetValue(2102) != &value) return 21;
      if (KvrTlsGetValue(3) != record || GetGlobalCommonPtr() != record) return 22;
      if (record->memFileCount != 1 || record->memFileMap != g_map) return 23;
      MemFile* f = MemFileOpen("KVR_LIFECYCLE_GREETING.TXT", "rb");
      if (f == nullptr) return 24;
      char text[8] = {};
      const uint32_t got = MemFileRead(text, 1, sizeof text, f);
      const bool in_memory = (f->mode & MF_MODE_MEMORY) != 0;
      MemFileClose(f);
      if (got != 5 || std::memcmp(text, "hello", 5) != 0 || !in_memory) return 25;
      const ErrorEntry* report = ErrorGet();
      if (report == nullptr || report->code != -7 || report->text == nullptr ||
          std::strcmp(report->text, "before the fork") != 0 || report->next != nullptr)
        return 26;
      if (KvrTlsFree(2102) == 0 || KvrTlsGetValue(2102) != nullptr) return 27;
      int fresh = -1;
      std::thread later([&] { fresh = starts_empty(2102); });
      later.join();
      return fresh == 0 ? 0 : 28;
    });
    if (child != 0) {
      result = child;
      return;
    }
    if (KvrTlsGetValue(2102) != &value || GetGlobalCommonPtr() != record || ErrorGet() == nullptr)
      result = 29;
  });
  forker.join();
  return result;
}

// Other threads hold records, reports, maps and values at the fork: none of them reaches any of
// the child's many new threads.
int fork_while_other_threads_hold_registrations() {
#ifdef KVR_TEST_TSAN
  return kSkipped;  // the thread sanitizer cannot follow new threads that reuse the others' stacks
#endif
  ParkedThreads parked(8, 2103);
  const int child = in_child([] {
    constexpr int kWaves = 40;
    constexpr int kPerWave = 25;
    std::atomic<int> first_failure{0};
    for (int wave = 0; wave < kWaves; ++wave) {
      std::vector<std::thread> threads;
      for (int i = 0; i < kPerWave; ++i) {
        threads.emplace_back([&] {
          const int failed = starts_empty(2103);
          int expected = 0;
          if (failed != 0) first_failure.compare_exchange_strong(expected, 30 + failed);
        });
      }
      for (std::thread& t : threads) t.join();
    }
    return first_failure.load();
  });
  parked.end();
  return child;
}

// Other threads change the registry all the time while the main thread forks again and again:
// each child finds the registry whole and its lock free.
int fork_while_other_threads_change_the_registry() {
  std::atomic<bool> stop{false};
  std::vector<std::thread> churn;
  for (int i = 0; i < 3; ++i) {
    churn.emplace_back([&stop] {
      static int value;
      while (!stop.load(std::memory_order_relaxed)) {
        KvrTlsSetValue(2104, &value);
        KvrTlsFree(2104);
      }
    });
  }
  int result = 0;
  for (int round = 0; round < 100 && result == 0; ++round) {
    result = in_child(
        [] {
          static int mine;
          if (KvrTlsSetValue(2104, &mine) == 0 || KvrTlsGetValue(2104) != &mine) return 40;
          if (KvrTlsFree(2104) == 0) return 41;
          return GetGlobalCommonPtr() != nullptr ? 0 : 42;
        },
        30);
  }
  stop = true;
  for (std::thread& t : churn) t.join();
  return result;
}

// A worker that raised its record's count hands its newest report to the thread that joins it:
// the report, the older one behind it and the record stay until released on purpose.
int worker_hands_a_report_over() {
  GetGlobalCommonPtr();
  const uint32_t before = live_bytes();
  GlobalCommon* record = nullptr;
  const ErrorEntry* handed = nullptr;
  std::thread worker([&] {
    record = IncrementCommonTlsCount();  // null: there is no record yet, and none is made
    if (record != nullptr) return;
    GetGlobalCommonPtr();
    record = IncrementCommonTlsCount();
    ErrorSet(-11, "older report");
    ErrorSet(-12, "handed over");
    handed = ErrorGet();
  });
  worker.join();
  if (record == nullptr || handed == nullptr) return 50;
  if (live_bytes() <= before) return 51;  // the record and the reports are still held
  if (handed->code != -12 || std::strcmp(handed->text, "handed over") != 0) return 52;
  const ErrorEntry* older = handed->next;
  if (older == nullptr || older->code != -11 || std::strcmp(older->text, "older report") != 0 ||
      older->prev != handed || record->errorList != handed || record->useCount != 1)
    return 53;
  release_kept(record);
  return live_bytes() == before ? 0 : 54;
}

// Many short threads, one in ten of which raises its count: exactly those records stay.
int churn_keeps_only_counted_records() {
  GetGlobalCommonPtr();
  constexpr int kWaves = 100;
  constexpr int kPerWave = 10;
  std::vector<GlobalCommon*> kept(kWaves, nullptr);
  const uint32_t before = live_bytes();
  for (int wave = 0; wave < kWaves; ++wave) {
    std::vector<std::thread> threads;
    for (int i = 0; i < kPerWave; ++i) {
      threads.emplace_back([&kept, wave, i] {
        GetGlobalCommonPtr();
        ErrorSet(-5, "churn");
        if (i == 0) kept[wave] = IncrementCommonTlsCount();
      });
    }
    for (std::thread& t : threads) t.join();
  }
  for (GlobalCommon* record : kept) {
    if (record == nullptr || record->useCount != 1 || record->errorList == nullptr) return 60;
  }
  if (live_bytes() <= before) return 61;
  for (GlobalCommon* record : kept) release_kept(record);
  return live_bytes() == before ? 0 : 62;  // every other thread left nothing behind
}

// Writes text into a file of /proc; false when it cannot.
bool write_proc(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY);
  if (fd == -1) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// The child of a fork starts threads that get exactly the kernel ids of the parent's threads that
// held registrations (in a private pid namespace, whose next id the test sets).
int reused_ids_in_a_forked_child() {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) return kSkipped;
  write_proc("/proc/self/setgroups", "deny");
  if (!write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
      !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
    return kSkipped;
  return in_child([] {  // the namespace's first process
    int ended[2];
    if (pipe(ended) != 0) return 70;
    ParkedThreads parked(4, 2105);
    const std::vector<uint32_t> ids = parked.ids();
    const pid_t child = fork();
    if (child == -1) return 71;
    if (child == 0) {
      char byte = 0;
      if (read(ended[0], &byte, 1) != 1) _exit(72);  // the parent's threads have ended
      for (const uint32_t id : ids) {
        if (!write_proc("/proc/sys/kernel/ns_last_pid", std::to_string(id - 1))) _exit(kSkipped);
        int failed = -1;
        uint32_t got = 0;
        std::thread reuser([&] {
          got = kvr::platform::current_thread_id();
          failed = starts_empty(2105);
        });
        reuser.join();
        if (got != id) _exit(73);
        if (failed != 0) _exit(74 + failed);
      }
      _exit(0);
    }
    parked.end();
    const char byte = 1;
    if (write(ended[1], &byte, 1) != 1) return 72;
    return wait_bounded(child, 60);
  });
}

struct LifecycleCase {
  const char* name;
  int (*run)();
};

void PrintTo(const LifecycleCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr LifecycleCase kLifecycleCases[] = {
    {"unload_with_a_live_worker", unload_with_a_live_worker},
    {"fork_from_a_thread_with_registrations", fork_from_a_thread_with_registrations},
    {"fork_while_other_threads_hold_registrations", fork_while_other_threads_hold_registrations},
    {"fork_while_other_threads_change_the_registry", fork_while_other_threads_change_the_registry},
    {"reused_ids_in_a_forked_child", reused_ids_in_a_forked_child},
    {"worker_hands_a_report_over", worker_hands_a_report_over},
    {"churn_keeps_only_counted_records", churn_keeps_only_counted_records},
};

class Lifecycle : public ::testing::TestWithParam<LifecycleCase> {};

// Each case runs in a process of its own: it may fork, load the library again or leave records.
TEST_P(Lifecycle, RunsCleanInItsOwnProcess) {
  if (kvr::test::kUnderQemu && GetParam().run == fork_while_other_threads_hold_registrations) {
    GTEST_SKIP() << "under qemu-user: a thread started in the forked child of a threaded program "
                    "fails one of the emulator's own assertions";
  }
  const int code = in_child(GetParam().run, 240);
  if (code == kSkipped)
    GTEST_SKIP() << "not in this build or on this machine (the thread sanitizer "
                    "after a fork, or no private pid namespace)";
  EXPECT_EQ(code, 0) << "the first failed check (-1: the process crashed or hung)";
}

INSTANTIATE_TEST_SUITE_P(Context, Lifecycle, ::testing::ValuesIn(kLifecycleCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
