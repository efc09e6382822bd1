# Helpers that every subsystem folder and test folder uses.

# kvr_subsystem(NAME <name> SOURCES <files> [HOOKED <files>] [TEST_SOURCES <files>]
#               [DEPS <subsystems>] [LIBS <system libs>])
# Every file a subsystem builds is named here; a listed file that is missing stops the configure.
# The subsystem gives
#   kvr_<name>_api       what its users compile and link with (include folders, the libraries
#                        below it); a folder adds its public definitions here,
#   kvr_<name>_build     the settings every object of the subsystem is compiled with; a folder
#                        adds its private options, definitions and include folders here,
#   kvr_<name>_obj       the objects of SOURCES that read no test hook,
#   kvr_<name>_hookfree  HOOKED compiled as users get them (hooks read as constants),
#   kvr_<name>_hooked    HOOKED compiled a second time with KVR_TESTING=1, with TEST_SOURCES,
#   kvr_<name>_testing   a static library of _obj and _hooked for the tests, linking the
#                        testing libraries of the subsystems it builds on.
# The library users link takes _obj and _hookfree: it carries no hook and reads none.
function(kvr_subsystem)
  cmake_parse_arguments(S "" "NAME" "SOURCES;HOOKED;TEST_SOURCES;DEPS;LIBS" ${ARGN})
  foreach(list S_SOURCES S_HOOKED S_TEST_SOURCES)
    list(TRANSFORM ${list} PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
    foreach(src IN LISTS ${list})
      if(NOT EXISTS ${src})
        message(FATAL_ERROR "kvr_subsystem ${S_NAME}: its source ${src} does not exist")
      endif()
    endforeach()
  endforeach()
  if(NOT S_SOURCES)
    message(FATAL_ERROR "kvr_subsystem ${S_NAME}: no SOURCES listed")
  endif()
  set(plain ${S_SOURCES})
  foreach(src IN LISTS S_HOOKED)
    if(NOT src IN_LIST S_SOURCES)
      message(FATAL_ERROR "kvr_subsystem ${S_NAME}: hooked file ${src} is not one of its sources")
    endif()
    list(REMOVE_ITEM plain ${src})
  endforeach()

  set(api kvr_${S_NAME}_api)
  add_library(${api} INTERFACE)
  target_include_directories(${api} INTERFACE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${api} INTERFACE KVR_BUILDING_LIBRARY=1)
  foreach(dep IN LISTS S_DEPS)
    target_link_libraries(${api} INTERFACE kvr_${dep}_api)
  endforeach()
  target_link_libraries(${api} INTERFACE ${S_LIBS})
  add_library(kvr_${S_NAME}_build INTERFACE)
  target_compile_options(kvr_${S_NAME}_build INTERFACE -Wall -Wextra -fno-exceptions -fno-rtti)

  set(objects kvr_${S_NAME}_obj)
  kvr_object_library(kvr_${S_NAME}_obj ${S_NAME} OFF ${plain})
  set(testing_objects $<TARGET_OBJECTS:kvr_${S_NAME}_obj>)
  if(S_HOOKED)
    kvr_object_library(kvr_${S_NAME}_hookfree ${S_NAME} OFF ${S_HOOKED})
    list(APPEND objects kvr_${S_NAME}_hookfree)
  endif()
  if(S_HOOKED OR S_TEST_SOURCES)
    kvr_object_library(kvr_${S_NAME}_hooked ${S_NAME} ON ${S_HOOKED} ${S_TEST_SOURCES})
    list(APPEND testing_objects $<TARGET_OBJECTS:kvr_${S_NAME}_hooked>)
  endif()

  add_library(kvr_${S_NAME}_testing STATIC ${testing_objects})
  target_compile_definitions(kvr_${S_NAME}_testing PUBLIC KVR_TESTING=1)
  target_link_libraries(kvr_${S_NAME}_testing PUBLIC ${api})
  foreach(dep IN LISTS S_DEPS)
    target_link_libraries(kvr_${S_NAME}_testing PUBLIC kvr_${dep}_testing)
  endforeach()

  set_property(GLOBAL APPEND PROPERTY KVR_SUBSYSTEM_OBJECTS ${objects})
  if(S_LIBS)
    set_property(GLOBAL APPEND PROPERTY KVR_SUBSYSTEM_LINK_LIBS ${S_LIBS})
  endif()
endfunction()

# One object library of subsystem <name>, compiled with its settings and, when testing is ON,
# with the test hooks (KVR_TESTING=1).
function(kvr_object_library target name testing)
  add_library(${target} OBJECT ${ARGN})
  target_link_libraries(${target} PUBLIC kvr_${name}_api PRIVATE kvr_${name}_build)
  if(testing)
    target_compile_definitions(${target} PRIVATE KVR_TESTING=1)
  endif()
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# kvr_add_test(NAME <name> SOURCES <files> [LIBS <targets>] [THREADED] [SERIAL] [LABELS <labels>])
# A GoogleTest executable registered with CTest test by test. THREADED marks tests that run
# threads: CI runs those again under ThreadSanitizer (ctest -L threaded, target kvr_threaded_tests).
# SERIAL runs each of its tests alone (ctest -j runs nothing beside it): tests that play in real
# time and bound how long that took, so a loaded machine does not starve them.
function(kvr_add_test)
  cmake_parse_arguments(T "THREADED;SERIAL" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  foreach(src IN LISTS T_SOURCES)
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(NOT EXISTS ${src})
      message(FATAL_ERROR "test ${T_NAME}: its source ${src} does not exist")
    endif()
  endforeach()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}
                                               ${PROJECT_SOURCE_DIR}/tests)
  set(labels ${T_LABELS})
  if(T_THREADED)
    list(APPEND labels threaded)
    add_dependencies(kvr_threaded_tests ${T_NAME})
  endif()
  add_dependencies(kvr_all_tests ${T_NAME})
  set(props TIMEOUT 300)
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(labels)
    list(APPEND props LABELS "${labels}")
  endif()
  # Every parameterized case is named; NO_PRETTY_VALUES keeps the printed parameter out of the
  # CTest name (CMake 3.25 appends it to named cases).
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ${props})
endfunction()

# kvr_add_fuzzer(NAME <name> SOURCES <files> LIBS <targets>)
# With -DKVR_BUILD_FUZZ=ON (clang) builds the libFuzzer target <name>_fuzz; otherwise builds
# <name>_replay, which runs the target's entry point once over every file of fuzz/corpus/<name>/,
# registered as a test so that the seed corpus is checked by every build.
function(kvr_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${F_NAME})
  if(KVR_BUILD_FUZZ)
    add_executable(${F_NAME}_fuzz ${F_SOURCES})
    target_compile_options(${F_NAME}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${F_NAME}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    set(target ${F_NAME}_fuzz)
  else()
    add_executable(${F_NAME}_replay ${F_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    set(target ${F_NAME}_replay)
    # The shared-lock build never runs under qemu-user (no robust mutexes there: tests/).
    if(BUILD_TESTING AND KVR_BUILD_TESTS AND NOT (KVR_SHARED_POOL_LOCK AND CMAKE_CROSSCOMPILING
                                                  AND CMAKE_SYSTEM_NAME STREQUAL "Linux"))
      add_test(NAME fuzz.${F_NAME}.corpus COMMAND ${target} ${corpus})
    endif()
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${F_LIBS})
endfunction()
