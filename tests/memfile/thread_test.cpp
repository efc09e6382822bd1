// tests/memfile/thread_test.cpp: registration belongs to the thread that made it.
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

}  // namespace
