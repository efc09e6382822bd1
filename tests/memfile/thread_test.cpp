// tests/memfile/thread_test.cpp: registration belongs to the thread that made it; the open readers
// of writable entries are counted across threads.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "KavroCommon.h"

namespace {

char kData[] = "threaded";

TEST(MemFileThreads, RegistrationIsInvisibleOnOtherThreads) {
  KvrMemFileMapping map[] = {{KVR_MF_STATIC, 8, "only_here.bin", kData}, {0, 0, nullptr, nullptr}};
  KvrMemFileRegister(map);
  MemFile* here = MemFileOpen("only_here.bin", "rb");
  ASSERT_NE(here, nullptr);
  bool other_opened = true;
  bool other_private = false;
  std::thread other([&] {
    MemFile* f = MemFileOpen("only_here.bin", "rb");  // no such disk file either
    other_opened = f != nullptr;
    MemFileClose(f);
    MemFile* p = MemFileOpenPrivate(map, "only_here.bin", "rb");
    other_private = p != nullptr;
    MemFileClose(p);
    IncrementCommonTlsCount();  // let the thread's common record go again
    DeleteCommonTlsValue();
  });
  other.join();
  EXPECT_FALSE(other_opened);
  EXPECT_TRUE(other_private) << "a private open needs no registration";
  EXPECT_EQ(MemFileGetc(here), 't');
  MemFileClose(here);
  KvrMemFileRegister(nullptr);
}

TEST(MemFileThreads, EachThreadReadsItsOwnMap) {
  constexpr int kThreads = 4;
  bool ok[kThreads] = {};
  std::thread threads[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    threads[t] = std::thread([t, &ok] {
      char data[2] = {static_cast<char>('A' + t), 0};
      KvrMemFileMapping map[] = {{KVR_MF_STATIC, 1, "mine", data}, {0, 0, nullptr, nullptr}};
      KvrMemFileRegister(map);
      bool good = true;
      for (int i = 0; i < 200; ++i) {
        MemFile* f = MemFileOpen("MINE", "rb");
        good = good && f != nullptr && MemFileGetc(f) == 'A' + t;
        MemFileClose(f);
      }
      KvrMemFileRegister(nullptr);
      IncrementCommonTlsCount();
      DeleteCommonTlsValue();
      ok[t] = good;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(ok[t]) << "thread " << t;
}

// Readers of writable entries are listed process-wide, so that a writer can be refused while one
// is open: threads opening and closing readers and writers of entries of their own, and readers
// of one shared entry, never disturb one another's counts.
TEST(MemFileThreads, ReadersOfWritableEntriesAreCountedAcrossThreads) {
  constexpr int kThreads = 4;
  char shared_data[] = "shared";
  KvrMemFileMapping shared[] = {{0, 6, "shared", shared_data}, {0, 0, nullptr, nullptr}};
  bool ok[kThreads] = {};
  std::thread threads[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    threads[t] = std::thread([t, &ok, &shared] {
      KvrMemFileMapping own[] = {{0, 0, "own", nullptr}, {0, 0, nullptr, nullptr}};
      bool good = true;
      for (int i = 0; i < 300; ++i) {
        MemFile* reader = MemFileOpenPrivate(own, "own", "rb");
        MemFile* common = MemFileOpenPrivate(shared, "shared", "rb");
        good = good && reader != nullptr && common != nullptr;
        good = good && MemFileOpenPrivate(own, "own", "wb") == nullptr;  // its reader is open
        MemFileClose(reader);
        MemFile* writer = MemFileOpenPrivate(own, "own", "ab");
        good = good && writer != nullptr && MemFileWrite("x", 1, 1, writer) == 1;
        MemFileClose(writer);
        good = good && MemFileGetc(common) == 's';
        MemFileClose(common);
      }
      good = good && own[0].size == 300 && own[0].flags == 0;
      Deallocate(own[0].data);
      IncrementCommonTlsCount();
      DeleteCommonTlsValue();
      ok[t] = good;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(ok[t]) << "thread " << t;
  // Every reader of the shared entry is closed: a writer opens again.
  MemFile* writer = MemFileOpenPrivate(shared, "shared", "r+");
  EXPECT_NE(writer, nullptr);
  MemFileClose(writer);
}

#ifndef _WIN32
// A child forked while another thread is opening or closing readers of writable entries can open
// a writer at once: the list's lock is never inherited held.
TEST(MemFileThreads, ChildForkedWhileReadersOpenCanOpenAWriter) {
  // Many open readers make every writer's check walk a long list under the lock, so that forks
  // often come while another thread holds it.
  char data[] = "x";
  KvrMemFileMapping readers_map[] = {{0, 1, "read", data}, {0, 0, nullptr, nullptr}};
  std::vector<MemFile*> readers;
  for (int i = 0; i < 100000; ++i) readers.push_back(MemFileOpenPrivate(readers_map, "read", "rb"));
  ASSERT_NE(readers.back(), nullptr);
  std::atomic<bool> stop{false};
  std::thread churn([&stop] {
    KvrMemFileMapping map[] = {{0, 0, "busy", nullptr}, {0, 0, nullptr, nullptr}};
    while (!stop.load(std::memory_order_relaxed))
      MemFileClose(MemFileOpenPrivate(map, "busy", "wb"));
    Deallocate(map[0].data);
    IncrementCommonTlsCount();
    DeleteCommonTlsValue();
  });
  int hung = 0;
  for (int i = 0; i < 100 && hung == 0; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      KvrMemFileMapping own[] = {{0, 0, "own", nullptr}, {0, 0, nullptr, nullptr}};
      MemFile* w = MemFileOpenPrivate(own, "own", "wb");
      _exit(w != nullptr && MemFileClose(w) == 0 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ++hung;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (hung == 0) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "fork " << i;
  }
  stop.store(true);
  churn.join();
  for (MemFile* r : readers) MemFileClose(r);
  EXPECT_EQ(hung, 0) << "a child hung on a lock held by a thread of its parent";
}
#endif

}  // namespace
