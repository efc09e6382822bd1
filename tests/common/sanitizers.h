// tests/common/sanitizers.h: which sanitizer the test was built with, for the cases that one of
// them cannot run (GCC names them with macros, clang with __has_feature).
#pragma once

#if defined(__SANITIZE_THREAD__)
#define KVR_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KVR_TEST_TSAN 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KVR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVR_TEST_ASAN 1
#endif
#endif

namespace kvr::test {
#if defined(KVR_TEST_TSAN)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
}  // namespace kvr::test
