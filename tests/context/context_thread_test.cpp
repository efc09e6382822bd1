// tests/context/context_thread_test.cpp: thread slots and common records across many threads,
// ended threads, and the registry after the platform's slots ran out.
#include "KavroCommon.h"
#include "context/context_test_util.h"
#include "platform/thread.h"
#include "tests/common/barrier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using kvr_test::live_bytes;

constexpr uint32_t kNone = 0xFFFFFFFFu;

template <typename Fn>
void run_threads(int count, Fn fn) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back(fn, i);
  for (std::thread& t : threads) t.join();
}

TEST(RegistryThreads, EachThreadReadsItsOwnValue) {
  constexpr int kThreads = 8;
  int values[kThreads];
  kvr_test::Barrier all_set(kThreads + 1);
  kvr_test::Barrier all_read(kThreads + 1);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      if (KvrTlsSetValue(2001, &values[i]) == 0) ++wrong;
      all_set.arrive_and_wait();
      if (KvrTlsGetValue(2001) != &values[i]) ++wrong;
      all_read.arrive_and_wait();
      if (KvrTlsFree(2001) == 0) ++wrong;
    });
  }
  all_set.arrive_and_wait();
  EXPECT_EQ(KvrTlsGetValue(2001), nullptr);  // others' registrations are not this thread's
  EXPECT_EQ(KvrGetTlsIndex(2001), kNone);
  EXPECT_EQ(KvrTlsFree(2001), 0);
  all_read.arrive_and_wait();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(RegistryThreads, DoubleSetAndFreeOnManyThreadsAtOnce) {
  std::atomic<int> wrong{0};
  run_threads(8, [&](int) {
    int a = 1, b = 2;
    for (int round = 0; round < 200; ++round) {
      bool ok = KvrTlsSetValue(2002, &a) != 0 && KvrTlsSetValue(2002, &b) != 0;
      ok = ok && KvrTlsGetValue(2002) == &a && KvrTlsFree(2002) != 0;
      ok = ok && KvrTlsGetValue(2002) == &b && KvrTlsFree(2002) != 0;
      ok = ok && KvrTlsGetValue(2002) == nullptr && KvrTlsFree(2002) == 0;
      if (!ok) ++wrong;
    }
  });
  EXPECT_EQ(wrong.load(), 0);
}

TEST(RegistryThreads, RemoveBySlotReachesAnotherThreadsRegistration) {
  int value = 5;
  std::atomic<uint32_t> slot{kNone};
  std::atomic<uint32_t> common_slot{kNone};
  kvr_test::Barrier published(2);
  kvr_test::Barrier removed(2);
  void* after_remove = &value;
  void* common_after_remove = &value;
  GlobalCommon* record = nullptr;
  std::thread owner([&] {
    KvrTlsSetValue(2003, &value);
    record = GetGlobalCommonPtr();  // its slot is now remembered by this thread
    slot = KvrGetTlsIndex(2003);
    common_slot = KvrGetTlsIndex(3);
    published.arrive_and_wait();
    removed.arrive_and_wait();
    after_remove = KvrTlsGetValue(2003);
    common_after_remove = KvrTlsGetValue(3);
  });
  published.arrive_and_wait();
  ASSERT_NE(slot.load(), kNone);
  ASSERT_NE(common_slot.load(), kNone);
  KvrRemoveTlsIndex(slot);
  KvrRemoveTlsIndex(common_slot);
  removed.arrive_and_wait();
  owner.join();
  EXPECT_EQ(after_remove, nullptr);
  EXPECT_EQ(common_after_remove, nullptr);
  // Both slots and the record left the registry's hands: give them back here.
  EXPECT_TRUE(kvr::platform::tls_free(slot));
  EXPECT_TRUE(kvr::platform::tls_free(common_slot));
  Deallocate(record);
}

TEST(CommonThreads, RecordsAndReportsArePerThread) {
  ErrorClearAll();
  GlobalCommon* mine = GetGlobalCommonPtr();
  ASSERT_NE(mine, nullptr);
  ErrorSet(-1, "main");
  GlobalCommon* theirs = nullptr;
  ErrorEntry* seen_there = nullptr;
  int32_t their_code = 0;
  std::thread other([&] {
    theirs = GetGlobalCommonPtr();
    seen_there = ErrorGet();
    ErrorSet(-2, "other");
    their_code = ErrorGet()->code;
    ErrorClearAll();
  });
  other.join();
  EXPECT_NE(theirs, nullptr);
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(seen_there, nullptr);
  EXPECT_EQ(their_code, -2);
  ASSERT_NE(ErrorGet(), nullptr);
  EXPECT_EQ(ErrorGet()->code, -1);
  EXPECT_EQ(ErrorGet()->next, nullptr);
  ErrorClearAll();
}

// Thousands of short-lived threads, each leaving a record, a report and a registration of its
// own behind: the kernel hands their ids out again, and without the exit step a new thread would
// find a stale registration, and the platform's slots would run out.
TEST(CommonThreads, EndedThreadsLeaveNothingBehind) {
  ASSERT_NE(GetGlobalCommonPtr(), nullptr);
  const uint32_t before = live_bytes();
  constexpr int kWaves = 170;
  constexpr int kPerWave = 12;
  std::atomic<int> wrong{0};
  for (int wave = 0; wave < kWaves; ++wave) {
    run_threads(kPerWave, [&](int) {
      GlobalCommon* record = GetGlobalCommonPtr();
      if (record == nullptr || record->errorList != nullptr) {
        ++wrong;
        return;
      }
      ErrorSet(-5, "churn");
      if (ErrorGet() == nullptr || ErrorGet()->code != -5) ++wrong;
      if (KvrTlsSetValue(2004, record) == 0) ++wrong;
    });
  }
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(live_bytes(), before);

  bool fresh = false;
  int32_t code = 0;
  bool only_one = false;
  std::thread later([&] {
    GlobalCommon* record = GetGlobalCommonPtr();
    fresh = record != nullptr && record->errorList == nullptr && KvrTlsGetValue(2004) == nullptr;
    ErrorSet(-9, "mine");
    code = ErrorGet() != nullptr ? ErrorGet()->code : 0;
    only_one = ErrorGet() != nullptr && ErrorGet()->next == nullptr;
  });
  later.join();
  EXPECT_TRUE(fresh);
  EXPECT_EQ(code, -9);
  EXPECT_TRUE(only_one);
  EXPECT_EQ(live_bytes(), before);
}

// A record from which an audio-out object hangs stays, with its error list, when its thread
// ends; only the registration goes.
TEST(CommonThreads, RecordWithAnAudioOutObjectOutlivesItsThread) {
  ASSERT_NE(GetGlobalCommonPtr(), nullptr);
  const uint32_t before = live_bytes();
  int stand_in = 0;
  GlobalCommon* record = nullptr;
  std::thread owner([&] {
    record = GetGlobalCommonPtr();
    record->audioOut = reinterpret_cast<KvrAudioOut*>(&stand_in);
    ErrorSet(-4, "kept");
  });
  owner.join();
  ASSERT_NE(record, nullptr);
  EXPECT_GT(live_bytes(), before);
  ErrorEntry* kept = record->errorList;
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->code, -4);
  EXPECT_STREQ(kept->text, "kept");
  Deallocate(kept->text);
  Deallocate(kept);
  Deallocate(record);
  EXPECT_EQ(live_bytes(), before);
}

// A caller's own slot under key 3 holds whatever the caller put there: it is not released as a
// record when the thread ends.
TEST(CommonThreads, CallersSlotUnderTheCommonKeyIsLeftAlone) {
  static int not_a_record = 0;
  const kvr::platform::TlsSlot slot = kvr::platform::tls_alloc();
  ASSERT_NE(slot, kvr::platform::kNoSlot);
  std::thread user([&] {
    kvr::platform::tls_set(slot, &not_a_record);
    KvrAddTlsIndex(slot, 3);
  });
  user.join();
  EXPECT_EQ(not_a_record, 0);
  EXPECT_TRUE(kvr::platform::tls_free(slot));
}

// Made in the destructor of a thread_local object, the last thing a thread runs of its own.
struct ReportsAtThreadEnd {
  ~ReportsAtThreadEnd() {
    if (GetGlobalCommonPtr() != nullptr) ErrorSet(-6, "from a thread_local destructor");
  }
};

TEST(CommonThreads, RecordMadeWhileTheThreadEndsIsReleasedToo) {
  ASSERT_NE(GetGlobalCommonPtr(), nullptr);
  const uint32_t before = live_bytes();
  std::thread owner([] {
    thread_local ReportsAtThreadEnd reporter;
    (void)&reporter;
  });
  owner.join();
  EXPECT_EQ(live_bytes(), before);
}

// A slot that a caller registered for two threads is not given back while the other holds it.
TEST(RegistryThreads, SharedSlotOutlivesOneOfItsThreads) {
  int mine = 1, theirs = 2;
  const kvr::platform::TlsSlot slot = kvr::platform::tls_alloc();
  ASSERT_NE(slot, kvr::platform::kNoSlot);
  ASSERT_TRUE(kvr::platform::tls_set(slot, &mine));
  KvrAddTlsIndex(slot, 2008);
  std::thread other([&] {
    kvr::platform::tls_set(slot, &theirs);
    KvrAddTlsIndex(slot, 2008);
  });
  other.join();
  EXPECT_EQ(KvrTlsGetValue(2008), &mine);
  EXPECT_NE(KvrTlsFree(2008), 0);  // removes the node and gives the slot back
  EXPECT_EQ(KvrTlsGetValue(2008), nullptr);
}

// A slot that the caller took itself and brought to KvrAddTlsIndex stays the caller's when the
// thread that registered it ends.
TEST(RegistryThreads, CallersOwnSlotIsNotGivenBackAtThreadEnd) {
  int value = 1;
  const kvr::platform::TlsSlot slot = kvr::platform::tls_alloc();
  ASSERT_NE(slot, kvr::platform::kNoSlot);
  std::thread user([&] {
    kvr::platform::tls_set(slot, &value);
    KvrAddTlsIndex(slot, 2009);
  });
  user.join();
  EXPECT_TRUE(kvr::platform::tls_set(slot, &value));  // still taken
  EXPECT_EQ(kvr::platform::tls_get(slot), &value);
  EXPECT_TRUE(kvr::platform::tls_free(slot));
}

// A slot the registry took, which a second thread registered too, serves that thread after the
// first one ended, and goes back once the last thread that holds it ends.
TEST(RegistryThreads, SlotTakenForOneThreadGoesBackAfterItsLastHolder) {
  int first = 1, second = 2;
  std::atomic<uint32_t> slot{kNone};
  kvr_test::Barrier published(2);
  kvr_test::Barrier added(2);
  kvr_test::Barrier first_ended(2);
  void* seen = nullptr;
  std::thread owner([&] {
    KvrTlsSetValue(2010, &first);
    slot = KvrGetTlsIndex(2010);
    published.arrive_and_wait();
    added.arrive_and_wait();
  });
  std::thread sharer([&] {
    published.arrive_and_wait();
    kvr::platform::tls_set(slot, &second);
    KvrAddTlsIndex(slot, 2010);
    added.arrive_and_wait();
    first_ended.arrive_and_wait();
    seen = KvrTlsGetValue(2010);
  });
  owner.join();
  first_ended.arrive_and_wait();
  sharer.join();
  ASSERT_NE(slot.load(), kNone);
  EXPECT_EQ(seen, &second);
  EXPECT_FALSE(kvr::platform::tls_set(slot, &first));  // given back
}

// A thread's own lookup stays right while other threads register and remove keys.
TEST(CommonThreads, LookupStaysRightWhileOthersRegister) {
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    GlobalCommon* record = GetGlobalCommonPtr();
    while (!stop.load()) {
      if (GetGlobalCommonPtr() != record) ++wrong;
    }
  });
  run_threads(4, [&](int) {
    int value = 0;
    for (int i = 0; i < 300; ++i) {
      if (KvrTlsSetValue(2005, &value) == 0 || KvrTlsFree(2005) == 0) ++wrong;
    }
    GetGlobalCommonPtr();
  });
  stop = true;
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

// In a child process: take every slot the platform has, then check that the failures are clean
// and that other threads go on using the registry. The exit code names the first failed check.
int exhaust_slots_in_child() {
  kvr_test::drop_common_record();
  const uint32_t before = live_bytes();
  static int value;
  int taken = 0;
  while (taken < 100000 && KvrTlsSetValue(2006, &value) != 0) ++taken;
  if (taken == 0 || taken == 100000) return 10;
  if (GetGlobalCommonPtr() != nullptr) return 11;  // no slot for the record
  if (live_bytes() != before) return 23;           // and the record made for it went back
  if (ErrorSet(-1, "none") != nullptr || ErrorGet() != nullptr) return 12;
  if (IncrementCommonTlsCount() != nullptr || DeleteCommonTlsValue() != 0) return 13;
  if (KvrTlsGetValue(2006) != &value) return 14;

  int result = 0;
  std::thread other([&] {
    int mine = 0;
    if (KvrTlsGetValue(2006) != nullptr)
      result = 15;
    else if (KvrTlsSetValue(2007, &mine) != 0)
      result = 16;  // still none left
    else if (KvrTlsFree(2007) != 0)
      result = 17;
  });
  other.join();
  if (result != 0) return result;

  if (KvrTlsFree(2006) == 0) return 18;  // gives one slot back
  std::thread again([&] {
    int mine = 0;
    if (KvrTlsSetValue(2007, &mine) == 0)
      result = 19;
    else if (KvrTlsGetValue(2007) != &mine)
      result = 20;
  });
  again.join();  // its slot went back as it ended
  if (result != 0) return result;
  if (GetGlobalCommonPtr() == nullptr) return 21;
  if (ErrorSet(-3, "room again") != nullptr || ErrorGet() == nullptr) return 22;
  return 0;
}

TEST(RegistryThreads, NoSlotLeftFailsCleanly) {
  EXPECT_EQ(kvr_test::run_in_child(exhaust_slots_in_child), 0);
}

}  // namespace
