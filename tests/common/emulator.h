// tests/common/emulator.h: whether the tests run under a user-mode emulator (qemu-user, for a
// Linux cross build), for the cases that it cannot run: each skips with the emulator's reason.
#pragma once

namespace kvr::test {
#if defined(KVR_TEST_UNDER_QEMU)
inline constexpr bool kUnderQemu = true;
#else
inline constexpr bool kUnderQemu = false;
#endif
}  // namespace kvr::test
