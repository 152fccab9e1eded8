# The Windows installer: <build>/color-zelk-<version>-x64.msi, made by wixl (msitools) from
# packaging/windows/color-zelk.wxs.in and the stripped program. Every Windows build makes it
# (`make windows`, `make windows-package`).
#   ZELK_WIN32_MSI              the package
#   ZELK_WIN32_STAGED_PROGRAM   the stripped program the package carries
#   ZELK_WIN32_WXS              the package's description with the identity filled in: wixl builds
#                               another version from it with -D ProductVersion and -D ProductCode
#   ZELK_WIN32_UPGRADE_CODE     the same for every version of the package
# It needs the identity and the icon of resources.cmake and the program of desktop.cmake.
if(NOT TARGET ${ZELK_PROGRAM_NAME})
  message(STATUS "No ${ZELK_PROGRAM_NAME} program in this build: no Windows installer")
  return()
endif()
find_program(ZELK_WIXL wixl REQUIRED)

# Never change it: Windows knows the versions of one product by it.
set(ZELK_WIN32_UPGRADE_CODE 62421271-DBE6-4BAA-9D03-C5F297A381FD)
# A component keeps its GUID as long as it holds the same files at the same place.
set(ZELK_WIN32_PROGRAM_COMPONENT B7CCE5CA-3172-42C9-AE8C-2259C9511132)
# Each version is a product of its own: its code follows from the version, so that every build of
# one version is the same product.
string(UUID zelk_product_code NAMESPACE ${ZELK_WIN32_UPGRADE_CODE} NAME "${ZELK_APP_VERSION}"
       TYPE SHA1 UPPER)
set(ZELK_WIN32_HOMEPAGE "https://zelk.app")
# "<name> – <what it does>": the settings and the shortcut show what it does, in ASCII.
string(LENGTH "${ZELK_APP_NAME} – " zelk_prefix_length)
string(SUBSTRING "${ZELK_APP_DESCRIPTION}" ${zelk_prefix_length} -1 zelk_synopsis)
string(SUBSTRING "${zelk_synopsis}" 0 1 zelk_first)
string(TOUPPER "${zelk_first}" zelk_first)
string(SUBSTRING "${zelk_synopsis}" 1 -1 zelk_rest)
set(ZELK_SUMMARY "${zelk_first}${zelk_rest}")  # Pick the ...
foreach(text IN ITEMS "${ZELK_APP_NAME}" "${ZELK_SUMMARY}" "${ZELK_WIN32_COMPANY}")
  if(NOT text MATCHES "^[ -~]*$")
    message(FATAL_ERROR "the installer's texts must be ASCII: \"${text}\"")
  endif()
endforeach()

set(ZELK_WIN32_WXS ${CMAKE_CURRENT_BINARY_DIR}/${ZELK_PROGRAM_NAME}.wxs)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/${ZELK_PROGRAM_NAME}.wxs.in
               ${ZELK_WIN32_WXS} @ONLY)

# The program as it ships: without its symbols.
set(zelk_package_stage ${CMAKE_CURRENT_BINARY_DIR}/package-stage)
set(ZELK_WIN32_STAGED_PROGRAM ${zelk_package_stage}/${ZELK_PROGRAM_NAME}.exe)
add_custom_command(OUTPUT ${ZELK_WIN32_STAGED_PROGRAM}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${zelk_package_stage}
  COMMAND ${CMAKE_STRIP} --strip-all -o ${ZELK_WIN32_STAGED_PROGRAM}
          $<TARGET_FILE:${ZELK_PROGRAM_NAME}>
  DEPENDS ${ZELK_PROGRAM_NAME}
  COMMENT "Stripping ${ZELK_PROGRAM_NAME}.exe for the installer"
  VERBATIM)

set(ZELK_WIN32_MSI ${CMAKE_BINARY_DIR}/${ZELK_PROGRAM_NAME}-${ZELK_APP_VERSION}-x64.msi)
# wixl (0.101) finds the files it packs only by paths relative to where it runs.
file(RELATIVE_PATH zelk_program_source ${CMAKE_CURRENT_BINARY_DIR} ${ZELK_WIN32_STAGED_PROGRAM})
file(RELATIVE_PATH zelk_icon_source ${CMAKE_CURRENT_BINARY_DIR} ${ZELK_WIN32_ICON})
add_custom_command(OUTPUT ${ZELK_WIN32_MSI}
  COMMAND ${ZELK_WIXL} --arch x64 --output ${ZELK_WIN32_MSI}
          --define ProductVersion=${ZELK_APP_VERSION}
          --define ProductCode=${zelk_product_code}
          --define ProgramFile=${zelk_program_source}
          --define IconFile=${zelk_icon_source}
          ${ZELK_WIN32_WXS}
  DEPENDS ${ZELK_WIN32_WXS} ${ZELK_WIN32_STAGED_PROGRAM} ${ZELK_WIN32_ICON}
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  COMMENT "Building ${ZELK_PROGRAM_NAME}-${ZELK_APP_VERSION}-x64.msi"
  VERBATIM)
add_custom_target(windows-package ALL DEPENDS ${ZELK_WIN32_MSI})

foreach(name ZELK_WIN32_MSI ZELK_WIN32_STAGED_PROGRAM ZELK_WIN32_WXS ZELK_WIN32_UPGRADE_CODE)
  set(${name} ${${name}} PARENT_SCOPE)
endforeach()
