# The Windows desktop and its two programs: color-zelk.exe with the page on WebView2, and
# color-zelk-scripted.exe, the test build whose page is played by a test over a socket.
set(zelk_win32_dir ${CMAKE_CURRENT_LIST_DIR})

# Plain helpers, also linked by the tests.
add_library(zelk_win32_helpers STATIC
  ${zelk_win32_dir}/browser_url.cpp
  ${zelk_win32_dir}/shortcut_keys.cpp
  ${zelk_win32_dir}/tray_menu.cpp
  ${zelk_win32_dir}/ui_queue.cpp
  ${zelk_win32_dir}/window_metrics.cpp)
target_include_directories(zelk_win32_helpers PRIVATE ${PROJECT_SOURCE_DIR}/libs/zelk-cloud/win32)
target_link_libraries(zelk_win32_helpers PUBLIC zelk_core user32)

# Everything but the page host.
add_library(zelk_win32_desktop STATIC
  ${zelk_win32_dir}/fatal.cpp
  ${zelk_win32_dir}/single_instance.cpp
  ${zelk_win32_dir}/win32_desktop.cpp)
target_include_directories(zelk_win32_desktop PRIVATE ${PROJECT_SOURCE_DIR}/libs/zelk-cloud/win32)
target_link_libraries(zelk_win32_desktop PUBLIC zelk_win32_helpers zelk_loupe_win32 zelk_core
                      shell32 ole32 user32 gdi32 advapi32 comctl32 dwmapi)

set(ZELK_SCRIPTED_PAGE_PORT 47871 CACHE STRING "Loopback port of the scripted page in the Windows test build")

add_executable(color-zelk WIN32 ${zelk_win32_dir}/main.cpp)
target_link_libraries(color-zelk PRIVATE zelk_win32_desktop zelk_page_webview2
                      zelk_win32_app_resources)

add_executable(color-zelk-scripted WIN32 ${zelk_win32_dir}/main.cpp
               ${zelk_win32_dir}/scripted_page_host.cpp)
target_include_directories(color-zelk-scripted PRIVATE ${PROJECT_SOURCE_DIR}/libs/zelk-cloud/win32)
target_compile_definitions(color-zelk-scripted PRIVATE
  ZELK_SCRIPTED_PAGE_PORT=${ZELK_SCRIPTED_PAGE_PORT})
target_link_libraries(color-zelk-scripted PRIVATE zelk_win32_desktop zelk_win32_app_resources
                      ws2_32)
set_target_properties(color-zelk color-zelk-scripted PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
