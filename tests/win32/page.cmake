# The page on Windows: its files in the program's resources, what the WebView2 host answers, the
# layout of our WebView2 declarations, the host where no runtime is, what it does when WebView2
# fails and how the page rests while hidden.
add_executable(win32_page_tests
  ${CMAKE_CURRENT_LIST_DIR}/page_requests_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_resources_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_rest_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview2_failures_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview2_layout_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview2_page_host_test.cpp)
# The source tree's ui/ as the test sees it under Wine, whose drive Z: is the whole file system.
target_compile_definitions(win32_page_tests PRIVATE ZELK_UI_DIR="Z:${PROJECT_SOURCE_DIR}/ui")
target_link_libraries(win32_page_tests PRIVATE zelk_page_webview2 zelk_win32_page_files
                      GTest::gtest GTest::gtest_main)
gtest_discover_tests(win32_page_tests DISCOVERY_TIMEOUT 120
                     PROPERTIES ${ZELK_WINDOWS_TEST_PROPERTIES})
