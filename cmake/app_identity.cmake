# Who the application is, read from the one place the code keeps it, src/app_identity.h, into
# ZELK_APP_NAME, ZELK_APP_VERSION, ZELK_APP_ID, ZELK_PROGRAM_NAME and ZELK_APP_DESCRIPTION of
# the including scope. The including directory configures again when the header changes.
#   include(${PROJECT_SOURCE_DIR}/cmake/app_identity.cmake)
set(zelk_identity_header ${PROJECT_SOURCE_DIR}/src/app_identity.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zelk_identity_header})
file(READ ${zelk_identity_header} zelk_identity_source)
foreach(name APP_NAME APP_VERSION APP_ID PROGRAM_NAME APP_DESCRIPTION)
  if(NOT zelk_identity_source MATCHES "constexpr char ${name}\\[\\] =[ \n]*\"([^\"]*)\";")
    message(FATAL_ERROR "${zelk_identity_header} has no ${name}")
  endif()
  # The header writes the one non-ASCII character of the description as a C++ escape.
  string(REPLACE "\\u2013" "–" zelk_identity_value "${CMAKE_MATCH_1}")
  if(zelk_identity_value MATCHES "\\\\")
    message(FATAL_ERROR "${zelk_identity_header}: ${name} holds an escape this build cannot read")
  endif()
  set(ZELK_${name} "${zelk_identity_value}")
endforeach()
