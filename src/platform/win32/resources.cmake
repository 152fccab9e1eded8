# The program's resources: the icon, drawn from resources/app.zelk.colorzelk.svg at build time;
# the manifest (per-monitor DPI, UTF-8 code page, common controls 6, Windows 10 and 11, no
# elevation); the version information. One object library, zelk_win32_app_resources, that every
# build of the program links.
#   ZELK_WIN32_ICON   the .ico, for whoever needs the icon as a file (the installer)
# The identity comes from src/app_identity.h (cmake/app_identity.cmake): ZELK_APP_NAME,
# ZELK_APP_VERSION, ZELK_APP_ID, ZELK_PROGRAM_NAME and ZELK_APP_DESCRIPTION.

# -- who the application is -----------------------------------------------------------------------
include(${PROJECT_SOURCE_DIR}/cmake/app_identity.cmake)
if(NOT ZELK_APP_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "the app's version ${ZELK_APP_VERSION} is not major.minor.patch")
endif()
# Windows counts four parts; the fourth is always 0.
set(ZELK_WIN32_VERSION_QUAD "${ZELK_APP_VERSION}.0")
set(ZELK_WIN32_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
set(ZELK_WIN32_COMPANY "The ${ZELK_APP_NAME} developers")
set(ZELK_WIN32_COPYRIGHT "© 2026 ${ZELK_WIN32_COMPANY}. All rights reserved.")

# The texts as wide strings of the resource script. windres takes the bytes of a string one by
# one as characters, whatever the code page, so what is not ASCII goes in as the escape of its
# UTF-16 code; a hex digit right after an escape would be read as part of it.
set(zelk_rc_escapes "–=2013" "©=00a9")
function(zelk_rc_wide_text out text)
  if(text MATCHES "[\"\\\\]")
    message(FATAL_ERROR "a resource text holds a quote or a backslash: \"${text}\"")
  endif()
  foreach(escape IN LISTS zelk_rc_escapes)
    string(REGEX MATCH "^(.+)=(.+)$" pair "${escape}")
    string(REPLACE "${CMAKE_MATCH_1}" "\\x${CMAKE_MATCH_2}" text "${text}")
  endforeach()
  if(NOT text MATCHES "^[ -~]*$")
    message(FATAL_ERROR "a character of \"${text}\" has no escape: add it to zelk_rc_escapes")
  endif()
  if(text MATCHES "\\\\x[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9A-Fa-f]")
    message(FATAL_ERROR "a hex digit follows an escape in \"${text}\"")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
foreach(name APP_NAME APP_DESCRIPTION PROGRAM_NAME WIN32_COMPANY WIN32_COPYRIGHT)
  zelk_rc_wide_text(ZELK_RC_${name} "${ZELK_${name}}")
endforeach()

# -- the icon --------------------------------------------------------------------------------------
find_program(ZELK_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ZELK_ICOTOOL icotool REQUIRED)
set(zelk_icon_svg ${PROJECT_SOURCE_DIR}/resources/${ZELK_APP_ID}.svg)
set(zelk_icon_dir ${CMAKE_CURRENT_BINARY_DIR}/icon)
set(ZELK_WIN32_ICON ${zelk_icon_dir}/${ZELK_PROGRAM_NAME}.ico)
# Every size the shell asks for at 100 % to 250 %; the largest goes in as PNG, as Windows reads
# it, which keeps the file small.
set(zelk_icon_sizes 16 20 24 32 40 48 64)
set(zelk_icon_pngs)
foreach(size IN LISTS zelk_icon_sizes ITEMS 256)
  set(png ${zelk_icon_dir}/${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${zelk_icon_dir}
    COMMAND ${ZELK_RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${zelk_icon_svg}
    DEPENDS ${zelk_icon_svg}
    COMMENT "Drawing the ${size} px icon"
    VERBATIM)
  list(APPEND zelk_icon_pngs ${png})
endforeach()
list(TRANSFORM zelk_icon_sizes REPLACE "(.+)" "${zelk_icon_dir}/\\1.png"
     OUTPUT_VARIABLE zelk_icon_bitmaps)
add_custom_command(OUTPUT ${ZELK_WIN32_ICON}
  COMMAND ${ZELK_ICOTOOL} --create --output=${ZELK_WIN32_ICON} ${zelk_icon_bitmaps}
          --raw=${zelk_icon_dir}/256.png
  DEPENDS ${zelk_icon_pngs}
  COMMENT "Making ${ZELK_PROGRAM_NAME}.ico"
  VERBATIM)

# -- the manifest and the resource script ----------------------------------------------------------
set(ZELK_WIN32_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${ZELK_PROGRAM_NAME}.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/app.manifest.in ${ZELK_WIN32_MANIFEST} @ONLY)
set(zelk_app_rc ${CMAKE_CURRENT_BINARY_DIR}/app.rc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/app.rc.in ${zelk_app_rc} @ONLY)
set_source_files_properties(${zelk_app_rc} PROPERTIES OBJECT_DEPENDS
  "${ZELK_WIN32_ICON};${ZELK_WIN32_MANIFEST};${CMAKE_CURRENT_LIST_DIR}/resource_ids.h")

add_library(zelk_win32_app_resources OBJECT ${zelk_app_rc})
target_include_directories(zelk_win32_app_resources PRIVATE ${CMAKE_CURRENT_LIST_DIR})
# The project's compiler warnings are no options of windres.
set_property(TARGET zelk_win32_app_resources PROPERTY COMPILE_OPTIONS "")

# The test areas are other directories.
set(ZELK_WIN32_ICON ${ZELK_WIN32_ICON} PARENT_SCOPE)
