# kavro_embed_files(): compiles files into a target as a KavroCommon40 file map.
#
#   kavro_embed_files(TARGET <target> MAP <name> FILES <files...> [BASE_DIR <dir>])
#
# At build time `kvr embed` writes C source declaring every file as a const byte array plus the
# map `KvrMemFileMapping <name>[KVR_MF_MAXFILES]`; it runs again whenever an input, the list of
# inputs or the tool changes. The target gets a source that compiles the map and the header
# `<name>.h` on its include path, which declares it:
#
#   #include "<name>.h"
#   KvrMemFileRegister(<name>);   /* MemFileOpen("<file>", "rb") now reads from memory */
#
# Each FILE is a name relative to BASE_DIR (default: the current source directory) and keeps that
# name in the map; an absolute FILE is read from its folder under its bare file name. Names must
# give C identifiers once '.', ':', '^', ' ' and '\' become '_' (so no '/' or '-') that are no
# keyword (of C++ too where the target's project has no C) and no name the compiler, the standard
# headers or KavroCommon.h use, and must differ in more than letter case. The target must link
# KavroCommon40.
#
# The tool is KAVRO_KVR_EXECUTABLE when set (a path or an executable target); otherwise the
# target KavroCommon40::kvr of the installed package, the target kvr of the library's own build,
# or a kvr program on the PATH.
include_guard(GLOBAL)

function(_kavro_embed_tool out_tool out_depends)
  if(KAVRO_KVR_EXECUTABLE)
    set(tool "${KAVRO_KVR_EXECUTABLE}")
  elseif(TARGET KavroCommon40::kvr)
    set(tool KavroCommon40::kvr)
  elseif(TARGET kvr)
    set(tool kvr)
  else()
    find_program(KAVRO_KVR_PROGRAM kvr)
    if(NOT KAVRO_KVR_PROGRAM)
      message(FATAL_ERROR "kavro_embed_files: no kvr tool found; set KAVRO_KVR_EXECUTABLE")
    endif()
    set(tool "${KAVRO_KVR_PROGRAM}")
  endif()
  # A target re-runs the generator when the tool is rebuilt; a program path is a file dependency.
  if(TARGET "${tool}" OR EXISTS "${tool}")
    set(depends "${tool}")
  else()
    set(depends "")
  endif()
  # CMake puts a cross build's emulator (Wine) in front of the project's own programs only: an
  # installed kvr for that system (a Windows package's kvr.exe) gets it here.
  if(TARGET "${tool}" AND CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    get_target_property(imported "${tool}" IMPORTED)
    if(imported)
      set(tool ${CMAKE_CROSSCOMPILING_EMULATOR} "$<TARGET_FILE:${tool}>")
    endif()
  endif()
  set(${out_tool} "${tool}" PARENT_SCOPE)
  set(${out_depends} "${depends}" PARENT_SCOPE)
endfunction()

function(kavro_embed_files)
  cmake_parse_arguments(PARSE_ARGV 0 E "" "TARGET;MAP;BASE_DIR" "FILES")
  if(E_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kavro_embed_files: unexpected arguments: ${E_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT E_TARGET OR NOT TARGET "${E_TARGET}")
    message(FATAL_ERROR "kavro_embed_files: TARGET '${E_TARGET}' is not a target")
  endif()
  if(NOT E_MAP MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "kavro_embed_files: MAP '${E_MAP}' is not a C identifier")
  endif()
  if(NOT E_FILES)
    message(FATAL_ERROR "kavro_embed_files: no FILES given")
  endif()
  if(NOT E_BASE_DIR)
    set(E_BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  elseif(NOT IS_ABSOLUTE "${E_BASE_DIR}")
    set(E_BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/${E_BASE_DIR}")
  endif()
  _kavro_embed_tool(tool tool_depends)

  # One -C per change of folder; every FILE after it is read from there under its own name.
  set(args "")
  set(inputs "")
  set(folder "")
  foreach(file IN LISTS E_FILES)
    if(IS_ABSOLUTE "${file}")
      get_filename_component(dir "${file}" DIRECTORY)
      get_filename_component(name "${file}" NAME)
    else()
      set(dir "${E_BASE_DIR}")
      set(name "${file}")
    endif()
    # The name becomes the array's identifier: refuse now what the generator would refuse later.
    string(REGEX REPLACE "[.:^ \\\\]" "_" identifier "${name}")
    if(NOT identifier MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "kavro_embed_files: '${name}' gives the array name '${identifier}', "
                          "which is not a C identifier (a file in a subfolder: give the folder "
                          "as BASE_DIR)")
    endif()
    if(NOT dir STREQUAL folder)
      list(APPEND args -C "${dir}")
      set(folder "${dir}")
    endif()
    list(APPEND args "${name}")
    list(APPEND inputs "${dir}/${name}")
  endforeach()

  set(dir "${CMAKE_CURRENT_BINARY_DIR}/kavro_embed/${E_TARGET}")
  set(data "${dir}/${E_MAP}_data.c")
  set(header "${dir}/${E_MAP}.h")
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if("C" IN_LIST languages)
    set(unit "${dir}/${E_MAP}.c")
    set(lang c)
  else()
    set(unit "${dir}/${E_MAP}.cpp")  # the generated text is valid C++ once no name is a keyword
    set(lang c++)
  endif()

  # Rewritten only when the list of inputs changes, so that the generator re-runs then too.
  string(REPLACE ";" "\n" listing "${args}")
  set(listing_file "${dir}/${E_MAP}.inputs")
  set(old_listing "")
  if(EXISTS "${listing_file}")
    file(READ "${listing_file}" old_listing)
  endif()
  if(NOT old_listing STREQUAL "${listing}\n")
    file(WRITE "${listing_file}" "${listing}\n")
  endif()
  file(CONFIGURE OUTPUT "${header}" CONTENT [=[
/* @E_MAP@.h: the file map that kavro_embed_files() compiles into this target. */
#ifndef KVR_EMBED_@E_MAP@_H
#define KVR_EMBED_@E_MAP@_H
#include "KavroCommon.h"
#ifdef __cplusplus
extern "C" {
#endif
extern KvrMemFileMapping @E_MAP@[KVR_MF_MAXFILES];
#ifdef __cplusplus
}
#endif
#endif
]=] @ONLY)
  file(CONFIGURE OUTPUT "${unit}" CONTENT [=[
/* @E_MAP@: the embedded files and their map, written by kvr embed (without its own includes). */
#include <stddef.h>
#include "KavroCommon.h"
#include "@header@"
#include "@data@"
]=] @ONLY)

  list(LENGTH inputs count)
  add_custom_command(
    OUTPUT "${data}"
    COMMAND ${tool} embed -o "${data}" --map "${E_MAP}" --lang ${lang} --no-includes ${args}
    DEPENDS ${inputs} "${listing_file}" ${tool_depends}
    COMMENT "Embedding ${count} file(s) as the file map ${E_MAP}"
    VERBATIM)
  # The target may live in another folder, where this folder's rule is not seen: a custom target
  # orders the generator before the target's sources are compiled.
  add_custom_target(kavro_embed_${E_TARGET}_${E_MAP} DEPENDS "${data}")
  add_dependencies(${E_TARGET} kavro_embed_${E_TARGET}_${E_MAP})
  target_sources(${E_TARGET} PRIVATE "${unit}")
  target_include_directories(${E_TARGET} PRIVATE "${dir}")
  set_source_files_properties("${unit}" TARGET_DIRECTORY ${E_TARGET} PROPERTIES
                              OBJECT_DEPENDS "${data}")
  foreach(library KavroCommon40::KavroCommon40 KavroCommon40)
    if(TARGET ${library})
      set_property(SOURCE "${unit}" TARGET_DIRECTORY ${E_TARGET} APPEND PROPERTY
                   INCLUDE_DIRECTORIES
                   "$<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>")
      break()
    endif()
  endforeach()
endfunction()
