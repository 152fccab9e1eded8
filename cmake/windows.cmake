# The Windows cross build (toolchain cmake/mingw-w64-x86_64.cmake). It finds nothing of the
# host's /usr: what Linux takes from the system is built or staged in the build tree here, and
# the test programs run under Wine (scripts/wine-run) next to a keeper process.

# GoogleTest and GoogleMock, built from Debian's source package with their own compiler flags
# (ours would make its warnings errors), under the names find_package(GTest) gives on Linux:
# GTest::gtest, GTest::gtest_main, GTest::gmock, GTest::gmock_main.
set(ZELK_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
if(NOT EXISTS ${ZELK_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${ZELK_GOOGLETEST_SOURCE}: run scripts/install-deps")
endif()
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
get_directory_property(zelk_saved_compile_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
add_subdirectory(${ZELK_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${zelk_saved_compile_options}")
foreach(zelk_gtest_target gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${zelk_gtest_target})
    add_library(GTest::${zelk_gtest_target} ALIAS ${zelk_gtest_target})
  endif()
endforeach()

# nlohmann/json is header-only: a copy of Debian's headers, so that /usr/include (which holds
# the host's C library headers too) never enters the Windows build.
set(ZELK_NLOHMANN_JSON_HEADERS /usr/include/nlohmann CACHE PATH "nlohmann/json headers (Debian package nlohmann-json3-dev)")
if(NOT EXISTS ${ZELK_NLOHMANN_JSON_HEADERS}/json.hpp)
  message(FATAL_ERROR "No nlohmann/json headers in ${ZELK_NLOHMANN_JSON_HEADERS}: run scripts/install-deps")
endif()
set(zelk_staged_include ${CMAKE_BINARY_DIR}/staged/include)
file(COPY ${ZELK_NLOHMANN_JSON_HEADERS} DESTINATION ${zelk_staged_include})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${zelk_staged_include})

# Every Windows test runs under Wine while one keeper process holds Wine's services up: without
# it each test program would start them afresh, and ctest would wait seconds after each for
# them to let go of its output. Test areas add these properties to their Windows tests.
add_test(NAME windows.wine_keeper_start
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-keeper start ${CMAKE_BINARY_DIR}/wine-keeper)
set_tests_properties(windows.wine_keeper_start PROPERTIES
  LABELS windows FIXTURES_SETUP zelk_wine TIMEOUT 300)
add_test(NAME windows.wine_keeper_stop
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-keeper stop ${CMAKE_BINARY_DIR}/wine-keeper)
set_tests_properties(windows.wine_keeper_stop PROPERTIES
  LABELS windows FIXTURES_CLEANUP zelk_wine TIMEOUT 120)
set(ZELK_WINDOWS_TEST_PROPERTIES LABELS windows FIXTURES_REQUIRED zelk_wine TIMEOUT 300)
