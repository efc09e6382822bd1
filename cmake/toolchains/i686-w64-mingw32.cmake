# cmake/toolchains/i686-w64-mingw32.cmake: the 32-bit Windows build with Debian's mingw-w64 cross
# compilers (g++-mingw-w64-i686-posix), its programs run under 32-bit Wine.
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KVR_MINGW_TRIPLE i686-w64-mingw32)
set(KVR_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
