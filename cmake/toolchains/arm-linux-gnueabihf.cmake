# cmake/toolchains/arm-linux-gnueabihf.cmake: Linux on 32-bit ARM with hardware floating point
# (armhf) with Debian's cross compiler (g++-arm-linux-gnueabihf), its programs run under qemu-arm
# (qemu-user).
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(KVR_CROSS_TRIPLE arm-linux-gnueabihf)
set(KVR_QEMU_ARCH arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
