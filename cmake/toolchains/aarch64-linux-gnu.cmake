# cmake/toolchains/aarch64-linux-gnu.cmake: Linux on 64-bit ARM (arm64) with Debian's cross
# compiler (g++-aarch64-linux-gnu), its programs run under qemu-aarch64 (qemu-user).
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KVR_CROSS_TRIPLE aarch64-linux-gnu)
set(KVR_QEMU_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
