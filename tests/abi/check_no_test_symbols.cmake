# Fails when a library that users link holds a test hook, the simulated audio device or a helper
# of the kvr tool: they belong to the test libraries and the tool. Installs the build into a
# scratch prefix first, so that the archive checked is the one installed.
# usage: cmake -DNM=<nm> -DBUILD=<build dir> -DPREFIX=<scratch prefix> -DLIBS=<lib>;...
#              -DINSTALLED=<path under the prefix>;... -P check_no_test_symbols.cmake
set(forbidden
    for_test "kvr::[A-Za-z_:]*check_" best_fit_walk use_vector_kernels device_override
    "platform::sim::" stream_is_terminal device_error_text file_rename_over stream_set_binary
    create_new_file path_facts path_writable file_take_mode probe_reason probe_encoding)
list(JOIN forbidden "|" pattern)

# The library's own components by name, so that the install writes their own manifests and
# leaves the build's install_manifest.txt (the list of a real installation, which uninstalling
# reads) alone.
file(REMOVE_RECURSE ${PREFIX})
foreach(component runtime dev)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                          --component ${component}
                  OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "installing ${component} into ${PREFIX} failed: ${errors}")
  endif()
endforeach()
set(checked ${LIBS})
foreach(path IN LISTS INSTALLED)
  list(APPEND checked ${PREFIX}/${path})
endforeach()

foreach(lib IN LISTS checked)
  if(NOT EXISTS ${lib})
    message(FATAL_ERROR "${lib} does not exist")
  endif()
  execute_process(COMMAND ${NM} -C ${lib} OUTPUT_VARIABLE symbols ERROR_VARIABLE errors
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR symbols STREQUAL "")
    message(FATAL_ERROR "${NM} ${lib} failed (or found no symbols): ${errors}")
  endif()
  string(REGEX MATCHALL "[^\n]*(${pattern})[^\n]*" found "${symbols}")
  if(found)
    list(JOIN found "\n" found)
    message(FATAL_ERROR "${lib} holds test or tool code:\n${found}")
  endif()
  message(STATUS "${lib}: no test or tool symbol")
endforeach()
