# Windows, 32-bit (i686), with MinGW-w64's posix-thread compilers (GoogleTest needs
# std::mutex, which the win32 thread model lacks). Programs run under wine's
# 32-bit loader with a prefix of the build folder's own.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(HANDSET_MINGW i686-w64-mingw32)
set(HANDSET_WINE_RUN wine32-run)
include(${CMAKE_CURRENT_LIST_DIR}/windows-mingw.cmake)
