# The Win32 loupe under Wine on a private Xvfb, driven with xdotool: a window of known colours
# that logs the input reaching it, a program that runs loupes on demand, and the driver.

# zelk_win32_target X Y WIDTH HEIGHT: striped, logs its input (see target_window.cpp); the
# desktop's end-to-end tests use it too.
add_executable(zelk_win32_target WIN32 ${CMAKE_CURRENT_LIST_DIR}/target_window.cpp)
target_include_directories(zelk_win32_target PRIVATE ${PROJECT_SOURCE_DIR}/tests/x11)
target_link_libraries(zelk_win32_target PRIVATE zelk_core user32 gdi32)

add_executable(zelk_win32_loupe_runner ${CMAKE_CURRENT_LIST_DIR}/loupe_runner.cpp)
target_link_libraries(zelk_win32_loupe_runner PRIVATE zelk_loupe_win32 user32)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME windows.loupe_win32
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/loupe_win32_test.py)
set_tests_properties(windows.loupe_win32 PROPERTIES
  LABELS windows
  RESOURCE_LOCK wine_desktop
  TIMEOUT 600
  ENVIRONMENT "ZELK_WINE_RUN=${PROJECT_SOURCE_DIR}/scripts/wine-run;ZELK_WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix-desktop;ZELK_WIN32_TARGET=$<TARGET_FILE:zelk_win32_target>;ZELK_WIN32_LOUPE_RUNNER=$<TARGET_FILE:zelk_win32_loupe_runner>")
