# cmake/toolchains/mingw-w64-common.cmake: what both Windows toolchain files share; each sets
# CMAKE_SYSTEM_PROCESSOR, KVR_MINGW_TRIPLE and KVR_WINE_ARCH first.

# The -posix variants use winpthreads, which gives std::thread and std::mutex (the -win32 ones
# have neither).
set(CMAKE_C_COMPILER ${KVR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KVR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KVR_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KVR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)  # audioout/jni finds the host jni.h itself
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and winpthreads are linked in statically, so that the DLL and the
# programs need nothing from the compiler at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test discovery, the build's own generators and the tests run the programs under Wine, in a Wine
# prefix of this word size inside the build folder (or WINEPREFIX when set).
find_program(KVR_WINE NAMES wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wine
                                  ${KVR_WINE_ARCH})
