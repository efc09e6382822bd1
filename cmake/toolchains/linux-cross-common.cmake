# cmake/toolchains/linux-cross-common.cmake: what the Linux cross toolchain files share (Debian's
# cross compilers, programs run under qemu-user); each sets CMAKE_SYSTEM_PROCESSOR,
# KVR_CROSS_TRIPLE (the GNU triplet) and KVR_QEMU_ARCH (the name of qemu's user-mode emulator)
# first.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${KVR_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KVR_CROSS_TRIPLE}-g++)

# The target's C library and compiler runtimes live in /usr/<triplet>; "/" comes after it so that
# the build machine's architecture-independent headers (ALSA's) are found too: the library only
# needs ALSA's headers to build and loads libasound at run time.
set(CMAKE_FIND_ROOT_PATH /usr/${KVR_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Where the target's own shared libraries beyond the C and C++ runtimes are (libasound.so.2, which
# the library loads at run time): Debian's multiarch folder by default (libasound2:<arch>), or a
# folder that holds the files of the package unpacked with dpkg-deb -x.
set(KVR_CROSS_RUNTIME_DIR /usr/lib/${KVR_CROSS_TRIPLE}
    CACHE PATH "The target's run-time libraries (libasound.so.2) for the emulator")

# Test discovery, the build's own generators and the tests run the target's programs under
# qemu-user. The cross C library in /usr/<triplet> is the one they were linked against: it comes
# first, before a multiarch C library of the same architecture that the loader would otherwise
# pick up from the multiarch folder (with which every thread start spins for ever).
find_program(KVR_QEMU NAMES qemu-${KVR_QEMU_ARCH} qemu-${KVR_QEMU_ARCH}-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${KVR_QEMU} -L /usr/${KVR_CROSS_TRIPLE}
    -E LD_LIBRARY_PATH=/usr/${KVR_CROSS_TRIPLE}/lib:${KVR_CROSS_RUNTIME_DIR})
