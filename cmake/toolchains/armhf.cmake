# 32-bit ARM Linux (hard float) with Debian's cross compiler and the :armhf
# libraries of the multiarch tree. Programs run under qemu-arm with / as the
# root, so the loader and the C library are the :armhf ones of this machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# The :armhf -dev packages live in /usr/lib/arm-linux-gnueabihf, outside the
# cross root: search both, the libraries only for the architecture.
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# qemu-arm -L /, as one path (CMake 3.25 passes an emulator's arguments to
# test discovery as part of its name).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../armhf/qemu-run)

# GCC notes every std::pair-of-64-bit iterator passed by value that its
# argument passing changed in GCC 7.1; everything here is built by one
# compiler, so the note says nothing to us.
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wno-psabi")
