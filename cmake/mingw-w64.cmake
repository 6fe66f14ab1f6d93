# Cross-compiles for 64-bit Windows with MinGW-w64 (posix threads). The
# dependencies come from the prefix that scripts/deps-windows.sh prints, given
# as -DQUARN_WINDOWS_DEPS=<prefix> or in the environment of the same name.
# Test programs run under Wine through scripts/wine-run.sh.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUARN_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUARN_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUARN_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${QUARN_MINGW_HOST}-windres)

if(NOT QUARN_WINDOWS_DEPS AND DEFINED ENV{QUARN_WINDOWS_DEPS})
  set(QUARN_WINDOWS_DEPS $ENV{QUARN_WINDOWS_DEPS})
endif()
# try_compile projects read this file again and need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUARN_WINDOWS_DEPS)

# Nothing of the build host's /usr/include or /usr/lib may leak into the build.
set(CMAKE_FIND_ROOT_PATH ${QUARN_WINDOWS_DEPS} /usr/${QUARN_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -O2 as on the Linux lane (RelWithDebInfo): GCC 12 at -O3 reports false
# -Wrestrict and -Wmaybe-uninitialized in the standard library, and debug
# information would make every static test program huge.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags for Release builds")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags for Release builds")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
