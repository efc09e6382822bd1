# Fails when a built library holds the simulated audio device: it belongs to the test library.
# usage: cmake -DNM=<nm> -DLIBS=<lib>;<lib> -P check_no_sim.cmake
foreach(lib IN LISTS LIBS)
  execute_process(COMMAND ${NM} -C ${lib} OUTPUT_VARIABLE symbols ERROR_VARIABLE errors
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} ${lib} failed: ${errors}")
  endif()
  if(symbols MATCHES "platform::sim::")
    string(REGEX MATCHALL "[^\n]*platform::sim::[^\n]*" found "${symbols}")
    list(JOIN found "\n" found)
    message(FATAL_ERROR "${lib} holds the simulated device:\n${found}")
  endif()
  message(STATUS "${lib}: no simulated device")
endforeach()
