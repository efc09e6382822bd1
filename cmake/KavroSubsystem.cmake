# Helpers that every subsystem folder and test folder uses.

# kvr_subsystem(NAME <name> [SOURCES <files>] [HOOKED <files>] [TEST_SOURCES <files>]
#               [DEPS <subsystems>] [LIBS <system libs>])
# Builds kvr_<name>_obj (objects for the shared library) and kvr_<name> (an internal static
# library for tests that links the subsystems it builds on). Without SOURCES every .cpp of the
# folder is taken, but for TEST_SOURCES. The test hooks (testing/hooks.h) exist only in kvr_<name>:
# HOOKED files are compiled a second time for it with KVR_TESTING=1, and TEST_SOURCES only for it,
# so that what users link carries no hook and reads none.
function(kvr_subsystem)
  cmake_parse_arguments(S "" "NAME" "SOURCES;HOOKED;TEST_SOURCES;DEPS;LIBS" ${ARGN})
  list(TRANSFORM S_HOOKED PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
  list(TRANSFORM S_TEST_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
  if(NOT S_SOURCES)
    file(GLOB S_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(S_TEST_SOURCES)
      list(REMOVE_ITEM S_SOURCES ${S_TEST_SOURCES})
    endif()
  endif()
  foreach(src IN LISTS S_HOOKED)
    if(NOT src IN_LIST S_SOURCES)
      message(FATAL_ERROR "kvr_subsystem ${S_NAME}: hooked file ${src} is not one of its sources")
    endif()
  endforeach()
  set(obj kvr_${S_NAME}_obj)
  add_library(${obj} OBJECT ${S_SOURCES})
  target_include_directories(${obj} PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${obj} PUBLIC KVR_BUILDING_LIBRARY=1)
  target_compile_options(${obj} PRIVATE -Wall -Wextra -fno-exceptions -fno-rtti)
  set_target_properties(${obj} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  foreach(dep IN LISTS S_DEPS)
    target_link_libraries(${obj} PUBLIC kvr_${dep}_obj)
  endforeach()
  target_link_libraries(${obj} PUBLIC ${S_LIBS})

  kvr_test_objects(${obj} "${S_HOOKED}" "${S_TEST_SOURCES}" test_objects)
  add_library(kvr_${S_NAME} STATIC ${test_objects})
  target_include_directories(kvr_${S_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
  target_compile_definitions(kvr_${S_NAME} PUBLIC KVR_BUILDING_LIBRARY=1 KVR_TESTING=1)
  foreach(dep IN LISTS S_DEPS)
    target_link_libraries(kvr_${S_NAME} PUBLIC kvr_${dep})
  endforeach()
  target_link_libraries(kvr_${S_NAME} PUBLIC ${S_LIBS})

  set_property(GLOBAL APPEND PROPERTY KVR_SUBSYSTEM_OBJECTS ${obj})
  if(S_LIBS)
    set_property(GLOBAL APPEND PROPERTY KVR_SUBSYSTEM_LINK_LIBS ${S_LIBS})
  endif()
endfunction()

# The objects of a subsystem's test library: the library's own objects, but the hooked files'
# objects built a second time with KVR_TESTING=1 (with every flag, definition and include the
# library's compile of them has, read from the object library when the build is generated), and
# the test-only files.
function(kvr_test_objects obj hooked test_sources out)
  set(objects $<TARGET_OBJECTS:${obj}>)
  if(NOT hooked AND NOT test_sources)
    set(${out} ${objects} PARENT_SCOPE)
    return()
  endif()
  add_library(${obj}_testing OBJECT ${hooked} ${test_sources})
  set_target_properties(${obj}_testing PROPERTIES
    COMPILE_DEFINITIONS "$<TARGET_PROPERTY:${obj},COMPILE_DEFINITIONS>;KVR_TESTING=1"
    COMPILE_OPTIONS "$<TARGET_PROPERTY:${obj},COMPILE_OPTIONS>"
    INCLUDE_DIRECTORIES "$<TARGET_PROPERTY:${obj},INCLUDE_DIRECTORIES>"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  foreach(src IN LISTS hooked)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${src})
    string(REPLACE "." "\\." rel "${rel}")  # the folders' and files' names have no other sign
    set(objects "$<FILTER:${objects},EXCLUDE,/${obj}\\.dir/${rel}\\.o(bj)?$>")
  endforeach()
  set(${out} ${objects} $<TARGET_OBJECTS:${obj}_testing> PARENT_SCOPE)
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
