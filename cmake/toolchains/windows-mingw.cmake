# What both Windows forms share, included by windows-x86_64.cmake and
# windows-i686.cmake after they set CMAKE_SYSTEM_PROCESSOR, HANDSET_MINGW (the
# compilers' target triplet) and HANDSET_WINE_RUN (the wrapper that runs a
# program of that width under wine, in cmake/windows).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${HANDSET_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HANDSET_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${HANDSET_MINGW}-windres)
set(CMAKE_OBJDUMP ${HANDSET_MINGW}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${HANDSET_MINGW})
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

# One path, no arguments: CMake 3.25 passes an emulator's arguments to test
# discovery as part of its name.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../windows/${HANDSET_WINE_RUN})

# Installed with the SDK (PREFIX/lib/cmake/HandsetSDK/toolchains), the search
# stays in this form's root and the SDK's prefix, so that find_package finds
# HandsetSDK with CMAKE_PREFIX_PATH set to that prefix.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/../HandsetSDKConfigVersion.cmake)
  get_filename_component(_handset_sdk_prefix ${CMAKE_CURRENT_LIST_DIR}/../../../.. ABSOLUTE)
  list(APPEND CMAKE_FIND_ROOT_PATH ${_handset_sdk_prefix})
endif()
