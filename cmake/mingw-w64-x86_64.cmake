# Cross-build for 64-bit Windows with Debian's MinGW-w64 (posix thread model).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DFDLINK_WIN_SYSROOT=DIR ...
# DIR is the sysroot that scripts/windows/sysroot.sh builds: Qt, SQLCipher, libsodium,
# OpenSSL and GoogleTest for Windows, with their DLLs in DIR/bin.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

# Passed on to try_compile projects, which read the toolchain file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FDLINK_WIN_SYSROOT)
if(NOT FDLINK_WIN_SYSROOT AND DEFINED ENV{FDLINK_WIN_SYSROOT})
    set(FDLINK_WIN_SYSROOT $ENV{FDLINK_WIN_SYSROOT})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${FDLINK_WIN_SYSROOT})
set(CMAKE_PREFIX_PATH ${FDLINK_WIN_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's build tools (moc, uic, rcc) come from the host's Qt of the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# pkg-config files of the sysroot only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} ${FDLINK_WIN_SYSROOT}/lib/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# CTest runs the Windows programs under Wine (scripts/windows/run-tests.sh sets the prefix up).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run.sh)
