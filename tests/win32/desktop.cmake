# The Windows program end to end under Wine on a private Xvfb: color-zelk-scripted.exe, the real
# desktop with a page the test plays over a socket, driven with xdotool, read with xclip and a
# small probe of its main window.
add_executable(zelk_win32_window_probe ${CMAKE_CURRENT_LIST_DIR}/window_probe.cpp)
target_link_libraries(zelk_win32_window_probe PRIVATE user32)

add_test(NAME windows.desktop_e2e
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/desktop_e2e_test.py)
set_tests_properties(windows.desktop_e2e PROPERTIES
  LABELS windows
  RESOURCE_LOCK wine_desktop
  TIMEOUT 900
  ENVIRONMENT "ZELK_WINE_RUN=${PROJECT_SOURCE_DIR}/scripts/wine-run;ZELK_WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix-desktop;ZELK_WIN32_TARGET=$<TARGET_FILE:zelk_win32_target>;ZELK_WIN32_APP=$<TARGET_FILE:color-zelk-scripted>;ZELK_WIN32_PROBE=$<TARGET_FILE:zelk_win32_window_probe>;ZELK_SCRIPTED_PAGE_PORT=${ZELK_SCRIPTED_PAGE_PORT}")

# The desktop's plain helpers: the shortcut's keys, the tray menu's texts and ids, the window's
# sizes at each DPI, the UI thread's work queue, the addresses the browser may open, the loupe's
# watchdog.
add_executable(win32_desktop_tests ${CMAKE_CURRENT_LIST_DIR}/shortcut_keys_test.cpp
               ${CMAKE_CURRENT_LIST_DIR}/browser_url_test.cpp
               ${CMAKE_CURRENT_LIST_DIR}/loupe_watchdog_test.cpp
               ${CMAKE_CURRENT_LIST_DIR}/tray_menu_test.cpp
               ${CMAKE_CURRENT_LIST_DIR}/ui_queue_test.cpp
               ${CMAKE_CURRENT_LIST_DIR}/window_metrics_test.cpp)
target_link_libraries(win32_desktop_tests PRIVATE zelk_win32_helpers zelk_loupe_win32
                      GTest::gtest GTest::gtest_main)
gtest_discover_tests(win32_desktop_tests DISCOVERY_TIMEOUT 120 PROPERTIES ${ZELK_WINDOWS_TEST_PROPERTIES})

# Accounts end to end: the scripted-page program once more, its account's endpoints on a
# stand-in server the test runs on 127.0.0.1. The endpoints are compiled into the account
# library's configuration; this program compiles its own copy of that file with the stand-in's
# address, and since it defines everything the file does, the library's copy is never linked.
set(ZELK_WIN32_STAND_IN_PORT 47881 CACHE STRING "Loopback port of the stand-in provider of the Windows accounts test")
set(zelk_stand_in http://127.0.0.1:${ZELK_WIN32_STAND_IN_PORT})
add_executable(color-zelk-scripted-accounts WIN32
  ${PROJECT_SOURCE_DIR}/src/platform/win32/main.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/win32/scripted_page_host.cpp
  ${PROJECT_SOURCE_DIR}/libs/zelk-cloud/src/config.cpp)
target_include_directories(color-zelk-scripted-accounts PRIVATE
  ${PROJECT_SOURCE_DIR}/libs/zelk-cloud/win32)
target_compile_definitions(color-zelk-scripted-accounts PRIVATE
  ZELK_SCRIPTED_PAGE_PORT=${ZELK_SCRIPTED_PAGE_PORT}
  ZELK_AUTH_BASE_URL="${zelk_stand_in}" ZELK_CLIENT_ID="${CLIENT_ID}"
  ZELK_REDIRECT_URI="${REDIRECT_URI}" ZELK_DASHBOARD_URL="${zelk_stand_in}/dashboard"
  ZELK_COLORS_API_URL="${zelk_stand_in}" ZELK_HTTP_TIMEOUT_SECONDS=10)
target_link_libraries(color-zelk-scripted-accounts PRIVATE zelk_win32_desktop
                      zelk_win32_app_resources ws2_32)

add_test(NAME windows.accounts_e2e
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/accounts_e2e_test.py)
set_tests_properties(windows.accounts_e2e PROPERTIES
  LABELS windows
  RESOURCE_LOCK wine_desktop
  TIMEOUT 600
  ENVIRONMENT "ZELK_WINE_RUN=${PROJECT_SOURCE_DIR}/scripts/wine-run;ZELK_WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix-desktop;ZELK_WIN32_TARGET=$<TARGET_FILE:zelk_win32_target>;ZELK_WIN32_ACCOUNTS_APP=$<TARGET_FILE:color-zelk-scripted-accounts>;ZELK_SCRIPTED_PAGE_PORT=${ZELK_SCRIPTED_PAGE_PORT};ZELK_WIN32_STAND_IN_PORT=${ZELK_WIN32_STAND_IN_PORT}")
