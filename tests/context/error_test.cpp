// tests/context/error_test.cpp: the per-thread error list and Message.
#include "KavroCommon.h"
#include "context/context_test_util.h"
#include "testing/hooks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

namespace {

// Tests the list of error entries kept for one thread: ErrorSet and Message put an entry at the
// front, ErrorGet reads the front and ErrorClearAll gives everything back. The layout of
// ErrorEntry is checked while compiling, then the fixture tests go through links, codes, text
// formatting and memory counts on a list cleared before and after them. The last test uses up all
// memory in a child process, so that the tests' own process keeps its memory.
static_assert(std::is_standard_layout_v<ErrorEntry>);
// Offsets are counted in pointer sizes, so the same checks hold on 32-bit and 64-bit builds: text
// sits at 8 or 16, code at 12 or 24.
static_assert(offsetof(ErrorEntry, next) == 0);
static_assert(offsetof(ErrorEntry, prev) == sizeof(void*));
static_assert(offsetof(ErrorEntry, text) == 2 * sizeof(void*));
static_assert(offsetof(ErrorEntry, code) == 3 * sizeof(void*));

// The list outlives a test because it belongs to the thread, so an entry left over would break the
// checks that expect null from the first ErrorSet or Message.
class ErrorList : public ::testing::Test {
 protected:
  void SetUp() override { ErrorClearAll(); }
  void TearDown() override { ErrorClearAll(); }
};

TEST_F(ErrorList, EmptyAtFirst) {
  EXPECT_EQ(ErrorGet(), nullptr);
}

TEST_F(ErrorList, NewestFirstAndDoublyLinked) {
  char text[] = "disk full";
  EXPECT_EQ(ErrorSet(-3, text), nullptr);
  ErrorEntry* older = ErrorGet();
  ASSERT_NE(older, nullptr);
  // The return value is the entry that was newest before the call, which is why the first ErrorSet
  // gave null and this one gives the -3 entry.
  EXPECT_EQ(ErrorSet(-7, nullptr), older);
  std::strcpy(text, "changed!!");  // the entry keeps its own copy

  ErrorEntry* newest = ErrorGet();
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(newest->code, -7);
  EXPECT_EQ(newest->text, nullptr);
  EXPECT_EQ(newest->prev, nullptr);
  ASSERT_EQ(newest->next, older);
  EXPECT_EQ(older->code, -3);
  EXPECT_STREQ(older->text, "disk full");
  EXPECT_NE(older->text, text);
  EXPECT_EQ(older->prev, newest);
  EXPECT_EQ(older->next, nullptr);
  EXPECT_EQ(GetGlobalCommonPtr()->errorList, newest);
}

TEST_F(ErrorList, ClearAllReleasesEntriesAndTexts) {
  ErrorGet();  // the record exists before the count is taken
  const uint32_t before = kvr_test::live_bytes();
  ErrorSet(1, "one");
  ErrorSet(2, nullptr);
  ErrorSet(3, std::string(300, 'x').c_str());
  EXPECT_GT(kvr_test::live_bytes(), before);
  ErrorClearAll();
  EXPECT_EQ(ErrorGet(), nullptr);
  EXPECT_EQ(kvr_test::live_bytes(), before);
  ErrorClearAll();  // on an empty list
  EXPECT_EQ(ErrorGet(), nullptr);
  EXPECT_EQ(kvr_test::live_bytes(), before);
}

struct CodeCase {
  const char* name;
  // Tells a null code pointer from a pointer to 0; both are recorded as -1.
  bool has_code;
  int32_t code;
  int32_t recorded;
};
void PrintTo(const CodeCase& c, std::ostream* os) {
  *os << c.name;
}
constexpr CodeCase kCodeCases[] = {
    {"null_address", false, 0, -1},
    {"zero", true, 0, -1},
    {"positive", true, 5, -1},
    {"negative", true, -12, -12},
    {"most_negative", true, INT32_MIN, INT32_MIN},
};

class MessageCode : public ErrorList, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(MessageCode, OnlyNegativeCodesAreKept) {
  const CodeCase& c = GetParam();
  const int32_t code = c.code;
  EXPECT_EQ(Message(c.has_code ? &code : nullptr, "code %d", 42), nullptr);
  ASSERT_NE(ErrorGet(), nullptr);
  EXPECT_EQ(ErrorGet()->code, c.recorded);
  EXPECT_STREQ(ErrorGet()->text, "code 42");
}

INSTANTIATE_TEST_SUITE_P(Message, MessageCode, ::testing::ValuesIn(kCodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ErrorList, MessageFormatsAndReturnsThePreviousNewest) {
  const int32_t code = -2;
  ErrorSet(-1, nullptr);
  ErrorEntry* first = ErrorGet();
  EXPECT_EQ(Message(&code, "%s at %d of %.1f", "bad chunk", 12, 2.5), first);
  EXPECT_STREQ(ErrorGet()->text, "bad chunk at 12 of 2.5");
}

// Texts longer than the formatting buffer are kept whole, with nothing written past it.
TEST_F(ErrorList, LongMessagesAreKeptWhole) {
  // The two brackets and length - 2 letters add up to length characters. With its terminator 2047
  // takes exactly 2048 bytes, and 2048 is the first length to need one more.
  for (const std::size_t length : {2047u, 2048u, 2049u, 10000u}) {
    const std::string part(length - 2, 'q');
    Message(nullptr, "<%s>", part.c_str());
    ASSERT_NE(ErrorGet(), nullptr);
    ASSERT_NE(ErrorGet()->text, nullptr);
    EXPECT_EQ(std::string(ErrorGet()->text), "<" + part + ">") << length;
  }
  ErrorClearAll();
}

TEST_F(ErrorList, LongMessagesLeaveNothingBehind) {
  ErrorGet();
  const uint32_t before = kvr_test::live_bytes();
  Message(nullptr, "%s", std::string(5000, 'z').c_str());
  ErrorClearAll();
  EXPECT_EQ(kvr_test::live_bytes(), before);
}

TEST_F(ErrorList, MessageWithoutAFormatRecordsNoText) {
  const char* volatile no_format = nullptr;
  auto* const message = &Message;  // a call the compiler's format check does not see
  message(nullptr, no_format);
  ASSERT_NE(ErrorGet(), nullptr);
  EXPECT_EQ(ErrorGet()->code, -1);
  EXPECT_EQ(ErrorGet()->text, nullptr);
}

// The runtime heap refuses every block and the pool's chunks are used up: nothing can be made.
const kvr::memory::HeapOps kRefusingHeap{
    [](std::size_t) -> void* { return nullptr; },
    [](std::size_t, std::size_t) -> void* { return nullptr; },
    [](void*, std::size_t) -> void* { return nullptr; },
    [](void* p) { std::free(p); },
};

void exhaust_memory() {
  kvr::memory::set_heap_for_test(&kRefusingHeap);
  // Goes down through 13 sizes from 4096 to 1, so that smaller blocks use up what was too small
  // for the larger ones; halving 1 gives 0 and ends the loop. Nothing is freed here.
  for (uint32_t size = 4096; size != 0; size /= 2) {
    for (int i = 0; i < 1000000 && Allocate(size) != nullptr; ++i) {
    }
  }
}

// Run in a child process; the exit code names the first failed check.
int without_memory_in_child() {
  ErrorClearAll();
  if (ErrorSet(-3, "kept") != nullptr) return 10;
  ErrorEntry* kept = ErrorGet();
  exhaust_memory();
  // Had either call worked, it would have returned the entry that was newest before it, so null
  // here means that nothing was added.
  if (ErrorSet(-4, "lost") != nullptr || Message(nullptr, "%d", 4) != nullptr) return 11;
  const std::string long_text(3000, 'w');
  if (Message(nullptr, "%s", long_text.c_str()) != nullptr) return 12;
  if (ErrorGet() != kept || kept->prev != nullptr || kept->next != nullptr) return 13;

  kvr::memory::set_heap_for_test(nullptr);
  kvr_test::drop_common_record();  // gives the record and the report back to the pool
  // The blocks just given back could serve a new record, so they have to be used up again before
  // the next checks.
  exhaust_memory();
  if (GetGlobalCommonPtr() != nullptr || KvrTlsGetValue(3) != nullptr) return 14;
  if (ErrorSet(-5, "none") != nullptr || ErrorGet() != nullptr) return 15;
  if (IncrementCommonTlsCount() != nullptr || DeleteCommonTlsValue() != 0) return 16;
  return 0;
}

TEST(ErrorListWithoutMemory, AddsNothingAndReportsNull) {
  EXPECT_EQ(kvr_test::run_in_child(without_memory_in_child), 0);
}

}  // namespace
