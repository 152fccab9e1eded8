# Configures and builds the app with its account endpoints on the stand-in server:
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DGENERATOR=... -DPORT=... -P build_app.cmake
# Unoptimised and without sanitizers, the quickest build of the app alone; a second run only
# rebuilds what changed.
foreach(var SOURCE_DIR BINARY_DIR GENERATOR PORT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_app.cmake needs -D${var}=...")
  endif()
endforeach()

set(stand_in "http://127.0.0.1:${PORT}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR}
          -DCMAKE_BUILD_TYPE= -DZELK_SANITIZER=none -DZELK_BUILD_APP=ON -DZELK_BUILD_BENCH=OFF
          -DAUTH_BASE_URL=${stand_in} -DCOLORS_API_URL=${stand_in}
          -DDASHBOARD_URL=${stand_in}/dashboard -DHTTP_TIMEOUT=10
  RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring the accounts e2e app failed")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target color-zelk -j 2
  RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building the accounts e2e app failed")
endif()
