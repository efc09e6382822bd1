// tests/memfile/thread_test.cpp: registration belongs to the thread that made it; the open readers
// of writable entries are counted across threads.
#include <gtest/gtest.h>

#include <thread>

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

}  // namespace
