# cmake/toolchains/s390x-linux-gnu.cmake: Linux on 64-bit IBM Z (s390x), a big-endian machine,
# with Debian's cross compiler (g++-s390x-linux-gnu), its programs run under qemu-s390x
# (qemu-user).
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(KVR_CROSS_TRIPLE s390x-linux-gnu)
set(KVR_QEMU_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
