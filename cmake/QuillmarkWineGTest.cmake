# GoogleTest for the contract suites the Windows cross-build runs under Wine,
# built for the target from its Debian source package.
if(NOT EXISTS /usr/src/googletest/googletest/CMakeLists.txt)
  message(FATAL_ERROR "/usr/src/googletest is missing: install libgtest-dev")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
