# The page on Windows: its files and the bridge script compressed into the program's resources
# (zelk_win32_page_files), and the WebView2 page host that serves them (zelk_page_webview2).

find_package(Python3 REQUIRED COMPONENTS Interpreter)
# zlib from mingw-w64 (libz-mingw-w64-dev), linked in: the program carries no zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

# Every file of ui/ but dot-files and backups, as the Linux bundle takes them; a new page file
# needs no edit here.
set(zelk_ui_dir ${PROJECT_SOURCE_DIR}/ui)
file(GLOB_RECURSE zelk_ui_files CONFIGURE_DEPENDS LIST_DIRECTORIES false
  RELATIVE ${zelk_ui_dir} ${zelk_ui_dir}/*)
list(FILTER zelk_ui_files EXCLUDE REGEX "(^|/)\\.|~$")
list(SORT zelk_ui_files)
set(zelk_ui_paths)
foreach(file IN LISTS zelk_ui_files)
  list(APPEND zelk_ui_paths ${zelk_ui_dir}/${file})
endforeach()

# pack_page.py numbers the bridge first, then the page's files in this order.
set(zelk_page_out ${CMAKE_CURRENT_BINARY_DIR}/page)
set(zelk_page_rc ${zelk_page_out}/page_files.rc)
set(zelk_page_table ${zelk_page_out}/page_resource_table.h)
list(LENGTH zelk_ui_files zelk_ui_count)
set(zelk_page_blobs)
foreach(offset RANGE ${zelk_ui_count})
  math(EXPR id "4000 + ${offset}")
  list(APPEND zelk_page_blobs ${zelk_page_out}/${id}.z)
endforeach()
set(zelk_bridge_js ${CMAKE_CURRENT_LIST_DIR}/bridge.js)
add_custom_command(OUTPUT ${zelk_page_rc} ${zelk_page_table} ${zelk_page_blobs}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/pack_page.py
          ${zelk_page_out} ${zelk_ui_dir} ${zelk_bridge_js} ${zelk_ui_files}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/pack_page.py ${zelk_bridge_js} ${zelk_ui_paths}
  COMMENT "Packing the page into resources" VERBATIM)

# The resources are reached by no symbol, so they go into every program as an object of their
# own rather than from an archive, which the linker would skip.
add_library(zelk_win32_page_resources OBJECT ${zelk_page_rc})
set_source_files_properties(${zelk_page_rc} PROPERTIES OBJECT_DEPENDS "${zelk_page_blobs}")
# windres takes none of the compiler's warning options.
set_property(TARGET zelk_win32_page_resources PROPERTY COMPILE_OPTIONS "")

add_library(zelk_win32_page_files STATIC
  ${CMAKE_CURRENT_LIST_DIR}/page_resources.cpp
  ${zelk_page_table})
target_include_directories(zelk_win32_page_files
  PUBLIC ${CMAKE_CURRENT_LIST_DIR}
  PRIVATE ${zelk_page_out})
target_link_libraries(zelk_win32_page_files
  PUBLIC zelk_core $<TARGET_OBJECTS:zelk_win32_page_resources>
  PRIVATE ZLIB::ZLIB)

add_library(zelk_page_webview2 STATIC
  ${CMAKE_CURRENT_LIST_DIR}/page_requests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_rest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview2_failures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview2_page_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webview2_runtime.cpp)
target_include_directories(zelk_page_webview2
  PUBLIC ${CMAKE_CURRENT_LIST_DIR}
  PRIVATE ${PROJECT_SOURCE_DIR}/libs/zelk-cloud/win32)
target_link_libraries(zelk_page_webview2 PUBLIC zelk_win32_page_files zelk_core
  PRIVATE zelk_cloud ole32 shell32 shlwapi uuid advapi32)
