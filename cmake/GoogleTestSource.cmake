# Cross forms and libcxx: GoogleTest from Debian's googletest source package,
# built with the form's own compilers and C++ library (Debian ships its
# libraries for the host only, and against libstdc++).
set(GTEST_SOURCE_DIR /usr/src/googletest/googletest CACHE PATH "GoogleTest's source")
if(NOT EXISTS ${GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest's source is not at ${GTEST_SOURCE_DIR} (Debian package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
add_subdirectory(${GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# It defines GTest::gtest and GTest::gtest_main itself, as find_package would.
