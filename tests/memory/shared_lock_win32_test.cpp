// tests/memory/shared_lock_win32_test.cpp: the pool lock of the shared build on Windows, the
// named mutex "KavroMemoryMutex": while another process holds it, a pooled allocation here waits;
// once that process is killed, the allocation takes the abandoned mutex over and goes on.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/named_lock.h"
#include "tests/memory/memory_test_util.h"

namespace kvr::memory::test {
namespace {

constexpr const char* kRoleVariable = "KVR_TEST_LOCK_HOLDER";  // the holder's event name
constexpr const char* kPoolLockName = "KavroMemoryMutex";

// In the started copy of this program: take the pool's lock, say so, and hold it until killed.
void hold_if_asked() {
  char event_name[128];
  const DWORD n = GetEnvironmentVariableA(kRoleVariable, event_name, sizeof event_name);
  if (n == 0 || n >= sizeof event_name) return;
  platform::NamedLock* lock = platform::named_lock_open(kPoolLockName);
  if (!platform::named_lock_is_shared(lock)) ExitProcess(3);
  platform::named_lock_acquire(lock);
  HANDLE held = OpenEventA(EVENT_MODIFY_STATE, FALSE, event_name);
  if (held == nullptr || SetEvent(held) == 0) ExitProcess(4);
  Sleep(INFINITE);
}

// Starts this program again on the current test, as the holder; null when it cannot.
HANDLE start_holder(const std::string& event_name) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  char program[MAX_PATH];
  if (GetModuleFileNameA(nullptr, program, MAX_PATH) == 0) return nullptr;
  std::string command = std::string("\"") + program +
                        "\" --gtest_filter=" + test->test_suite_name() + "." + test->name();
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  SetEnvironmentVariableA(kRoleVariable, event_name.c_str());
  const BOOL made = CreateProcessA(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &child);
  SetEnvironmentVariableA(kRoleVariable, nullptr);
  if (made == 0) return nullptr;
  CloseHandle(child.hThread);
  return child.hProcess;
}

TEST_F(MemoryTest, SharedPoolLockWaitsForAnotherProcessAndTakesItOverWhenItIsKilled) {
  hold_if_asked();
  ASSERT_TRUE(kSharedPoolLock) << "built without KVR_SHARED_POOL_LOCK";
  const std::string event_name = "KvrLockHolder." + std::to_string(GetCurrentProcessId());
  HANDLE held = CreateEventA(nullptr, TRUE, FALSE, event_name.c_str());
  ASSERT_NE(held, nullptr);
  HANDLE holder = start_holder(event_name);
  ASSERT_NE(holder, nullptr);
  HANDLE waits[] = {held, holder};  // the holder may also end early, with its reason as exit code
  ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 60000), WAIT_OBJECT_0)
      << "the other process did not take the lock";

  std::atomic<bool> done{false};
  void* block = nullptr;
  std::thread allocator([&] {
    block = Allocate(100);  // pooled: needs the lock the other process holds
    done.store(true);
  });
  // Generous: a pooled allocation takes microseconds when the lock is free.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(done.load()) << "the allocation did not wait for the other process";

  ASSERT_NE(TerminateProcess(holder, 9), 0);
  WaitForSingleObject(holder, INFINITE);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(done.load()) << "the lock of the killed process was not taken over";
  if (!done.load()) {
    allocator.detach();  // still waiting: the process ends with the test program
  } else {
    allocator.join();
    EXPECT_NE(block, nullptr);
    Deallocate(block);
    // And it stays usable: this process takes and releases it again at once.
    Deallocate(Allocate(200));
  }
  CloseHandle(holder);
  CloseHandle(held);
}

}  // namespace
}  // namespace kvr::memory::test
