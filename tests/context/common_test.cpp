// tests/context/common_test.cpp: the per-thread GlobalCommon record and its use count.
#include "KavroCommon.h"
#include "context/context_test_util.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace {

// Eleven words: 32-bit numbers, pointers at the platform's width, useCount always last.
static_assert(std::is_standard_layout_v<GlobalCommon>);
static_assert(offsetof(GlobalCommon, memFileCount) == 0);
// The leading 32-bit count takes a whole pointer's width: with 8-byte pointers, four bytes of
// padding follow it before this pointer.
static_assert(offsetof(GlobalCommon, memFileMap) == sizeof(void*));
static_assert(offsetof(GlobalCommon, errorList) == 2 * sizeof(void*));
static_assert(offsetof(GlobalCommon, audioOut) == 3 * sizeof(void*));
static_assert(offsetof(GlobalCommon, unused) == 4 * sizeof(void*));
static_assert(offsetof(GlobalCommon, reserved) == 4 * sizeof(void*) + 20);
static_assert(offsetof(GlobalCommon, useCount) == 4 * sizeof(void*) + 24);
// With 4-byte pointers the sum is 16 + 24 + 4 = 44. The total is pinned for that width only, since
// 8-byte pointers put useCount at 56 and tail padding then rounds the size up.
static_assert(sizeof(void*) != 4 || sizeof(GlobalCommon) == 44);

class CommonRecord : public ::testing::Test {
 protected:
  // The record belongs to the thread and outlives a test body, so one left by an earlier case
  // would upset the checks on initial values and live bytes.
  void SetUp() override { kvr_test::drop_common_record(); }
  void TearDown() override { kvr_test::drop_common_record(); }
};

TEST_F(CommonRecord, MadeOnceWithItsInitialValues) {
  const uint32_t before = kvr_test::live_bytes();
  GlobalCommon* record = GetGlobalCommonPtr();
  ASSERT_NE(record, nullptr);
  EXPECT_GT(kvr_test::live_bytes(), before);  // counted by the memory manager
  EXPECT_EQ(GetGlobalCommonPtr(), record);
  EXPECT_EQ(record->memFileCount, 0);
  EXPECT_EQ(record->memFileMap, nullptr);
  EXPECT_EQ(record->errorList, nullptr);
  EXPECT_EQ(record->audioOut, nullptr);
  EXPECT_EQ(record->reserved, 0);
  EXPECT_EQ(record->useCount, 0);
  EXPECT_EQ(KvrTlsGetValue(3), record);
}

TEST_F(CommonRecord, WithoutARecordNothingIsMade) {
  EXPECT_EQ(IncrementCommonTlsCount(), nullptr);
  EXPECT_EQ(DeleteCommonTlsValue(), 0);
  // Read from the slot directly, because GetGlobalCommonPtr would make the record whose absence is
  // being checked.
  EXPECT_EQ(KvrTlsGetValue(3), nullptr);
}

TEST_F(CommonRecord, ReleasedWhenTheCountReturnsToZero) {
  const uint32_t before = kvr_test::live_bytes();
  GlobalCommon* record = GetGlobalCommonPtr();
  ASSERT_NE(record, nullptr);
  record->memFileCount = 5;  // a fresh record must not show it
  EXPECT_EQ(IncrementCommonTlsCount(), record);
  EXPECT_EQ(record->useCount, 1);
  EXPECT_NE(DeleteCommonTlsValue(), 0);
  // A non-zero result does not prove a release, as a count left at 1 or -1 is non-zero too; the
  // empty slot does. From here `record` dangles and must not be read.
  EXPECT_EQ(KvrTlsGetValue(3), nullptr);
  EXPECT_EQ(kvr_test::live_bytes(), before);
  GlobalCommon* fresh = GetGlobalCommonPtr();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->memFileCount, 0);
  EXPECT_EQ(fresh->useCount, 0);
}

TEST_F(CommonRecord, KeptWhileUsersRemain) {
  GlobalCommon* record = GetGlobalCommonPtr();
  ASSERT_NE(record, nullptr);
  IncrementCommonTlsCount();
  IncrementCommonTlsCount();
  // The count goes from 2 to 1, and the remaining count is returned.
  EXPECT_EQ(DeleteCommonTlsValue(), 1);
  EXPECT_EQ(GetGlobalCommonPtr(), record);
  EXPECT_NE(DeleteCommonTlsValue(), 0);
  EXPECT_EQ(KvrTlsGetValue(3), nullptr);
}

TEST_F(CommonRecord, DeleteWithoutIncrementGoesNegative) {
  GlobalCommon* record = GetGlobalCommonPtr();
  ASSERT_NE(record, nullptr);
  // The count goes from 0 to -1. Only a delete that lands exactly on zero releases, so the record
  // is still readable below.
  EXPECT_EQ(DeleteCommonTlsValue(), -1);
  EXPECT_EQ(record->useCount, -1);
  EXPECT_EQ(GetGlobalCommonPtr(), record);
  EXPECT_EQ(IncrementCommonTlsCount(), record);  // back to 0, nothing released
  EXPECT_EQ(record->useCount, 0);
  EXPECT_EQ(GetGlobalCommonPtr(), record);
}

}  // namespace
