# Windows, 32-bit (i686), with MinGW-w64's posix-thread compilers (GoogleTest needs
# std::mutex, which the win32 thread model lacks). Programs run under wine with
# a prefix of the build folder's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_OBJDUMP i686-w64-mingw32-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler driver adds what a program needs; CMake's own list would also
# reach the modules' link.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
# The test programs carry the C++ runtime, so wine finds no MinGW DLL missing.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# 32-bit programs only, under wine's 32-bit loader; one path, no arguments:
# CMake 3.25 passes an emulator's arguments to test discovery as part of its name.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../windows/wine32-run)

# Installed with the SDK (PREFIX/lib/cmake/HandsetSDK/toolchains), the search
# stays in this form's root and the SDK's prefix, so that find_package finds
# HandsetSDK with CMAKE_PREFIX_PATH set to that prefix.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/../HandsetSDKConfigVersion.cmake)
  get_filename_component(_handset_sdk_prefix ${CMAKE_CURRENT_LIST_DIR}/../../../.. ABSOLUTE)
  list(APPEND CMAKE_FIND_ROOT_PATH ${_handset_sdk_prefix})
endif()
