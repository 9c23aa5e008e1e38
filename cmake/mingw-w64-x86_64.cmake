# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads).
# QUORVATH_WINDOWS_PREFIX names the folder holding the static libcurl and the
# JSON headers built or staged for Windows (scripts/build-windows.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOOLCHAIN_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOOLCHAIN_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX} ${QUORVATH_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# zlib goes into the exe, not beside it.
set(ZLIB_LIBRARY_RELEASE /usr/${TOOLCHAIN_PREFIX}/lib/libz.a CACHE FILEPATH "static zlib")
# Windows 7 and later: inet_pton, the wide console and file APIs.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE)
# Tests run under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
