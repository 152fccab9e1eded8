# The hook loupe: a Win32 window, low-level input hooks and GDI on the picker thread.
add_library(zelk_loupe_win32 STATIC ${CMAKE_CURRENT_LIST_DIR}/loupe_win32.cpp
            ${CMAKE_CURRENT_LIST_DIR}/loupe_watchdog.cpp)
target_link_libraries(zelk_loupe_win32 PUBLIC zelk_core PRIVATE user32 gdi32)
