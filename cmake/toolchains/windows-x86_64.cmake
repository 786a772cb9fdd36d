# Windows, 64-bit, with MinGW-w64's posix-thread compilers (GoogleTest needs
# std::mutex, which the win32 thread model lacks). Programs run under wine with
# a prefix of the build folder's own.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(HANDSET_MINGW x86_64-w64-mingw32)
set(HANDSET_WINE_RUN wine-run)
include(${CMAKE_CURRENT_LIST_DIR}/windows-mingw.cmake)
