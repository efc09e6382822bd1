// tests/context/text_test.cpp: case table, comparisons, copies, days and library names.
#include "KavroCommon.h"
#include "context/context_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The case rules written out once more, apart from the library's table.
int expected_lower(int c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 192 && c <= 222 && c != 215) return c + 32;
  if (c == 140) return 156;
  if (c == 159) return 255;
  return c;
}

int expected_upper(int c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 224 && c <= 254 && c != 247) return c - 32;
  if (c == 156) return 140;
  return c;
}

TEST(CaseTable, AllCodesFollowTheRules) {
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(kvraTolower(c), expected_lower(c)) << c;
    EXPECT_EQ(kvraToupper(c), expected_upper(c)) << c;
    // Only the low 8 bits count, also for negative arguments.
    EXPECT_EQ(kvraTolower(c + 256), expected_lower(c)) << c;
    EXPECT_EQ(kvraTolower(c - 256), expected_lower(c)) << c;
    EXPECT_EQ(kvraToupper(c + 0x7FFFFF00), expected_upper(c)) << c;
  }
}

TEST(CaseTable, NamedCases) {
  EXPECT_EQ(kvraTolower(65), 97);
  EXPECT_EQ(kvraTolower(215), 215);
  EXPECT_EQ(kvraTolower(140), 156);
  EXPECT_EQ(kvraTolower(159), 255);
  EXPECT_EQ(kvraTolower(321), 97);
  EXPECT_EQ(kvraTolower(138), 138);
  EXPECT_EQ(kvraToupper(255), 255);
  EXPECT_EQ(kvraToupper(247), 247);
  EXPECT_EQ(kvraToupper(156), 140);
  EXPECT_EQ(kvraToupper(254), 222);
}

struct CompareCase {
  const char* a;
  const char* b;
  uint32_t n;  // for kvraStrnicmp
  int32_t stricmp;
  int32_t strnicmp;
};

constexpr uint32_t kAll = 0xFFFFFFFFu;  // -1 as the unsigned count: no limit
constexpr CompareCase kCompareCases[] = {
    {"abc", "ABC", kAll, 0, 0},
    {"ab", "abc", kAll, -1, -1},
    {"abc", "ab", kAll, 1, 1},
    {"abd", "ABC", kAll, 1, 1},
    {"", "", kAll, 0, 0},
    {"", "a", kAll, -1, -1},
    {"\xC0", "z", kAll, 1, 1},         // above 127 sorts after every ASCII letter
    {"\xC0ND", "\xE0nd", kAll, 0, 0},  // accented capitals fold
    {"\xD7", "\xF7", kAll, -1, -1},    // 215 and 247 do not
    {"\x8A", "\x9A", kAll, -1, -1},    // neither do 138 and 154
    {"\x9F", "\xFF", kAll, 0, 0},      // 159 folds to 255
    {"a_b", "A[B", kAll, 1, 1},        // '_' (95) against '[' (91): compared after folding
    {"abcX", "ABCy", 3, -1, 0},
    {"abcX", "ABCy", 4, -1, -1},
    {"ab", "abc", 2, -1, 0},
    {"ab", "abc", 3, -1, -1},
    {"zzz", "aaa", 0, 1, 0},
    {"", "abc", 0, -1, 0},
    {"abc", "", 0, 1, 0},
    {"abc", "abd", 2, -1, 0},
};

TEST(Compare, Pairs) {
  for (const CompareCase& c : kCompareCases) {
    EXPECT_EQ(kvraStricmp(c.a, c.b), c.stricmp) << c.a << " / " << c.b;
    EXPECT_EQ(kvraStrnicmp(c.a, c.b, c.n), c.strnicmp) << c.a << " / " << c.b << " n=" << c.n;
  }
}

TEST(Compare, NullComparesAsEmpty) {
  EXPECT_EQ(kvraStricmp(nullptr, ""), 0);
  EXPECT_EQ(kvraStricmp(nullptr, "a"), -1);
  EXPECT_EQ(kvraStrnicmp("a", nullptr, 5), 1);
}

TEST(Strdup, CopiesIntoTheLibrarysMemory) {
  EXPECT_EQ(kvraStrdup(nullptr), nullptr);
  const uint32_t before = kvr_test::live_bytes();
  const char source[] = "Kavro";
  char* copy = kvraStrdup(source);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, source);
  EXPECT_STREQ(copy, source);
  EXPECT_GT(kvr_test::live_bytes(), before);
  Deallocate(copy);
  EXPECT_EQ(kvr_test::live_bytes(), before);
  char* empty = kvraStrdup("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], '\0');
  Deallocate(empty);
}

TEST(StrncpyNull, TruncatesAndTerminates) {
  char dst[8];
  std::memset(dst, '#', sizeof dst);
  EXPECT_EQ(KVR_STRNCPY_NULL(dst, "abcdef", 3), dst);
  EXPECT_EQ(std::string(dst, 4), std::string("abc\0", 4));
  EXPECT_EQ(dst[4], '#');
}

TEST(StrncpyNull, ShortSourceIsZeroFilled) {
  char dst[8];
  std::memset(dst, '#', sizeof dst);
  KVR_STRNCPY_NULL(dst, "ab", 5);
  EXPECT_EQ(std::string(dst, 6), std::string("ab\0\0\0\0", 6));
  EXPECT_EQ(dst[6], '#');
}

TEST(StrncpyNull, BadLengthOrSourceStaysInside) {
  char dst[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(KVR_STRNCPY_NULL(dst, "abc", -1), dst);  // no dst[-1] to write
  EXPECT_EQ(dst[0], '#');
  KVR_STRNCPY_NULL(dst, nullptr, 2);
  EXPECT_EQ(std::string(dst, 4), std::string("\0\0\0#", 4));
  KVR_STRNCPY_NULL(dst, "xyz", 0);
  EXPECT_EQ(dst[0], '\0');
  EXPECT_EQ(KVR_STRNCPY_NULL(nullptr, "abc", 2), nullptr);
}

TEST(DiffTimeDays, KeepsTheFractionAndTheSign) {
  EXPECT_DOUBLE_EQ(kvraDiffTimeDays(43200, 0), 0.5);
  EXPECT_DOUBLE_EQ(kvraDiffTimeDays(0, 43200), -0.5);
  EXPECT_DOUBLE_EQ(kvraDiffTimeDays(1000, 1000), 0.0);
  // Through memory, so that x87 registers (32-bit x86) round the product to a double.
  const volatile double three_days = kvraDiffTimeDays(86400 * 3, 0);
  const volatile double product = 259200.0 * 1.1574074074074073e-05;
  EXPECT_EQ(three_days, product);
  // The difference is taken in 32 bits: it wraps instead of overflowing.
  EXPECT_DOUBLE_EQ(kvraDiffTimeDays(INT32_MIN, 1), INT32_MAX * 1.1574074074074073e-05);
}

// One IEEE double multiply, rounded once: x87 arithmetic (32-bit x86) rounds these products to
// 64 bits first and ends one unit in the last place away.
struct DaysCase {
  int32_t seconds;
  double days;
};
constexpr DaysCase kDaysCases[] = {
    {-2114873206, -0x1.7e76cbec474cfp+14},   {-2104792319, -0x1.7ca416be635dbp+14},
    {-836231871, -0x1.2e74e07f6e5d5p+13},    {409054636, 0x1.27e6dbc7dea01p+12},
    {1804944685, 0x1.466a4101e573bp+14},     {1, 0x1.845c8a0ce5129p-17},
    {INT32_MIN + 1, -0x1.845c8a09dc598p+14}, {86400, 1.0},
};

TEST(DiffTimeDays, RoundsTheProductOnce) {
  for (const DaysCase& c : kDaysCases) {
    const volatile double days = kvraDiffTimeDays(c.seconds, 0);
    EXPECT_EQ(days, c.days) << c.seconds;
    const volatile double swapped = kvraDiffTimeDays(0, c.seconds);
    EXPECT_EQ(swapped, -c.days) << c.seconds;
  }
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ == 0
  // Where the compiler multiplies in double itself, a sweep over the whole range.
  for (int64_t s = INT32_MIN; s <= INT32_MAX; s += 21107) {
    const volatile double product = static_cast<double>(s) * (1.0 / 86400.0);
    EXPECT_EQ(kvraDiffTimeDays(static_cast<int32_t>(s), 0), product) << s;
  }
#endif
}

// At least the time asked passes (no upper bound: a loaded machine may wake the thread late).
TEST(Delay, ReturnsAfterSleeping) {
  for (const uint32_t ms : {0u, 1u, 30u}) {
    const auto start = std::chrono::steady_clock::now();
    delay(ms);
    const auto slept = std::chrono::steady_clock::now() - start;
    EXPECT_GE(slept, std::chrono::milliseconds(ms)) << ms << " ms asked";
  }
}

struct NameCase {
  const char* base;
  int32_t version;
  const char* name;
  const char* alias;
};
constexpr NameCase kNameCases[] = {
    {"KavroCommon", 400, "KavroCommon40.dll", "KvrCommon"},
    {"KavroCommon", -1, "KavroCommon40.dll", "KvrCommon"},
    {"KavroSynth", 410, "KavroSynth41.dll", "KvrSynth"},
    {"KavroSynth", 45, "KavroSynth4.dll", "KvrSynth"},
    {"KavroSynth", 9, "KavroSynth0.dll", "KvrSynth"},
    {"KavroSynth", -5, "KavroSynth0.dll", "KvrSynth"},
    {"KavroSynth", -999, "KavroSynth-99.dll", "KvrSynth"},
    {"KavroSynth", 9999, "KavroSynth999.dll", "KvrSynth"},
    // Outside -999..9999 the version text is cut to its first three characters.
    {"KavroSynth", 10000, "KavroSynth100.dll", "KvrSynth"},
    {"KavroSynth", -1000, "KavroSynth-10.dll", "KvrSynth"},
    {"KavroSynth", INT32_MIN, "KavroSynth-21.dll", "KvrSynth"},
    {"KavroSynth", INT32_MAX, "KavroSynth214.dll", "KvrSynth"},
    {"Kavro", 400, "Kavro40.dll", "Kvr"},
    // A base shorter than the family word gives the alias "Kvr".
    {"Kav", 400, "Kav40.dll", "Kvr"},
    {"", 400, "40.dll", "Kvr"},
};

TEST(DynMakeLibraryName, NamesAndAliases) {
  for (const NameCase& c : kNameCases) {
    const std::size_t length = std::strlen(c.base);
    // Exactly the sizes callers give, in buffers the sanitizers watch.
    std::vector<char> name(length + 8);
    std::vector<char> alias(length >= 5 ? length - 1 : 4);
    EXPECT_EQ(DynMakeLibraryName(c.base, c.version, name.data(), alias.data()), name.data());
    EXPECT_STREQ(name.data(), c.name) << c.base << " " << c.version;
    EXPECT_STREQ(alias.data(), c.alias) << c.base << " " << c.version;
  }
}

TEST(DynMakeLibraryName, AliasIsOptional) {
  char name[32];
  EXPECT_EQ(DynMakeLibraryName("KavroCommon", 400, name, nullptr), name);
  EXPECT_STREQ(name, "KavroCommon40.dll");
  EXPECT_EQ(DynMakeLibraryName("KavroCommon", 400, nullptr, nullptr), nullptr);
}

}  // namespace
