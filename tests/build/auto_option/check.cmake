# tests/build/auto_option/check.cmake: cmake -DKVR_SOURCE_DIR=... -DWORK=... -P check.cmake.
# Configures the one-option project in one build folder step after step, as a user would: the
# automatic value must follow what is found, and a value the user set must stay.
file(REMOVE_RECURSE ${WORK})
# step: the arguments of this configure (split at spaces), and the value KVR_THING must then have
set(steps
    "-DFOUND=OFF|OFF"                 # first configure: the dependency is missing
    "-DFOUND=ON|ON"                   # installed since: the automatic choice follows
    "-DFOUND=OFF|OFF"                 # and back
    "-DFOUND=ON|ON"
    "-DFOUND=ON -DKVR_THING=OFF|OFF"  # the user turns it off while it is found
    "-DFOUND=ON|OFF"                  # the user's value stays
    "-DFOUND=OFF -DKVR_THING=ON|ON"   # the user's value, against what is found
    "-DFOUND=OFF|ON")
foreach(step IN LISTS steps)
  string(REPLACE " " ";" step "${step}")
  string(REPLACE "|" ";" fields "${step}")
  list(GET fields -1 expected)
  list(REMOVE_AT fields -1)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${WORK}
                          -DKVR_SOURCE_DIR=${KVR_SOURCE_DIR} ${fields}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "configure ${fields} failed:\n${output}")
  endif()
  if(NOT output MATCHES "KVR_THING=${expected}\n")
    message(FATAL_ERROR "after configure ${fields} KVR_THING should be ${expected}:\n${output}")
  endif()
  message(STATUS "configure ${fields}: KVR_THING=${expected}")
endforeach()
