// tests/context/registry_test.cpp: thread slots under small integer keys, on one thread.
#include "KavroCommon.h"
#include "context/context_test_util.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

TEST(SlotRegistry, UnsetKeyReadsNullAndNoSlot) {
  KvrInitTlsCriticalSection();
  InitTlsCriticalSection();  // a second time changes nothing
  EXPECT_EQ(KvrTlsGetValue(1001), nullptr);
  EXPECT_EQ(KvrGetTlsIndex(1001), kNone);
  EXPECT_EQ(KvrTlsFree(1001), 0);
  EXPECT_EQ(KvrTlsGetValue(1001), nullptr);
}

TEST(SlotRegistry, SecondSetStaysHiddenUntilTheFirstIsFreed) {
  int first = 1, second = 2;
  ASSERT_NE(KvrTlsSetValue(1002, &first), 0);
  const uint32_t first_slot = KvrGetTlsIndex(1002);
  ASSERT_NE(KvrTlsSetValue(1002, &second), 0);
  EXPECT_EQ(KvrGetTlsIndex(1002), first_slot);  // the oldest registration wins
  EXPECT_EQ(KvrTlsGetValue(1002), &first);

  EXPECT_NE(KvrTlsFree(1002), 0);
  EXPECT_NE(KvrGetTlsIndex(1002), first_slot);
  EXPECT_EQ(KvrTlsGetValue(1002), &second);
  EXPECT_NE(KvrTlsFree(1002), 0);
  EXPECT_EQ(KvrTlsGetValue(1002), nullptr);
  EXPECT_EQ(KvrTlsFree(1002), 0);
}

TEST(SlotRegistry, FreeLeavesTheValueToTheCaller) {
  int value = 7;
  ASSERT_NE(KvrTlsSetValue(1003, &value), 0);
  EXPECT_NE(KvrTlsFree(1003), 0);
  EXPECT_EQ(value, 7);
}

TEST(SlotRegistry, KeysAreIndependent) {
  int a = 1, b = 2;
  ASSERT_NE(KvrTlsSetValue(1004, &a), 0);
  ASSERT_NE(KvrTlsSetValue(-1004, &b), 0);  // keys are signed
  EXPECT_EQ(KvrTlsGetValue(1004), &a);
  EXPECT_EQ(KvrTlsGetValue(-1004), &b);
  EXPECT_NE(KvrTlsFree(1004), 0);
  EXPECT_EQ(KvrTlsGetValue(-1004), &b);
  EXPECT_NE(KvrTlsFree(-1004), 0);
}

TEST(SlotRegistry, RemovingASlotNobodyHoldsChangesNothing) {
  int value = 3;
  ASSERT_NE(KvrTlsSetValue(1005, &value), 0);
  const uint32_t slot = KvrGetTlsIndex(1005);
  KvrRemoveTlsIndex(5000);  // beyond any slot the platform hands out
  KvrRemoveTlsIndex(kNone);
  EXPECT_EQ(KvrGetTlsIndex(1005), slot);
  EXPECT_EQ(KvrTlsGetValue(1005), &value);
  EXPECT_NE(KvrTlsFree(1005), 0);
}

TEST(SlotRegistry, ListOperationsOverACallersOwnSlot) {
  int value = 4;
  const kvr::platform::TlsSlot slot = kvr::platform::tls_alloc();
  ASSERT_NE(slot, kvr::platform::kNoSlot);
  ASSERT_TRUE(kvr::platform::tls_set(slot, &value));
  KvrAddTlsIndex(slot, 1006);
  EXPECT_EQ(KvrGetTlsIndex(1006), slot);
  EXPECT_EQ(KvrTlsGetValue(1006), &value);
  KvrRemoveTlsIndex(slot);
  EXPECT_EQ(KvrGetTlsIndex(1006), kNone);
  EXPECT_EQ(KvrTlsGetValue(1006), nullptr);
  EXPECT_TRUE(kvr::platform::tls_free(slot));  // the registry did not give it back
}

// The thread's own common slot is remembered between lookups; every change of the list must
// be seen at once.
TEST(SlotRegistry, CommonKeyLookupSeesEveryChange) {
  kvr_test::drop_common_record();
  EXPECT_EQ(KvrTlsGetValue(3), nullptr);
  int a = 1, b = 2;
  ASSERT_NE(KvrTlsSetValue(3, &a), 0);
  EXPECT_EQ(KvrTlsGetValue(3), &a);
  const uint32_t slot = KvrGetTlsIndex(3);
  ASSERT_NE(KvrTlsSetValue(3, &b), 0);
  EXPECT_EQ(KvrTlsGetValue(3), &a);
  KvrRemoveTlsIndex(slot);  // by slot, not through KvrTlsFree
  EXPECT_EQ(KvrTlsGetValue(3), &b);
  EXPECT_TRUE(kvr::platform::tls_free(slot));
  EXPECT_NE(KvrTlsFree(3), 0);
  EXPECT_EQ(KvrTlsGetValue(3), nullptr);
  EXPECT_EQ(KvrGetTlsIndex(3), kNone);
}

// A slot that the caller brought under key 3 is read afresh: the caller may store into it.
TEST(SlotRegistry, CommonKeyOverACallersSlotReadsTheSlot) {
  kvr_test::drop_common_record();
  int a = 1, b = 2;
  const kvr::platform::TlsSlot slot = kvr::platform::tls_alloc();
  ASSERT_NE(slot, kvr::platform::kNoSlot);
  ASSERT_TRUE(kvr::platform::tls_set(slot, &a));
  KvrAddTlsIndex(slot, 3);
  EXPECT_EQ(KvrTlsGetValue(3), &a);
  ASSERT_TRUE(kvr::platform::tls_set(slot, &b));
  EXPECT_EQ(KvrTlsGetValue(3), &b);
  KvrRemoveTlsIndex(slot);
  EXPECT_EQ(KvrTlsGetValue(3), nullptr);
  EXPECT_TRUE(kvr::platform::tls_free(slot));
}

}  // namespace
