# The Windows program end to end under Wine on a private Xvfb: color-zelk-scripted.exe, the real
# desktop with a page the test plays over a socket, driven with xdotool, read with xclip and a
# small probe of its main window.
add_executable(zelk_win32_window_probe ${CMAKE_CURRENT_LIST_DIR}/window_probe.cpp)
target_link_libraries(zelk_win32_window_probe PRIVATE user32)

add_test(NAME windows.desktop_e2e
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/desktop_e2e_test.py)
set_tests_properties(windows.desktop_e2e PROPERTIES
  LABELS windows
  RESOURCE_LOCK wine_desktop
  TIMEOUT 900
  ENVIRONMENT "ZELK_WINE_RUN=${PROJECT_SOURCE_DIR}/scripts/wine-run;ZELK_WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix-desktop;ZELK_WIN32_TARGET=$<TARGET_FILE:zelk_win32_target>;ZELK_WIN32_APP=$<TARGET_FILE:color-zelk-scripted>;ZELK_WIN32_PROBE=$<TARGET_FILE:zelk_win32_window_probe>;ZELK_SCRIPTED_PAGE_PORT=${ZELK_SCRIPTED_PAGE_PORT}")

# The desktop's plain helpers: the shortcut's keys, the tray menu's texts and ids, the window's
# sizes at each DPI.
add_executable(win32_desktop_tests ${CMAKE_CURRENT_LIST_DIR}/shortcut_keys_test.cpp
               ${CMAKE_CURRENT_LIST_DIR}/tray_menu_test.cpp
               ${CMAKE_CURRENT_LIST_DIR}/window_metrics_test.cpp)
target_link_libraries(win32_desktop_tests PRIVATE zelk_win32_helpers GTest::gtest GTest::gtest_main)
gtest_discover_tests(win32_desktop_tests DISCOVERY_TIMEOUT 120 PROPERTIES ${ZELK_WINDOWS_TEST_PROPERTIES})
