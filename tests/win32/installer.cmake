# What the installer ships, under Wine: the program's resources (icon, version information,
# manifest) read back by a test program linking the same resource object, and the MSI itself
# installed, started and uninstalled on a private Xvfb in the desktop tests' prefix.

add_executable(win32_resources_tests ${CMAKE_CURRENT_LIST_DIR}/resources_test.cpp)
target_include_directories(win32_resources_tests PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(win32_resources_tests PRIVATE zelk_win32_app_resources version comctl32
                      GTest::gtest GTest::gtest_main)
gtest_discover_tests(win32_resources_tests DISCOVERY_TIMEOUT 120
                     PROPERTIES ${ZELK_WINDOWS_TEST_PROPERTIES})

if(NOT ZELK_WIN32_MSI)
  return()  # no program, no installer (src/platform/win32/installer.cmake)
endif()
add_test(NAME windows.installer
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/installer_test.py)
set(zelk_installer_test_environment
  ZELK_WINE_RUN=${PROJECT_SOURCE_DIR}/scripts/wine-run
  ZELK_WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix-desktop
  ZELK_WIN32_MSI=${ZELK_WIN32_MSI}
  ZELK_WIN32_STAGED_PROGRAM=${ZELK_WIN32_STAGED_PROGRAM}
  ZELK_WIN32_ICON=${ZELK_WIN32_ICON}
  ZELK_WIN32_WXS=${ZELK_WIN32_WXS}
  ZELK_WIXL=${ZELK_WIXL}
  ZELK_APP_IDENTITY=${PROJECT_SOURCE_DIR}/src/app_identity.h)
# The package is part of the build (the windows-package target is in ALL).
set_tests_properties(windows.installer PROPERTIES
  LABELS windows
  RESOURCE_LOCK wine_desktop
  TIMEOUT 900
  ENVIRONMENT "${zelk_installer_test_environment}")
